#include "app/CallURLBrowser.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#include "app/UserPrompts.h"

namespace CallBrowser {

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
