// The PIN, remote credentials and three-way dialogs: their filters, what confirms them, their
// results, and the desktop prompts that read them and leave nothing typed behind.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "SigningTestSupport.h"
#include "app/GestioneIniFile.h"
#include "signing/FormFirmaRemota.h"
#include "signing/FormMsgDlgSmartCardFirmaRemota.h"
#include "signing/FormPin.h"

namespace {

// Types text into a widget key by key, as a user would.
void TypeKeys(QWidget* widget, const char* text) {
    // Each byte becomes one Latin-1 character, so the text should be plain ASCII: a UTF-8 accented
    // letter would arrive as two characters. The key code stays 0 because the line edit inserts
    // the event's text. sendEvent delivers at once, so the field is up to date on return.
    for (const char* p = text; *p != '\0'; ++p) {
        const QString key(QChar::fromLatin1(*p));
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, key);
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, key);
        QCoreApplication::sendEvent(widget, &release);
    }
}

// Runs `action` on the next turn of the event loop, once the modal dialog is up.
void WhenShown(std::function<void()> action) {
    // Queue the action before calling the prompt, since the prompt blocks in the dialog until the
    // action closes it.
    QTimer::singleShot(0, std::move(action));
}

using SigningDialogs = ShellTest;

// Checks the filter as a plain function first, then through real key presses in the form.
TEST_F(SigningDialogs, PinFieldKeepsOnlyDigitsOfA32BitInteger) {
    struct Case {
        const char* typed;
        const char* kept;
    };
    // The last numeric row is one above the largest signed 32-bit value, so its final digit goes
    // and 214748364 stays. "+5" gives nothing at all: the digit after a refused character is not
    // kept either.
    const Case cases[] = {
        {"1234", "1234"},
        {"a", ""},
        {"12a", "12"},
        {"-", ""},
        {"+5", ""},
        {"2147483647", "2147483647"},
        {"2147483648", "214748364"},
        // Digits of other scripts and accented letters never reach the token.
        {"12\u0663", "12"},
        {"\uFF11", ""},
        {"7\u00E8", "7"},
    };
    // The typed text is streamed into the failure message to show which row broke.
    for (const Case& c : cases) {
        EXPECT_EQ(TFrmPin::FilterPin(QString::fromUtf8(c.typed)).toStdString(), c.kept) << c.typed;
    }
    TFrmPin& form = FrmPin();
    form.show();
    // The x is dropped as it is typed, so the following 3 lands after 12 and the field reads 123.
    TypeKeys(form.Ed_Pin, "12x3");
    EXPECT_EQ(form.Ed_Pin->text(), QStringLiteral("123"));
    EXPECT_EQ(form.Ed_Pin->echoMode(), QLineEdit::Password);
    form.Bt_ShowPassword->click();
    EXPECT_EQ(form.Ed_Pin->echoMode(), QLineEdit::Normal);
    // isVisibleTo asks about visibility relative to the form, so the result does not depend on the
    // form being on screen.
    EXPECT_FALSE(form.Img_Visible->isVisibleTo(&form));
    EXPECT_TRUE(form.Img_Hide->isVisibleTo(&form));
    form.hide();
    // Each showing starts empty and masked.
    form.show();
    // The first showing ended with 123 in clear text; without a reset both the digits and the
    // unmasked mode would carry over.
    EXPECT_TRUE(form.Ed_Pin->text().isEmpty());
    EXPECT_EQ(form.Ed_Pin->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("ZeltaSign Inserimento Pin"));
    EXPECT_EQ(form.size(), QSize(224, 150));
    form.hide();
}

// A confirmed PIN must come back through the argument while the shared form's field ends up empty.
// Cancelling is tried afterwards on the same form.
TEST_F(SigningDialogs, PinPromptNeedsAPinAndEmptiesTheField) {
    TDialogSigningPrompts prompts;
    TSecretText pin;
    WhenShown([] {
        TFrmPin& form = FrmPin();
        form.btnOK->click();  // empty: stays open
        EXPECT_TRUE(form.isVisible());
        TypeKeys(form.Ed_Pin, "246810");
        form.btnOK->click();
    });
    // The queued clicks run inside this call, which returns after the second OK, once the field
    // holds digits.
    EXPECT_EQ(prompts.AskPin(pin), mrOk);
    EXPECT_EQ(pin.Value(), "246810");
    EXPECT_TRUE(FrmPin().Ed_Pin->text().isEmpty());

    WhenShown([] { FrmPin().btnCancel->click(); });
    EXPECT_EQ(prompts.AskPin(pin), mrCancel);
    // What a cancelled prompt leaves in the argument is not checked, so the test wipes it before
    // testing for emptiness.
    pin.Wipe();
    EXPECT_TRUE(pin.Empty());
}

