// Start of the program: default files, required libraries, single instance and the main
// window's start-up sequence.
#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProgressBar>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include "BuildConfig.h"
#include "app/CallURLBrowser.h"
#include "app/ChangeCursor.h"
#include "app/FormAbout.h"
#include "app/FormMain.h"
#include "app/FormMainUpdate.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/Logger.h"
#include "app/LoggerProConfig.h"
#include "app/MsgDlgMA.h"
#include "app/MyFontSettings.h"
#include "app/UserPrompts.h"

namespace {

struct TDefaultFile {
    const char* fileName;
    const char* resName;
    const char* resType;
};

// Written in this order, each only when missing.
constexpr TDefaultFile kDefaultFiles[] = {
    {"zeltaSeal.jpg", "Timbr1", "JPG"},
    {"zeltaSealDefaut.jpg", "Timbr2", "JPG"},
    {"TimbroFake.jpg", "Timbr3", "JPG"},
    {"ATR.TXT", "ATR", "TXT"},
};

constexpr const char* kSingleInstanceName = "ZeltaSign-NorvikSrl";

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

bool ExtractResourceToFile(const std::string& ResName, const std::string& ResType,
                           const std::string& FileName) {
    QFile resource(QStringLiteral(":/") + Q(ResType) + QLatin1Char('/') + Q(ResName));
    if (!resource.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Written beside the target and renamed into place: never a half-written file.
    QSaveFile out(Q(FileName));
    if (!out.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray bytes = resource.readAll();
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

void TestIniDir() {
    const QString folder = Q(GlobalIniDir);
    // A brand-new account may not have its configuration folder yet either, so the whole path
    // is made, not just the last level.
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        MessageDlg("Errore impossibile creare cartella file ini.\r\n Il programma verrà chiuso.",
                   mtError, mbOK, 0);
        WriteLog(1, "FormMain", "TestIniDir",
                 "Errore impossibile creare cartella  " + GlobalIniDir + " per il file ini.");
        EndProgram(1);
    }
    for (const TDefaultFile& file : kDefaultFiles) {
        const std::string target = GlobalIniDir + "/" + file.fileName;
        if (QFileInfo::exists(Q(target))) {
            continue;
        }
        if (ExtractResourceToFile(file.resName, file.resType, target)) {
            WriteLog(1, "FormMain", "TestIniDir", "Creato il file predefinito " + target);
        } else {
            WriteLog(1, "FormMain", "TestIniDir",
                     std::string("Impossibile scrivere il file ") + target);
        }
    }
}

std::vector<TRequiredLibrary> RequiredLibraries() {
    // Page rendering (QtPdf, which is PDFium) and QR codes (libzint).
    return {{"pdfium.dll", "libQt6Pdf.so.6"}, {"zint.dll", "libzint.so.2.11"}};
}

void CheckRequiredLibraries(const std::vector<TRequiredLibrary>& libraries) {
    for (const TRequiredLibrary& library : libraries) {
        void* handle = dlopen(library.LibraryName.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle != nullptr) {
            dlclose(handle);
            continue;
        }
        WriteLog(1, "FormMain", "initialization", "Non trovata la dll " + library.DisplayName);
        UserPrompts().PlatformMessageDlg("Non è stata trovata la libreria " + library.DisplayName +
                                             " nella cartella del programma.\r\nIl programma "
                                             "verrà chiuso.",
                                         mtError, mbOK, mbOK);
        EndProgram(1);
    }
}

std::string SingleInstanceLockPath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
    }
    return QDir(folder).filePath(QString::fromLatin1(kSingleInstanceName) + ".lock").toStdString();
}

void TForm1::CheckSingleInstance() {
    // A lock file that records the holder's process: held until this process ends, and taken
    // over when the holder is gone (a crashed copy does not block the next start).
    auto lock = std::make_unique<QLockFile>(Q(SingleInstanceLockPath()));
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        FSingleInstanceLock = std::move(lock);
        return;
    }
    if (lock->error() == QLockFile::LockFailedError) {
        MessageDlg("Una copia di ZeltaSign è già in esecuzione.\r\nIl programma verrà chiuso.",
                   mtError, mbOK, 0, mbOK);
        EndProgram(1);
    }
    // The runtime folder refused the file: better to work unguarded than not at all.
    WriteLog(2, "FormMain", "TForm1.CheckSingleInstance",
             "Single-instance lock unavailable: " + SingleInstanceLockPath());
}

