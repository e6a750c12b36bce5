// Start-up signing checks: every branch, with the card detection and the configuration forms
// answered by a scripted join, and the service configuration form against the local archive.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "ArchiveTestSupport.h"
#include "app/FormMain.h"
#include "app/FormMainArchive.h"
#include "app/GestioneIniFile.h"
#include "app/SigningDeviceJoin.h"
#include "archive/FormRegistrazione.h"

namespace {

// The texts from here on are compared whole with the recorded prompts, so every letter and line
// break counts.
constexpr const char* kModeQuestion =
    "Si deve configurare la modalità di firma.\r\nPer configurare la Smart Card deve essere "
    "collegata\r\nPer Configurare scegliere Si, \r\nPer chiudere il programma scegliere No";
constexpr const char* kCertChanged =
    "Il certificato di firma è stato cambiato.\r\nE' necessario confermare il certificato da "
    "utilizzare.\r\nPer interrompere l'esecuzione scegliere cancel.\r\nPer configurare il nuovo "
    "certificato scegliere OK.";
constexpr const char* kNotConfigured =
    "Smart card non configurata. Vuoi interrompere l'esecuzione?";
constexpr const char* kNoReader =
    "Non è sato individuato un lettore di Smart Card.\r\nPer riprovare scegliere Riprova, \r\nPer "
    "configurare la firma remota scegliere Firma Remota, \r\nPer chiudere il programma scegliere "
    "Chiudi.";
constexpr const char* kTwoReaders =
    "E' stato trovato più di un lettore di Smart Card.\r\nPer lavorare collegare un solo lettore "
    "e scegliere Ok.\r\nPer terminare il programma scegliere Cancel.";
constexpr const char* kUnknownCard =
    "La Smart Card inserita non è stata riconosciuta.\r\nPer lavorare Inserire la Smart Card di "
    "Firma e scegliere Ok.\r\nPer terminare il programma scegliere Cancel.";
constexpr const char* kRemoteWithCard =
    "E' configurata la firma remota.\r\nE' stata rilevata una smart card.\r\nPer configurare la "
    "firma con SmartCard operare con il SetUp.";
constexpr const char* kNotCompleted =
    "La Configurazione non è stata completata. Vuoi chiudere il programma?";

// Card detections, configuration checks, forms and choices answered from lists; every call
// recorded by name.
struct TScriptedJoin final : TSigningDeviceJoin {
    // 0 stands for a usable card; other values pick the branch the checks take.
    std::deque<std::uint8_t> detections;  // TipoErrore of each detection
    std::deque<bool> checks;
    std::deque<int> forms;
    std::deque<int> choices;
    std::vector<std::string> log;
    // Only the last choice is kept here; the number of choices shows in `log`.
    std::string choiceMessage, choiceButtons;

    bool CheckPresenceSmartCardNew(std::uint8_t& TipoErrore) override {
        log.push_back("detect");
        // One scripted value gives both results: 0 reports a card and returns true, while 1
        // returns false and leaves 1 in TipoErrore.
        TipoErrore = Next(detections);
        return TipoErrore == 0;
    }
    bool CheckSmarCardConfiguration() override {
        log.push_back("check");
        return Next(checks);
    }
    int ShowConfSmartCard() override {
        log.push_back("form");
        return Next(forms);
    }
    int ShowSCardOrRemota(const std::string& message, const std::string& b1, const std::string& b2,
                          const std::string& b3) override {
        log.push_back("choice");
        choiceMessage = message;
        choiceButtons = b1 + "|" + b2 + "|" + b3;
        return Next(choices);
    }
    template <typename T>
    static T Next(std::deque<T>& values) {
        // A call beyond the script throws instead of returning a default, so a check that asks
        // once too often cannot loop forever on made-up answers. Run catches only TProgramEnded
        // and lets this exception through.
        if (values.empty()) {
            throw std::runtime_error("unscripted call");
        }
        T v = values.front();
        values.pop_front();
        return v;
    }
};

// Hands the same scripted join to the code by two routes: Run passes it directly, while code that
// starts from the main window finds it through SetSigningDeviceJoin.
class SigningSetup : public ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        // With an account set, the checks are expected to go straight to the signing device. The
        // first-run test clears the whole configuration again to bring up the service form.
        GD_Config.UserId = "alice001";
        SetSigningDeviceJoin(&join_);
    }
    void TearDown() override {
        // Withdrawn while join_ still exists, since the registered pointer refers to this
        // fixture's member.
        SetSigningDeviceJoin(nullptr);
        ArchiveTest::TearDown();
    }
    // Runs the checks; true when they ended the program.
    bool Run(std::uint8_t& TipoErrore) {
        try {
            // The callback takes the place of the service configuration form and only counts how
            // often it is asked for.
            CheckSigningSetupRun(TipoErrore, join_, [this] { ++serviceConfigurations_; });
        } catch (const TProgramEnded&) {
            return true;
        }
        return false;
    }
    TScriptedJoin join_;
    int serviceConfigurations_ = 0;
};

