#include "app/CallURLBrowser.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <map>

#include "app/UserPrompts.h"

namespace {

// One group of a desktop entry or mimeapps.list file: key -> value.
using TIniGroup = std::map<QString, QString>;

// The groups of a freedesktop.org key file ("[Group]", "Key=Value", "#" comments).
// Only regular files are read, and only their first megabyte: such files are a few kilobytes, and a
// pipe or a link to a device in their place would otherwise hang or fill the memory of the
// window that asked.
std::map<QString, TIniGroup> ReadKeyFile(const QString& path) {
    constexpr qint64 kMaxKeyFileBytes = 1 << 20;
    std::map<QString, TIniGroup> groups;
    if (!QFileInfo(path).isFile()) {
        return groups;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return groups;
    }
    TIniGroup* current = nullptr;
    while (!file.atEnd() && file.pos() < kMaxKeyFileBytes) {
        const QString line = QString::fromUtf8(file.readLine(kMaxKeyFileBytes)).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            current = &groups[line.mid(1, line.size() - 2)];
            continue;
        }
        const auto eq = line.indexOf(QLatin1Char('='));
        if (current != nullptr && eq > 0) {
            (*current)[line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
        }
    }
    return groups;
}

QStringList ListValue(const TIniGroup& group, const QString& key) {
    const auto it = group.find(key);
    return it == group.end() ? QStringList()
                             : it->second.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// Installed applications: desktop file id -> the entry's [Desktop Entry] group. The first
// folder that has an id wins, as on the desktop.
std::map<QString, TIniGroup> InstalledApplications() {
    std::map<QString, TIniGroup> apps;
    for (const QString& folder :
         QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        const QDir root(folder);
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            // Entries in subfolders are named with "-" for "/" ("kde/foo.desktop" is
            // "kde-foo.desktop").
            QString id = root.relativeFilePath(file);
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (apps.count(id) == 0) {
                apps[id] = ReadKeyFile(file)[QStringLiteral("Desktop Entry")];
            }
        }
    }
    return apps;
}

// The mimeapps.list files, most important first: per desktop then generic, in the configuration
// folders and then in the applications folders.
QStringList MimeAppsLists() {
    QStringList names;
    for (const QString& desktop :
         qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        names << desktop.toLower() + QStringLiteral("-mimeapps.list");
    }
    names << QStringLiteral("mimeapps.list");
    QStringList files;
    for (const auto location :
         {QStandardPaths::GenericConfigLocation, QStandardPaths::ApplicationsLocation}) {
        for (const QString& folder : QStandardPaths::standardLocations(location)) {
            for (const QString& name : names) {
                const QString file = QDir(folder).filePath(name);
                if (QFile::exists(file)) {
                    files << file;
                }
            }
        }
    }
    return files;
}

}  // namespace

namespace CallBrowser {

bool HasAssociatedApplication(const std::string& path) {
    const QMimeDatabase mimeDatabase;
    const QMimeType type = mimeDatabase.mimeTypeForFile(QString::fromStdString(path));
    if (!type.isValid()) {
        return true;  // no MIME database to ask: the opener decides
    }
    QStringList types{type.name()};
    types << type.aliases() << type.allAncestors();
    // Every type derives from raw bytes; a program that takes any file (a hex editor) is not an
    // application for this type.
    if (type.name() != QLatin1String("application/octet-stream")) {
        types.removeAll(QStringLiteral("application/octet-stream"));
    }

    const auto apps = InstalledApplications();
    // An entry marked Hidden counts as deleted.
    auto usable = [&apps](const QString& id) {
        const auto app = apps.find(id);
        if (app == apps.end()) {
            return false;
        }
        const auto hidden = app->second.find(QStringLiteral("Hidden"));
        return hidden == app->second.end() || hidden->second != QLatin1String("true");
    };

    // A removal in a list hides the association from that list and the less important ones;
    // walking from the least important upwards, a later (more important) list wins.
    QSet<QString> associated;  // "type\nid"
    for (const auto& [id, entry] : apps) {
        for (const QString& declared : ListValue(entry, QStringLiteral("MimeType"))) {
            associated.insert(declared + QLatin1Char('\n') + id);
        }
    }
    QStringList lists = MimeAppsLists();
    std::reverse(lists.begin(), lists.end());
    for (const QString& list : lists) {
        auto groups = ReadKeyFile(list);
        for (const QString& t : types) {
            for (const QString& id : ListValue(groups[QStringLiteral("Removed Associations")], t)) {
                associated.remove(t + QLatin1Char('\n') + id);
            }
            for (const char* group : {"Added Associations", "Default Applications"}) {
                for (const QString& id : ListValue(groups[QString::fromLatin1(group)], t)) {
                    associated.insert(t + QLatin1Char('\n') + id);
                }
            }
        }
    }
    for (const QString& t : types) {
        for (const QString& entry : associated) {
            if (entry.startsWith(t + QLatin1Char('\n')) && usable(entry.mid(t.size() + 1))) {
                return true;
            }
        }
    }
    return false;
}

bool Open(const std::string& sCommand) {
    if (sCommand.empty()) {
        return false;
    }
    return UserPrompts().OpenDocument(sCommand);
}

bool OpenWithSystem(const std::string& sCommand) {
    const QString text = QString::fromStdString(sCommand);
    QUrl url;
    if (QDir::isAbsolutePath(text)) {
        url = QUrl::fromLocalFile(text);
    } else {
        url = QUrl(text, QUrl::StrictMode);
    }
    if (!url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
    return QDesktopServices::openUrl(url);
}

bool IsWebAddress(const std::string& address) {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

}  // namespace CallBrowser