std::string TForm1::GenTempFileName(const std::string& FileName) {
    return QDir(QDir::tempPath()).filePath(Q(FileName)).toStdString();
}

bool TForm1::PauseFunc(unsigned delay) {
    QElapsedTimer clock;
    clock.start();
    do {
        // Each 100 ms slice runs a local event loop. A quit of the application ends every running
        // loop of the thread, this one included, and a loop started after it returns at once; a
        // slice that ends before its own timer fired therefore means the program is quitting.
        // (Plain processEvents would never see it: the quit only flags the loops.)
        QEventLoop slice;
        bool sliceDone = false;
        QTimer::singleShot(100, &slice, [&slice, &sliceDone] {
            sliceDone = true;
            slice.quit();
        });
        slice.exec();
        if (!sliceDone || QCoreApplication::closingDown()) {
            return false;
        }
    } while (clock.elapsed() < static_cast<qint64>(delay));
    return true;
}

void TForm1::ReadSoftwareList(const std::string& path) {
    GD_SoftwareList = ReadSoftwareListFile(path);
    SetNewsAddress(GD_SoftwareList.NewsAddress);
    // The list may name a full four-part build: compared with the running build's full version,
    // so the running build itself is never offered again.
    if (CompareVersions(GD_SoftwareList.ServerVersion, TFrmAbout::GetAppVersionStr('C')) == 1 &&
        !GD_SoftwareList.DownloadAddress.empty()) {
        if (MessageDlg("E' disponibile una nuova versione del programma.\r\nVuoi scaricarla ed "
                       "installarla?",
                       mtInformation, mbYesNo, 0) == mrYes) {
            if (CallBrowser::IsWebAddress(GD_SoftwareList.DownloadAddress)) {
                CallBrowser::Open(GD_SoftwareList.DownloadAddress);
            } else {
                WriteLog(2, "FormMain", "TForm1.ReadSoftwareList",
                         "Indirizzo di download non valido: " + GD_SoftwareList.DownloadAddress);
            }
        }
    }
}

void TForm1::BlinkUnseenNews() {
    // The address stored at the last start, as read: reading may already have rewritten the
    // file with this start's address.
    if (!GD_SoftwareList.NewsAddress.empty() && GD_Config.LoadedConfig &&
        GD_SoftwareList.NewsAddress != LoadedNewsAddress()) {
        TimerBlinkNews->start();
    }
}

void StartProcess() {
    InitGlobalDefinitions();
    InitMyFontSettings();
    GD_StopSigning = false;
    GD_Config.LoadedConfig = false;
    // The log writer first, so that what the next steps log is kept; it makes the settings
    // folder itself if TestIniDir has not yet.
    StartLogWriter();
    TestIniDir();
    FrmMsgDlgMA();
    CheckRequiredLibraries(RequiredLibraries());
}

void TForm1::FormCreate() {
    FrmMsgDlgMA();
    CreateSmartCardInterface();
    GD_SignatureMode = 0;
    SetSignatureModeClick(0);
    GD_ProgramName = GD_ProductName;
    WriteLog(1, "FormMain", "TForm1.FormCreate", "");
    CheckSingleInstance();

    FrmAbout(this);
    GD_AppVersion = TFrmAbout::GetAppVersionStr('S');
    UpdateCaption(GD_ProgramName, GD_AppVersion, "");

    ReinitCertStorage();
    CreateArchiveClient();
    const std::string softwareList = GenTempFileName("new_software_list.txt");
    if (GetFileNew_software_list(softwareList)) {
        ReadSoftwareList(softwareList);
        QFile::remove(Q(softwareList));
    }
    CreateSignatureConfigurationForm();

    ReadSettings();
    BlinkUnseenNews();

    std::uint8_t TipoErrore = 0;
    CheckSigningSetup(TipoErrore);

    GD_Config.NomeServerZelta = ZS_SERVICES_BASE_URL;
    WriteSettings();

    ProgressBar()->setValue(0);
    update();
    ArrangeToolBar();

    if (GD_Config.TokenId.empty()) {
        AcquisisciToken();
    }
    GD_MaxFiles = 200;
    SetForcedCursor(crDefault);
    ProgressBar()->setValue(0);
}
