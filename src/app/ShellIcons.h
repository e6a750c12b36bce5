#pragma once
// The program's own icon set, drawn as vectors so it stays sharp at any size and screen scale.

#include <QIcon>
#include <QPixmap>

enum class TShellIcon {
    SelectFiles,    // tool bar: add files to the list
    RemoveAll,      // tool bar: empty the list
    StopSigning,    // tool bar: stop the running batch
    SignFiles,      // tool bar: sign the listed files
    News,           // tool bar: news, resting
    NewsHighlight,  // tool bar: news, blinking phase
    RemoveFile,     // row: take the file out of the list
    ViewPdf,        // row: open the file
    ViewSignedPdf,  // row: open the signed copy
    FlagSigned,     // row: the file was signed
    FlagNotSigned,  // row: signing failed
    DlgWarning,
    DlgError,
    DlgInformation,
    DlgConfirmation,
    AppLogo,
};

// `size` is in device-independent pixels; the picture is rendered for the screen's scale.
QPixmap ShellPixmap(TShellIcon icon, int size);
QIcon ShellIcon(TShellIcon icon);
