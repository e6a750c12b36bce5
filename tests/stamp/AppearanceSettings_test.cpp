// The appearance settings dialog: units, minimum sizes, the checks and their messages, the
// preview file, the seal buttons and what "Salva" stores.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <fstream>

#include "StampTestSupport.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "stamp/CostruisciEvidenzaGraficaPAdES.h"
#include "stamp/FormConfFormatoFirmaPAdES.h"

namespace fs = std::filesystem;

namespace {

// Both conversions round towards positive infinity, so a negative value moves towards zero: 72
// points are 25.4 mm and give 26, while -100 points are -35.28 mm and give -35.
TEST(AppearanceUnits, MillimetresAndPointsRoundUp) {
    struct Case {
        int points;
        const char* mm;
    };
    for (const Case& c : {Case{72, "26"}, Case{97, "35"}, Case{10, "4"}, Case{0, "0"},
                          Case{283, "100"}, Case{-100, "-35"}}) {
        EXPECT_EQ(PuntiInMm(c.points), c.mm) << c.points;
    }
    struct Back {
        const char* mm;
        int points;
    };
    // 26 mm are 73.7 points and give 74; -120 mm are -340.16 points and give -340. An empty field
    // counts as zero.
    for (const Back& c : {Back{"26", 74}, Back{"35", 100}, Back{"100", 284}, Back{"0", 0},
                          Back{"-120", -340}, Back{"", 0}}) {
        EXPECT_EQ(MmInPunti(c.mm), c.points) << c.mm;
    }
    // A value passing through both grows.
    EXPECT_EQ(MmInPunti(PuntiInMm(72)), 74);
}

// The dialog member is built before SetUp runs, so the settings written there can reach its fields
// only when Open shows it.
class AppearanceDialog : public StampTest {
  protected:
    void SetUp() override {
        StampTest::SetUp();
        // Only the factory copy is put in place, which leaves the seal itself missing for the
        // dialog to create. copy_file reports an error when the target exists, so each test needs
        // a fresh settings directory.
        fs::copy_file(FactorySealPath(), fs::path(GlobalIniDir) / kFactorySealFileName);
        GD_Config.LoadedConfig = true;
        GD_Config.PadesPositionX = 72;
        GD_Config.PadesPositionY = 72;
        GD_Config.PadesDimensionX = 264;
        GD_Config.PadesDimensionY = 120;
        GD_Config.GetDataFromCertificate = true;
    }
    // Looks a widget up by object name and type; either mismatch gives null. A function that
    // returns a value cannot use ASSERT_NE, hence the EXPECT_NE that names the widget.
    template <typename T>
    T* Find(const char* name) {
        T* w = dialog_.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void Type(const char* name, const QString& text) {
        QLineEdit* edit = Find<QLineEdit>(name);
        edit->setText(text);
        // setText alone emits textChanged but not textEdited, which Qt keeps for user typing.
        // Emitting it by hand runs the dialog's filters and checks, so the field may hold a
        // different text afterwards.
        emit edit->textEdited(text);
    }
    QString Text(const char* name) { return Find<QLineEdit>(name)->text(); }
    bool SaveEnabled() { return Find<QPushButton>("SaveConf")->isEnabled(); }
    void Open() {
        // Clearing the flag before show lets one dialog object be opened several times in a test
        // and take up changed settings each time.
        dialog_.ClearInitialised();
        dialog_.show();
        QApplication::processEvents();
    }

    TFR_ConfFirmPAdES dialog_;
};

TEST_F(AppearanceDialog, OpensWithPreviewAndTheModesMinimum) {
    Open();
    EXPECT_EQ(dialog_.windowTitle(), "ZeltaSign Configurazione aspetto della firma");
    // The missing seal came from the factory copy; the preview was written beside it.
    EXPECT_TRUE(fs::exists(fs::path(GlobalIniDir) / kSealFileName));
    const QImage preview(QString::fromStdString(GlobalIniDir + "/" + kPreviewStampFileName));
    EXPECT_EQ(preview.size(), QSize(600, 273));
    EXPECT_EQ(dialog_.MinimumMm(), 35);
    // isVisibleTo asks whether the box would show along with the dialog, so the answer does not
    // depend on the window really being on screen.
    EXPECT_TRUE(Find<QComboBox>("CB_PadesPosQRCode")->isVisibleTo(&dialog_));
    EXPECT_TRUE(Find<QRadioButton>("RB_SelDatiDaCert")->isChecked());
    EXPECT_EQ(Find<QComboBox>("CB_DimensioneFoglio")->currentText(), "A4");
    EXPECT_EQ(Text("Ed_PosX"), "26");
    // 264 points are 93.1 mm, rounded up to 94; the height below follows from this rounded width.
    EXPECT_EQ(Text("Ed_DimX"), "94");
    EXPECT_EQ(Text("ED_DimY"), "43");  // ceil(94 x 273 / 600)

    // Showing a window that is already visible does nothing, so it is hidden before the second
    // opening in the other mode.
    dialog_.hide();
    GD_SignatureMode = 1;
    Open();
    EXPECT_EQ(dialog_.MinimumMm(), 5);
    EXPECT_FALSE(Find<QComboBox>("CB_PadesPosQRCode")->isVisibleTo(&dialog_));
    EXPECT_FALSE(Find<QComboBox>("CB_PosizionamentoQRCode")->isVisibleTo(&dialog_));
}

TEST_F(AppearanceDialog, SizeAndPositionChecks) {
    Open();
    Type("Ed_DimX", "100");
    // The height follows the width through the seal's proportions: 100 x 273 / 600 = 45.5, rounded
    // up to 46.
    EXPECT_EQ(Text("ED_DimY"), "46");
    EXPECT_TRUE(SaveEnabled());
    Type("Ed_DimX", "30");  // below 35 mm
    EXPECT_FALSE(SaveEnabled());
    EXPECT_TRUE(!Find<QLabel>("Lb_ErroreDimensioneFirma")->isHidden());
    EXPECT_EQ(Find<QLabel>("LbMsgErr")->text(),
              "La dimensione del timbro selezionata è troppo piccola.");
    // A valid width must clear the error again, and it also sets the 100 mm that the position
    // cases below count with.
    Type("Ed_DimX", "100");
    EXPECT_TRUE(SaveEnabled());
    EXPECT_FALSE(!Find<QLabel>("Lb_ErroreDimensioneFirma")->isHidden());

    // A4 is 210 mm wide and the stamp 100. At 110 it ends exactly on the right edge and passes; at
    // 150 it would end at 250. Negative values count from the right edge: -120 starts at 90 and
    // fits, -50 leaves only 50 mm for the stamp.
    struct Case {
        const char* x;
        bool ok;
    };
    // -300 would start 90 mm before the left edge.
    for (const Case& c : {Case{"-120", true}, Case{"-50", false}, Case{"150", false},
                          Case{"110", true}, Case{"-300", false}}) {
        Type("Ed_PosX", c.x);
        EXPECT_EQ(SaveEnabled(), c.ok) << c.x;
        EXPECT_EQ(!Find<QLabel>("Lb_ErrorePosizioneFirma")->isHidden(), !c.ok) << c.x;
        if (!c.ok) {
            EXPECT_EQ(Find<QLabel>("LbMsgErr")->text(),
                      "La posizione selezionata del timbro eccede i margini della pagina.");
        }
    }
    Type("Ed_PosY", "-400");  // before the bottom edge of A4
    EXPECT_FALSE(SaveEnabled());
    EXPECT_TRUE(!Find<QLabel>("Lb_ErrorePosizioneFirma")->isHidden());
    Type("Ed_PosY", "20");
    // 150 was refused on A4 just above, so the save button coming back shows that the page format
    // alone lifted the limit.
    Type("Ed_PosX", "150");
    Find<QComboBox>("CB_DimensioneFoglio")->setCurrentIndex(0);  // Free: no limit
    EXPECT_TRUE(SaveEnabled());
    EXPECT_TRUE(!Find<QLabel>("Lb_ControlloDimPagina")->isHidden());
    for (const char* any : {"-5", "-99999", "99999"}) {
        Type("Ed_PosX", any);
        EXPECT_TRUE(SaveEnabled()) << any;
    }
    Find<QComboBox>("CB_DimensioneFoglio")->setCurrentIndex(7);

    // A lone minus sign is no position: nothing to save yet, and no error shown.
    for (const char* field : {"Ed_PosX", "Ed_PosY"}) {
        // Both fields are reset in each round, so the minus sign left by the previous one cannot
        // be what disables the button.
        Type("Ed_PosX", "20");
        Type("Ed_PosY", "20");
        ASSERT_TRUE(SaveEnabled());
        Type(field, "-");
        EXPECT_FALSE(SaveEnabled()) << field;
        EXPECT_TRUE(Find<QLabel>("Lb_ErrorePosizioneFirma")->isHidden()) << field;
    }

    // Typing filters: "0" alone empties a position or page field; a trailing letter goes.
    Type("Ed_PosX", "0");
    EXPECT_EQ(Text("Ed_PosX"), "");
    EXPECT_FALSE(SaveEnabled());
    Type("Ed_PaginaConFirma", "0");
    EXPECT_EQ(Text("Ed_PaginaConFirma"), "");
    // The minus sign has to survive the filter, because negative pages count from the end.
    Type("Ed_PaginaConFirma", "-2a");
    EXPECT_EQ(Text("Ed_PaginaConFirma"), "-2");
    Type("Ed_DimX", "12x");
    EXPECT_EQ(Text("Ed_DimX"), "12");
}

TEST_F(AppearanceDialog, SaveStoresPointsAndChoices) {
    Open();
    Type("Ed_DimX", "100");
    Type("Ed_PosX", "-120");
    Type("Ed_PosY", "20");
    Type("Ed_PaginaConFirma", "-1");
    Find<QRadioButton>("RB_SelDatiDaImmagine")->click();
    Find<QComboBox>("CB_PosizionamentoQRCode")->setCurrentIndex(1);
    Find<QPushButton>("SaveConf")->click();
    EXPECT_EQ(dialog_.result(), mrOk);
    // The fields hold millimetres and the settings points: -120 gives -340, 20 gives 57 (56.7
    // rounded up) and 100 gives 284 (283.5 rounded up).
    EXPECT_EQ(GD_Config.PadesPositionX, -340);
    EXPECT_EQ(GD_Config.PadesPositionY, 57);
    EXPECT_EQ(GD_Config.PadesDimensionX, 284);
    EXPECT_EQ(GD_Config.PadesDimensionY, 131);  // 46 mm
    EXPECT_EQ(GD_Config.PadesPagePos, -1);
    EXPECT_EQ(GD_Config.PosizionamentoQRCode, 1);
    EXPECT_EQ(GD_Config.PadesVisibileSignature, 1);
    // The two data sources exclude each other: choosing the picture must also switch the
    // certificate off, which SetUp had turned on.
    EXPECT_FALSE(GD_Config.GetDataFromCertificate);
    EXPECT_TRUE(GD_Config.GetDataFromImmage);
    EXPECT_EQ(GD_Config.PadesPagePosMode, "b");
    ASSERT_TRUE(fs::exists(GD_IniFileName));

    // The minimum size keeps the proportions of the fields.
    Open();
    Type("Ed_DimX", "100");
    Find<QCheckBox>("CB_DimensioneMinima")->click();
    // The height is the shorter side here, so it takes the 35 mm minimum and the width shrinks
    // from 100 in proportion.
    EXPECT_EQ(Text("ED_DimY"), "35");
    const std::string width = Text("Ed_DimX").toStdString();
    ASSERT_TRUE(SaveEnabled());
    Find<QPushButton>("SaveConf")->click();
    EXPECT_EQ(GD_Config.PadesDimensionY, 100);  // 35 mm
    EXPECT_EQ(GD_Config.PadesDimensionX, MmInPunti(width));

    // Annulla stores nothing.
    const auto before = GD_Config.PadesPositionY;
    Open();
    Type("Ed_PosY", "99");
    Find<QPushButton>("Bt_Cancel")->click();
    EXPECT_EQ(dialog_.result(), mrCancel);
    EXPECT_EQ(GD_Config.PadesPositionY, before);
}

TEST_F(AppearanceDialog, SealButtonsReplaceTheSealAndReportBadPictures) {
    Open();
    const std::string seal = GlobalIniDir + "/" + kSealFileName;
    const std::string wide = WriteSolidImage(files_ / "wide.jpg", 800, 200, Qt::gray);
    // The next file choice is answered from this list, so no real file dialog opens.
    prompts_.filesToChoose = {wide};
    Find<QPushButton>("Bt_SelImgFirma")->click();
    EXPECT_EQ(prompts_.lastFilter, "Img file extension|*.jpg");
    // Equal bytes show that the chosen file is copied as it is, not encoded again.
    EXPECT_EQ(Slurp(seal), Slurp(wide));
    // The preview is read back from disk, which proves it was rewritten: 200 / 800 = 0.25, and 600
    // x 0.25 = 150.
    EXPECT_EQ(QImage(QString::fromStdString(GlobalIniDir + "/" + kPreviewStampFileName)).size(),
              QSize(600, 150));
    EXPECT_NEAR(dialog_.AspectRatio(), 0.25, 1e-9);

    // A tall seal cannot carry the QR on the right: a message, and the program goes on.
    const std::string tall = WriteSolidImage(files_ / "tall.jpg", 100, 300);
    prompts_.filesToChoose = {tall};
    Find<QPushButton>("Bt_SelImgFirma")->click();
    ASSERT_FALSE(prompts_.messages.empty());
    EXPECT_EQ(prompts_.messages.back(), "Il QR-Code generato è troppo grande.");

    // Not a picture: refused, the seal stays.
    const std::string bad = (files_ / "bad.jpg").string();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // button reads it.
    std::ofstream(bad) << "not a picture";
    prompts_.filesToChoose = {bad};
    // Read just before the click, so the check holds whichever picture the tall attempt left as
    // the seal.
    const std::string sealBefore = Slurp(seal);
    Find<QPushButton>("Bt_SelImgFirma")->click();
    EXPECT_EQ(Slurp(seal), sealBefore);

    Find<QPushButton>("Bt_ResetDefaultImg")->click();
    // The seal has been replaced by now, so matching the factory bytes shows a real restore.
    EXPECT_EQ(Slurp(seal), Slurp(FactorySealPath()));
}

}  // namespace
