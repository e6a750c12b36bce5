/*
 * Drives the main form's file list through its handlers and real Qt events, with the answers to
 * dialogs scripted beforehand in prompts_. A test chooses, drops, removes or signs files, then
 * compares the rows, the status text, the recorded prompts and the global records. Row i of the
 * form and entry i of GD_FileRecords must describe the same file, which is why Rows and
 * RecordPaths are so often compared. Further tests cover opening the log, commands issued in the
 * middle of a load, deleting the settings and the window layout.
 */
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "ShellTestSupport.h"
#include "app/CallURLBrowser.h"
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
        // The base fixture and the settings folder come before the form, which then starts in mode
        // 0 (Zelta). Tests for another mode switch it themselves.
        ShellTest::SetUp();
        fs::create_directories(GlobalIniDir);
        form_ = std::make_unique<TForm1>();
        form_->SetSignatureModeClick(0);
    }
    void TearDown() override {
        // The form goes first, so it does not outlive what the base fixture tears down.
        form_.reset();
        ShellTest::TearDown();
    }

    template <class T>
    T* Control(const char* name) const {
        // A wrong name or widget type gives a null pointer, and the callers use the result
        // unchecked.
        return form_->findChild<T*>(QString::fromLatin1(name));
    }

    void Choose(const std::vector<std::string>& files) {
        // The answer has to be in place before the click, because the chooser is asked during it.
        // It stays set for later clicks until replaced.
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

    // Read from the global records and not from the form, so that comparing it with Rows shows
    // whether both changed in step.
    std::vector<std::string> RecordPaths() const {
        std::vector<std::string> paths;
        for (const auto& r : GD_FileRecords) {
            paths.push_back(r.NomeFilePdf);
        }
        return paths;
    }

    // Files are named prefix0.pdf, prefix1.pdf and so on. Calls within one test use different
    // prefixes, because a path already listed would not be added again.
    std::vector<std::string> ManyFiles(int count, const std::string& prefix) const {
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i) {
            files.push_back(MakeFile(prefix + std::to_string(i) + ".pdf"));
        }
        return files;
    }

    std::unique_ptr<TForm1> form_;
};

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk when the
    // function returns. Truncating lets a later case reuse the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A desktop entry under `dataFolder`/applications.
void InstallApplication(const fs::path& dataFolder, const std::string& id,
                        const std::string& mimeTypes, bool hidden = false) {
    std::string entry = "[Desktop Entry]\nType=Application\nName=App\nExec=true %f\n";
    // Without types the entry has no MimeType line at all, so the application can be associated
    // only through a mimeapps.list.
    if (!mimeTypes.empty()) {
        entry += "MimeType=" + mimeTypes + "\n";
    }
    if (hidden) {
        entry += "Hidden=true\n";
    }
    Write(dataFolder / "applications" / id, entry);
}

const std::string kLimitNotice =
    "Attenzione più di 200 file selezionati. Saranno firmati solo i primi 200.";

}  // namespace

TEST_F(FileList, SelectionStopsAtTheLimit) {
    Choose(ManyFiles(199, "a"));
    ASSERT_EQ(form_->ItemCount(), 199);
    EXPECT_EQ(form_->StatusText(), "Sono stati selezionati 199 file da firmare.");

    // One place is left of 200, so the first of the five files takes row 199 and the other four
    // are dropped with the notice.
    const auto five = ManyFiles(5, "b");
    Choose(five);
    EXPECT_EQ(form_->ItemCount(), 200);
    EXPECT_EQ(form_->ItemPath(199), five[0]);
    EXPECT_EQ(form_->StatusText(), kLimitNotice);

    // A full list takes nothing more, and the notice appears again.
    Choose(ManyFiles(3, "c"));
    EXPECT_EQ(form_->ItemCount(), 200);
    EXPECT_EQ(form_->StatusText(), kLimitNotice);
    EXPECT_EQ(RecordPaths(), Rows());
    EXPECT_EQ(prompts_.lastTitle, "Selezionare massimo 200 file da firmare ");
    EXPECT_EQ(prompts_.lastFilter, "Firma Zelta Pdf file|*.pdf");
    // The hourglass of the loading is gone.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // isHidden reads the widget's own flag. The form is never shown in this test, so isVisible
    // would be false whatever the form did.
    EXPECT_TRUE(Control<QProgressBar>("PB_Activity")->isHidden());
}

