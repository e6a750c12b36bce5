// Login dialogs, the archive login with its three-failures rule and the service configuration
// form, against the local archive service.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ArchiveTestSupport.h"
#include "app/FormMainArchive.h"
#include "app/GestioneIniFile.h"
#include "archive/FormPw.h"
#include "archive/FormPwEOTP.h"
#include "archive/FormRegistrazione.h"
#include "archive/PasswordToggle.h"

namespace {

// Shown after the first and second refusal, with OK to try again and Cancel to give up. The tests
// compare the text exactly, so a change of wording in the program has to be made here too.
constexpr const char* kWrongOnce =
    "La Password o l'OTP inserito non sono validi, riprovare o chiudere.";
// Takes the place of kWrongOnce at the third refusal. OK opens the help page, and the program ends
// with either button.
constexpr const char* kWrongThrice =
    "La Password o l'OTP inseriti sono risultati errati per 3 volte.\r\nPer risolvere il problema "
    "collegarsi al sito ZeltaServices scegliendo OK oppure chidere l'applicazione.";
// CheckCredentials shows this with Abort, Retry and Ignore. The table of cases stores this very
// pointer, which one check relies on.
constexpr const char* kWeak =
    "La Password deve essere almeno di 8 caratteri e deve contenere almeno una minuscola, una "
    "maiuscola,\r\n una cifra ed un simbolo tra i seguenti: -!@#$%^*()_+}{:;'?/.,\r\nPer forzare "
    "la password scelta scegliere Ignora.\r\nPer modificare la password scegliere Riprova.\r\nPer "
    "chiudere il programma scegliere Interrompi.";

// Answers the login dialog from a list: {result, password, otp}.
struct TScriptedCredentials final : TArchiveCredentialsPrompt {
    struct Answer {
        int result;
        std::string password, otp;
    };
    // Used up from the front, one for each showing of the dialog.
    std::deque<Answer> answers;
    int asked = 0;
    // Tells which dialog was asked for last: password alone, or password and OTP.
    bool lastWithOtp = false;
    int Ask(bool withOtp, std::string& password, std::string& otp) override {
        ++asked;
        lastWithOtp = withOtp;
        // Without this a login loop that asked again would have no answer to take. The exception
        // is not a TProgramEnded, so tests that expect the program to end fail on it as well.
        if (answers.empty()) {
            throw std::runtime_error("the login dialog was shown once too often");
        }
        // Copied before pop_front, which destroys the element.
        const Answer a = answers.front();
        answers.pop_front();
        password = a.password;
        otp = a.otp;
        return a.result;
    }
};

// Connects the forms with a fresh service. The forms and AcquisisciTokenRun work on shared state,
// the client behind ArchiveClient() and the settings in GD_Config, so SetUp has to fill both
// before a test calls them.
class ArchiveForms : public ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        service_ = StartServiceWithAccounts();
        SetArchiveClient(Client(*service_));
        // The login dialogs ask only for a password and an OTP; the user code comes from the
        // settings.
        GD_Config.UserId = "alice001";
    }
    // Returns the token held in memory after checking that it was also saved. As a side effect
    // GD_Config holds only what was read back, so checks made after this call look at the stored
    // settings.
    std::string StoredToken() {
        const std::string token = GD_Config.TokenId;
        // Emptied first, so that the token can only come from ReadSettings and not be left over in
        // memory.
        GD_Config = Rec_GV{};
        ReadSettings();
        EXPECT_EQ(GD_Config.TokenId, token);
        return token;
    }
    std::unique_ptr<TLocalService> service_;
};

