#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QToolButton>
#include <QUrl>

#include "ShellTestSupport.h"
#include "app/FormMain.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/Logger.h"
#include "app/LoggerProConfig.h"

namespace fs = std::filesystem;

namespace {

class FileList : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        fs::create_directories(GlobalIniDir);
        form_ = std::make_unique<TForm1>();
        form_->SetSignatureModeClick(0);
    }
    void TearDown() override {
        form_.reset();
        ShellTest::TearDown();
    }

    template <class T>
    T* Control(const char* name) const {
        return form_->findChild<T*>(QString::fromLatin1(name));
    }

    void Choose(const std::vector<std::string>& files) {
        prompts_.filesToChoose = files;
        form_->SelectFileClick();
    }

    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (int i = 0; i < form_->ItemCount(); ++i) {
            rows.push_back(form_->ItemPath(i));
        }
        return rows;
    }

    std::vector<std::string> RecordPaths() const {
        std::vector<std::string> paths;
        for (const auto& r : GD_FileRecords) {
            paths.push_back(r.NomeFilePdf);
        }
        return paths;
    }

    std::vector<std::string> ManyFiles(int count, const std::string& prefix) const {
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i) {
            files.push_back(MakeFile(prefix + std::to_string(i) + ".pdf"));
        }
        return files;
    }

    std::unique_ptr<TForm1> form_;
};

const std::string kLimitNotice =
    "Attenzione più di 200 file selezionati. Saranno firmati solo i primi 200.";

}  // namespace

TEST_F(FileList, SelectionStopsAtTheLimit) {
    Choose(ManyFiles(199, "a"));
    ASSERT_EQ(form_->ItemCount(), 199);
    EXPECT_EQ(form_->StatusText(), "Sono stati selezionati 199 file da firmare.");

    const auto five = ManyFiles(5, "b");
    Choose(five);
    EXPECT_EQ(form_->ItemCount(), 200);
    EXPECT_EQ(form_->ItemPath(199), five[0]);
    EXPECT_EQ(form_->StatusText(), kLimitNotice);

    Choose(ManyFiles(3, "c"));
    EXPECT_EQ(form_->ItemCount(), 200);
    EXPECT_EQ(form_->StatusText(), kLimitNotice);
    EXPECT_EQ(RecordPaths(), Rows());
    EXPECT_EQ(prompts_.lastTitle, "Selezionare massimo 200 file da firmare ");
    EXPECT_EQ(prompts_.lastFilter, "Firma Zelta Pdf file|*.pdf");
    // The hourglass of the loading is gone.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Control<QProgressBar>("PB_Activity")->isHidden());
}

TEST_F(FileList, FilesDroppedOnTheListArrive) {
    const std::string a = MakeFile("a.pdf");
    const std::string b = MakeFile("b.pdf");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(a)),
                  QUrl(QStringLiteral("https://example.org/remote.pdf")),
                  QUrl::fromLocalFile(QString::fromStdString(b))});
    auto* list = Control<QListWidget>("LB_FileToSign");
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &drop);
    EXPECT_EQ(Rows(), (std::vector<std::string>{a, b}));
    EXPECT_TRUE(prompts_.calls.empty());
}

TEST_F(FileList, DroppedFilesObeyTheLimitToo) {
    Choose(ManyFiles(198, "a"));
    form_->DropFiles(ManyFiles(4, "d"));
    EXPECT_EQ(form_->ItemCount(), 200);
    EXPECT_EQ(form_->StatusText(), kLimitNotice);
}

TEST_F(FileList, FileAlreadyListedIsNotAddedAgain) {
    const std::string a = MakeFile("a.pdf");
    const std::string b = MakeFile("b.pdf");
    Choose({a});
    Choose({a, b});
    form_->DropFiles({b});
    EXPECT_EQ(Rows(), (std::vector<std::string>{a, b}));
    EXPECT_EQ(RecordPaths(), Rows());
    EXPECT_EQ(form_->StatusText(), "Sono stati selezionati 2 file da firmare.");
}

