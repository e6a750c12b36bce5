// Program body: process-wide start, the main window, the message loop.
#include <QApplication>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "app/FormAbout.h"
#include "app/FormMain.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/LoggerProConfig.h"
#include "app/MsgDlgMA.h"
#include "app/MyFontSelection.h"
#include "app/MyFontSettings.h"
#include "app/ShellPrompts.h"
#include "app/SigningDeviceJoin.h"
#include "pdf/PDFSignFile.h"
#include "signing/FirmaPadesJoin.h"
#include "signing/FormFirmaRemota.h"
#include "signing/FormMsgDlgSmartCardFirmaRemota.h"
#include "signing/FormPin.h"
#include "signing/SigningComponents.h"
#include "signing/SigningPrompts.h"
#include "stamp/FormPDFPlaceSignature.h"

int main(int argc, char** argv) {
    // Comes before anything opens a file or socket: a new descriptor takes the lowest free number,
    // so with 2 closed it could become standard error and receive the diagnostics.
    if (!ReserveStandardDescriptors()) {
        // Nothing has been opened yet: this reaches the caller's standard error or, if that is
        // the closed one, nowhere; never a document.
        const int error = errno;
        std::cerr << "zeltasign: cannot open /dev/null in place of a closed standard descriptor: "
                  << std::strerror(error) << "\n";
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(GD_ProductName));

    TShellUserPrompts prompts;
    // Installed before StartProcess, so a message raised during start-up gets a real dialog
    // instead of the silent mrNone.
    SetUserPrompts(&prompts);
    TDialogSigningPrompts signingPrompts;
    SetSigningPrompts(&signingPrompts);

    StartProcess();

    int exitCode = 0;
    {
        // The inner block ends the window's life before the signing components and prompts are
        // taken down. Locals die in reverse order, so deviceJoin goes before the window it refers
        // to.
        TForm1 mainWindow;
        TPlacementDialogRunner placementDialog(&mainWindow);
        TBatchSeams batchSeams(placementDialog);
        TFormSigningDeviceJoin deviceJoin(mainWindow);
        SetSigningDeviceJoin(&deviceJoin);
        mainWindow.FormCreate();
        FormMyFontSelection(&mainWindow);
        mainWindow.show();
        exitCode = QApplication::exec();
        // These dialogs are deleted while the main window and the application object still exist.
        DestroyFormMyFontSelection();
        DestroyFrmAbout();
        DestroyFrmPin();
        DestroyFrmFirmaRemota();
        DestroyFR_SCardOrReomota();
        // Cleared while deviceJoin is still alive; otherwise the global pointer would dangle after
        // the brace.
        SetSigningDeviceJoin(nullptr);
    }
    ReleaseSigningComponents();
    SetSigningPrompts(nullptr);
    DestroyFrmMsgDlgMA();
    // From here questions go to the silent prompts again, before the local object is destroyed.
    SetUserPrompts(nullptr);
    ShutdownLogWriter();
    return exitCode;
}