TEST_F(ArchiveForms, PasswordDialogs) {
    TFrmPw& pw = FrmPw();
    pw.show();
    EXPECT_EQ(pw.windowTitle(), "ZeltaSign Insrimento Password");
    EXPECT_EQ(pw.size(), QSize(252, 136));
    // OK stays disabled until something is typed, so an empty password cannot be sent from here.
    EXPECT_FALSE(pw.btnOK->isEnabled());
    EXPECT_EQ(pw.Ed_Password->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(pw.Lb_Password->text().startsWith(
        "Inserire la password scelta in fase di registrazione sul portale "));
    pw.Ed_Password->setText("x");
    EXPECT_TRUE(pw.btnOK->isEnabled());
    pw.Img_VisibleClick();
    EXPECT_EQ(pw.Ed_Password->echoMode(), QLineEdit::Normal);
    // isVisibleTo looks at the button's own state relative to the dialog. The two images take
    // turns: the hide image shows while the password is readable.
    EXPECT_TRUE(pw.Bt_ShowPassword->Img_Hide->isVisibleTo(&pw));
    EXPECT_FALSE(pw.Bt_ShowPassword->Img_Visible->isVisibleTo(&pw));
    pw.btnOK->click();
    EXPECT_EQ(pw.result(), mrOk);
    pw.show();  // every showing starts empty and masked
    EXPECT_TRUE(pw.Ed_Password->text().isEmpty());
    EXPECT_EQ(pw.Ed_Password->echoMode(), QLineEdit::Password);
    pw.btnCancel->click();
    EXPECT_EQ(pw.result(), mrCancel);

    TFrmPwOTP& otp = FrmPwOTP();
    otp.show();
    EXPECT_EQ(otp.windowTitle(), "ZeltaSign Password e OTP");
    EXPECT_EQ(otp.Lb_OTP->text(), "Inserire la OTP");
    otp.Ed_Password->setText("pw");
    // The password alone is not enough: the click must leave the dialog open.
    otp.btnOK->click();  // no OTP yet
    EXPECT_TRUE(otp.isVisible());
    // Typing keeps the OTP a 32-bit number.
    const std::pair<const char*, const char*> typed[] = {{"12", "12"},
                                                         {"12a", "12"},
                                                         {"a", ""},
                                                         {"2147483647", "2147483647"},
                                                         {"2147483648", "214748364"},
                                                         {"-", ""},
                                                         {"1 2", "1"}};
    // The text is set first and the typing handler then called by hand, as if the user had just
    // typed it. What does not read as a 32-bit number loses its tail: 2147483647 is the largest
    // that fits and stays, 2147483648 drops its last digit, and a lone minus sign or letter leaves
    // nothing.
    for (const auto& [text, kept] : typed) {
        otp.Ed_OTP->setText(QString::fromLatin1(text));
        otp.Ed_OTPTyping();
        EXPECT_EQ(otp.Ed_OTP->text().toStdString(), kept) << text;
    }
    otp.Ed_OTP->setText("123");
    otp.btnOK->click();
    EXPECT_FALSE(otp.isVisible());
    EXPECT_EQ(otp.result(), mrOk);
    // The dialogs are shared objects that would outlast this test, so they are destroyed here, and
    // a later call of FrmPw or FrmPwOTP cannot find their old state.
    DestroyFrmPw();
    DestroyFrmPwOTP();
}

TEST_F(ArchiveForms, AcquisisciTokenCancelAndRetry) {
    TScriptedCredentials prompt;
    // Cancelled before any failure: no token, nothing asked.
    prompt.answers = {{mrCancel, "", ""}};
    // Returns normally, unlike a cancel in the message after a refusal, which ends the program.
    AcquisisciTokenRun(*ArchiveClient(), prompt);
    EXPECT_TRUE(GD_Config.TokenId.empty());
    EXPECT_TRUE(prompts_.calls.empty());

    // A refusal, then a cancel reopens the dialog, then the right password.
    prompt.answers = {{mrOk, "wrong", ""}, {mrCancel, "", ""}, {mrOk, "Passw0rd!", ""}};
    // Two queues are in play: prompts_.answers replies to message boxes, prompt.answers to the
    // login dialog. The single mrOk here answers kWrongOnce.
    prompts_.answers = {mrOk};
    AcquisisciTokenRun(*ArchiveClient(), prompt);
    // One message for three showings of the dialog: the cancel in the middle reopens it silently
    // and does not count as a wrong password.
    EXPECT_EQ(prompts_.Messages(), std::vector<std::string>{kWrongOnce});
    EXPECT_EQ(prompts_.calls[0].type, mtError);
    EXPECT_EQ(prompts_.calls[0].buttons, mbOKCancel);
    EXPECT_EQ(StoredToken().size(), 64u);
    EXPECT_FALSE(prompt.lastWithOtp);
}

TEST_F(ArchiveForms, AcquisisciTokenWithOtp) {
    GD_Config.UserId = "bob00001";
    // This setting makes the login ask for the OTP as well, which bob's account requires.
    GD_Config.UseOTP = true;
    TScriptedCredentials prompt;
    prompt.answers = {{mrOk, "S3gret!x", "654321"}};
    AcquisisciTokenRun(*ArchiveClient(), prompt);
    EXPECT_TRUE(prompt.lastWithOtp);
    EXPECT_EQ(StoredToken().size(), 64u);
}

TEST_F(ArchiveForms, ThreeWrongLoginsEndTheProgram) {
    // The two rounds differ only in the reply to the third message. Each starts counting refusals
    // from zero, or the second round would stop before its third password.
    for (const bool openHelp : {true, false}) {
        SCOPED_TRACE(openHelp);
        prompts_.calls.clear();
        prompts_.opened.clear();
        TScriptedCredentials prompt;
        // Exactly three answers, so a fourth showing of the dialog would throw from Ask.
        prompt.answers = {{mrOk, "a", ""}, {mrOk, "b", ""}, {mrOk, "c", ""}};
        prompts_.answers = {mrOk, mrOk, openHelp ? mrOk : mrCancel};
        EXPECT_THROW(AcquisisciTokenRun(*ArchiveClient(), prompt), TProgramEnded);
        EXPECT_EQ(prompts_.Messages(),
                  (std::vector<std::string>{kWrongOnce, kWrongOnce, kWrongThrice}));
        // The help page is opened only for OK, before the program ends.
        EXPECT_EQ(prompts_.opened.size(), openHelp ? 1u : 0u);
        if (openHelp) {
            EXPECT_EQ(prompts_.opened[0], ServicesHelpPage());
        }
        EXPECT_TRUE(GD_Config.TokenId.empty());
    }
    // Cancel after the first refusal ends the program too.
    TScriptedCredentials prompt;
    prompt.answers = {{mrOk, "a", ""}};
    prompts_.answers = {mrCancel};
    EXPECT_THROW(AcquisisciTokenRun(*ArchiveClient(), prompt), TProgramEnded);
}

// Starts with no user code in the settings, as on a machine not yet configured, and with the form
// already shown. The form's random number and its signature step are replaced by callbacks, so the
// results can be foretold.
class Registration : public ArchiveForms {
  protected:
    void SetUp() override {
        ArchiveForms::SetUp();
        GD_Config.UserId.clear();
        form_ = &FrmRegistraz();
        form_->show();
        // A fixed number makes the suggested user code predictable: alice001 becomes alice0010042.
        form_->SuggestionNumber = [] { return 42; };
        // Stands in for the signature configuration. It counts its calls and returns whatever the
        // test has put in configurationResult_.
        form_->OnSignatureConfiguration = [this] {
            ++configurations_;
            return configurationResult_;
        };
    }
    // The form goes first, because its callback holds a pointer to this fixture.
    void TearDown() override {
        DestroyFrmRegistraz();
        ArchiveForms::TearDown();
    }
    // Leaving out mail empties that field, so nothing stays behind from an earlier call.
    void Fill(const char* user, const char* password, const char* mail = "") {
        form_->EdUtente->setText(QString::fromUtf8(user));
        form_->EdPassword->setText(QString::fromUtf8(password));
        form_->EdMail->setText(QString::fromUtf8(mail));
    }
    TFrmRegistraz* form_ = nullptr;
    int configurations_ = 0;
    int configurationResult_ = mrOk;
};

TEST_F(Registration, CheckCredentials) {
    struct Case {
        const char* user;
        const char* password;
        std::deque<int> answers;
        bool result;
        const char* message;  // first message, "" for none
    };
    // The user code is tried at its limits: 7 characters are refused, 8 and 12 pass. A password of
    // 10 characters passes, while one of 11 and one with a space bring up kWeak although they hold
    // every kind of character asked for. The answers column replies to that message.
    const std::vector<Case> cases = {
        {"", "Passw0rd!", {}, false, "Non è stato indicato un codice utente."},
        {"abcdefg",
         "Passw0rd!",
         {},
         false,
         "Il codice utente deve essere minimo 8 caratteri e massimo 12."},
        {"abcdefgh", "", {}, false, "Non è stata indicata una Password."},
        {"abcdefgh", "Passw0rd!", {}, true, ""},
        {"abcdefghijkl", "Pa$sw0rd10", {}, true, ""},
        {"abcdefgh", "Passw0rd!xy", {mrIgnore}, true, kWeak},  // 11 characters
        {"abcdefgh", "password", {mrRetry}, false, kWeak},
        {"abcdefgh", "Pass w0rd!", {mrIgnore}, true, kWeak},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password);
        prompts_.calls.clear();
        prompts_.answers = c.answers;
        Fill(c.user, c.password);
        // With no reply queued for the rows that expect success, the check has to pass without
        // asking anything.
        EXPECT_EQ(form_->CheckCredentials(), c.result);
        if (*c.message == '\0') {
            EXPECT_TRUE(prompts_.calls.empty());
            continue;
        }
        ASSERT_EQ(prompts_.calls.size(), 1u);
        EXPECT_EQ(prompts_.calls[0].message, c.message);
        EXPECT_EQ(prompts_.calls[0].type, mtWarning);
        // Compares addresses, not text, so it is true for the rows that name kWeak itself.
        if (c.message == kWeak) {
            EXPECT_TRUE(prompts_.calls[0].platform);
            EXPECT_EQ(prompts_.calls[0].buttons, mbAbortRetryIgnore);
            // Retry empties the password; Ignore keeps it as typed.
            EXPECT_EQ(form_->EdPassword->text().isEmpty(), c.answers.front() == mrRetry);
        }
    }
    // The third button, Abort, does not return to the form but ends the program.
    prompts_.answers = {mrAbort};
    Fill("abcdefgh", "weak");
    EXPECT_THROW(form_->CheckCredentials(), TProgramEnded);

    // The user code field takes at most 12 characters of its set.
    form_->EdUtente->clear();
    // insert is used because it obeys the field's input rules as typing does. One character
    // outside the set rejects the whole piece, whereas 15 allowed letters are cut to the first 12.
    form_->EdUtente->insert("abc/def");
    EXPECT_EQ(form_->EdUtente->text(), "");
    form_->EdUtente->insert("abcdefghijklmno");
    EXPECT_EQ(form_->EdUtente->text(), "abcdefghijkl");
    EXPECT_TRUE(TFrmRegistraz::IsValidEmail("a.b+c@d-e.it"));
    // The domain has no dot.
    EXPECT_FALSE(TFrmRegistraz::IsValidEmail("a@b"));
}

