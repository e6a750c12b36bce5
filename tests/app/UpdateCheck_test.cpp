/*
 * Covers the path from a downloaded software list to what the user sees: comparing versions,
 * parsing the list, offering a newer build, making the news button blink and opening addresses.
 * Most tests write a list with List(), hand its path to the form and then look at the recorded
 * prompts and opened addresses. The entry last read stays in GD_SoftwareList, where the news check
 * and the news button find it. The news check also needs the stored settings, so the list and the
 * settings are both read before it.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <fstream>

#include "BuildConfig.h"
#include "ShellTestSupport.h"
#include "app/FormAbout.h"
#include "app/FormMain.h"
#include "app/FormMainUpdate.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"

namespace fs = std::filesystem;

namespace {

class UpdateCheck : public ShellTest {
  protected:
    // Each call overwrites the same file, so a path returned earlier shows the newest text. Binary
    // mode keeps the line ends exactly as the case spells them.
    std::string List(const std::string& text) {
        const fs::path path = root_ / "tmp" / "new_software_list.txt";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path.string();
    }
};

const char* const kOffer =
    "E' disponibile una nuova versione del programma.\r\nVuoi scaricarla ed installarla?";

}  // namespace

TEST(VersionComparison, WeighsUpToFourParts) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"9.0.0", "1.2.3", 1},   {"1.2.3", "1.2.3", 0},   {"1.2.3", "1.2.4", -1},
        {"1.2.3.1", "1.2.3", 1}, {"1.2.3", "1.2.3.0", 0}, {"", "1.0.0", 0},
        {"1.x.3", "1.0.3", 0},   {"1.10.0", "1.9.99", 1}, {"2", "1.99.99.99", 1},
        {"1.0.0", "", 1},        {"0.9", "1", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST_F(UpdateCheck, SoftwareListLines) {
    struct Case {
        const char* text;
        TSoftwareListEntry expected;
    };
    // The product is found regardless of case and even after other text on the line, and the tag
    // is returned as the list spells it. The first matching line wins, so 9.0.0 is taken and the
    // later 1.0.0 ignored. Empty fields are skipped: in ZeltaClient||3.1|| the version is still
    // 3.1. Without a matching line the entry stays empty.
    const Case cases[] = {
        {"ZeltaClient|2.0.1|https://d.example/setup|https://n.example/news\r\n",
         {"ZeltaClient", "2.0.1", "https://d.example/setup", "https://n.example/news"}},
        {"Altro|1.0\r\nroba zeltaclient|9.0.0|https://d.example/x\r\nZeltaClient|1.0.0|a|b\r\n",
         {"zeltaclient", "9.0.0", "https://d.example/x", ""}},
        {"ZeltaClient||3.1||https://d.example/y|",
         {"ZeltaClient", "3.1", "https://d.example/y", ""}},
        {"ZeltaServer|5.0.0|x|y\nnothing here\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const TSoftwareListEntry got = ReadSoftwareListFile(List(c.text));
        EXPECT_EQ(got.ProductTag, c.expected.ProductTag) << c.text;
        EXPECT_EQ(got.ServerVersion, c.expected.ServerVersion) << c.text;
        EXPECT_EQ(got.DownloadAddress, c.expected.DownloadAddress) << c.text;
        EXPECT_EQ(got.NewsAddress, c.expected.NewsAddress) << c.text;
    }
    // A missing list file is treated like a list without the product: an empty entry and no
    // exception.
    EXPECT_TRUE(ReadSoftwareListFile((root_ / "missing.txt").string()).ProductTag.empty());
}

TEST_F(UpdateCheck, NewerVersionIsOfferedAndOpenedOnYes) {
    GD_AppVersion = "1.2.3";
    TForm1 form;
    prompts_.answers = {mrYes};
    form.ReadSoftwareList(
        List("zeltaclient|9.0.0|https://d.example/setup.exe|https://n.example/\n"));
    // An assertion that stops the test, because the next lines index the first recorded call.
    ASSERT_EQ(prompts_.Messages(), std::vector<std::string>{kOffer});
    EXPECT_EQ(prompts_.calls[0].type, mtInformation);
    EXPECT_EQ(prompts_.calls[0].buttons, mbYesNo);
    EXPECT_EQ(prompts_.opened, std::vector<std::string>{"https://d.example/setup.exe"});
    EXPECT_EQ(NewsAddress(), "https://n.example/");

    // The running version, or a newer one without an address: nothing is asked.
    for (const std::string& text :
         {"ZeltaClient|" + ShortVersionString() + "|https://d.example/setup.exe\n",
          std::string("ZeltaClient|9.0.0\n"), std::string("nothing\n")}) {
        // The form has already made one offer, so the count checked below has to stay at 1 through
        // all three lists.
        form.ReadSoftwareList(List(text));
    }
    EXPECT_EQ(prompts_.calls.size(), 1u);
    EXPECT_TRUE(GD_SoftwareList.ServerVersion.empty());  // emptied by the last reading
}

TEST_F(UpdateCheck, OnlyABuildNewerThanTheRunningOneIsOffered) {
    // The list may name builds with four parts; the running build is major.minor.release.build.
    const std::string next =
        std::to_string(ZS_VERSION_MAJOR) + "." + std::to_string(ZS_VERSION_MINOR) + "." +
        std::to_string(ZS_VERSION_RELEASE) + "." + std::to_string(ZS_VERSION_BUILD + 1);
    const std::string nextRelease = std::to_string(ZS_VERSION_MAJOR) + "." +
                                    std::to_string(ZS_VERSION_MINOR) + "." +
                                    std::to_string(ZS_VERSION_RELEASE + 1);
    const struct {
        std::string listed;
        bool offered;
    } cases[] = {
        {FullVersionString(), false},   // the running build itself
        {ShortVersionString(), false},  // its release, older than any build of it
        {next, true},
        {nextRelease, true},
    };
    GD_AppVersion = ShortVersionString();  // as start-up sets it
    TForm1 form;
    for (const auto& c : cases) {
        prompts_.calls.clear();
        // Assigned afresh for each case, since a case that asks nothing leaves its answer unused
        // and it must not pile up for the next one.
        prompts_.answers = {mrNo};
        form.ReadSoftwareList(List("ZeltaClient|" + c.listed + "|https://d.example/setup|\n"));
        EXPECT_EQ(prompts_.calls.size(), c.offered ? 1u : 0u) << c.listed;
    }
}

TEST_F(UpdateCheck, NewsNotSeenAtTheLastStartMakeTheButtonBlink) {
    // Blinking takes three things at once: complete settings, a listed news address, and a stored
    // address that differs from it. An empty stored address counts as different, so the second
    // case blinks, while an empty listed one leaves nothing to announce.
    const struct {
        const char* stored;  // INFO in the settings file; nullptr: no settings file
        const char* user;    // UserId: the settings are complete only with one
        const char* listed;  // news address of the software list
        bool blinks;
    } cases[] = {
        {"https://n.example/old", "mario", "https://n.example/new", true},
        {"", "mario", "https://n.example/new", true},
        {"https://n.example/new", "mario", "https://n.example/new", false},
        {"https://n.example/old", "mario", "", false},
        {"https://n.example/old", "", "https://n.example/new", false},
        {nullptr, "", "https://n.example/new", false},
    };
    // TestIniDir is not called in this test, so the folder for the settings file is made here.
    fs::create_directories(GlobalIniDir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored == nullptr ? "no file" : c.stored);
        // ReadSettings fills this global, so a user or address from the previous case would
        // otherwise carry over, most visibly into the case without a file.
        GD_Config = Rec_GV{};
        fs::remove(GD_IniFileName);
        if (c.stored != nullptr) {
            // No ATR table version: reading the file rewrites it at once, as at a real start.
            std::ofstream(GD_IniFileName) << "[Application]\nIniVer=1\nUserId=" << c.user
                                          << "\n[URL]\nINFO=" << c.stored << "\n";
        }
        TForm1 form;
        form.ReadSoftwareList(
            List(std::string("ZeltaClient|0.0.1|https://d.example/setup|") + c.listed + "\n"));
        // The order of start-up: software list, settings, the news check.
        ReadSettings();
        form.BlinkUnseenNews();
        EXPECT_EQ(form.findChild<QTimer*>(QStringLiteral("TimerBlinkNews"))->isActive(), c.blinks);
    }
}

TEST_F(UpdateCheck, NewsButtonStopsBlinkingAndOpensTheNews) {
    TForm1 form;
    auto* timer = form.findChild<QTimer*>(QStringLiteral("TimerBlinkNews"));
    auto* resting = form.findChild<QLabel*>(QStringLiteral("Image9"));
    auto* lit = form.findChild<QLabel*>(QStringLiteral("Image2"));
    EXPECT_FALSE(timer->isActive());
    timer->start();
    QElapsedTimer clock;
    clock.start();
    // Events are handled until the timer's first timeout swaps the pictures, for 3 seconds at
    // most. isHidden() reads the label's own state; isVisible() would also require the form to be
    // on screen.
    while (!resting->isHidden() && clock.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_TRUE(resting->isHidden());  // one blink swapped the two pictures
    EXPECT_FALSE(lit->isHidden());

    // Set directly instead of through a list, because the click is what is being tested.
    GD_SoftwareList.NewsAddress = "https://n.example/news";
    form.findChild<QToolButton*>(QStringLiteral("SB_UpdateDisp"))->click();
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(resting->isHidden());
    EXPECT_TRUE(lit->isHidden());
    EXPECT_EQ(prompts_.opened, std::vector<std::string>{"https://n.example/news"});
}

TEST_F(UpdateCheck, DownloadAddressThatIsNotAWebAddressIsNeverOpened) {
    GD_AppVersion = "1.2.3";
    TForm1 form;
    // The user accepts, so the question is asked once as usual; it is the address itself, a file:
    // one, that keeps it from being opened.
    prompts_.answers = {mrYes};
    form.ReadSoftwareList(List("ZeltaClient|9.0.0|file:///home/user/run-me.desktop|x\n"));
    EXPECT_EQ(prompts_.calls.size(), 1u);
    EXPECT_TRUE(prompts_.opened.empty());
    // The news button does not open such an address either.
    form.NewsClick();
    // The news address in this list is just x, which is not a web address.
    EXPECT_TRUE(prompts_.opened.empty());
}

TEST_F(UpdateCheck, HelpAndAbout) {
    TForm1 form;
    form.HelpClick();
    EXPECT_EQ(prompts_.opened, std::vector<std::string>{std::string(ZS_SERVICES_BASE_URL) +
                                                        "/help/ManualeUtenteZeltaSign.html"});

    // Both cases of the letter C select the four-part version, while S gives the short one.
    EXPECT_EQ(TFrmAbout::GetAppVersionStr('C'), FullVersionString());
    EXPECT_EQ(TFrmAbout::GetAppVersionStr('c'), FullVersionString());
    EXPECT_EQ(TFrmAbout::GetAppVersionStr('S'), ShortVersionString());

    TFrmAbout about;
    // Shown before the label positions are compared, as Qt settles a window's layout when it is
    // shown.
    about.show();
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About ZeltaSign"));
    auto* version = about.findChild<QLabel*>(QStringLiteral("Lb_Versione"));
    EXPECT_EQ(version->text().toStdString(), "Version " + FullVersionString());
    auto* name = about.findChild<QLabel*>(QStringLiteral("Lb_NomeApp"));
    EXPECT_EQ(name->text(), QStringLiteral("ZeltaSign"));
    EXPECT_GE(name->y(), 201 + 5);
    EXPECT_GT(version->y(), name->y());
    about.hide();
}