TEST_F(FileList, FilesDroppedOnTheListArrive) {
    const std::string a = MakeFile("a.pdf");
    const std::string b = MakeFile("b.pdf");
    QMimeData data;
    // The web address between the two local files must be skipped without a message and without
    // stopping the file after it.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(a)),
                  QUrl(QStringLiteral("https://example.org/remote.pdf")),
                  QUrl::fromLocalFile(QString::fromStdString(b))});
    auto* list = Control<QListWidget>("LB_FileToSign");
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    // Drag events of a list widget arrive at its viewport, and the enter event has to be accepted
    // before a drop can follow.
    QCoreApplication::sendEvent(list->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    // Both copy and move are offered. Taking copy tells the source of the drag to keep its files.
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &drop);
    EXPECT_EQ(Rows(), (std::vector<std::string>{a, b}));
    EXPECT_TRUE(prompts_.calls.empty());
}

TEST_F(FileList, DroppedFilesObeyTheLimitToo) {
    Choose(ManyFiles(198, "a"));
    // Calls the handler directly, without a drop event: 198 rows plus 4 files stop at 200, just as
    // with the chooser.
    form_->DropFiles(ManyFiles(4, "d"));
    EXPECT_EQ(form_->ItemCount(), 200);
    EXPECT_EQ(form_->StatusText(), kLimitNotice);
}

TEST_F(FileList, FileAlreadyListedIsNotAddedAgain) {
    const std::string a = MakeFile("a.pdf");
    const std::string b = MakeFile("b.pdf");
    Choose({a});
    // One known and one new path in the same selection: the known one is skipped and the new one
    // still arrives. Dropping b afterwards shows that drops make the same comparison.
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
    // Labels are found by their shared object name, so this relies on their order following the
    // rows.
    auto* row = form_->findChildren<QLabel*>(QStringLiteral("NomeFile")).at(1);
    EXPECT_EQ(row->text().toStdString(), amp);
    // The style text doubles each ampersand, the usual escape where a single one marks a shortcut
    // key. The row's label and the stored path keep the plain text, and only the plain path can be
    // opened.
    EXPECT_EQ(form_->ItemStyleData(1, "nomefile.text").toString().toStdString(),
              files_.string() + "/R&&D/conti && bilanci.pdf");

    form_->ViewPdfClick(1);
    // No signing runs here, so the signed path is put into the record by hand for
    // ViewSignedPdfClick to find.
    GD_FileRecords[1].NomeFilePdfSigned = files_.string() + "/R&D/conti & bilanci_Signed.pdf";
    form_->MarkRowSigned(1);
    form_->ViewSignedPdfClick(1);
    EXPECT_EQ(prompts_.opened,
              (std::vector<std::string>{amp, GD_FileRecords[1].NomeFilePdfSigned}));

    // The row's own remove button removes that row and its record.
    auto* remove = form_->findChildren<QToolButton*>(QStringLiteral("Cb_RemoveFile")).at(1);
    remove->click();
    // Removing the second row leaves the first one. The row and its button are not used again
    // after the click, since they belong to what was removed.
    EXPECT_EQ(Rows(), (std::vector<std::string>{other}));
    EXPECT_EQ(RecordPaths(), Rows());
}

