/*
 * Connects the program to an archive account, either an existing one or one created here. Both
 * buttons first pass CheckCredentials. "Configura" asks the server for a token, saves it and then
 * runs the signature configuration hook; "Registrati" also checks the email, creates the account
 * and then tries the same token request. The results go into the shared GD_Config and are saved
 * with WriteSettings, while ServiceConfigDone and the dialog's result tell the caller how it
 * ended.
 */
#include "archive/FormRegistrazione.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <cstdio>
#include <random>

#include "app/GestioneIniFile.h"
#include "app/Logger.h"
#include "app/UserPrompts.h"
#include "archive/InterfaceZeltaServer.h"
#include "archive/PasswordToggle.h"

// A global rather than a member, so it can be read without the form and outlives it.
bool ServiceConfigDone = false;

namespace {

constexpr const char* kUnit = "FormRegistrazione";

QPointer<TFrmRegistraz>& Instance() {
    // Becomes null on its own when a parent deletes the form, which lets FrmRegistraz() create it
    // again.
    static QPointer<TFrmRegistraz> form;
    return form;
}

bool WholeMatch(const char* pattern, const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    // Anchoring makes the pattern cover the whole text; without it a match on some part would be
    // enough.
    const QRegularExpression re(QRegularExpression::anchoredPattern(QString::fromUtf8(pattern)));
    return re.match(text).hasMatch();
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int x, int y) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(x, y);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int x, int y, int w) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(x, y, w, 24);
    return edit;
}

}  // namespace