TEST_F(Registration, ConfiguraWithAnExistingAccount) {
    // This password meets the strength rules, so the message that follows comes from the service's
    // refusal and not from the check in the form.
    Fill("alice001", "wrongpw1!A");
    form_->BtConfiguraClick();
    EXPECT_EQ(
        prompts_.Messages(),
        std::vector<std::string>{"La Password o l'Utente inseriti non sono validi, riprovare."});
    EXPECT_FALSE(ServiceConfigDone);
    EXPECT_TRUE(form_->isVisible());

    // Right password, signature configuration cancelled: done all the same, after the warning.
    prompts_.calls.clear();
    configurationResult_ = mrCancel;
    Fill("alice001", "Passw0rd!");
    form_->BtConfiguraClick();
    // Counted over both attempts: the failed login never got as far as the signature
    // configuration.
    EXPECT_EQ(configurations_, 1);
    EXPECT_EQ(prompts_.Messages(),
              std::vector<std::string>{"Non è stato possibile configurare la SmartCard di "
                                       "Firma.\r\nPrima di poter lavorare bisognerà configurare "
                                       "il sistema di firma."});
    EXPECT_TRUE(ServiceConfigDone);
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(form_->result(), mrOk);
    // StoredToken reloads the settings, so the user code compared next is the saved one.
    EXPECT_EQ(StoredToken().size(), 64u);
    EXPECT_EQ(GD_Config.UserId, "alice001");
}