TEST_F(FileList, AmpersandPathShowsOnceAndWorksLikeAnyOther) {
    const std::string other = MakeFile("other.pdf");
    const std::string amp = MakeFile("R&D/conti & bilanci.pdf");
    Choose({other, amp});
    ASSERT_EQ(form_->ItemPath(1), amp);
    auto* row = form_->findChildren<QLabel*>(QStringLiteral("NomeFile")).at(1);
    EXPECT_EQ(row->text().toStdString(), amp);
    EXPECT_EQ(form_->ItemStyleData(1, "nomefile.text").toString().toStdString(),
              files_.string() + "/R&&D/conti && bilanci.pdf");

    form_->ViewPdfClick(1);
    GD_FileRecords[1].NomeFilePdfSigned = files_.string() + "/R&D/conti & bilanci_Signed.pdf";
    form_->MarkRowSigned(1);
    form_->ViewSignedPdfClick(1);
    EXPECT_EQ(prompts_.opened,
              (std::vector<std::string>{amp, GD_FileRecords[1].NomeFilePdfSigned}));

    // The row's own remove button removes that row and its record.
    auto* remove = form_->findChildren<QToolButton*>(QStringLiteral("Cb_RemoveFile")).at(1);
    remove->click();
    EXPECT_EQ(Rows(), (std::vector<std::string>{other}));
    EXPECT_EQ(RecordPaths(), Rows());
}

TEST_F(FileList, OversizedFileIsRefusedOnlyInZeltaMode) {
    StartLogWriter();
    const std::string big = MakeFile("big.pdf", 20'000'001);
    const std::string limit = MakeFile("limit.pdf", 20'000'000);
    Choose({big, limit});
    EXPECT_EQ(Rows(), (std::vector<std::string>{limit}));
    ASSERT_EQ(prompts_.calls.size(), 1u);
    EXPECT_EQ(prompts_.calls[0].message,
              "Il File " + big + " eccede la dimensione massima del file caricabile.");
    EXPECT_EQ(prompts_.calls[0].type, mtWarning);
    FlushLogWriter();
    EXPECT_NE(Slurp(LogFilePath("ERROR"))
                  .find("FormMain -> TForm1.BT_SelectFileClick : Il File " + big +
                        " dim = 20000001 eccede la dimensione massima del file caricabile."),
              std::string::npos);

    form_->DropFiles({big});  // dropped: same check
    EXPECT_EQ(prompts_.calls.size(), 2u);
    EXPECT_EQ(form_->ItemCount(), 1);

    form_->SetSignatureModeClick(1);
    Choose({big});
    EXPECT_EQ(Rows(), (std::vector<std::string>{limit, big}));
    EXPECT_EQ(prompts_.calls.size(), 2u);
}

TEST_F(FileList, DropsAreCheckedAgainstTheModesExtension) {
    form_->SetSignatureModeClick(1);
    const std::string doc = MakeFile("lettera.docx");
    const std::string capital = MakeFile("SCANSIONE.PDF");
    form_->DropFiles({doc, capital});
    EXPECT_EQ(Rows(), (std::vector<std::string>{capital}));
    ASSERT_EQ(prompts_.calls.size(), 1u);
    EXPECT_EQ(prompts_.calls[0].message,
              "Il file selezionato \"lettera.docx\" non è compatibile con il formato di firma "
              "selezionato.");
    EXPECT_EQ(prompts_.calls[0].type, mtError);
    // Drops do not move the work folder; choosing does, and it is stored at once.
    EXPECT_TRUE(GD_Config.PadesPDFWorkDir.empty());
    Choose({MakeFile("sub/x.pdf")});
    EXPECT_EQ(GD_Config.PadesPDFWorkDir, (files_ / "sub").string());
    EXPECT_NE(Slurp(GD_IniFileName).find("PadesPDFWorkDir=" + (files_ / "sub").string()),
              std::string::npos);
    // The next dialog opens there.
    Choose({});
    EXPECT_EQ(prompts_.lastFolder, (files_ / "sub").string());
}

TEST_F(FileList, RemoveAllHidesTheAcknowledgementAndDisablesSigning) {
    Choose(ManyFiles(3, "a"));
    auto* box = Control<QCheckBox>("Cb_PresaVisione");
    auto* sign = Control<QToolButton>("Sp_FirmaFile");
    EXPECT_FALSE(box->isHidden());
    EXPECT_FALSE(Control<QLabel>("Lb_PresaVisione")->isHidden());
    EXPECT_FALSE(sign->isEnabled());
    box->setChecked(true);
    EXPECT_TRUE(sign->isEnabled());

    Control<QToolButton>("Sb_RemoveAllFile")->click();
    EXPECT_EQ(form_->ItemCount(), 0);
    EXPECT_TRUE(GD_FileRecords.empty());
    EXPECT_TRUE(box->isHidden());
    EXPECT_TRUE(Control<QLabel>("Lb_PresaVisione")->isHidden());
    EXPECT_TRUE(Control<QToolButton>("Sb_RemoveAllFile")->isHidden());
    EXPECT_FALSE(sign->isEnabled());
    EXPECT_EQ(form_->StatusText(), " " + std::string(79, ' '));
}