TEST_F(FileList, OversizedFileIsRefusedOnlyInZeltaMode) {
    // Started before the selection so that the refusal reaches the log, and flushed below before
    // the log is read.
    StartLogWriter();
    // The two sizes stand on either side of the limit: 20,000,000 bytes pass and one byte more is
    // refused. The refused file comes first, to show that the next one is still taken.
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

    // In PAdES mode the same file is accepted, so the number of prompts stays at 2. The row
    // already listed survives the change of mode.
    form_->SetSignatureModeClick(1);
    Choose({big});
    EXPECT_EQ(Rows(), (std::vector<std::string>{limit, big}));
    EXPECT_EQ(prompts_.calls.size(), 2u);
}

TEST_F(FileList, DropsAreCheckedAgainstTheModesExtension) {
    form_->SetSignatureModeClick(1);
    const std::string doc = MakeFile("lettera.docx");
    // The extension is compared without regard to case, so .PDF passes where the mode asks for
    // .pdf.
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
    // Read back from the settings file without a save by the test, so choosing the file must have
    // written it.
    EXPECT_NE(Slurp(GD_IniFileName).find("PadesPDFWorkDir=" + (files_ / "sub").string()),
              std::string::npos);
    // The next dialog opens there.
    Choose({});
    // Even a selection that returns no files has asked the chooser, which recorded the folder it
    // was given.
    EXPECT_EQ(prompts_.lastFolder, (files_ / "sub").string());
}

TEST_F(FileList, RemoveAllHidesTheAcknowledgementAndDisablesSigning) {
    Choose(ManyFiles(3, "a"));
    auto* box = Control<QCheckBox>("Cb_PresaVisione");
    auto* sign = Control<QToolButton>("Sp_FirmaFile");
    EXPECT_FALSE(box->isHidden());
    EXPECT_FALSE(Control<QLabel>("Lb_PresaVisione")->isHidden());
    // Files alone do not enable signing: the acknowledgement must be ticked as well.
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
    // An emptied status is one space followed by 79 more, the same layout as the mode texts with
    // nothing in the middle.
    EXPECT_EQ(form_->StatusText(), " " + std::string(79, ' '));
}

TEST_F(FileList, NewSelectionAfterABatchDropsSignedRowsAndResetsTheOthers) {
    const auto files = ManyFiles(3, "a");
    Choose(files);
    // Imitates the end of a batch: row 0 signed, row 1 failed, row 2 untouched.
    form_->MarkRowSigned(0);
    form_->MarkRowFailed(1);
    form_->AddFilePdfSignedToArrayNomeFile("s0", "e0", 0);
    EXPECT_TRUE(form_->ItemStyleData(0, "FlagSignedPDF.visible").toBool());
    EXPECT_TRUE(form_->ItemStyleData(1, "FlagNotSignedPDF.visible").toBool());

    Choose({MakeFile("new.pdf")});
    // The signed row leaves, the failed and the untouched one move up, and the new file goes last.
    // Old row 1 is therefore row 0 in the loop below, and its failure mark must be gone.
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{files[1], files[2], (files_ / "new.pdf").string()}));
    EXPECT_EQ(RecordPaths(), Rows());
    for (int row = 0; row < 3; ++row) {
        EXPECT_FALSE(form_->ItemStyleData(row, "FlagSignedPDF.visible").toBool());
        EXPECT_FALSE(form_->ItemStyleData(row, "FlagNotSignedPDF.visible").toBool());
    }
    // A cancelled dialog leaves the list as it is.
    form_->MarkRowSigned(0);
    // Row 0 is marked as signed again, yet all three rows stay: signed rows may be cleared only
    // once the chooser has been accepted.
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
        // Ticked again on every pass, because the sign command unticks it. A disabled button would
        // ignore the click.
        box->setChecked(true);
        prompts_.calls.clear();
        sign->click();
        ASSERT_EQ(prompts_.calls.size(), 1u) << mode;
        // The text tells which batch answered: mode 0 stops at the archive client, mode 1 at the
        // device type 0 set above.
        EXPECT_NE(prompts_.calls[0].message.find(mode == 0 ? "ZeltaServices" : "Il tipo SSCD 0"),
                  std::string::npos)
            << prompts_.calls[0].message;
        // A failed start also uses up the acknowledgement, so another attempt needs a new tick.
        // The files stay listed, so the box itself remains visible.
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

    // Cleared first, so that the true below can come only from the click.
    GD_StopSigning = false;
    form_->StopSigningClick();
    EXPECT_TRUE(GD_StopSigning);
}