TEST_F(Registration, RegistratiTakenCodeAndUnconfirmedAccount) {
    // Three attempts, each getting one step further: no mail, a malformed mail, then a good one
    // that reaches the service and finds the code taken. The first two are settled in the form.
    Fill("alice001", "Passw0rd!", "");
    form_->BtRegistratiClick();
    Fill("alice001", "Passw0rd!", "not-a-mail");
    form_->BtRegistratiClick();
    Fill("alice001", "Passw0rd!", "alice@example.it");
    form_->BtRegistratiClick();
    EXPECT_EQ(prompts_.Messages(),
              (std::vector<std::string>{"Non è stata indicata una mail.",
                                        "L'indirizzo email è formalmente errato.",
                                        "Utente già presente, riprovare"}));
    // The number is padded to four digits, which brings the eight characters of alice001 to the
    // limit of 12.
    EXPECT_EQ(form_->EdUtente->text(), "alice0010042");
    EXPECT_TRUE(form_->isVisible());

    // The suggested code is free: the account is made but not confirmed, so the login that
    // follows fails and the form closes with Abort; the user code is kept for the next start.
    prompts_.calls.clear();
    // Password and mail are still in the form, so only the user code differs from the last
    // attempt.
    form_->BtRegistratiClick();
    EXPECT_EQ(prompts_.Messages(),
              std::vector<std::string>{
                  "Registrazione effettuata.\r\nConfermare la registrazione all'arrivo della "
                  "mail.\r\nIl programma verrà chiuso in attesa della conferma della "
                  "registrazione."});
    EXPECT_EQ(form_->result(), mrAbort);
    EXPECT_FALSE(ServiceConfigDone);
    // Clears the values in memory, so the user code and the empty token below are those on disk.
    GD_Config = Rec_GV{};
    ReadSettings();
    EXPECT_EQ(GD_Config.UserId, "alice0010042");
    EXPECT_TRUE(GD_Config.TokenId.empty());
}

