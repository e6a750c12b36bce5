// The whole batch from the main window, offscreen: files chosen, acknowledgement ticked, the sign
// button pressed, the PIN typed into the real PIN dialog once, the rows marked in the list.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <stdexcept>

#include "SignedPdfCheck.h"
#include "SigningTestSupport.h"
#include "SoftHsmToken.h"
#include "app/FormMain.h"
#include "app/GlobalDefinitions.h"
#include "signing/FirmaPadesSeams.h"
#include "signing/FormPin.h"

namespace {

class BatchWindow : public SigningTest {
  protected:
    void SetUp() override {
        SigningTest::SetUp();
        std::filesystem::create_directories(GlobalIniDir);
        SetSigningPrompts(&dialogs_);
        form_ = std::make_unique<TForm1>();
        form_->show();
    }
    void TearDown() override {
        form_.reset();
        SigningTest::TearDown();
    }
    template <class T>
    T* Control(const char* name) const {
        return form_->findChild<T*>(QString::fromLatin1(name));
    }

    TDialogSigningPrompts dialogs_;
    std::unique_ptr<TForm1> form_;
};

// Types pin into the PIN dialog each time it shows up; counts the showings.
class TPinTypist {
  public:
    explicit TPinTypist(std::string pin) : pin_(std::move(pin)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            TFrmPin& form = FrmPin();
            if (!form.isVisible() || form.property("zsTyped").toBool()) {
                return;
            }
            form.setProperty("zsTyped", true);
            ++shown;
            for (const char c : pin_) {
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar::fromLatin1(c)));
                QCoreApplication::sendEvent(form.Ed_Pin, &press);
            }
            form.btnOK->click();
            form.setProperty("zsTyped", false);
        });
        timer_.start(10);
    }
    int shown = 0;

  private:
    std::string pin_;
    QTimer timer_;
};

TEST_F(BatchWindow, SignButtonSignsTheListWithOnePin) {
    const std::vector<std::string> files = {Input("plain.pdf", "a.pdf"),
                                            Input("encrypted.pdf", "b.pdf"),
                                            Input("xref-stream.pdf", "c.pdf")};
    prompts_.filesToChoose = files;
    form_->SelectFileClick();
    form_->SetSignatureModeClick(1);
    Control<QCheckBox>("Cb_PresaVisione")->setChecked(true);

    TPinTypist typist(SoftHsmToken::Get().Pin());
    prompts_.calls.clear();
    Control<QToolButton>("Sp_FirmaFile")->click();

    EXPECT_EQ(typist.shown, 1);
    EXPECT_EQ(prompts_.Messages(),
              (std::vector<std::string>{
                  "Il file \"b.pdf\" è cifrato. Non è possibile firmarlo.",
                  "La firma dei documenti è terminata.\r\nSono stati firmati 2 documenti."}));
    const bool expectSigned[] = {true, false, true};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(form_->ItemStyleData(row, "FlagSignedPDF.visible").toBool(), expectSigned[row])
            << row;
        EXPECT_EQ(form_->ItemStyleData(row, "FlagNotSignedPDF.visible").toBool(),
                  !expectSigned[row])
            << row;
    }
    EXPECT_EQ(GD_FileRecords[0].NomeFilePdfSigned, (files_ / "a_Signed.pdf").string());
    EXPECT_EQ(GD_FileRecords[2].NomeFilePdfSigned, (files_ / "c_Signed.pdf").string());
    EXPECT_EQ(form_->StatusText(), "Sono stati firmati 2 file su 3 da firmare");
    EXPECT_FALSE(form_->BatchRunning());
    EXPECT_EQ(signcheck::CheckSignedPdf((files_ / "c_Signed.pdf").string()), "");
    EXPECT_TRUE(PrivateTempEntries().empty());
}

// A stamp partner that fails before the first file: the fault leaves the batch by an exception.
class TBrokenStamp final : public TVisibleStampProvider {
  public:
    void CostruisciTimbro(bool, int, const std::string&, const std::string&, int, int, bool,
                          const std::string&) override {}
    bool PlaceVisibleSignature(const TStampPlacementRequest&, TPDFDocument&,
                               TPDFSignature&) override {
        return false;
    }
    void ResetPlacement() override { throw std::runtime_error("guasto del timbro"); }
};