TEST_F(FileList, ModesSetExtensionFormatCodeStatusAndCaption) {
    // Set before the modes change, since the window title is built from it.
    GD_AppVersion = "1.0.0";
    struct Case {
        int mode;
        const char* extension;
        int pageFormat;
        const char* status;
        const char* tag;
    };
    // Mode 0 is not first because the fixture already leaves the form in it. In this order every
    // case is a real change of mode.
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
        // The text sits between one leading space and 79 trailing ones. Mode 0 has no text, so 80
        // spaces remain.
        EXPECT_EQ(form_->StatusText(), " " + std::string(c.status) + std::string(79, ' '));
        EXPECT_EQ(form_->windowTitle().toStdString(), std::string("ZeltaSign  1.0.0") + c.tag);
    }
    // The last case left mode 2 selected, so the CAdES tag is expected here. The third argument is
    // added in brackets after it.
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
    // The first value picks singular or plural wording. The last two rows, one with a value too
    // few and one with an unknown code, must leave the text before them in place, so the order of
    // the rows matters.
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
    const std::string noViewer =
        "Il tipo file non ha un applicazione associata.\r\nNon è possibile visualizzarlo.";
    // The log writer has not been started yet, so there is no file to show.
    form_->ViewLogClick();
    ASSERT_EQ(prompts_.calls.size(), 1u);
    EXPECT_EQ(prompts_.calls[0].message,
              "Nen è stato trovato il file di log.\r\nPer continuare premere OK.");
    EXPECT_TRUE(prompts_.opened.empty());

    // No application for text files: told so, and nothing is started.
    StartLogWriter();
    // Writing an entry makes the log exist, which leaves the missing viewer as the sole reason for
    // the next message.
    WriteLog(1, "FormMain", "Test", "riga");
    form_->ViewLogClick();
    ASSERT_EQ(prompts_.calls.size(), 2u);
    EXPECT_EQ(prompts_.calls[1].message, noViewer);
    EXPECT_EQ(prompts_.calls[1].buttons, mbYes);
    EXPECT_TRUE(prompts_.opened.empty());

    // With an editor the log is opened; an opener that still fails is reported the same way.
    InstallApplication(root_ / "data", "editor.desktop", "text/plain;");
    form_->ViewLogClick();
    prompts_.openSucceeds = false;
    form_->ViewLogClick();
    // Two messages came before the editor was installed and one from the failed opening. The
    // successful opening in between added none.
    EXPECT_EQ(prompts_.Messages().size(), 3u);
    EXPECT_EQ(prompts_.Messages().back(), noViewer);
    const std::string log = GlobalIniDir + "/ZeltaSign.00.ERROR.log";
    // The path appears twice because a failed attempt to open it is recorded too.
    EXPECT_EQ(prompts_.opened, (std::vector<std::string>{log, log}));
}