// The caption passed to the prompt selects the mode: "Firma" requires password and OTP, while
// "Verifica" hides the OTP controls and accepts the password alone.
TEST_F(SigningDialogs, RemoteCredentialsForSigningAndForVerifying) {
    // Nothing is typed in the user field, so the name returned later can be traced to this
    // setting.
    GD_Config.FR_UserName = "mario.rossi";
    TDialogSigningPrompts prompts;
    std::string user;
    TSecretText password;
    TSecretText otp;
    WhenShown([] {
        TFrmFirmaRemota& form = FrmFirmaRemota();
        EXPECT_EQ(form.btnOK->text(), QStringLiteral("Firma"));
        EXPECT_EQ(form.EdUser->text(), QStringLiteral("mario.rossi"));
        EXPECT_EQ(form.CBRemoteSignatureProvider->currentText(), QStringLiteral("ARUBA"));
        EXPECT_FALSE(form.CBRemoteSignatureProvider->isEnabled());
        // isVisible is true only while the parent dialog is shown too, so these checks have to run
        // inside the queued action.
        EXPECT_TRUE(form.EdOTP->isVisible());
        TypeKeys(form.EdPassword, "segreta");
        form.btnOK->click();  // no OTP yet
        EXPECT_TRUE(form.isVisible());
        TypeKeys(form.EdOTP, "123456");
        form.btnOK->click();
    });
    EXPECT_EQ(prompts.AskRemoteCredentials("Firma", user, password, otp), mrOk);
    EXPECT_EQ(user, "mario.rossi");
    EXPECT_EQ(password.Value(), "segreta");
    EXPECT_EQ(otp.Value(), "123456");

    // Second showing of the same form: the password from the signing run must be gone.
    WhenShown([] {
        TFrmFirmaRemota& form = FrmFirmaRemota();
        EXPECT_EQ(form.btnOK->text(), QStringLiteral("Verifica"));
        EXPECT_TRUE(form.EdPassword->text().isEmpty());
        EXPECT_FALSE(form.EdOTP->isVisible());
        EXPECT_FALSE(form.Label2->isVisible());
        EXPECT_FALSE(form.Bt_ShowOTP->isVisible());
        TypeKeys(form.EdPassword, "x");
        form.btnOK->click();
    });
    EXPECT_EQ(prompts.AskRemoteCredentials("Verifica", user, password, otp), mrOk);
    // With no OTP field to read, the prompt returns a fixed placeholder, which replaces the code
    // left in otp by the first run.
    EXPECT_EQ(otp.Value(), kVerificaOTPPlaceholder);
    EXPECT_TRUE(FrmFirmaRemota().EdPassword->text().isEmpty());
}

// Each button closes the dialog with its own result, and an empty third caption hides Button3. The
// results do not follow button order: Button1 gives 1, Button2 gives 7 and Button3 gives 2.
TEST_F(SigningDialogs, ThreeWayChoiceResultsAndHiddenButton) {
    TDialogSigningPrompts prompts;
    const struct {
        const char* button;
        int result;
    } cases[] = {{"Button1", 1}, {"Button2", 7}};
    for (const auto& c : cases) {
        const std::string name = c.button;
        // The name is captured by value, so the queued action owns its copy.
        WhenShown([name] {
            TFR_SCardOrReomota& form = FR_SCardOrReomota();
            EXPECT_EQ(form.windowTitle(), QStringLiteral("Warning"));
            EXPECT_EQ(form.LbMessage->text(), QStringLiteral("Scegliere\nil dispositivo"));
            EXPECT_TRUE(form.Button1->isVisible());
            EXPECT_TRUE(form.Button2->isVisible());
            EXPECT_FALSE(form.Button3->isVisible());
            // The lookup uses the Qt object name, so renaming a button's object would make
            // findChild return null here.
            form.findChild<QPushButton*>(QString::fromStdString(name))->click();
        });
        // The message goes in with a carriage return and line feed, and the label is expected to
        // show a single line feed.
        EXPECT_EQ(prompts.AskChoice("Scegliere\r\nil dispositivo", "Smart Card", "Remota", ""),
                  c.result);
    }
    // A non-empty third caption brings Button3 back, even though the earlier showings hid it.
    WhenShown([] {
        EXPECT_TRUE(FR_SCardOrReomota().Button3->isVisible());
        FR_SCardOrReomota().Button3->click();
    });
    EXPECT_EQ(prompts.AskChoice("m", "a", "b", "c"), 2);
}

}  // namespace