TEST_F(SigningSetup, SmartCardBranches) {
    using V = std::vector<std::string>;
    // Each row holds the script first (detections, configuration checks, form results, choices,
    // prompt answers), then the expected outcome: whether the program ends, the join calls in
    // order and the prompt texts in order.
    struct Case {
        const char* name;
        std::deque<std::uint8_t> detections;
        std::deque<bool> checks;
        std::deque<int> forms;
        std::deque<int> choices;
        std::deque<int> answers;
        bool ends;
        V calls;
        V messages;
    };
    // Detection 1 leads to the three-button choice, where 1 retries, 2 closes and 7 selects remote
    // signing; 2 asks for a single reader; 4, 10 and 11 report an unknown card. In "certificate
    // changed, confirmed", detection 0 finds a card, the first check fails and raises
    // kCertChanged, mrOk opens the form, and the second check passes. The calls are therefore
    // detect, check, form, check.
    const std::vector<Case> cases = {
        {"card matches", {0}, {true}, {}, {}, {}, false, {"detect", "check"}, {}},
        {"certificate changed, confirmed",
         {0},
         {false, true},
         {mrOk},
         {},
         {mrOk},
         false,
         {"detect", "check", "form", "check"},
         {kCertChanged}},
        {"still not configured, go on",
         {0},
         {false, false},
         {mrOk},
         {},
         {mrOk, mrNo},
         false,
         {"detect", "check", "form", "check"},
         {kCertChanged, kNotConfigured}},
        {"still not configured, stop",
         {0},
         {false, false},
         {mrOk},
         {},
         {mrOk, mrYes},
         true,
         {"detect", "check", "form", "check"},
         {kCertChanged, kNotConfigured}},
        {"certificate changed, cancel",
         {0},
         {false},
         {},
         {},
         {mrCancel},
         true,
         {"detect", "check"},
         {kCertChanged}},
        {"form not confirmed",
         {0},
         {false},
         {mrCancel},
         {},
         {mrOk},
         true,
         {"detect", "check", "form"},
         {kCertChanged}},
        {"no reader, retry until a card",
         {1, 1, 0},
         {true},
         {},
         {1, 1},
         {},
         false,
         {"detect", "choice", "detect", "choice", "detect", "check"},
         {}},
        {"no reader, close", {1}, {}, {}, {2}, {}, true, {"detect", "choice"}, {}},
        {"no reader, remote signing not confirmed then confirmed",
         {1, 1},
         {},
         {mrCancel, mrOk},
         {7, 7},
         {},
         false,
         {"detect", "choice", "form", "detect", "choice", "form"},
         {}},
        {"two readers until one",
         {2, 2, 0},
         {true},
         {},
         {},
         {mrOk, mrOk},
         false,
         {"detect", "detect", "detect", "check"},
         {kTwoReaders, kTwoReaders}},
        {"two readers, cancel", {2}, {}, {}, {}, {mrCancel}, true, {"detect"}, {kTwoReaders}},
        {"card not usable",
         {4, 10, 0},
         {true},
         {},
         {},
         {mrOk, mrOk},
         false,
         {"detect", "detect", "detect", "check"},
         {kUnknownCard, kUnknownCard}},
        {"card not usable, cancel", {11}, {}, {}, {}, {mrCancel}, true, {"detect"}, {kUnknownCard}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned in place, so the pointer registered in SetUp stays valid while the lists, log
        // and last choice start empty.
        join_ = TScriptedJoin{};
        join_.detections = c.detections;
        join_.checks = c.checks;
        join_.forms = c.forms;
        join_.choices = c.choices;
        prompts_.calls.clear();
        prompts_.answers = c.answers;
        // Set again for each case, because choosing remote signing resets the type to 0.
        GD_Config.TipoSSCD = 1;
        std::uint8_t TipoErrore = 0;
        EXPECT_EQ(Run(TipoErrore), c.ends);
        EXPECT_EQ(join_.log, c.calls);
        EXPECT_EQ(prompts_.Messages(), c.messages);
        // A leftover answer would mean that a prompt expected by the row was never shown.
        EXPECT_TRUE(prompts_.answers.empty());
        // The code is checked only when the program goes on. In the remote signing row the last
        // detection gives 1, so the 0 here shows that a confirmed form also clears the error.
        if (!c.ends) {
            EXPECT_EQ(TipoErrore, 0);
        }
        // Empty when the row never reached the choice, as in the rows that start with a card.
        if (!join_.choiceMessage.empty()) {
            EXPECT_EQ(join_.choiceMessage, kNoReader);
            EXPECT_EQ(join_.choiceButtons, "Riprova|Firma Remota|Chiudi");
        }
        for (const TPromptCall& call : prompts_.calls) {
            // Only the two reader and card prompts are expected with the platform flag set; the
            // certificate and not-configured questions must come without it.
            const bool platform = call.message == kTwoReaders || call.message == kUnknownCard;
            EXPECT_EQ(call.platform, platform) << call.message;
        }
    }
    // "Firma Remota" leaves the device type unset until the configuration form sets it.
    EXPECT_EQ(GD_Config.TipoSSCD, 1);
    join_ = TScriptedJoin{};
    join_.detections = {1};
    join_.choices = {7};
    // The scripted form sets no device type itself, so the 0 left by choice 7 can be seen after
    // the run.
    join_.forms = {mrOk};
    std::uint8_t TipoErrore = 0;
    EXPECT_FALSE(Run(TipoErrore));
    EXPECT_EQ(GD_Config.TipoSSCD, 0);
}

TEST_F(SigningSetup, OtherDeviceTypes) {
    // Not configured: asked until the configuration form is confirmed, or No.
    GD_Config.TipoSSCD = 0;
    join_.forms = {mrCancel, mrOk};
    // Yes opens the form, which is cancelled, so the question returns; the second Yes opens it
    // again and mrOk ends the loop. That is why kModeQuestion is expected twice.
    prompts_.answers = {mrYes, mrYes};
    std::uint8_t TipoErrore = 0;
    EXPECT_FALSE(Run(TipoErrore));
    EXPECT_EQ(prompts_.Messages(), (std::vector<std::string>{kModeQuestion, kModeQuestion}));
    prompts_.calls.clear();
    // The scripted forms are used up by now, so opening one after No would throw instead of ending
    // the program.
    prompts_.answers = {mrNo};
    EXPECT_TRUE(Run(TipoErrore));

    // Remote signing with a card inserted: told once; without a card nothing.
    GD_Config.TipoSSCD = 2;
    join_ = TScriptedJoin{};
    // One detection for each of the two runs below: the first finds a card and raises the notice,
    // the second finds none and stays silent. The single recorded prompt therefore belongs to the
    // first run.
    join_.detections = {0, 1};
    prompts_.calls.clear();
    EXPECT_FALSE(Run(TipoErrore));
    EXPECT_FALSE(Run(TipoErrore));
    ASSERT_EQ(prompts_.calls.size(), 1u);
    EXPECT_EQ(prompts_.calls[0].message, kRemoteWithCard);
    EXPECT_TRUE(prompts_.calls[0].platform);
    EXPECT_EQ(GD_Config.TipoSSCD, 2);

    // Any other value passes without a word.
    GD_Config.TipoSSCD = 7;
    // With empty lists a detection would throw, and the empty log confirms that no device was
    // asked.
    join_ = TScriptedJoin{};
    prompts_.calls.clear();
    EXPECT_FALSE(Run(TipoErrore));
    EXPECT_TRUE(join_.log.empty());
    EXPECT_TRUE(prompts_.calls.empty());
    EXPECT_EQ(serviceConfigurations_, 0);
}

// Goes the whole way from the main window through the real form and the local service to the
// settings file; only the signing device and the prompts are scripted.
TEST_F(SigningSetup, FirstRunConfiguresTheAccountThroughTheForm) {
    ASSERT_EQ(Admin({"add-user", "alice001", "Passw0rd!"}), 0);
    auto service = StartService();
    // The installed client trusts the local service's CA, which the form's request needs to get an
    // answer over HTTPS.
    SetArchiveClient(Client(*service));
    // Also clears the user set by the fixture, so the window sees a program that was never
    // configured.
    GD_Config = Rec_GV{};
    GD_Config.NomeServerZelta = service->BaseUrl();
    TForm1 window;

    // The service configuration form is answered as a user would: first closed (and "No" to
    // closing the program), then filled in and confirmed with "Configura".
    int shown = 0;
    // The modal form runs its own event loop and keeps CheckSigningSetup from returning, so the
    // test can act on it only from a timer that fires inside that loop.
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* form = qobject_cast<TFrmRegistraz*>(QApplication::activeModalWidget());
        // Ticks that find no modal window, or a different one, are ignored and do not count as a
        // showing.
        if (form == nullptr) {
            return;
        }
        if (++shown == 1) {
            form->reject();
            return;
        }
        form->EdUtente->setText("alice001");
        form->EdPassword->setText("Passw0rd!");
        form->BtConfigura->click();
    });
    driver.start(20);
    join_.forms = {mrCancel, mrOk};  // inside the form: not confirmed; then the mode question
    // Used in this order: No to closing the program after the rejected form, which brings the form
    // back; OK to the notice that the smart card could not be configured, caused by the first
    // mrCancel; Yes to the mode question, whose form then returns mrOk.
    prompts_.answers = {mrNo, mrOk, mrYes};
    std::uint8_t TipoErrore = 0;
    window.CheckSigningSetup(TipoErrore);
    driver.stop();

    EXPECT_EQ(shown, 2);
    EXPECT_EQ(prompts_.Messages(),
              (std::vector<std::string>{
                  kNotCompleted,
                  "Non è stato possibile configurare la SmartCard di Firma.\r\nPrima di poter "
                  "lavorare bisognerà configurare il sistema di firma.",
                  kModeQuestion}));
    EXPECT_EQ(join_.log, (std::vector<std::string>{"form", "form"}));
    // Memory is emptied before reading, so the user and the 64-character token can only come from
    // the saved settings.
    GD_Config = Rec_GV{};
    ReadSettings();
    EXPECT_EQ(GD_Config.UserId, "alice001");
    EXPECT_EQ(GD_Config.TokenId.size(), 64u);
    DestroyFrmRegistraz();
}

TEST_F(SigningSetup, ServiceConfigurationAbandoned) {
    int shown = 0;
    // No after the first showing brings the form back, and Yes after the second ends the program,
    // which gives two showings.
    prompts_.answers = {mrNo, mrYes};
    // Each showing clears the completion flag, as the form's activation does.
    const auto show = [&] {
        ServiceConfigDone = false;
        ++shown;
    };
    EXPECT_THROW(RequireServiceConfigurationRun(show), TProgramEnded);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(prompts_.calls.at(0).type, mtConfirmation);
    EXPECT_EQ(prompts_.calls.at(0).buttons, mbYesNo);
}

}  // namespace