TEST_F(FileList, LogViewerAssociationFollowsTheDesktopsRules) {
    StartLogWriter();
    WriteLog(1, "FormMain", "Test", "riga");
    FlushLogWriter();
    const std::string log = LogFilePath("ERROR");
    const fs::path data = root_ / "data";
    const fs::path system = root_ / "share";
    const fs::path config = root_ / "config";
    // Each setUp starts from emptied application folders and no association files, and builds just
    // what its case needs.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        bool associated;
    };
    const Case cases[] = {
        {"nothing installed", [] {}, false},
        {"an editor of plain text, which a log is",
         [&] { InstallApplication(data, "editor.desktop", "text/plain;"); }, true},
        {"a system editor in a vendor folder",
         [&] { InstallApplication(system, "vendor/editor.desktop", "text/x-log;"); }, true},
        {"only a viewer of other types",
         [&] { InstallApplication(data, "viewer.desktop", "application/pdf;image/png;"); }, false},
        {"a hidden (deleted) editor",
         [&] { InstallApplication(data, "editor.desktop", "text/plain;", true); }, false},
        {"an editor whose association the user removed",
         [&] {
             InstallApplication(system, "editor.desktop", "text/plain;");
             // The editor is installed and does declare the type, but the user's removal overrides
             // that.
             Write(config / "mimeapps.list",
                   "[Removed Associations]\ntext/plain=editor.desktop;\n");
         },
         false},
        {"a default application named by the user",
         [&] {
             // Declares no types, so the association can come only from the default named in
             // mimeapps.list.
             InstallApplication(data, "notes.desktop", "");
             Write(config / "mimeapps.list", "[Default Applications]\ntext/x-log=notes.desktop\n");
         },
         true},
        {"a default application that is not installed",
         [&] {
             // The default names a desktop file that exists in neither folder, and a name alone is
             // not enough.
             Write(config / "mimeapps.list", "[Default Applications]\ntext/plain=gone.desktop;\n");
         },
         false},
        {"an association added for this desktop only",
         [&] {
             ::setenv("XDG_CURRENT_DESKTOP", "Test:Other", 1);
             InstallApplication(data, "notes.desktop", "");
             // The file name takes its prefix from the first entry of XDG_CURRENT_DESKTOP in lower
             // case: "Test" gives test-mimeapps.list.
             Write(config / "test-mimeapps.list",
                   "[Added Associations]\ntext/plain=notes.desktop;\n");
         },
         true},
        {"a program for any file at all does not count",
         [&] { InstallApplication(data, "hexedit.desktop", "application/octet-stream;"); }, false},
        {"a pipe in place of mimeapps.list (would block the window)",
         [&] {
             InstallApplication(data, "editor.desktop", "text/plain;");
             // Opening a pipe for reading waits until something writes to it, so it must be passed
             // over. The editor's own MimeType line then gives the association.
             fs::create_directories(config);
             ::mkfifo((config / "mimeapps.list").c_str(), 0600);
         },
         true},
        {"an applications folder linked into itself, desktop files linked in a ring",
         [&] {
             InstallApplication(data, "editor.desktop", "text/plain;");
             // A search that followed this link would go down loop/loop/loop without end. The real
             // editor beside it must still be found.
             fs::create_directory_symlink(data / "applications", data / "applications" / "loop");
             // The two links point at each other, so neither leads to a file. They must be skipped
             // and not end the search with an error.
             fs::create_symlink(data / "applications" / "a.desktop",
                                data / "applications" / "b.desktop");
             fs::create_symlink(data / "applications" / "b.desktop",
                                data / "applications" / "a.desktop");
         },
         true},
        {"a desktop file linked to an endless device",
         [&] {
             InstallApplication(data, "editor.desktop", "text/plain;");
             // Reading this device never reaches an end, so a reader that waits for the end of the
             // file would hang here.
             fs::create_symlink("/dev/zero", data / "applications" / "z.desktop");
         },
         true},
    };
    for (const Case& c : cases) {
        for (const fs::path& folder : {data, system}) {
            // Takes links away without following them, so the device and the looped folder do no
            // harm between cases.
            fs::remove_all(folder / "applications");
        }
        // Removing a file that is not there is no error, so cases that wrote none pass through as
        // well. This also clears the pipe.
        fs::remove(config / "mimeapps.list");
        fs::remove(config / "test-mimeapps.list");
        ::unsetenv("XDG_CURRENT_DESKTOP");
        c.setUp();
        EXPECT_EQ(CallBrowser::HasAssociatedApplication(log), c.associated) << c.name;
    }
}

