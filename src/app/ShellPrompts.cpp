/*
 * Connects the program's prompt interface to real windows and to the desktop. Ordinary messages go
 * to the shared message dialog, platform messages to a QMessageBox, file choices to a QFileDialog
 * and documents to the system's opener. For the message box, button bits are translated to Qt
 * buttons on the way in and the pressed button to a modal result on the way out. The two mapping
 * functions must therefore cover the same buttons.
 */
#include "app/ShellPrompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <cstdlib>

#include "app/CallURLBrowser.h"
#include "app/LoggerProConfig.h"
#include "app/MsgDlgMA.h"

namespace {

// Expects a single bit; a combination such as mbYes | mbNo matches no case and gives NoButton.
QMessageBox::StandardButton StandardOf(TMsgDlgButtons bit) {
    switch (bit) {
        case mbYes:
            return QMessageBox::Yes;
        case mbNo:
            return QMessageBox::No;
        case mbOK:
            return QMessageBox::Ok;
        case mbCancel:
            return QMessageBox::Cancel;
        case mbAbort:
            return QMessageBox::Abort;
        case mbRetry:
            return QMessageBox::Retry;
        case mbIgnore:
            return QMessageBox::Ignore;
        default:
            return QMessageBox::NoButton;
    }
}

// Takes an int because that is what QMessageBox::exec returns; a value outside the mapping becomes
// mrNone.
int ResultOf(int standard) {
    switch (standard) {
        case QMessageBox::Yes:
            return mrYes;
        case QMessageBox::No:
            return mrNo;
        case QMessageBox::Ok:
            return mrOk;
        case QMessageBox::Cancel:
            return mrCancel;
        case QMessageBox::Abort:
            return mrAbort;
        case QMessageBox::Retry:
            return mrRetry;
        case QMessageBox::Ignore:
            return mrIgnore;
        default:
            return mrNone;
    }
}

}  // namespace

// Splits at the first bar; text without a bar, including an empty filter, is returned unchanged.
std::string QtFileFilter(const std::string& filter) {
    const auto bar = filter.find('|');
    if (bar == std::string::npos) {
        return filter;
    }
    return filter.substr(0, bar) + " (" + filter.substr(bar + 1) + ")";
}

int TShellUserPrompts::MessageDlg(const std::string& message, TMsgDlgType type,
                                  TMsgDlgButtons buttons, int /*helpContext*/,
                                  TMsgDlgButtons defaultButton) {
    return FrmMsgDlgMA().Execute(message, type, buttons, defaultButton);
}

int TShellUserPrompts::PlatformMessageDlg(const std::string& message, TMsgDlgType type,
                                          TMsgDlgButtons buttons, TMsgDlgButtons defaultButton) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    switch (type) {
        case mtWarning:
            icon = QMessageBox::Warning;
            title = QStringLiteral("Warning");
            break;
        case mtError:
            icon = QMessageBox::Critical;
            title = QStringLiteral("Error");
            break;
        case mtInformation:
            icon = QMessageBox::Information;
            title = QStringLiteral("Information");
            break;
        case mtConfirmation:
            icon = QMessageBox::Question;
            title = QStringLiteral("Confirmation");
            break;
        // Other types show neither icon nor title.
        default:
            break;
    }
    QMessageBox::StandardButtons standard;
    // Tests the set bit by bit: mbYes | mbNo yields Yes | No, and bits not listed here are
    // ignored.
    for (TMsgDlgButtons bit : {mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore}) {
        if ((buttons & bit) != 0) {
            standard |= StandardOf(bit);
        }
    }
    // A set without a known button would leave nothing defined to press, so the box gets OK and
    // answers mrOk.
    if (standard == QMessageBox::NoButton) {
        standard = QMessageBox::Ok;
    }
    QString text = QString::fromStdString(message);
    // Reduces Windows line ends to the single newline Qt uses for a line break.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(icon, title, text, standard, QApplication::activeWindow());
    // Zero means no preference and leaves the default button to QMessageBox.
    if (defaultButton != 0) {
        box.setDefaultButton(StandardOf(defaultButton));
    }
    // The messages that offer these buttons name them in Italian.
    const std::pair<QMessageBox::StandardButton, const char*> italian[] = {
        {QMessageBox::Abort, "Interrompi"},
        {QMessageBox::Retry, "Riprova"},
        {QMessageBox::Ignore, "Ignora"}};
    for (const auto& [button, caption] : italian) {
        // button() returns null for a button the box does not have, so only those present are
        // renamed; their result codes stay the same.
        if (QAbstractButton* b = box.button(button)) {
            b->setText(QString::fromUtf8(caption));
        }
    }
    return ResultOf(box.exec());
}

bool TShellUserPrompts::SelectFiles(const std::string& title, const std::string& initialFolder,
                                    const std::string& filter, std::vector<std::string>& chosen) {
    // Cleared first, so a cancelled dialog leaves the caller an empty list and not an earlier
    // choice.
    chosen.clear();
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(title),
                       QString::fromStdString(initialFolder),
                       QString::fromStdString(QtFileFilter(filter)));
    dialog.setObjectName(QStringLiteral("OpenDialog"));
    // ExistingFiles allows several files at once and accepts only names that exist.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    for (const QString& file : dialog.selectedFiles()) {
        chosen.push_back(file.toStdString());
    }
    return true;
}

bool TShellUserPrompts::OpenDocument(const std::string& pathOrUrl) {
    return CallBrowser::OpenWithSystem(pathOrUrl);
}

void TShellUserPrompts::EndProgram(int exitCode) {
    // The log writer is shut down before std::exit, which goes on to destroy static objects.
    // std::exit does not unwind the stack, so local objects of the callers are not destroyed and
    // must not be relied on for cleanup.
    ShutdownLogWriter();
    std::exit(exitCode);
}