TEST_F(Registration, RegistratiConfirmedAtOnceEndsTheProgramLoggedIn) {
    auto confirming = StartService({"--auto-confirm"}, "confirming");
    SetArchiveClient(Client(*confirming));
    // The address in the settings has to follow the new client, or the two would name different
    // services.
    GD_Config.NomeServerZelta = confirming->BaseUrl();
    Fill("nuovo0001", "Nu0vo!pw", "nuovo@example.it");
    // The account is confirmed at once, so the login after the sign-up succeeds. The program ends
    // all the same, but only after the token and the user code have been saved.
    EXPECT_THROW(form_->BtRegistratiClick(), TProgramEnded);
    EXPECT_TRUE(ServiceConfigDone);
    EXPECT_EQ(StoredToken().size(), 64u);
    EXPECT_EQ(GD_Config.UserId, "nuovo0001");
}

TEST_F(Registration, RegistratiErrorWithoutACode) {
    auto faulty = StartService({}, "faulty", ZS_MISBEHAVING_ARCHIVE);
    auto client = Client(*faulty);
    SetArchiveClient(std::move(client));
    // The fault is chosen by the address in the settings, so the test depends on the form using
    // NomeServerZelta for its request.
    GD_Config.NomeServerZelta = faulty->BaseUrl() + "/nocode";
    Fill("nuovo0001", "Nu0vo!pw", "nuovo@example.it");
    form_->BtRegistratiClick();
    EXPECT_EQ(prompts_.Messages(),
              std::vector<std::string>{"Errore nella registrazione sul server.\r\nRiprovare più "
                                       "tardi o contattare l'assistenza.\r\nIl programma verrà "
                                       "chiuso."});
    // Without a code the form cannot tell a taken user code from a broken service, so it suggests
    // nothing and closes with Abort.
    EXPECT_EQ(form_->result(), mrAbort);
    EXPECT_FALSE(ServiceConfigDone);
    // The user sees only a general message; the log is where the exception behind it can be found.
    EXPECT_NE(LogText().find("FormRegistrazione -> BtRegistratiClick : Exception"),
              std::string::npos);
}

}  // namespace