TEST_F(FileList, CommandsDuringALoadNeitherReenterItNorSignAHalfList) {
    // What the user may do while chosen files load (the load processes window messages).
    struct Case {
        const char* name;
        int mode;
        int chosen;
        std::function<void(const std::vector<std::string>& loading)> during;
        // Rows after everything settled: the chosen files, then what a queued drop added.
        int extraRows;
    };
    // Chosen files keep their places before queued drops. With 200 chosen a drop finds no room and
    // adds 0 rows. With 3 chosen and 2 dropped the list ends at 5. Selecting, signing and removing
    // during the load are ignored, not queued.
    const Case cases[] = {
        {"a drop beyond the limit", 0, 200,
         [&](const std::vector<std::string>&) { form_->DropFiles(ManyFiles(195, "drop")); }, 0},
        {"a drop within the limit", 0, 3,
         [&](const std::vector<std::string>&) { form_->DropFiles(ManyFiles(2, "drop")); }, 2},
        {"a new selection", 0, 3,
         [&](const std::vector<std::string>&) {
             prompts_.filesToChoose = ManyFiles(2, "other");
             form_->SelectFileClick();
         },
         0},
        {"ticking the box and signing", 3, 3,
         [&](const std::vector<std::string>&) {
             // A disabled box can still be ticked from code, so this gets past the disabled
             // controls. Mode 3 would report itself as unavailable if the signing went ahead.
             Control<QCheckBox>("Cb_PresaVisione")->setChecked(true);
             form_->SignClick();
         },
         0},
        {"removing everything", 0, 3,
         [&](const std::vector<std::string>&) { form_->RemoveAllClick(); }, 0},
        {"removing a row", 0, 3,
         [&](const std::vector<std::string>&) { form_->RemoveFileClick(0); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty list, since rows left by the previous one would be
        // counted too.
        form_->RemoveAllClick();
        form_->SetSignatureModeClick(c.mode);
        prompts_.calls.clear();
        const auto chosen = ManyFiles(c.chosen, "chosen");
        bool ran = false;
        // A zero timer fires as soon as the load lets events through, which places the command in
        // the middle of Choose.
        QTimer::singleShot(0, form_.get(), [&] {
            ran = true;
            EXPECT_TRUE(form_->Loading());
            // The controls are disabled, yet the command is then called directly, so the handlers
            // have to refuse it themselves.
            EXPECT_FALSE(Control<QToolButton>("Sb_SelectFile")->isEnabled());
            EXPECT_FALSE(Control<QToolButton>("Sb_RemoveAllFile")->isEnabled());
            EXPECT_FALSE(Control<QCheckBox>("Cb_PresaVisione")->isEnabled());
            EXPECT_FALSE(
                form_->findChild<QAction*>(QStringLiteral("MI_SelezionaFile"))->isEnabled());
            c.during(chosen);
        });
        Choose(chosen);
        // If the timer had not fired during Choose, the checks below would say nothing about a
        // running load. Stopping here also keeps the lambda from running later on locals that are
        // gone.
        ASSERT_TRUE(ran);
        const std::vector<std::string> rows = Rows();
        // Stops on a wrong count, because the comparison below reads as many rows as files were
        // chosen.
        ASSERT_EQ(rows.size(), chosen.size() + static_cast<std::size_t>(c.extraRows));
        EXPECT_TRUE(std::equal(chosen.begin(), chosen.end(), rows.begin()));
        EXPECT_EQ(RecordPaths(), rows);
        // Nothing was signed (an unavailable mode would have said so) and nothing is ticked.
        EXPECT_TRUE(prompts_.calls.empty());
        // The tick made during the load must not survive it, or the finished list could be signed
        // without a fresh acknowledgement.
        EXPECT_FALSE(Control<QCheckBox>("Cb_PresaVisione")->isChecked());
        EXPECT_FALSE(Control<QToolButton>("Sp_FirmaFile")->isEnabled());
        // The commands are back.
        EXPECT_FALSE(form_->Loading());
        EXPECT_TRUE(Control<QToolButton>("Sb_SelectFile")->isEnabled());
        EXPECT_TRUE(Control<QCheckBox>("Cb_PresaVisione")->isEnabled());
    }
}

TEST_F(FileList, SetUpCheckAnnouncesItselfInRed) {
    // A complete configuration: nothing to ask.
    GD_Config.UserId = "mario001";
    GD_Config.TokenId = "t";
    GD_Config.SC_Verificata = true;
    form_->SetUpClick();
    EXPECT_EQ(form_->StatusText(), "SetUp: Configurazione dei parametri di funzionamento");
    // Looks just for a colour in the style sheet, not for a particular shade.
    EXPECT_NE(Control<QLabel>("LB_ActiveStep")->styleSheet().indexOf(QStringLiteral("color")), -1);
    EXPECT_TRUE(prompts_.calls.empty());
    form_->SetSignatureModeClick(1);  // the next text is in the normal colour again
    EXPECT_TRUE(Control<QLabel>("LB_ActiveStep")->styleSheet().isEmpty());
}

TEST_F(FileList, DeleteConfigurationAsksFirst) {
    GD_Config.UserId = "mario";
    // The settings have to be on disk first, otherwise the check after the refusal could not tell
    // kept from never written.
    ASSERT_TRUE(WriteSettings());
    prompts_.answers = {mrNo};
    form_->DeleteConfigurationClick();
    EXPECT_TRUE(SettingsFileExists());

    // After the deletion the service configuration form comes up; closing it and choosing to
    // close the program ends here.
    prompts_.answers = {mrYes, mrOk, mrYes};
    // The configuration form blocks inside DeleteConfigurationClick until it is closed, so a timer
    // has to close it from within its event loop. It tries every 20 ms because the moment the form
    // appears is not known, and does nothing while no dialog is open.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
        }
    });
    closer.start(20);
    // The scripted answers confirm the deletion, dismiss the notice and agree to close the
    // program. That last step arrives here as an exception, so the test can go on.
    EXPECT_THROW(form_->DeleteConfigurationClick(), TProgramEnded);
    closer.stop();
    EXPECT_FALSE(SettingsFileExists());
    EXPECT_TRUE(GD_Config.UserId.empty());
    // The question appears twice, since the first run answered with no is recorded as well.
    EXPECT_EQ(prompts_.Messages(),
              (std::vector<std::string>{
                  "Sei sicuro di voler cancellare la configurazione?",
                  "Sei sicuro di voler cancellare la configurazione?",
                  "La configurazione è stata cancellata",
                  "La Configurazione non è stata completata. Vuoi chiudere il programma?"}));
    EXPECT_EQ(prompts_.calls[0].type, mtConfirmation);
    EXPECT_EQ(prompts_.calls[0].buttons, mbYesNo);
}

