/*
 * Exercises the reading, upgrading, writing and deleting of the INI settings file through real
 * files in a temporary folder. A test usually writes raw INI text, lets ReadSettings fill the
 * global GD_Config, changes a field, calls WriteSettings and then inspects the text on disk.
 * ReadSettings leaves a record alone once its LoadedConfig is set, so assigning a fresh Rec_GV is
 * how a test imitates a new start of the program. The paths, GD_Config, GD_Debug, the news address
 * and the ATR version provider are shared by the whole process, so the fixture sets them anew
 * before each test. Write and permission failures are provoked in child processes, because the
 * limits and user changes they need cannot be undone.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR bytes and byte-order marks as they are on disk. A file that is missing or
// cannot be opened gives an empty string, so a check that some text is absent also passes when
// there is no file.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole content and does not report failure; the folder must exist. The stream closes
// on return, so the text can be read back at once.
void Spit(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// "section/key" of every key line, in file order.
std::vector<std::string> KeysInOrder(const std::string& text) {
    std::vector<std::string> keys;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            // For "[URL]" the bracket is at 4, so 3 characters are taken from position 1: "URL".
            // Without a closing bracket the count becomes huge and the rest of the line is taken.
            section = line.substr(1, line.find(']') - 1);
        } else if (const auto eq = line.find('='); eq != std::string::npos) {
            // Cuts at the first '=', so a value may contain more of them. A key before any section
            // comes out as "/key".
            keys.push_back(section + "/" + line.substr(0, eq));
        }
    }
    return keys;
}

// Gives each test a private configuration folder and freshly reset globals, so that tests neither
// see the user's real settings nor depend on their order.
class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters
        // in place with the name it created.
        char tmpl[] = "/tmp/zs-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        // Must follow the setenv call: the folder and file names are derived from XDG_CONFIG_HOME
        // at this point and kept in globals.
        InitGlobalDefinitions();
        // The folder has to be made here, since WriteSettings fails when it is missing and does
        // not create it.
        fs::create_directories(GlobalIniDir);
        GD_Config = Rec_GV{};
        GD_Debug = false;
        SetNewsAddress("");
        SetATRFileVersionProvider(nullptr);
    }
    void TearDown() override {
        std::error_code ec;
        // A test that stopped early may have left the folder read-only, and remove_all could then
        // not empty it. The error_code overloads keep a folder that a test has already deleted
        // from throwing.
        fs::permissions(GlobalIniDir, fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }

    fs::path Ini() const { return GD_IniFileName; }

    // A complete, current file plus `extra` lines in the Application section.
    void WriteCurrentFile(const std::string& extra) {
        // Each key here prevents a side effect of reading: IniVer=1 avoids the upgrade, UserId
        // lets the record count as loaded, and ATRFileVersion avoids the write made in the middle
        // of a read. Every line in `extra` needs its own line end.
        Spit(Ini(), "[Application]\nIniVer=1\nUserId=mario\nATRFileVersion=3\n" + extra);
    }

    std::string root_;
};

TEST_F(SettingsFile, PathsFollowTheUserConfigFolder) {
    EXPECT_EQ(GD_AppDataDir, root_);
    EXPECT_EQ(GlobalIniDir, root_ + "/ZeltaSign");
    EXPECT_EQ(GD_IniFileName, root_ + "/ZeltaSign/SignDesktop.ini");
    EXPECT_EQ(GD_PageFormatCode, 97);
    EXPECT_EQ(GD_ProgramName, "zs_core_tests");
    EXPECT_EQ(FullVersionString(),
              std::to_string(ZS_VERSION_MAJOR) + "." + std::to_string(ZS_VERSION_MINOR) + "." +
                  std::to_string(ZS_VERSION_RELEASE) + "." + std::to_string(ZS_VERSION_BUILD));
    EXPECT_EQ(FullVersionString().rfind(ShortVersionString() + ".", 0), 0u);
}

TEST_F(SettingsFile, OnlyUserIdTakesTheMissingDefaultsAndUpgradesTheFile) {
    // Two keys are missing on purpose besides the plain values: IniVer, which triggers the
    // upgrade, and ATRFileVersion, which triggers a write before it.
    Spit(Ini(), "[Application]\nUserId=mario\n");
    ReadSettings();
    const Rec_GV& c = GD_Config;
    EXPECT_EQ(c.TipoSSCD, 1);
    EXPECT_EQ(c.TipoFirma, 1);
    EXPECT_TRUE(c.PadesAllertMultifirma);
    EXPECT_TRUE(c.UseOTP);
    EXPECT_TRUE(c.GetDataFromCertificate);
    EXPECT_TRUE(c.UseDateTimeFormSystem);
    EXPECT_EQ(c.PadesVisibileSignature, 0);
    EXPECT_EQ(c.PadesDimensioneFoglio, 7);
    EXPECT_EQ(c.PadesPagePosMode, "b");
    EXPECT_FLOAT_EQ(c.SignatureSec, 2.0f);
    EXPECT_EQ(c.CheckIni, std::string(64, '0'));
    EXPECT_EQ(c.NomeServerZelta, ZS_SERVICES_BASE_URL);
    EXPECT_TRUE(c.LoadedConfig);
    // No IniVer means a version 0 file: kept aside, and a current one written.
    EXPECT_EQ(c.IniVer, 1);
    // The upgrade takes one off the stored page position. The key is missing here and counts as 0,
    // so the result is -1.
    EXPECT_EQ(c.PadesPagePos, -1);
    // The empty ATR version was stored before the upgrade, still as version 0.
    const std::string old = Slurp(Ini().string() + ".old");
    EXPECT_NE(old.find("IniVer=0\n"), std::string::npos);
    EXPECT_NE(old.find("UserId=mario\n"), std::string::npos);
    const std::string fresh = Slurp(Ini());
    EXPECT_NE(fresh.find("IniVer=1\n"), std::string::npos);
    EXPECT_NE(fresh.find("CheckINI=" + std::string(64, '0') + "\n"), std::string::npos);
}

TEST_F(SettingsFile, NoFileAppliesDefaultsAndWritesNothing) {
    GD_Config.PadesDimensioneFoglio = 5;  // a dash in the no-file column: kept
    GD_Config.PadesPDFWorkDir = "/home/u/docs";
    ReadSettings();
    const Rec_GV& c = GD_Config;
    // These defaults are not those of a file with missing keys: without a file TipoSSCD is 0 and
    // PadesVisibileSignature is 1, whereas a file lacking both gives 1 and 0.
    EXPECT_EQ(c.IniVer, 1);
    EXPECT_EQ(c.TipoSSCD, 0);
    EXPECT_EQ(c.PadesVisibileSignature, 1);
    EXPECT_EQ(c.PadesDimensionX, 144);
    EXPECT_EQ(c.PadesDimensionY, 97);
    EXPECT_EQ(c.PadesPositionX, 72);
    EXPECT_EQ(c.PadesPositionY, 72);
    EXPECT_TRUE(c.PadesSetPosition);
    EXPECT_TRUE(c.PadesSetDimension);
    EXPECT_FALSE(c.LoadedConfig);
    EXPECT_EQ(c.NomeServerZelta, ZS_SERVICES_BASE_URL);
    EXPECT_EQ(c.CheckIni, std::string(64, '0'));
    EXPECT_EQ(c.PadesDimensioneFoglio, 5);
    EXPECT_EQ(c.PadesPDFWorkDir, "/home/u/docs");
    EXPECT_FALSE(fs::exists(Ini()));
    // Goes further than the check above: no .old copy or temporary file may appear either.
    EXPECT_TRUE(fs::is_empty(GlobalIniDir));
}

TEST_F(SettingsFile, FreshWriteHasTheFixedKeyOrder) {
    SetDefaultSettings();
    ASSERT_TRUE(WriteSettings());
    // The spellings are the on-disk format, TockenId and GatDataFromCertificate included. Changing
    // one in the program would leave the value in existing files unread.
    const std::vector<std::string> expected = {"IniVer",
                                               "TipoFirma",
                                               "TipoSSCD",
                                               "SC_Verificata",
                                               "SC_ATR",
                                               "SC_DriverPKCS11",
                                               "SC_Slot",
                                               "SC_Cert",
                                               "SC_CertNum",
                                               "ATRFileVersion",
                                               "SC_SignatureSec",
                                               "FR_UserName",
                                               "FR_PoviderIndex",
                                               "PadesVisibileSignature",
                                               "PadesSetPosition",
                                               "PadesDimensioneFoglio",
                                               "PadesPositionX",
                                               "PadesPositionY",
                                               "PadesSetDimension",
                                               "PadesDimensionX",
                                               "PadesDimensionY",
                                               "PadesSetPagePos",
                                               "PadesPagePos",
                                               "PadesPosQRCode",
                                               "PosizionamentoQRCode",
                                               "PadesPagePosMode",
                                               "PadesPDFWorkDir",
                                               "PadesMultiCopieFile",
                                               "PadesAllertMultifirma",
                                               "GatDataFromCertificate",
                                               "GatDataFromImmage",
                                               "UseDataFromImage",
                                               "UseDateTimeFormSystem",
                                               "Organization",
                                               "Title",
                                               "CodiceFiscale",
                                               "CommonName",
                                               "Stato",
                                               "Disclaimer",
                                               "UserId",
                                               "OTP",
                                               "TockenId",
                                               "Language",
                                               "NomeServerZelta",
                                               "IPServerZelta",
                                               "CheckINI"};
    std::vector<std::string> want;
    for (const auto& k : expected) {
        want.push_back("Application/" + k);
    }
    // INFO stands in a section of its own after the application keys, so it is added separately.
    want.push_back("URL/INFO");
    const std::string text = Slurp(Ini());
    EXPECT_EQ(KeysInOrder(text), want);
    EXPECT_NE(text.find("\nSC_SignatureSec=2\n"), std::string::npos);
    EXPECT_NE(text.find("\nPadesSetPosition=1\n"), std::string::npos);
    // The mask drops the file type and leaves the permission bits: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(fs::status(Ini()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsFile, VersionZeroFileIsKeptAsOldAndRewritten) {
    const std::string original =
        "[Application]\nIniVer=0\nPadesPagePos=3\nUserId=mario\nATRFileVersion=3\n";
    Spit(Ini(), original);
    ReadSettings();
    EXPECT_EQ(GD_Config.IniVer, 1);
    EXPECT_EQ(GD_Config.PadesPagePos, 2);
    // Compared as a whole: the old file is kept byte for byte, not rewritten from the values that
    // were read.
    EXPECT_EQ(Slurp(Ini().string() + ".old"), original);
    const std::string fresh = Slurp(Ini());
    EXPECT_NE(fresh.find("IniVer=1\n"), std::string::npos);
    EXPECT_NE(fresh.find("PadesPagePos=2\n"), std::string::npos);
}

TEST_F(SettingsFile, UpgradeWithAnOldFileInTheWayKeepsValuesInMemoryOnly) {
    const std::string original = "[Application]\nIniVer=0\nPadesPagePos=3\nATRFileVersion=3\n";
    Spit(Ini(), original);
    // Occupies the name the upgrade wants for its backup. The upgrade must not overwrite it, and
    // without a backup it must not replace the settings file either, so the new values live in
    // memory only.
    Spit(Ini().string() + ".old", "older");
    ReadSettings();
    EXPECT_EQ(GD_Config.IniVer, 1);
    EXPECT_EQ(GD_Config.PadesPagePos, 2);
    EXPECT_EQ(Slurp(Ini().string() + ".old"), "older");
    EXPECT_EQ(Slurp(Ini()), original);
    // An explicit write needs no backup and goes through. It stores the lowered position together
    // with version 1, so a later read does not lower it again.
    ASSERT_TRUE(WriteSettings());
    EXPECT_NE(Slurp(Ini()).find("PadesPagePos=2\n"), std::string::npos);
}

TEST_F(SettingsFile, SlotLosesOnlyTheFirstTokenPresentMark) {
    // The mark includes the blank before it. "Reader (token present) 2" therefore becomes "Reader
    // 2" with one blank left, and of two marks in a row the second stays.
    const std::pair<const char*, const char*> cases[] = {
        {"SoftHSM slot 0 (token present)", "SoftHSM slot 0"},
        {"A (token present) (token present)", "A (token present)"},
        {"Reader (token present) 2", "Reader 2"},
        {"Plain slot", "Plain slot"},
        {"(token present)", "(token present)"},  // no leading blank: not the mark
    };
    for (const auto& [stored, loaded] : cases) {
        // The previous case left LoadedConfig set, and with it ReadSettings would not look at the
        // new file.
        GD_Config = Rec_GV{};
        WriteCurrentFile(std::string("SC_Slot=") + stored + "\n");
        ReadSettings();
        EXPECT_EQ(GD_Config.SC_Slot, loaded) << stored;
    }
}

TEST_F(SettingsFile, ValuesAreParsedLikeProfileStrings) {
    struct Case {
        const char* line;
        std::function<bool(const Rec_GV&)> check;
    };
    // A number must fill the whole value and fit its field, otherwise the missing-key default
    // applies: "12x" gives 0, not 12, and TipoSSCD=300 gives 1, not 44, its low byte. For a flag
    // any non-zero number is true, and text such as "yes" falls back to the default. Seconds
    // accept a point or a comma. An empty text value stays empty, although a missing
    // PadesPagePosMode would give "b".
    const Case cases[] = {
        {"TipoSSCD=abc", [](const Rec_GV& c) { return c.TipoSSCD == 1; }},
        {"TipoSSCD=2", [](const Rec_GV& c) { return c.TipoSSCD == 2; }},
        {"TipoSSCD=300", [](const Rec_GV& c) { return c.TipoSSCD == 1; }},
        {"TipoSSCD=", [](const Rec_GV& c) { return c.TipoSSCD == 1; }},
        {"PadesPositionX=12x", [](const Rec_GV& c) { return c.PadesPositionX == 0; }},
        {"PadesPositionX=-36", [](const Rec_GV& c) { return c.PadesPositionX == -36; }},
        {"PadesPositionX=99999999999", [](const Rec_GV& c) { return c.PadesPositionX == 0; }},
        {"PadesDimensioneFoglio=A4", [](const Rec_GV& c) { return c.PadesDimensioneFoglio == 7; }},
        {"SC_Verificata=5", [](const Rec_GV& c) { return c.SC_Verificata; }},
        {"SC_Verificata=-1", [](const Rec_GV& c) { return c.SC_Verificata; }},
        {"OTP=0", [](const Rec_GV& c) { return !c.UseOTP; }},
        {"OTP=yes", [](const Rec_GV& c) { return c.UseOTP; }},
        {"SC_SignatureSec=0.5", [](const Rec_GV& c) { return c.SignatureSec == 0.5f; }},
        {"SC_SignatureSec=0,5", [](const Rec_GV& c) { return c.SignatureSec == 0.5f; }},
        {"SC_SignatureSec=fast", [](const Rec_GV& c) { return c.SignatureSec == 2.0f; }},
        {"Debug=1", [](const Rec_GV&) { return GD_Debug; }},
        {"PadesPagePosMode=", [](const Rec_GV& c) { return c.PadesPagePosMode.empty(); }},
        {"CommonName=Niccolò Ωmega",
         [](const Rec_GV& c) { return c.CommonName == "Niccolò Ωmega"; }},
    };
    for (const auto& tc : cases) {
        GD_Config = Rec_GV{};
        // GD_Debug is a global outside Rec_GV, so resetting the record does not clear it.
        GD_Debug = false;
        WriteCurrentFile(std::string(tc.line) + "\n");
        ReadSettings();
        EXPECT_TRUE(tc.check(GD_Config)) << tc.line;
    }
}

TEST_F(SettingsFile, SectionsAndKeysAreCaseInsensitiveAndUpdatedInPlace) {
    // Written on Windows: CRLF line ends.
    Spit(Ini(), "[application]\r\ninIVer=1\r\nuserid=Bob\r\ntipossCD=2\r\natrfileversion=3\r\n");
    ReadSettings();
    EXPECT_EQ(GD_Config.UserId, "Bob");
    EXPECT_EQ(GD_Config.TipoSSCD, 2);
    GD_Config.TipoSSCD = 1;
    ASSERT_TRUE(WriteSettings());
    const std::string text = Slurp(Ini());
    // The names already in the file win over the program's own spelling. A second [Application]
    // section or a second TipoSSCD key would leave two values for one setting.
    EXPECT_EQ(text.find("[Application]"), std::string::npos);
    const auto keys = KeysInOrder(text);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "application/tipossCD"), 1);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "application/TipoSSCD"), 0);
    EXPECT_NE(text.find("tipossCD=1\n"), std::string::npos);
    // The keys the file had stay where they were.
    EXPECT_EQ(keys.at(0), "application/inIVer");
    EXPECT_EQ(keys.at(1), "application/userid");
}

TEST_F(SettingsFile, OtherSectionsKeysAndCommentsSurviveWrites) {
    Spit(Ini(),
         "; settings of ZeltaSign\n[GUI]\nFontName=DejaVu Sans\nFontSize=11.5\n"
         "[Application]\nIniVer=1\nUserId=mario\nATRFileVersion=3\nDebug=1\nForeign=kept\n"
         "[Other]\nsomething=else\n");
    ReadSettings();
    EXPECT_TRUE(GD_Debug);
    // Repeated writes show that nothing piles up or gets lost over time; the last value, 12, must
    // be the one stored.
    for (int i = 0; i < 3; ++i) {
        GD_Config.PadesPositionX = 10 + i;
        ASSERT_TRUE(WriteSettings());
    }
    const std::string text = Slurp(Ini());
    EXPECT_NE(text.find("; settings of ZeltaSign"), std::string::npos);
    EXPECT_NE(text.find("Debug=1\n"), std::string::npos);
    EXPECT_NE(text.find("Foreign=kept\n"), std::string::npos);
    EXPECT_NE(text.find("[Other]\nsomething=else\n"), std::string::npos);
    EXPECT_NE(text.find("PadesPositionX=12\n"), std::string::npos);
    // The arguments carry the defaults in and the stored values out: a key missing from the file
    // leaves its argument as it was.
    std::string font = "system";
    double size = 9;
    ASSERT_TRUE(ReadGuiFont(font, size));
    EXPECT_EQ(font, "DejaVu Sans");
    EXPECT_DOUBLE_EQ(size, 11.5);

    ASSERT_TRUE(WriteGuiFont("Noto Sans", 14));
    // A settings write after the font write must not bring back the font that the file held when
    // the settings were read.
    ASSERT_TRUE(WriteSettings());
    font = "system";
    ASSERT_TRUE(ReadGuiFont(font, size));
    EXPECT_EQ(font, "Noto Sans");
    EXPECT_DOUBLE_EQ(size, 14);
}

TEST_F(SettingsFile, GuiFontNeedsAnExistingFileAndKeepsDefaultsForMissingKeys) {
    std::string font = "system";
    double size = 9;
    EXPECT_FALSE(ReadGuiFont(font, size));
    // Storing a font does not create the settings file. A file holding only a [GUI] section would
    // have no IniVer and look like a version 0 file at the next read.
    EXPECT_FALSE(WriteGuiFont("Noto Sans", 14));
    EXPECT_FALSE(fs::exists(Ini()));

    Spit(Ini(), "[GUI]\nFontSize=14\n");
    ASSERT_TRUE(ReadGuiFont(font, size));
    EXPECT_EQ(font, "system");
    EXPECT_DOUBLE_EQ(size, 14);
}

TEST_F(SettingsFile, SecondReadKeepsChangesMadeInMemory) {
    WriteCurrentFile("PadesPositionX=10\n");
    ReadSettings();
    ASSERT_TRUE(GD_Config.LoadedConfig);
    // Stands for a change the user has made but not yet saved; a second read must not throw it
    // away.
    GD_Config.PadesPositionX = 99;
    ReadSettings();
    EXPECT_EQ(GD_Config.PadesPositionX, 99);
}

TEST_F(SettingsFile, IncompleteSettingsAreReadAgain) {
    // No UserId, so the record is not marked as loaded and the next ReadSettings goes back to the
    // file. In the test above, the mark was set and the file was left alone.
    Spit(Ini(), "[Application]\nIniVer=1\nATRFileVersion=3\nPadesPositionX=10\n");
    ReadSettings();
    EXPECT_FALSE(GD_Config.LoadedConfig);
    WriteCurrentFile("PadesPositionX=20\n");
    ReadSettings();
    EXPECT_TRUE(GD_Config.LoadedConfig);
    EXPECT_EQ(GD_Config.PadesPositionX, 20);
}

TEST_F(SettingsFile, MissingAtrVersionIsTakenFromTheCardInterfaceAndStored) {
    // When the file has no ATRFileVersion, ReadSettings asks this provider and writes the answer
    // to the file at once.
    SetATRFileVersionProvider([] { return std::string("2024.07"); });
    Spit(Ini(), "[Application]\nIniVer=1\nUserId=mario\nCheckINI=abc\n");
    ReadSettings();
    EXPECT_EQ(GD_Config.ATRFileVersion, "2024.07");
    const std::string text = Slurp(Ini());
    EXPECT_NE(text.find("ATRFileVersion=2024.07\n"), std::string::npos);
    // The write happens mid-read; it must not lose the stored check value.
    EXPECT_NE(text.find("CheckINI=abc\n"), std::string::npos);
    EXPECT_EQ(GD_Config.CheckIni, "abc");
}

TEST_F(SettingsFile, NewsAddressIsWrittenAsInfoUrl) {
    WriteCurrentFile("");
    // Slurp runs before Spit opens the file, because arguments are evaluated before the call; the
    // old text is therefore in memory when the file is truncated.
    Spit(Ini(), Slurp(Ini()) + "[URL]\nINFO=https://old.example/news\n");
    ReadSettings();
    EXPECT_EQ(GD_Config.InfoURL, "https://old.example/news");
    SetNewsAddress("https://services.example/news");
    ASSERT_TRUE(WriteSettings());
    EXPECT_NE(Slurp(Ini()).find("[URL]\nINFO=https://services.example/news\n"), std::string::npos);
    // INFO is written from the news address, not from the value read earlier. With an empty
    // address the key stays and its value is cleared.
    SetNewsAddress("");
    ASSERT_TRUE(WriteSettings());
    EXPECT_NE(Slurp(Ini()).find("[URL]\nINFO=\n"), std::string::npos);
}

TEST_F(SettingsFile, LineBreaksInValuesCannotAddKeys) {
    WriteCurrentFile("TockenId=real\n");
    ReadSettings();
    // Written unchanged, this would put a second TockenId line and a section header into the file.
    // Each CR and each LF becomes one blank instead, so the "\r\n" leaves two blanks before
    // "[URL]".
    GD_Config.Disclaimer = "line one\nTockenId=forged\r\n[URL]";
    ASSERT_TRUE(WriteSettings());
    GD_Config = Rec_GV{};
    ReadSettings();
    EXPECT_EQ(GD_Config.TokenId, "real");
    EXPECT_EQ(GD_Config.Disclaimer, "line one TockenId=forged  [URL]");
}

TEST_F(SettingsFile, DeleteReportsWhatHappened) {
    GD_Config.UserId = "kept";
    // The result is 1 when there was no file, -1 when it could not be removed and 0 when it was
    // removed. The record is reset in the last case and kept in the other two.
    EXPECT_EQ(DeleteSettingsFile(), 1);
    EXPECT_EQ(GD_Config.UserId, "kept");

    // Something that cannot be removed like a file stands where the file should be.
    fs::create_directories(Ini() / "inside");
    EXPECT_EQ(DeleteSettingsFile(), -1);
    EXPECT_EQ(GD_Config.UserId, "kept");
    fs::remove_all(Ini());

    WriteCurrentFile("Language=3\nPadesPositionX=10\n");
    ReadSettings();
    EXPECT_EQ(DeleteSettingsFile(), 0);
    EXPECT_FALSE(fs::exists(Ini()));
    // The reset record is a third set of values, different from both sets of defaults above:
    // SignatureSec is 0.5 and not 2, PadesDimensionX is 72 and not 144, and IniVer is 0.
    const Rec_GV& c = GD_Config;
    EXPECT_EQ(c.UserId, "");
    EXPECT_EQ(c.IniVer, 0);
    EXPECT_FALSE(c.LoadedConfig);
    EXPECT_FLOAT_EQ(c.SignatureSec, 0.5f);
    EXPECT_EQ(c.PadesDimensioneFoglio, 7);
    EXPECT_EQ(c.PadesDimensionX, 72);
    EXPECT_EQ(c.PadesPositionX, 0);
    EXPECT_TRUE(c.PadesAllertMultifirma);
    EXPECT_FALSE(c.GetDataFromCertificate);
    EXPECT_EQ(c.NomeServerZelta, "");
    EXPECT_EQ(c.CheckIni, "");
    EXPECT_EQ(c.LinguaInt, 3);  // not touched by a reset
    // The reset sets the date to the current time; a minute of slack allows for a slow machine.
    EXPECT_LE(std::chrono::system_clock::now() - c.DataFirma, std::chrono::minutes(1));
}

TEST_F(SettingsFile, EveryWriteStoresTheCurrentVersion) {
    // Whatever the record held, the next start must not take the file for an old one and move
    // the stamp from the first page to the last.
    struct Case {
        const char* name;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"after the configuration was deleted",
         [this] {
             WriteCurrentFile("PadesPagePos=0\n");
             ReadSettings();
             // A failing ASSERT leaves only this lambda, not the test, so the loop below would go
             // on and report its own failures too.
             ASSERT_EQ(DeleteSettingsFile(), 0);
             GD_Config.UserId = "mario";  // the service configuration that follows
         }},
        {"a record that was never read", [] { GD_Config.UserId = "mario"; }},
        {"a file of a negative version",
         [this] {
             Spit(Ini(), "[Application]\nIniVer=-1\nUserId=mario\nATRFileVersion=3\n");
             ReadSettings();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Ini());
        GD_Config = Rec_GV{};
        c.before();
        ASSERT_TRUE(WriteSettings());
        // WriteSettings corrects the record as well as the file, so memory and disk agree on the
        // version.
        EXPECT_EQ(GD_Config.IniVer, 1);
        EXPECT_NE(Slurp(Ini()).find("\nIniVer=1\n"), std::string::npos);
        // The next start.
        GD_Config = Rec_GV{};
        ReadSettings();
        EXPECT_EQ(GD_Config.IniVer, 1);
        // If the file were taken for version 0, the upgrade would turn this 0 into -1.
        EXPECT_EQ(GD_Config.PadesPagePos, 0);
        EXPECT_FALSE(fs::exists(Ini().string() + ".old"));
    }
}

TEST_F(SettingsFile, LinesWithoutAnEqualsSignSurviveWritesWhereTheyWere) {
    // Lines a profile-string reader skips: still someone's text, kept where they stand.
    Spit(Ini(),
         "stray line before any section\n"
         "[Application]\n"
         "IniVer=1\n"
         "a note without equals sign\n"
         "UserId=mario\n"
         "=value without a key\n"
         "ATRFileVersion=3\n"
         "[half a section header\n"
         "end of the application section\n"
         "[Other]\n"
         "key=value\n"
         "last line of the file");
    ReadSettings();
    EXPECT_EQ(GD_Config.UserId, "mario");
    // Two rounds, since a line that survives the first write could still be doubled or moved by
    // the second, which starts from the program's own output.
    for (int i = 0; i < 2; ++i) {
        GD_Config.PadesPositionX = 10 + i;
        ASSERT_TRUE(WriteSettings());
    }
    const std::string text = Slurp(Ini());
    // The input holds no such byte, so finding one would mean that the writer had put it there.
    EXPECT_EQ(text.find('\x01'), std::string::npos);
    EXPECT_NE(text.find("PadesPositionX=11\n"), std::string::npos);
    EXPECT_NE(text.find("[Other]\nkey=value\n"), std::string::npos);
    const auto application = text.find("[Application]");
    const auto other = text.find("[Other]");
    // `after` and `before` are offsets between which the line must start, so it stays in its own
    // section. The leading "\n" in the patterns makes them match from the start of a line. The
    // last line had no line end in the input and must have one after a write.
    const struct {
        const char* line;
        std::size_t after;
        std::size_t before;
    } kept[] = {
        {"stray line before any section\n", 0, application},
        {"\na note without equals sign\n", application, other},
        {"\n=value without a key\n", application, other},
        {"\n[half a section header\n", application, other},
        {"\nend of the application section\n", application, other},
        {"\nlast line of the file\n", other, std::string::npos},
    };
    for (const auto& k : kept) {
        const auto at = text.find(k.line);
        EXPECT_NE(at, std::string::npos) << k.line;
        // Searches again from just past the first hit. If there was no hit, at + 1 wraps to 0 and
        // the search covers the whole text, again finding nothing.
        EXPECT_EQ(text.find(k.line, at + 1), std::string::npos) << k.line;  // once only
        EXPECT_GE(at, k.after) << k.line;
        EXPECT_LT(at, k.before) << k.line;
    }
    // They stay what they were: nothing to a reader.
    GD_Config = Rec_GV{};
    ReadSettings();
    EXPECT_EQ(GD_Config.UserId, "mario");
    EXPECT_EQ(GD_Config.PadesPositionX, 11);
}

TEST_F(SettingsFile, OddlyEncodedFilesAreReadAndKeptWhole) {
    // Files saved by other editors or merged by hand: a byte-order mark, Windows line ends, a very
    // long value, a section met twice. Read as they mean, not taken for an old file to upgrade,
    // and nothing of them lost by a write.
    const std::string longValue(200000, 'x');
    // alsoKept is text that must be found unchanged after the write. The CRLF cases leave out the
    // line end after the note, so either kind of line end is accepted there.
    const struct {
        const char* name;
        std::string text;
        std::string alsoKept;
    } cases[] = {
        {"byte-order mark",
         "\xEF\xBB\xBF[Application]\nIniVer=1\nUserId=mario\nATRFileVersion=3\n"
         "a note\n[Other]\nkey=value\n",
         "\na note\n"},
        {"byte-order mark and CRLF",
         "\xEF\xBB\xBF[Application]\r\nIniVer=1\r\nUserId=mario\r\nATRFileVersion=3\r\n"
         "a note\r\n[Other]\r\nkey=value\r\n",
         "\na note"},
        {"CRLF",
         "[Application]\r\nIniVer=1\r\nUserId=mario\r\nATRFileVersion=3\r\na note\r\n"
         "[Other]\r\nkey=value\r\n",
         "\na note"},
        {"very long line",
         "[Application]\nIniVer=1\nUserId=mario\nATRFileVersion=3\na note\n"
         "[Other]\nkey=value\nlong=" +
             longValue + "\n",
         "\nlong=" + longValue + "\n"},
        {"section met twice",
         "[Application]\nIniVer=1\nATRFileVersion=3\n[Other]\nkey=value\n"
         "[Application]\na note\nUserId=mario\n",
         "\na note\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A backup left by a failed case would make the next one fail at its last check too.
        fs::remove(Ini().string() + ".old");
        Spit(Ini(), c.text);
        GD_Config = Rec_GV{};
        ReadSettings();
        EXPECT_EQ(GD_Config.UserId, "mario");
        // If the byte-order mark were taken as part of the first line, the [Application] header
        // would not be recognised, IniVer would seem missing and the file would be upgraded as
        // version 0.
        EXPECT_EQ(GD_Config.IniVer, 1);
        GD_Config.PadesPositionX = 33;
        ASSERT_TRUE(WriteSettings());
        const std::string text = Slurp(Ini());
        EXPECT_EQ(text.find('\x01'), std::string::npos);
        EXPECT_NE(text.find("a note"), std::string::npos);
        EXPECT_NE(text.find("key=value"), std::string::npos);
        EXPECT_NE(text.find(c.alsoKept), std::string::npos);
        GD_Config = Rec_GV{};
        ReadSettings();
        EXPECT_EQ(GD_Config.UserId, "mario");
        EXPECT_EQ(GD_Config.PadesPositionX, 33);
        EXPECT_FALSE(fs::exists(Ini().string() + ".old"));
    }
}

// Both lists are sorted because directory_iterator gives no fixed order. Comparing complete lists
// also catches an extra entry, such as a temporary file left by a failed write.
bool FolderHoldsOnly(const std::string& dir, const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        found.push_back(e.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    auto want = names;
    std::sort(want.begin(), want.end());
    return found == want;
}

// Runs WriteSettings in a process that may only write files of up to `limit` bytes: the write
// stops half-way, as on a full disk.
bool WriteUnderFileSizeLimit(rlim_t limit) {
    // By default this signal ends the process when the limit is passed. Once it is ignored, the
    // write call returns an error, which is what WriteSettings has to cope with.
    std::signal(SIGXFSZ, SIG_IGN);
    // Lowers the hard limit as well, and an ordinary process cannot raise that again, so this
    // function belongs in a child process.
    const rlimit lim{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    GD_Config.PadesPositionX = 500;
    return WriteSettings();
}

TEST_F(SettingsFile, FailedWriteLeavesThePreviousFileWhole) {
    // The 2000-character value makes the file larger than the 1000 bytes allowed below, so the
    // write cannot complete.
    WriteCurrentFile("Disclaimer=" + std::string(2000, 'd') + "\n");
    ReadSettings();
    const std::string before = Slurp(Ini());
    // The exit code is inverted: 0 means that WriteSettings reported failure, as expected.
    // EXPECT_EXIT runs the statement in a child, which keeps the file size limit away from the
    // other tests.
    EXPECT_EXIT(std::_Exit(WriteUnderFileSizeLimit(1000) ? 1 : 0), ::testing::ExitedWithCode(0),
                "");
    EXPECT_EQ(Slurp(Ini()), before);
    EXPECT_TRUE(FolderHoldsOnly(GlobalIniDir, {"SignDesktop.ini"}));
}

TEST_F(SettingsFile, WriteIntoAMissingFolderFailsCleanly) {
    fs::remove_all(GlobalIniDir);
    EXPECT_FALSE(WriteSettings());
    EXPECT_FALSE(fs::exists(GlobalIniDir));
}

// Writes the settings as an ordinary user; the superuser is not bound by folder permissions, so
// it hands the files to "nobody" and drops to that user first (in a child process).
bool WriteAsOrdinaryUser(const std::string& root) {
    // An ordinary user is already bound by the folder permissions and needs no change of identity.
    if (::geteuid() != 0) {
        return WriteSettings();
    }
    constexpr uid_t kNobody = 65534;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (::chown(e.path().c_str(), kNobody, kNobody) != 0) {
            // Returning true counts as "the write succeeded" for the caller, so a preparation that
            // fails makes the test fail instead of passing for the wrong reason.
            return true;
        }
    }
    // The group has to change first: after setuid the process no longer has the right to change
    // it.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        return true;
    }
    return WriteSettings();
}

TEST_F(SettingsFile, WriteIntoAReadOnlyFolderKeepsTheFile) {
    WriteCurrentFile("");
    const std::string before = Slurp(Ini());
    // Takes write permission from the folder alone. Read and search remain, so the file can still
    // be opened and compared afterwards.
    fs::permissions(GlobalIniDir, fs::perms::owner_read | fs::perms::owner_exec);
    GD_Config.PadesPositionX = 500;
    EXPECT_EXIT(std::_Exit(WriteAsOrdinaryUser(root_) ? 1 : 0), ::testing::ExitedWithCode(0), "");
    fs::permissions(GlobalIniDir, fs::perms::owner_all);
    EXPECT_EQ(Slurp(Ini()), before);
    EXPECT_TRUE(FolderHoldsOnly(GlobalIniDir, {"SignDesktop.ini"}));
}

// Reads the settings as an ordinary user who may not read the file (one left behind by a run as
// the superuser) but may write its folder; true when the file was neither moved aside nor replaced
// and nothing in memory was upgraded.
bool ReadUnreadableFileAsOrdinaryUser(const std::string& root) {
    if (::geteuid() == 0) {
        constexpr uid_t kNobody = 65534;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            // The settings file is left out and stays with the superuser, which is what makes it
            // unreadable after the switch to the other user.
            if (e.path() != GD_IniFileName && ::chown(e.path().c_str(), kNobody, kNobody) != 0) {
                return false;
            }
        }
        // The iterator does not return the root folder itself, and mkdtemp makes that folder
        // accessible to its owner only, so it is handed over separately.
        if (::chown(root.c_str(), kNobody, kNobody) != 0 || ::setgid(kNobody) != 0 ||
            ::setuid(kNobody) != 0) {
            return false;
        }
    }
    ReadSettings();
    // The record starts with page position 0. Reading the file would have made it 4, and treating
    // the file as an empty version 0 one would have made it -1.
    const bool untouched = GD_Config.PadesPagePos == 0 && !GD_Config.LoadedConfig &&
                           !fs::exists(GD_IniFileName + ".old");
    GD_Config.PadesPositionX = 500;
    // The order matters: the write is tried only on an untouched record, and the last check comes
    // after it because the write must not move the file aside either.
    return untouched && !WriteSettings() && !fs::exists(GD_IniFileName + ".old");
}

TEST_F(SettingsFile, UnreadableFileIsNeitherUpgradedNorReplaced) {
    WriteCurrentFile("PadesPagePos=4\n");
    const std::string before = Slurp(Ini());
    // With these rights the superuser's file is closed to every other ordinary user, whatever the
    // umask allowed when it was created.
    fs::permissions(Ini(), fs::perms::owner_read | fs::perms::owner_write);
    if (::geteuid() != 0) {
        // An ordinary user owns the file, so the owner's own rights have to go too.
        fs::permissions(Ini(), fs::perms::none);
    }
    // Here true means success, so the exit codes are the other way round from the write tests
    // above.
    EXPECT_EXIT(std::_Exit(ReadUnreadableFileAsOrdinaryUser(root_) ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
    // Gives the owner access again; otherwise Slurp would return an empty string and the
    // comparison would fail.
    fs::permissions(Ini(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Slurp(Ini()), before);
    EXPECT_TRUE(FolderHoldsOnly(GlobalIniDir, {"SignDesktop.ini"}));
}

TEST_F(SettingsFile, CompletenessNeedsAccountAndServer) {
    // Both fields must be filled: each is emptied in turn while the other holds a value, so a
    // check of only one of them would be noticed.
    GD_Config.UserId = "u";
    GD_Config.NomeServerZelta = "";
    EXPECT_FALSE(IsSettingsComplete());
    GD_Config.NomeServerZelta = "https://s";
    EXPECT_TRUE(IsSettingsComplete());
    GD_Config.UserId = "";
    EXPECT_FALSE(IsSettingsComplete());
}

}  // namespace