TEST_F(FileList, NewSelectionAfterABatchDropsSignedRowsAndResetsTheOthers) {
    const auto files = ManyFiles(3, "a");
    Choose(files);
    form_->MarkRowSigned(0);
    form_->MarkRowFailed(1);
    form_->AddFilePdfSignedToArrayNomeFile("s0", "e0", 0);
    EXPECT_TRUE(form_->ItemStyleData(0, "FlagSignedPDF.visible").toBool());
    EXPECT_TRUE(form_->ItemStyleData(1, "FlagNotSignedPDF.visible").toBool());

    Choose({MakeFile("new.pdf")});
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{files[1], files[2], (files_ / "new.pdf").string()}));
    EXPECT_EQ(RecordPaths(), Rows());
    for (int row = 0; row < 3; ++row) {
        EXPECT_FALSE(form_->ItemStyleData(row, "FlagSignedPDF.visible").toBool());
        EXPECT_FALSE(form_->ItemStyleData(row, "FlagNotSignedPDF.visible").toBool());
    }
    // A cancelled dialog leaves the list as it is.
    form_->MarkRowSigned(0);
    prompts_.chooserAccepts = false;
    form_->SelectFileClick();
    EXPECT_EQ(form_->ItemCount(), 3);
}

TEST_F(FileList, SignCommandByMode) {
    Choose(ManyFiles(2, "a"));
    auto* box = Control<QCheckBox>("Cb_PresaVisione");
    auto* sign = Control<QToolButton>("Sp_FirmaFile");

    // Zelta and PAdES hand over to the batch: here without the archive client and without a
    // configured device, which the batch says.
    GD_Config.TipoSSCD = 0;
    for (int mode : {0, 1}) {
        form_->SetSignatureModeClick(mode);
        box->setChecked(true);
        prompts_.calls.clear();
        sign->click();
        ASSERT_EQ(prompts_.calls.size(), 1u) << mode;
        EXPECT_NE(prompts_.calls[0].message.find(mode == 0 ? "ZeltaServices" : "Il tipo SSCD 0"),
                  std::string::npos)
            << prompts_.calls[0].message;
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(sign->isEnabled());
        EXPECT_FALSE(box->isHidden());
        EXPECT_TRUE(Control<QToolButton>("Sb_StopSigning")->isHidden());
    }
    // The others are not available.
    form_->SetSignatureModeClick(3);
    box->setChecked(true);
    prompts_.calls.clear();
    sign->click();
    ASSERT_EQ(prompts_.calls.size(), 1u);
    EXPECT_EQ(prompts_.calls[0].message,
              "Il tipo di firma selezionata non è al momento disponibile.");
    EXPECT_EQ(prompts_.calls[0].type, mtWarning);

    GD_StopSigning = false;
    form_->StopSigningClick();
    EXPECT_TRUE(GD_StopSigning);
}

TEST_F(FileList, ModesSetExtensionFormatCodeStatusAndCaption) {
    GD_AppVersion = "1.0.0";
    struct Case {
        int mode;
        const char* extension;
        int pageFormat;
        const char* status;
        const char* tag;
    };
    const Case cases[] = {
        {1, ".pdf", 10, "Selezionata la firma PAdES.", "  [Tipo fima selezionata PAdES]   "},
        {0, ".pdf", 97, "", "  [Tipo fima selezionata Zelta]   "},
        {3, ".XML", 97, "Selezionata la firma XAdES.", "  [Tipo fima selezionata XAdES]   "},
        {2, "*.*", 97, "Selezionata la firma CAdES.", "  [Tipo fima selezionata CAdES]   "},
    };
    for (const Case& c : cases) {
        form_->SetSignatureModeClick(c.mode);
        EXPECT_EQ(form_->CheckedMode(), c.mode);
        EXPECT_EQ(GD_SignatureMode, c.mode);
        EXPECT_EQ(GD_ModeExtension, c.extension);
        EXPECT_EQ(GD_PageFormatCode, c.pageFormat);
        EXPECT_EQ(form_->StatusText(), " " + std::string(c.status) + std::string(79, ' '));
        EXPECT_EQ(form_->windowTitle().toStdString(), std::string("ZeltaSign  1.0.0") + c.tag);
    }
    form_->UpdateCaption("ZeltaSign", "1.0.0", "Test");
    EXPECT_EQ(form_->windowTitle().toStdString(),
              "ZeltaSign  1.0.0  [Tipo fima selezionata CAdES]   [Test]");
}