TFrmRegistraz::TFrmRegistraz(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmRegistraz"));
    setWindowTitle(QStringLiteral("Configurazione Servizio"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(385, 488);

    LbUtente = MakeLabel(this, "LbUtente", "UTENTE", 40, 24);
    EdUtente = MakeEdit(this, "EdUtente", 40, 44, 305);
    // Same upper limit as in CheckCredentials, and just enough for the suggested code built after
    // code 93: 8 characters plus 4 digits.
    EdUtente->setMaxLength(12);
    // Typing keeps to the characters a user code may hold.
    EdUtente->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[-_0-9A-Za-z]*")), EdUtente));
    LbPassword = MakeLabel(this, "LbPassword", "PASSWORD", 40, 84);
    EdPassword = MakeEdit(this, "EdPassword", 40, 104, 275);
    EdPassword->setMaxLength(64);
    Bt_ShowPassword = new TPasswordToggle(EdPassword, this);
    Bt_ShowPassword->move(319, 103);
    BtConfigura = new QPushButton(QStringLiteral("Configura"), this);
    BtConfigura->setObjectName(QStringLiteral("BtConfigura"));
    BtConfigura->setGeometry(130, 148, 125, 30);
    LbRegistrati = MakeLabel(this, "LbRegistrati", "", 40, 200);
    LbRegistrati->setWordWrap(true);
    // The label is still empty here and gets its text in FormActivate, so its size is fixed in
    // advance for the wrapped lines.
    LbRegistrati->setFixedSize(305, 120);
    LbMail = MakeLabel(this, "LbMail", "INDIRIZZO EMAIL", 40, 330);
    EdMail = MakeEdit(this, "EdMail", 40, 350, 305);
    BtRegistrati = new QPushButton(QStringLiteral("Registrati"), this);
    BtRegistrati->setObjectName(QStringLiteral("BtRegistrati"));
    BtRegistrati->setGeometry(130, 400, 125, 30);

    connect(BtConfigura, &QPushButton::clicked, this, &TFrmRegistraz::BtConfiguraClick);
    connect(BtRegistrati, &QPushButton::clicked, this, &TFrmRegistraz::BtRegistratiClick);

    // The generator is static: it is seeded once, at the first call, and later calls continue its
    // sequence. Both ends, 0 and 9999, can come up.
    SuggestionNumber = [] {
        static std::mt19937 generator{std::random_device{}()};
        return std::uniform_int_distribution<int>(0, 9999)(generator);
    };
}

void TFrmRegistraz::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TFrmRegistraz::FormActivate() {
    // A result from an earlier showing must not count for this one. The typed fields are not
    // cleared, so user code, password and email are still there when the form reopens.
    ServiceConfigDone = false;
    raise();
    activateWindow();
    LbRegistrati->setText(QString::fromUtf8(
        "Se non sei registrato al servizio registrati, indica un nome utente, una password e "
        "una mail su cui ricevere la richiesta di conferma, premi il pulsante registrati. Quando "
        "ricevi la mail, conferma la registrazione, e potrai iniziare a lavorare."));
}

void TFrmRegistraz::Img_VisibleClick() {
    Bt_ShowPassword->Toggle();
}

bool TFrmRegistraz::IsStrongPassword(const QString& text) {
    // Each lookahead tests one condition from the start of the text, so the order of the
    // characters doesn't matter: "Abcdef1!" passes, "abcdef1!" fails for want of an uppercase
    // letter. Any whitespace fails too.
    return WholeMatch(
        "(?=^.{8,10}$)(?=.*\\d)(?=.*[a-z])(?=.*[A-Z])(?=.*[-!@#$%^*()_+}{:;'?/.,])(?!.*\\s).*$",
        text);
}

bool TFrmRegistraz::IsValidEmail(const QString& text) {
    return WholeMatch("^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\\.[a-zA-Z0-9-.]*[a-zA-Z0-9]+$", text);
}

// Stops at the first problem, so the user sees one message at a time. True means the caller may go
// on to the server; false means the user has already been told and the form stays open.
bool TFrmRegistraz::CheckCredentials() {
    const QString user = EdUtente->text();
    if (user.isEmpty()) {
        MessageDlg("Non è stato indicato un codice utente.", mtWarning, mbOK, 0);
        return false;
    }
    // The field's own limit stops input at 12, but a minimum can only be checked here.
    if (user.size() < 8 || user.size() > 12) {
        MessageDlg("Il codice utente deve essere minimo 8 caratteri e massimo 12.", mtWarning, mbOK,
                   0);
        return false;
    }
    const QString password = EdPassword->text();
    if (password.isEmpty()) {
        MessageDlg("Non è stata indicata una Password.", mtWarning, mbOK, 0);
        return false;
    }
    // Only a password that fails the pattern leads to the question below.
    if (IsStrongPassword(password)) {
        return true;
    }
    const int answer = UserPrompts().PlatformMessageDlg(
        "La Password deve essere almeno di 8 caratteri e deve contenere almeno una minuscola, "
        "una maiuscola,\r\n una cifra ed un simbolo tra i seguenti: -!@#$%^*()_+}{:;'?/.,\r\nPer "
        "forzare la password scelta scegliere Ignora.\r\nPer modificare la password scegliere "
        "Riprova.\r\nPer chiudere il programma scegliere Interrompi.",
        mtWarning, mbAbortRetryIgnore, 0);
    if (answer == mrAbort) {
        // Doesn't return, so no result is needed for this branch.
        EndProgram(0);
    }
    if (answer == mrRetry) {
        EdPassword->clear();
        return false;
    }
    // Reached when the answer was neither Abort nor Retry; "Ignora" thus keeps the password as
    // typed.
    return true;
}

void TFrmRegistraz::BtConfiguraClick() {
    if (!CheckCredentials()) {
        return;
    }
    GD_Config.UserId = EdUtente->text().toStdString();
    // Starts as true, so the login counts as failed unless the call clears it.
    bool err = true;
    int httpCode = 0;
    std::string token, errCode;
    RequireArchiveClient().GetRegisterUser(GD_Config.NomeServerZelta, GD_Config.UserId,
                                           EdPassword->text().toStdString(), "", err, httpCode,
                                           token, errCode);
    if (err) {
        MessageDlg("La Password o l'Utente inseriti non sono validi, riprovare.", mtWarning, mbOK,
                   0);
        return;
    }
    GD_Config.TokenId = token;
    // Saved before the signature step, so the verified account is kept even if that step is
    // cancelled.
    WriteSettings();
    const int configured = OnSignatureConfiguration ? OnSignatureConfiguration() : mrCancel;
    // Only a warning: the account itself is verified, so the flag is set and the form still closes
    // with mrOk.
    if (configured != mrOk) {
        MessageDlg(
            "Non è stato possibile configurare la SmartCard di Firma.\r\nPrima di poter lavorare "
            "bisognerà configurare il sistema di firma.",
            mtWarning, mbOK, 0);
    }
    ServiceConfigDone = true;
    done(mrOk);
}

void TFrmRegistraz::BtRegistratiClick() {
    if (!CheckCredentials()) {
        return;
    }
    const QString email = EdMail->text();
    if (email.isEmpty()) {
        MessageDlg("Non è stata indicata una mail.", mtWarning, mbOK, 0);
        return;
    }
    if (!IsValidEmail(email)) {
        MessageDlg("L'indirizzo email è formalmente errato.", mtWarning, mbOK, 0);
        return;
    }
    const std::string user = EdUtente->text().toStdString();
    const std::string password = EdPassword->text().toStdString();
    bool err = true;
    int httpCode = 0;
    std::string msg, errCode;
    TZeltaServer& client = RequireArchiveClient();
    client.GetRegisterNewUser(user, password, email.toStdString(), err, httpCode, msg, errCode);
    if (err) {
        // The error code arrives as text and must be a whole integer. "93" uses 2 of 2 characters
        // and is accepted; "93x" uses 2 of 3 and is not. An empty text or a number too large for
        // int makes stoi throw, which also ends as not numeric.
        bool numeric = !errCode.empty();
        int code = 0;
        try {
            std::size_t used = 0;
            code = std::stoi(errCode, &used);
            numeric = used == errCode.size();
        } catch (const std::exception&) {
            numeric = false;
        }
        if (!numeric) {
            WriteLog(1, kUnit, "BtRegistratiClick",
                     ExceptionLogText("EConvertError",
                                      "'" + errCode + "' is not a valid integer value"));
            MessageDlg(
                "Errore nella registrazione sul server.\r\nRiprovare più tardi o contattare "
                "l'assistenza.\r\nIl programma verrà chiuso.",
                mtError, mbOK, 0);
            // An unreadable code closes the form with mrAbort, whereas a numeric one leaves it
            // open.
            done(mrAbort);
            return;
        }
        if (code == 93) {
            char suffix[16];
            // The precision pads with zeros, 7 giving "0007", and the remainder holds a replaced
            // SuggestionNumber to four digits, so the suffix fits the buffer.
            std::snprintf(suffix, sizeof suffix, "%.4d", SuggestionNumber() % 10000);
            // Keeps the first 8 characters, which CheckCredentials has ensured exist, and adds the
            // suffix: "utente2024" with 7 becomes "utente200007", exactly the 12 allowed. The user
            // then has to press the button again.
            EdUtente->setText(EdUtente->text().left(8) + QString::fromLatin1(suffix));
            MessageDlg("Utente già presente, riprovare", mtWarning, mbOK, 0);
        }
        return;
    }
    GD_Config.UserId = user;
    // The account now exists on the server, so its user code is saved whether or not the token
    // request below succeeds.
    WriteSettings();
    MessageDlg(
        "Registrazione effettuata.\r\nConfermare la registrazione all'arrivo della mail.\r\nIl "
        "programma verrà chiuso in attesa della conferma della registrazione.",
        mtInformation, mbOK, 0);
    std::string token;
    // Tries to log in at once with the new account; failure is not reported to the user, it only
    // selects the way out below.
    client.GetRegisterUser(GD_Config.NomeServerZelta, GD_Config.UserId, password, "", err, httpCode,
                           token, errCode);
    if (!err) {
        GD_Config.TokenId = token;
        WriteSettings();
        // Has to precede EndProgram, which does not come back.
        ServiceConfigDone = true;
        EndProgram(0);
    }
    // No token yet: the settings hold the new user code, the flag stays false, and the caller
    // receives mrAbort.
    done(mrAbort);
}

TFrmRegistraz& FrmRegistraz(QWidget* parent) {
    if (Instance().isNull()) {
        // The parent passed at this first call owns the form; later calls ignore theirs.
        Instance() = new TFrmRegistraz(parent);
    }
    return *Instance();
}

void DestroyFrmRegistraz() {
    // Deleting null is harmless, so this may run when the form was never created or is already
    // gone.
    delete Instance().data();
}