TEST_F(FileList, WindowKeepsItsMinimumAndTheToolBarFitsTheAcknowledgement) {
    // Shown for real, because sizes and positions are laid out only for a visible window.
    form_->show();
    form_->resize(300, 200);
    EXPECT_GE(form_->width(), 650);
    EXPECT_GE(form_->height(), 450);
    // The acknowledgement appears only with a file in the list, and its text is what makes the
    // tool bar grow.
    Choose(ManyFiles(1, "a"));
    auto* bar = Control<QWidget>("ToolBar1");
    auto* text = Control<QLabel>("Lb_PresaVisione");
    auto* sign = Control<QToolButton>("Sp_FirmaFile");
    for (int width : {650, 1900}) {
        form_->resize(width, 600);
        EXPECT_GE(bar->height(), 32);
        // The label must be as tall as its wrapped text needs at the current width, with 4 pixels
        // of slack.
        EXPECT_GE(text->height(), text->heightForWidth(text->width()) - 4) << width;
        // The sign and news buttons stay inside the bar, at its right end.
        EXPECT_EQ(sign->x() + 2 * 32, bar->width()) << width;
    }
    // Back from 1900 to the smallest size: the bar has to grow again for the wrapped text, beyond
    // the 32 pixels of a single row.
    form_->resize(650, 450);
    EXPECT_GT(bar->height(), 32);  // the text wraps at the minimum width
}
