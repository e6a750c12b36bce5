// The signer data dialog, and the stamp drawn from the signer strings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "StampTestSupport.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "smartcard/uCertificateDataEstraction.h"
#include "stamp/CostruisciEvidenzaGraficaPAdES.h"
#include "stamp/FormDatiFirma.h"

namespace fs = std::filesystem;

namespace {

// Fixture with a full set of certificate strings, a blank seal and a real dialog runner, so a test
// can count the text lines that reach the stamp after the dialog is answered.
class SignerData : public StampTest {
  protected:
    void SetUp() override {
        StampTest::SetUp();
        CertCommonName = "Mario Rossi";
        CertOrganization = "Norvik Srl";
        CertCountry = "IT";
        CertCF = "TINIT-RSSMRA80A01H501U";
        CertTitle = "Ing.";
        // A white seal shows the drawn lines alone.
        WriteSolidImage(fs::path(GlobalIniDir) / kSealFileName, 1200, 546);
        // The port receives the address of a fixture member, so TearDown must clear it before the
        // fixture is destroyed.
        SetSignerDataPort(&runner_);
    }
    void TearDown() override {
        SetSignerDataPort(nullptr);
        StampTest::TearDown();
    }
    // Presses a button of the signer data dialog once it is shown.
    static void PressWhenShown(const char* button, std::function<void(QWidget*)> before = {}) {
        // The timer fires once an event loop runs, here the loop of the modal dialog. It must
        // therefore be armed before the call that opens the dialog, because that call does not
        // return until a button is pressed. The captures are copies since the lambda runs after
        // this function has returned.
        QTimer::singleShot(0, [button, before] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            if (before) {
                before(dialog);
            }
            dialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        });
    }
    // Lines drawn on a 600 x 273 stamp built while signing in "ask first" mode.
    int DrawnLines() {
        const std::string out = (files_ / "stamp.png").string();
        CostruisciTimbro(false, 1, "", out, 0, 0, false, "/docs/a.pdf");
        const QImage stamp(QString::fromStdString(out));
        int lines = 0;
        // Tops of the five line boxes from the bottom up, 18 pixels apart: 207, 189, 171, 153,
        // 135. Empty strings take no box, so the count equals the number of lines with text. More
        // than 20 dark pixels make a box count as written.
        for (int top : {207, 189, 171, 153, 135}) {
            lines += DarkPixels(stamp, QRect(5, top, 595, 18)) > 20 ? 1 : 0;
        }
        return lines;
    }

    TSignerDataDialogRunner runner_;
};

TEST_F(SignerData, CertificateStringsOnTheStamp) {
    GD_Config.GetDataFromCertificate = true;
    const std::string out = (files_ / "stamp.png").string();
    CostruisciTimbro(false, 1, "", out, 0, 0, true);
    const QImage stamp(QString::fromStdString(out));
    for (int top : {207, 189, 171, 153, 135}) {
        EXPECT_GT(DarkPixels(stamp, QRect(5, top, 595, 18)), 20) << top;
    }
    // The text flag clear: nothing at all (the settings say no signer data).
    GD_Config.GetDataFromCertificate = false;
    GD_Config.GetDataFromImmage = true;
    CostruisciTimbro(false, 1, "", out, 0, 0, false);
    // The second stamp goes to the same path as the first, so text left over from the first
    // picture would also fail this check.
    EXPECT_EQ(DarkPixels(QImage(QString::fromStdString(out)), QRect(0, 0, 600, 273)), 0);
}

TEST_F(SignerData, OpensWithCertificateDataAndStampsWhatIsConfirmed) {
    PressWhenShown("btnOK", [](QWidget* d) {
        EXPECT_EQ(d->windowTitle(), "Richiesta dati per timbro ZeltaServer");
        EXPECT_EQ(d->findChild<QLineEdit*>("Ed_CommonName")->text(), "Mario Rossi");
        EXPECT_EQ(d->findChild<QLineEdit*>("Ed_Codicefiscale")->text(), "TINIT-RSSMRA80A01H501U");
        EXPECT_TRUE(d->findChild<QCheckBox*>("Cb_SystemDate")->isChecked());
        EXPECT_FALSE(d->findChild<QCheckBox*>("Cb_DatinellaImmagineTimbro")->isChecked());
        EXPECT_FALSE(d->findChild<QDateEdit*>("DateEdit1")->isEnabled());
        // Emptying one field after the dialog has been filled shows that the stamp uses the
        // confirmed text and not the certificate's "Ing.": five lines become four.
        d->findChild<QLineEdit*>("Ed_Title")->setText("");
    });
    EXPECT_EQ(DrawnLines(), 4);  // no title line
    EXPECT_EQ(GD_Config.CommonName, "Mario Rossi");
    EXPECT_EQ(GD_Config.Title, "");
    EXPECT_TRUE(fs::exists(GD_IniFileName));

    // Next time the saved values are proposed; the picture box leaves only the date line.
    CertCommonName = "Someone Else";
    // The certificate now says "Someone Else", so finding "Mario Rossi" proves that the name came
    // from the settings saved by the first run.
    PressWhenShown("btnOK", [](QWidget* d) {
        EXPECT_EQ(d->findChild<QLineEdit*>("Ed_CommonName")->text(), "Mario Rossi");
        d->findChild<QCheckBox*>("Cb_DatinellaImmagineTimbro")->setChecked(true);
    });
    EXPECT_EQ(DrawnLines(), 1);
    EXPECT_EQ(CertCommonName, "");
}

TEST_F(SignerData, CancelFailsTheDocumentAndKeepsTheSettings) {
    // The name is edited before cancelling, so the checks below would notice an edit that reached
    // the settings.
    PressWhenShown("btnAnnullaFirma",
                   [](QWidget* d) { d->findChild<QLineEdit*>("Ed_CommonName")->setText("X"); });
    try {
        DrawnLines();
        FAIL() << "no error";
    } catch (const EStampError& e) {
        // The path in the message is the last argument DrawnLines passes to CostruisciTimbro.
        EXPECT_STREQ(e.what(), "Abortita Firma: '/docs/a.pdf'");
    }
    EXPECT_EQ(GD_Config.CommonName, "");
    EXPECT_FALSE(fs::exists(GD_IniFileName));
    EXPECT_EQ(CertCommonName, "Mario Rossi");
}

TEST_F(SignerData, ButtonSwitchesBetweenCertificateAndLastSettings) {
    GD_Config.CommonName = "Saved Name";
    GD_Config.UseDateTimeFormSystem = false;
    TFrmDatiFirma dialog;
    // The dialog is filled directly and never shown. click() runs the connected slots before it
    // returns, so the fields can be read right after it without an event loop.
    dialog.Riempi();
    auto* name = dialog.findChild<QLineEdit*>("Ed_CommonName");
    auto* button = dialog.findChild<QPushButton*>("BtGetDataFromCertificate");
    EXPECT_EQ(name->text(), "Saved Name");
    EXPECT_FALSE(dialog.findChild<QCheckBox*>("Cb_SystemDate")->isChecked());
    EXPECT_TRUE(dialog.findChild<QDateEdit*>("DateEdit1")->isEnabled());
    button->click();
    EXPECT_EQ(name->text(), "Mario Rossi");
    // The caption names what the next click will bring back, not what the fields hold now.
    EXPECT_EQ(button->text(), "Recupera ultima impostazione");
    button->click();
    EXPECT_EQ(name->text(), "Saved Name");
    EXPECT_EQ(button->text(), "Prendi i dati dal certificato");
}

}  // namespace
