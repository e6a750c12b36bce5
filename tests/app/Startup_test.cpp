/*
 * Exercises the program's start: the settings folder and its default files, the library check, the
 * single-instance lock, the creation of the main form, the first log entries and the pauses used
 * meanwhile. Tests run on the private folders and scripted prompts of ShellTest, so a start that
 * would end the program surfaces as a TProgramEnded exception plus a recorded message. Tests that
 * write a settings file call TestIniDir first, because it creates the folder the file goes into.
 * Those that run FormCreate also install the local archive service beforehand.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTimer>

#include <fstream>

#include "BuildConfig.h"
#include "LocalService.h"
#include "ShellTestSupport.h"
#include "app/FormMain.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/LoggerProConfig.h"
#include "archive/InterfaceZeltaServer.h"

namespace fs = std::filesystem;

namespace {

// A resource that does not open is reported as a failure but does not stop the test; the caller
// then compares against empty bytes.
QByteArray Resource(const char* path) {
    QFile f(QString::fromLatin1(path));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
    return f.readAll();
}

// The length is passed explicitly, since image data may contain zero bytes that would cut a C
// string short.
std::string Bytes(const QByteArray& a) {
    return std::string(a.constData(), static_cast<std::size_t>(a.size()));
}

class Startup : public ShellTest {
  protected:
    void TearDown() override {
        // The client goes first, while the local service it points to is still alive and before
        // the base class deletes the folder that service was given.
        SetArchiveClient(nullptr);
        ShellTest::TearDown();
    }
    // Start-up talks to the archive service (software list, login): a local one, and an account
    // whose signing checks pass without a dialog (device type 3), so start-up runs through.
    void UseLocalArchive() {
        archive_ =
            std::make_unique<TLocalService>(ZS_ARCHIVE_SERVICE, (root_ / "archive").string());
        auto client = std::make_unique<TZeltaServer>(archive_->BaseUrl());
        // The service is reached over HTTPS with its own certificate authority, which the client
        // has to be told about for the connection to verify.
        client->HTTPSClient().SetExtraCABundle(archive_->CAFile());
        SetArchiveClient(std::move(client));
    }
    std::unique_ptr<TLocalService> archive_;
};

}  // namespace

TEST_F(Startup, FirstRunCreatesTheFolderAndTheFourDefaultFiles) {
    // A new account: not even the configuration home exists yet.
    fs::remove_all(root_ / "config");
    TestIniDir();
    const fs::path dir = GlobalIniDir;
    EXPECT_EQ(Slurp(dir / "zeltaSeal.jpg"), Bytes(Resource(":/JPG/Timbr1")));
    EXPECT_EQ(Slurp(dir / "zeltaSealDefaut.jpg"), Bytes(Resource(":/JPG/Timbr2")));
    EXPECT_EQ(Slurp(dir / "TimbroFake.jpg"), Bytes(Resource(":/JPG/Timbr3")));
    const std::string atr = Slurp(dir / "ATR.TXT");
    EXPECT_EQ(atr.size(), 2545u);
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    // Together with the size and the ending below it pins the table without repeating it; the
    // ending also shows that no line break follows the last entry.
    EXPECT_EQ(atr.rfind("1.0.1\r\n3B7A9600008065A20101023D72D643;NETSETPKCS11_X86.DLL\r\n", 0), 0u);
    EXPECT_TRUE(
        atr.ends_with("\r\n3BFF1800FFC10A31FE55006B0508C80501__01434E53__3180__;"
                      "CNSPKCS11.DLL"));
    EXPECT_TRUE(prompts_.calls.empty());
    // The factory seal has the size the stamp layout is made for.
    QImage seal;
    ASSERT_TRUE(seal.load(QString::fromStdString((dir / "zeltaSeal.jpg").string())));
    EXPECT_EQ(seal.size(), QSize(2468, 1127));
}

TEST_F(Startup, UserChangedSealIsKeptAndDeletedOneComesBack) {
    TestIniDir();
    const fs::path seal = fs::path(GlobalIniDir) / "zeltaSeal.jpg";
    { std::ofstream(seal, std::ios::binary | std::ios::trunc) << "my own seal"; }
    // One file is altered and another removed, so the next call has to decide file by file: the
    // altered seal stays as it is while the missing table is written again.
    fs::remove(fs::path(GlobalIniDir) / "ATR.TXT");
    TestIniDir();
    EXPECT_EQ(Slurp(seal), "my own seal");
    EXPECT_EQ(fs::file_size(fs::path(GlobalIniDir) / "ATR.TXT"), 2545u);
    fs::remove(seal);
    TestIniDir();
    EXPECT_EQ(Slurp(seal), Bytes(Resource(":/JPG/Timbr1")));
}

TEST_F(Startup, SettingsFolderThatCannotBeMadeEndsTheProgram) {
    // The configuration home is a file, so the folder cannot be created in it.
    fs::remove_all(root_ / "config");
    { std::ofstream(root_ / "config") << "not a folder"; }
    // The fixture already ran this while the configuration home was a folder; it is repeated now
    // that a plain file stands there.
    InitGlobalDefinitions();
    EXPECT_THROW(TestIniDir(), TProgramEnded);
    ASSERT_EQ(prompts_.calls.size(), 1u);
    EXPECT_EQ(prompts_.calls[0].message,
              "Errore impossibile creare cartella file ini.\r\n Il programma verrà chiuso.");
    EXPECT_EQ(prompts_.calls[0].type, mtError);
    EXPECT_FALSE(prompts_.calls[0].platform);
}

TEST_F(Startup, RequiredLibrariesAreCheckedInOrderWithThePlatformMessageBox) {
    EXPECT_NO_THROW(CheckRequiredLibraries(RequiredLibraries()));
    EXPECT_TRUE(prompts_.calls.empty());

    // The first pair names a library that loads and the second one that does not. The message must
    // therefore name zint.dll, the first half of the failing pair, and not the file that was
    // actually looked for.
    EXPECT_THROW(CheckRequiredLibraries({{"pdfium.dll", "libQt6Pdf.so.6"},
                                         {"zint.dll", "libzs-no-such-library.so.9"}}),
                 TProgramEnded);
    ASSERT_EQ(prompts_.calls.size(), 1u);
    EXPECT_TRUE(prompts_.calls[0].platform);
    EXPECT_EQ(prompts_.calls[0].type, mtError);
    EXPECT_EQ(prompts_.calls[0].buttons, mbOK);
    EXPECT_EQ(prompts_.calls[0].message,
              "Non è stata trovata la libreria zint.dll nella cartella del programma.\r\n"
              "Il programma verrà chiuso.");
}

TEST_F(Startup, SecondCopyIsRefusedWhileTheFirstRuns) {
    // Held by pointer so that the first copy can be destroyed in the middle of the test, which has
    // to release the lock for the third form.
    auto first = std::make_unique<TForm1>();
    first->CheckSingleInstance();
    EXPECT_TRUE(prompts_.calls.empty());
    {
        TForm1 second;
        EXPECT_THROW(second.CheckSingleInstance(), TProgramEnded);
        ASSERT_EQ(prompts_.calls.size(), 1u);
        EXPECT_EQ(prompts_.calls[0].message,
                  "Una copia di ZeltaSign è già in esecuzione.\r\nIl programma verrà chiuso.");
        EXPECT_EQ(prompts_.calls[0].type, mtError);
    }
    // Once the first copy is gone a new one starts.
    first.reset();
    TForm1 third;
    EXPECT_NO_THROW(third.CheckSingleInstance());
}

TEST_F(Startup, LockLeftByACrashedCopyDoesNotBlock) {
    // A lock file naming a process that no longer exists.
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(gone.waitForFinished());
    // QProcess reports 0 as the id of a process that is no longer running, hence the fallback
    // number.
    const qint64 deadPid = gone.processId() > 0 ? gone.processId() : 999999;
    {
        std::ofstream lock(SingleInstanceLockPath());
        // Process id, application name and host name, one per line, as QLockFile lays them out.
        // The host has to be this machine, because a process id can be checked only where it was
        // issued.
        lock << deadPid << "\nzeltasign\n" << QSysInfo::machineHostName().toStdString() << "\n";
    }
    TForm1 form;
    EXPECT_NO_THROW(form.CheckSingleInstance());
    EXPECT_TRUE(prompts_.calls.empty());
}

TEST_F(Startup, FormCreateOnAConfiguredAccount) {
    TestIniDir();
    UseLocalArchive();
    {
        std::ofstream ini(GD_IniFileName);
        ini << "[Application]\nIniVer=1\nUserId=mario001\nTockenId=t\nTipoSSCD=3\n";
    }
    TForm1 form;
    form.FormCreate();
    EXPECT_EQ(form.windowTitle().toStdString(),
              "ZeltaSign  " + ShortVersionString() + "  [Tipo fima selezionata Zelta]   ");
    EXPECT_EQ(GD_SignatureMode, 0);
    EXPECT_EQ(GD_MaxFiles, 200);
    EXPECT_EQ(form.StatusText(), " " + std::string(79, ' '));
    // The settings file written above has no server entry, so this value can come only from the
    // program itself.
    EXPECT_EQ(GD_Config.NomeServerZelta, ZS_SERVICES_BASE_URL);
    // The settings file is written at the end of start-up.
    EXPECT_NE(Slurp(GD_IniFileName).find(std::string("NomeServerZelta=") + ZS_SERVICES_BASE_URL),
              std::string::npos);
    EXPECT_TRUE(prompts_.calls.empty());
}

TEST_F(Startup, StoredServerAddressIsReplacedAndModeIsZeltaAgain) {
    TestIniDir();
    {
        std::ofstream ini(GD_IniFileName);
        ini << "[Application]\nIniVer=1\nUserId=mario\nTockenId=t\nTipoSSCD=3\n"
               "NomeServerZelta=https://elsewhere.example\n";
    }
    UseLocalArchive();
    TForm1 form;
    // Mode 1 is selected beforehand so that the 0 found afterwards is the work of FormCreate and
    // not just the initial state.
    form.SetSignatureModeClick(1);
    form.FormCreate();
    EXPECT_EQ(form.CheckedMode(), 0);
    EXPECT_EQ(GD_PageFormatCode, 97);
    EXPECT_EQ(Slurp(GD_IniFileName).find("elsewhere"), std::string::npos);
}

TEST_F(Startup, ProcessStartLogsFromTheFirstStep) {
    // A new account: what the settings folder step logs lands in the log.
    fs::remove_all(root_ / "config");
    StartProcess();
    // Log entries may still be waiting in the writer, so they are flushed before the file is read.
    FlushLogWriter();
    const std::string log = Slurp(LogFilePath("ERROR"));
    for (const char* file : {"zeltaSeal.jpg", "zeltaSealDefaut.jpg", "TimbroFake.jpg", "ATR.TXT"}) {
        EXPECT_NE(log.find("FormMain -> TestIniDir : Creato il file predefinito " + GlobalIniDir +
                           "/" + file + " \n"),
                  std::string::npos)
            << file;
    }
    EXPECT_TRUE(prompts_.calls.empty());
}

TEST_F(Startup, PauseEndsWhenTheApplicationQuits) {
    TForm1 form;
    bool waitedOut = true;
    qint64 waited = -1;
    // The outer timer fires once exec() is running, so the pause starts inside the event loop. The
    // inner one asks for the quit 200 ms later, which can only happen if PauseFunc keeps handling
    // events during its 10 seconds.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(200, QCoreApplication::instance(), &QCoreApplication::quit);
        QElapsedTimer clock;
        clock.start();
        waitedOut = form.PauseFunc(10'000);
        waited = clock.elapsed();
    });
    QCoreApplication::exec();
    EXPECT_FALSE(waitedOut);
    // The quit comes at about 200 ms. The lower bound allows for timer tolerance, and the upper
    // one is far below the 10000 ms asked for. The initial -1 fails here if the pause was not run.
    EXPECT_GE(waited, 150);
    EXPECT_LT(waited, 3000);
    // Outside a quit the pause runs its course again.
    EXPECT_TRUE(form.PauseFunc(150));
}

TEST_F(Startup, TemporaryNamesAndPauses) {
    EXPECT_EQ(TForm1::GenTempFileName("new_software_list.txt"),
              (root_ / "tmp" / "new_software_list.txt").string());
    TForm1 form;
    QElapsedTimer clock;
    clock.start();
    form.PauseFunc(0);  // still sleeps once
    EXPECT_GE(clock.elapsed(), 90);
    clock.restart();
    form.PauseFunc(250);
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), 2000);
}