TEST_F(FileList, CounterTexts) {
    struct Case {
        int code;
        std::vector<std::string> values;
        const char* text;
    };
    const Case cases[] = {
        {2, {"1"}, "E' stato selezionato 1 file da firmare"},
        {2, {"7"}, "Sono stati selezionati 7 file da firmare."},
        {1, {"1", "4"}, "E' stato firmato 1 file su 4 da firmare"},
        {1, {"3", "4"}, "Sono stati firmati 3 file su 4 da firmare"},
        {1, {"3"}, "Sono stati firmati 3 file su 4 da firmare"},  // unchanged
        {5, {"9"}, "Sono stati firmati 3 file su 4 da firmare"},  // unchanged
    };
    for (const Case& c : cases) {
        form_->Lb_ActiveStepFirmaPades(c.code, c.values);
        EXPECT_EQ(form_->StatusText(), c.text);
    }
}

TEST_F(FileList, ViewLogReportsAMissingFileOrAMissingViewer) {
    form_->ViewLogClick();
    ASSERT_EQ(prompts_.calls.size(), 1u);
    EXPECT_EQ(prompts_.calls[0].message,
              "Nen è stato trovato il file di log.\r\nPer continuare premere OK.");
    EXPECT_TRUE(prompts_.opened.empty());

    StartLogWriter();
    WriteLog(1, "FormMain", "Test", "riga");
    prompts_.openSucceeds = false;
    form_->ViewLogClick();
    ASSERT_EQ(prompts_.calls.size(), 2u);
    EXPECT_EQ(prompts_.calls[1].message,
              "Il tipo file non ha un applicazione associata.\r\nNon è possibile visualizzarlo.");
    EXPECT_EQ(prompts_.calls[1].buttons, mbYes);
    EXPECT_EQ(prompts_.opened,
              (std::vector<std::string>{GlobalIniDir + "/ZeltaSign.00.ERROR.log"}));
}

TEST_F(FileList, SetUpCheckAnnouncesItselfInRed) {
    form_->SetUpClick();
    EXPECT_EQ(form_->StatusText(), "SetUp: Configurazione dei parametri di funzionamento");
    EXPECT_NE(Control<QLabel>("LB_ActiveStep")->styleSheet().indexOf(QStringLiteral("color")), -1);
    EXPECT_TRUE(prompts_.calls.empty());
    form_->SetSignatureModeClick(1);  // the next text is in the normal colour again
    EXPECT_TRUE(Control<QLabel>("LB_ActiveStep")->styleSheet().isEmpty());
}

TEST_F(FileList, DeleteConfigurationAsksFirst) {
    GD_Config.UserId = "mario";
    ASSERT_TRUE(WriteSettings());
    prompts_.answers = {mrNo};
    form_->DeleteConfigurationClick();
    EXPECT_TRUE(SettingsFileExists());

    prompts_.answers = {mrYes};
    form_->DeleteConfigurationClick();
    EXPECT_FALSE(SettingsFileExists());
    EXPECT_TRUE(GD_Config.UserId.empty());
    EXPECT_EQ(prompts_.Messages(),
              (std::vector<std::string>{"Sei sicuro di voler cancellare la configurazione?",
                                        "Sei sicuro di voler cancellare la configurazione?",
                                        "La configurazione è stata cancellata"}));
    EXPECT_EQ(prompts_.calls[0].type, mtConfirmation);
    EXPECT_EQ(prompts_.calls[0].buttons, mbYesNo);
}

TEST_F(FileList, WindowKeepsItsMinimumAndTheToolBarFitsTheAcknowledgement) {
    form_->show();
    form_->resize(300, 200);
    EXPECT_GE(form_->width(), 650);
    EXPECT_GE(form_->height(), 450);
    Choose(ManyFiles(1, "a"));
    auto* bar = Control<QWidget>("ToolBar1");
    auto* text = Control<QLabel>("Lb_PresaVisione");
    auto* sign = Control<QToolButton>("Sp_FirmaFile");
    for (int width : {650, 1900}) {
        form_->resize(width, 600);
        EXPECT_GE(bar->height(), 32);
        EXPECT_GE(text->height(), text->heightForWidth(text->width()) - 4) << width;
        // The sign and news buttons stay inside the bar, at its right end.
        EXPECT_EQ(sign->x() + 2 * 32, bar->width()) << width;
    }
    form_->resize(650, 450);
    EXPECT_GT(bar->height(), 32);  // the text wraps at the minimum width
}