// A fault that escapes the batch is shown, and the window is handed back: the list and its
// commands work again and the next press of the sign button signs the list.
TEST_F(BatchWindow, FaultEscapingTheBatchUnlocksTheWindow) {
    const std::vector<std::string> files = {Input("plain.pdf", "a.pdf"),
                                            Input("plain.pdf", "b.pdf")};
    prompts_.filesToChoose = files;
    form_->SelectFileClick();
    form_->SetSignatureModeClick(1);
    Control<QCheckBox>("Cb_PresaVisione")->setChecked(true);
    TBrokenStamp broken;
    SetVisibleStampProvider(&broken);
    prompts_.calls.clear();
    Control<QToolButton>("Sp_FirmaFile")->click();
    SetVisibleStampProvider(nullptr);

    ASSERT_EQ(prompts_.calls.size(), 1u);
    EXPECT_EQ(prompts_.calls[0].message,
              "La firma dei documenti è stata interrotta da un errore:\r\nguasto del timbro");
    EXPECT_EQ(prompts_.calls[0].type, mtError);
    EXPECT_FALSE(form_->BatchRunning());
    EXPECT_TRUE(Control<QToolButton>("Sb_SelectFile")->isEnabled());
    EXPECT_TRUE(Control<QToolButton>("Sb_RemoveAllFile")->isEnabled());
    EXPECT_FALSE(Control<QToolButton>("Sb_StopSigning")->isVisible());
    EXPECT_TRUE(Control<QWidget>("LB_FileToSign")->isEnabled());

    Control<QCheckBox>("Cb_PresaVisione")->setChecked(true);
    TPinTypist typist(SoftHsmToken::Get().Pin());
    prompts_.calls.clear();
    Control<QToolButton>("Sp_FirmaFile")->click();
    EXPECT_EQ(typist.shown, 1);
    EXPECT_EQ(prompts_.Messages(),
              std::vector<std::string>{
                  "La firma dei documenti è terminata.\r\nSono stati firmati 2 documenti."});
    EXPECT_FALSE(form_->BatchRunning());
    EXPECT_TRUE(PrivateTempEntries().empty());
}

// The batch lets window messages through between files; the menus that would change its
// settings, its device or its mode (or delete the configuration) under it are closed until it
// ends, and open again afterwards.
class TMenuProbe final : public TVisibleStampProvider {
  public:
    explicit TMenuProbe(TForm1& form) : form_(form) {}
    void CostruisciTimbro(bool, int, const std::string&, const std::string&, int, int, bool,
                          const std::string&) override {
        for (const char* name : {"MenuSetUp", "MenuTipoFirma"}) {
            const auto* menu = form_.findChild<QMenu*>(QString::fromLatin1(name));
            enabledDuringBatch.push_back(menu != nullptr && menu->menuAction()->isEnabled());
        }
    }
    bool PlaceVisibleSignature(const TStampPlacementRequest&, TPDFDocument&,
                               TPDFSignature&) override {
        return false;
    }
    void ResetPlacement() override {}
    std::vector<bool> enabledDuringBatch;

  private:
    TForm1& form_;
};

TEST_F(BatchWindow, SettingsMenusWaitForTheBatch) {
    prompts_.filesToChoose = {Input("plain.pdf", "a.pdf")};
    form_->SelectFileClick();
    form_->SetSignatureModeClick(1);
    Control<QCheckBox>("Cb_PresaVisione")->setChecked(true);
    TMenuProbe probe(*form_);
    SetVisibleStampProvider(&probe);
    TPinTypist typist(SoftHsmToken::Get().Pin());
    prompts_.calls.clear();
    Control<QToolButton>("Sp_FirmaFile")->click();
    SetVisibleStampProvider(nullptr);

    EXPECT_EQ(probe.enabledDuringBatch, (std::vector<bool>{false, false}));
    EXPECT_EQ(prompts_.Messages(),
              std::vector<std::string>{
                  "La firma dei documenti è terminata.\r\nE' stato firmato 1 documento."});
    EXPECT_TRUE(Control<QMenu>("MenuSetUp")->menuAction()->isEnabled());
    EXPECT_TRUE(Control<QMenu>("MenuTipoFirma")->menuAction()->isEnabled());
}

// A stamp partner that closes the main window while the given file of the batch is prepared.
class TClosingStamp final : public TVisibleStampProvider {
  public:
    TClosingStamp(TForm1& form, int atFile) : form_(form), atFile_(atFile) {}
    void CostruisciTimbro(bool, int, const std::string&, const std::string&, int, int, bool,
                          const std::string&) override {
        if (files_++ == atFile_) {
            closed = form_.close();
        }
    }
    bool PlaceVisibleSignature(const TStampPlacementRequest&, TPDFDocument&,
                               TPDFSignature&) override {
        return false;
    }
    void ResetPlacement() override {}
    bool closed = true;

  private:
    TForm1& form_;
    int atFile_;
    int files_ = 0;
};

// Closing the window during the second of three files stops the batch as the stop button does:
// that file is finished, the rest is left unsigned, and the window stays open until the batch has
// ended; then it closes as usual.
TEST_F(BatchWindow, ClosingTheWindowStopsTheBatch) {
    prompts_.filesToChoose = {Input("plain.pdf", "a.pdf"), Input("plain.pdf", "b.pdf"),
                              Input("plain.pdf", "c.pdf")};
    form_->SelectFileClick();
    form_->SetSignatureModeClick(1);
    Control<QCheckBox>("Cb_PresaVisione")->setChecked(true);
    TClosingStamp closing(*form_, 1);
    SetVisibleStampProvider(&closing);
    TPinTypist typist(SoftHsmToken::Get().Pin());
    prompts_.calls.clear();
    Control<QToolButton>("Sp_FirmaFile")->click();
    SetVisibleStampProvider(nullptr);

    EXPECT_FALSE(closing.closed);
    EXPECT_TRUE(form_->isVisible());
    EXPECT_EQ(prompts_.Messages(),
              std::vector<std::string>{"La firma è stata interrotta su richiesta utente."});
    EXPECT_EQ(FilesFolder(), (std::vector<std::string>{"a.pdf", "a_Signed.pdf", "b.pdf",
                                                       "b_Signed.pdf", "c.pdf"}));
    EXPECT_TRUE(form_->close());
}

}  // namespace
