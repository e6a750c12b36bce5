// The batch in PAdES mode with the SoftHSM2 token as the smart card: row marks, messages, the
// stop rule, the PIN loop, the names of the signed copies, and what is left on disk. Every
// signed copy is judged by pdfsig, qpdf and openssl.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>

#include "SignedPdfCheck.h"
#include "SigningTestSupport.h"
#include "SoftHsmToken.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "pdf/PDFSign.h"
#include "pdf/PDFSignAppearance.h"
#include "signing/FirmaPadesSeams.h"
#include "signing/SigningComponents.h"

namespace {

const std::string kTwoDone =
    "La firma dei documenti è terminata.\r\nSono stati firmati 2 documenti.";
const std::string kOneDone = "La firma dei documenti è terminata.\r\nE' stato firmato 1 documento.";
const std::string kNoneDone =
    "La firma dei documenti è terminata.\r\nNon sono stati firmati documenti.";
const std::string kStopped = "La firma è stata interrotta su richiesta utente.";

using Batch = SigningTest;

TEST_F(Batch, ThreeFilesTheSecondEncrypted) {
    const std::vector<std::string> files = {Input("plain.pdf", "a.pdf"),
                                            Input("encrypted.pdf", "b.pdf"),
                                            Input("two-pages.pdf", "c.pdf")};
    std::vector<std::string> before;
    for (const auto& f : files) {
        before.push_back(FileDigest(f));
    }
    RunBatch(files);

    EXPECT_EQ(view_.Marks(), "SFS");
    EXPECT_EQ(prompts_.Messages(),
              (std::vector<std::string>{"Il file \"b.pdf\" è cifrato. Non è possibile firmarlo.",
                                        kTwoDone}));
    EXPECT_EQ(prompts_.calls[0].type, mtError);
    EXPECT_EQ(signingPrompts_.pinAsked, 1);
    EXPECT_EQ(view_.status, (std::vector<std::string>{"2 3", "1 1 3", "1 2 3"}));
    EXPECT_EQ(view_.progressMax, 3);
    EXPECT_EQ(view_.progressValue, 3);
    EXPECT_FALSE(view_.busy);
    EXPECT_TRUE(view_.indicatorHidden);
    EXPECT_EQ(view_.records[0].first, (files_ / "a_Signed.pdf").string());
    EXPECT_EQ(view_.records[2].first, (files_ / "c_Signed.pdf").string());
    EXPECT_EQ(view_.records.count(1), 0u);

    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(FileDigest(files[i]), before[i]) << files[i];
    }
    EXPECT_EQ(FilesFolder(), (std::vector<std::string>{"a.pdf", "a_Signed.pdf", "b.pdf", "c.pdf",
                                                       "c_Signed.pdf"}));
    EXPECT_TRUE(PrivateTempEntries().empty());
    EXPECT_EQ(signcheck::CheckSignedPdf((files_ / "a_Signed.pdf").string()), "");
    EXPECT_EQ(signcheck::CheckSignedPdf((files_ / "c_Signed.pdf").string()), "");
}

TEST_F(Batch, SameFileTwiceGivesSignedThenSigned1WithSingularReports) {
    const std::string file = Input("plain.pdf", "contratto.pdf");
    const std::string digest = FileDigest(file);
    RunBatch({file});
    EXPECT_EQ(view_.Marks(), "S");
    EXPECT_EQ(prompts_.Messages(), std::vector<std::string>{kOneDone});

    prompts_.calls.clear();
    signingPrompts_.pins = {SoftHsmToken::Get().Pin()};
    RunBatch({file});
    EXPECT_EQ(view_.Marks(), "S");
    EXPECT_EQ(prompts_.Messages(), std::vector<std::string>{kOneDone});
    // The session of a batch ends with it: the next batch asks again.
    EXPECT_EQ(signingPrompts_.pinAsked, 2);

    EXPECT_EQ(FileDigest(file), digest);
    EXPECT_EQ(FilesFolder(), (std::vector<std::string>{"contratto.pdf", "contratto_Signed.pdf",
                                                       "contratto_Signed1.pdf"}));
    for (const char* name : {"contratto_Signed.pdf", "contratto_Signed1.pdf"}) {
        EXPECT_EQ(signcheck::CheckSignedPdf((files_ / name).string()), "") << name;
    }
    EXPECT_TRUE(PrivateTempEntries().empty());
}

TEST_F(Batch, StopDuringTheSecondOfFive) {
    std::vector<std::string> files;
    for (int i = 1; i <= 5; ++i) {
        files.push_back(Input("plain.pdf", "f" + std::to_string(i) + ".pdf"));
    }
    view_.onRowStart = [](int row) {
        if (row == 1) {
            GD_StopSigning = true;
        }
    };
    RunBatch(files);
    EXPECT_EQ(view_.Marks(), "SS---");
    EXPECT_EQ(prompts_.Messages(), std::vector<std::string>{kStopped});
    EXPECT_EQ(FilesFolder().size(), 7u);
    EXPECT_TRUE(PrivateTempEntries().empty());
}

// The working copy has no name a user could look for: the message names the document itself.
TEST_F(Batch, EngineErrorNamesTheDocumentAndLeavesNothing) {
    const std::string file = (files_ / "rotto.pdf").string();
    signcheck::WriteFile(
        file, signcheck::ReadFile(std::string(ZS_TEST_DATA_DIR) + "/pdf/core/not-a-pdf.pdf"));
    const std::string digest = FileDigest(file);
    RunBatch({file});
    EXPECT_EQ(view_.Marks(), "F");
    const auto messages = prompts_.Messages();
    ASSERT_EQ(messages.size(), 3u);
    const std::string head =
        "Error: Non sono riuscito ad aprire il file " + file + " Il codice di errore è ";
    EXPECT_EQ(messages[0].rfind(head, 0), 0u) << messages[0];
    EXPECT_GT(messages[0].size(), head.size()) << "the engine's reason is missing";
    EXPECT_EQ(messages[1], "La firma non è riscita.");
    EXPECT_EQ(messages[2], kNoneDone);
    EXPECT_EQ(FileDigest(file), digest);
    EXPECT_EQ(FilesFolder(), std::vector<std::string>{"rotto.pdf"});
    EXPECT_TRUE(PrivateTempEntries().empty());
}

// Sources that are not PDF files on disk: each is refused at once (a FIFO must not wait for a
// writer), nothing is written beside it, and a symlink signs the file it points to.
TEST_F(Batch, SourcesThatAreNotRegularFilesAreRefusedAtOnce) {
    const std::string cannot =
        "Non sono riuscito a generare il file temporaneo. Non posso procedere con la firma.";
    const std::string fifo = (files_ / "tubo.pdf").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string dir = (files_ / "cartella.pdf").string();
    std::filesystem::create_directory(dir);
    const std::string real = Input("plain.pdf", "vero.pdf");
    const std::string link = (files_ / "link.pdf").string();
    std::filesystem::create_symlink(real, link);
    const std::string digest = FileDigest(real);

    RunBatch({fifo, dir, (files_ / "sparito.pdf").string(), link});
    EXPECT_EQ(view_.Marks(), "FFFS");
    EXPECT_EQ(prompts_.Messages(), (std::vector<std::string>{cannot, cannot, cannot, kOneDone}));
    EXPECT_EQ(FilesFolder(), (std::vector<std::string>{"cartella.pdf", "link.pdf",
                                                       "link_Signed.pdf", "tubo.pdf", "vero.pdf"}));
    EXPECT_EQ(FileDigest(real), digest);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(signcheck::CheckSignedPdf((files_ / "link_Signed.pdf").string()), "");
    EXPECT_TRUE(PrivateTempEntries().empty());
}

// The batch runs in a child process that may only write files of up to 4096 bytes, as on a full
// disk: the row fails with the engine's error, and nothing is left behind.
TEST_F(Batch, FullDiskWhileWritingTheSignedCopyLeavesNothing) {
    const std::string file = Input("plain.pdf", "a.pdf");
    const std::string digest = FileDigest(file);
    const auto batchUnderLimit = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        RunBatch({file});
        const auto messages = prompts_.Messages();
        return view_.Marks() == "F" && messages.size() == 3 &&
               messages[0].rfind("Error: Non sono riuscito ad aprire il file " + file + " ", 0) ==
                   0 &&
               messages[1] == "La firma non è riscita." && messages[2] == kNoneDone;
    };
    EXPECT_EXIT(std::_Exit(batchUnderLimit() ? 0 : 1), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(FileDigest(file), digest);
    EXPECT_EQ(FilesFolder(), std::vector<std::string>{"a.pdf"});
    EXPECT_TRUE(PrivateTempEntries().empty());
}

TEST_F(Batch, DeviceTypesOtherThanCardAndRemoteAreRefused) {
    const std::string file = Input("plain.pdf", "a.pdf");
    for (int tipo : {0, 3}) {
        prompts_.calls.clear();
        RunBatch({file}, 1, tipo);
        EXPECT_EQ(prompts_.Messages(),
                  std::vector<std::string>{
                      "Non è stato possibile firmare i documenti perché la firma non è stata "
                      "attivata.\r\nIl tipo SSCD " +
                      std::to_string(tipo) +
                      " memorizzato nel file ini è sonosciuto.\r\nReimpostare il tipo di firma "
                      "con il menù SetUp Configurazione Firma Digitale."});
    }
    EXPECT_EQ(signingPrompts_.pinAsked, 0);
    EXPECT_EQ(FilesFolder(), std::vector<std::string>{"a.pdf"});
}

TEST_F(Batch, EmptyListIsReported) {
    RunBatch({});
    EXPECT_EQ(prompts_.Messages(),
              std::vector<std::string>{"Errore non sono stati selezionati file da firmare.\r\n"});
    EXPECT_EQ(signingPrompts_.pinAsked, 0);
}

TEST_F(Batch, PinLoopCountsWrongPinsAndAsksOncePerBatch) {
    const std::vector<std::string> files = {Input("plain.pdf", "a.pdf"),
                                            Input("plain.pdf", "b.pdf")};
    // An empty PIN is asked again without a try; two wrong ones are counted.
    signingPrompts_.pins = {"", "0000", "99999", SoftHsmToken::Get().Pin()};
    RunBatch(files);
    EXPECT_EQ(signingPrompts_.pinAsked, 4);
    EXPECT_EQ(prompts_.Messages(),
              (std::vector<std::string>{"PIN errato i tentativi falliti sono 1",
                                        "PIN errato i tentativi falliti sono 2", kTwoDone}));
    EXPECT_EQ(view_.Marks(), "SS");
}

TEST_F(Batch, CancelledPinEndsTheBatchWithoutReport) {
    const std::string file = Input("plain.pdf", "a.pdf");
    signingPrompts_.pins.clear();
    RunBatch({file});
    EXPECT_EQ(signingPrompts_.pinAsked, 1);
    EXPECT_TRUE(prompts_.calls.empty());
    EXPECT_TRUE(GD_StopSigning);
    EXPECT_EQ(view_.Marks(), "-");
}

TEST_F(Batch, DriverThatCannotBeLoadedSignsNothing) {
    // A driver that cannot be loaded: nothing opened, the report says nothing was signed.
    GD_Config.SC_DriverPKCS11 = (root_ / "missing.so").string();
    const std::string file = Input("plain.pdf", "a.pdf");
    RunBatch({file});
    EXPECT_EQ(prompts_.Messages(), std::vector<std::string>{kNoneDone});
    EXPECT_EQ(view_.Marks(), "-");
}

TEST_F(Batch, AlreadySignedFilesFollowTheMultiSignaturePolicy) {
    struct Case {
        bool multi;
        bool alert;
        int answer;  // to the question, when asked
        const char* marks;
        std::vector<std::string> messages;
    };
    const std::string refused =
        "Il documento \"s.pdf\" è gia firmato e l'opzione di multi firma è disattiva.\r\nNon posso "
        "firmarlo nuovamente.";
    const std::string question = "Il file è già firmato. Si vuole procedere con la firma?";
    const Case cases[] = {
        {false, false, 0, "F", {refused, kNoneDone}},
        {true, true, mrNo, "F", {question, kNoneDone}},
        {true, true, mrYes, "S", {question, kOneDone}},
        {true, false, 0, "S", {kOneDone}},
    };
    // A file that already carries one signature.
    const std::string first = Input("plain.pdf", "first.pdf");
    RunBatch({first});
    const std::string once = (files_ / "first_Signed.pdf").string();
    for (const Case& c : cases) {
        const std::string source = (files_ / "s.pdf").string();
        signcheck::WriteFile(source, signcheck::ReadFile(once));
        GD_Config.PadesMultifirma = c.multi;
        GD_Config.PadesAllertMultifirma = c.alert;
        prompts_.calls.clear();
        if (c.answer != 0) {
            prompts_.answers = {c.answer};
        }
        signingPrompts_.pins = {SoftHsmToken::Get().Pin()};
        RunBatch({source});
        EXPECT_EQ(view_.Marks(), c.marks) << c.multi << c.alert << c.answer;
        EXPECT_EQ(prompts_.Messages(), c.messages) << c.multi << c.alert << c.answer;
        const std::string twice = (files_ / "s_Signed.pdf").string();
        if (std::string(c.marks) == "S") {
            signcheck::TCheckOptions two;
            two.ExpectedSignatures = 2;
            two.PriorSignatures = 1;
            EXPECT_EQ(signcheck::CheckSignedPdf(twice, two), "");
            std::filesystem::remove(twice);
        } else {
            EXPECT_FALSE(std::filesystem::exists(twice));
        }
    }
    EXPECT_TRUE(PrivateTempEntries().empty());
}

TEST_F(Batch, CertificationSignatureIsValid) {
    GD_Config.PadesVisibileSignature = 2;
    const std::string file = Input("acroform.pdf", "form.pdf");
    RunBatch({file});
    EXPECT_EQ(view_.Marks(), "S");
    const std::string out = (files_ / "form_Signed.pdf").string();
    EXPECT_EQ(signcheck::CheckSignedPdf(out), "");
    EXPECT_NE(signcheck::ReadFile(out).find("/DocMDP"), std::string::npos);
}

// ---- the seams of the parts that join later ----

TEST_F(Batch, ZeltaModeAndVisibleStampSayTheyAreNotAvailableYet) {
    const std::string file = Input("plain.pdf", "a.pdf");
    RunBatch({file}, 0);
    ASSERT_EQ(prompts_.calls.size(), 1u);
    EXPECT_NE(prompts_.calls[0].message.find("ZeltaServices non è ancora disponibile"),
              std::string::npos);

    prompts_.calls.clear();
    GD_Config.PadesVisibileSignature = 1;
    RunBatch({file}, 1);
    ASSERT_EQ(prompts_.calls.size(), 1u);
    EXPECT_NE(prompts_.calls[0].message.find("La firma visibile non è ancora disponibile"),
              std::string::npos);
    EXPECT_EQ(signingPrompts_.pinAsked, 0);
    EXPECT_EQ(FilesFolder(), std::vector<std::string>{"a.pdf"});
}

// A stamp provider as the stamp work will plug in: a fixed picture at a fixed place, and a
// placement the user cancels for the files named in `cancel`.
class TFixedStamp final : public TVisibleStampProvider {
  public:
    std::vector<TStampPlacementRequest> requests;
    std::vector<std::string> cancel;
    int built = 0;
    int resets = 0;
    // Runs while the placement is made, after the signed copy's name was chosen.
    std::function<void(const TStampPlacementRequest&)> onPlace;

    void CostruisciTimbro(bool, int, const std::string&, const std::string& stampPath, int, int,
                          bool, const std::string&) override {
        ++built;
        signcheck::WriteFile(stampPath, signcheck::ReadFile(std::string(ZS_TEST_DATA_DIR) +
                                                            "/pdf/visible/stamp-600x273.jpg"));
    }
    bool PlaceVisibleSignature(const TStampPlacementRequest& request, TPDFDocument&,
                               TPDFSignature& sig) override {
        requests.push_back(request);
        if (onPlace) {
            onPlace(request);
        }
        for (const auto& name : cancel) {
            if (request.SourcePath.ends_with(name)) {
                GD_StopSigning = true;
                return false;
            }
        }
        TPDFStampPlacement stamp;
        stamp.Jpeg = signcheck::ReadFile(request.StampImagePath);
        stamp.Page = request.PageCount;
        stamp.FixedPosition = true;
        stamp.X = 40;
        stamp.Y = 40;
        stamp.FixedSize = true;
        stamp.Width = 150;
        ApplyStampConfiguration(sig.WidgetProps(), stamp);
        return true;
    }
    void ResetPlacement() override { ++resets; }
};

TEST_F(Batch, VisibleStampThroughItsProviderAndCancelledPlacementOnTheFirstOfThree) {
    TFixedStamp stamp;
    stamp.cancel = {"/a.pdf"};
    SetVisibleStampProvider(&stamp);
    GD_Config.PadesVisibileSignature = 1;
    GD_Config.PadesPagePosMode = "B";
    const std::vector<std::string> files = {
        Input("plain.pdf", "a.pdf"), Input("two-pages.pdf", "b.pdf"), Input("plain.pdf", "c.pdf")};
    RunBatch(files);
    SetVisibleStampProvider(nullptr);

    // The first row fails, its stop request is dropped, and the batch goes on.
    EXPECT_EQ(view_.Marks(), "FSS");
    EXPECT_EQ(prompts_.Messages(), std::vector<std::string>{kTwoDone});
    EXPECT_EQ(stamp.resets, 1);
    EXPECT_EQ(stamp.built, 3);
    ASSERT_EQ(stamp.requests.size(), 3u);
    // Page count and first page size as the page viewer reads them.
    EXPECT_EQ(stamp.requests[1].PageCount, 2);
    EXPECT_EQ(stamp.requests[0].PageCount, 1);
    EXPECT_GT(stamp.requests[0].FirstPageWidth, 0);
    EXPECT_GT(stamp.requests[0].FirstPageHeight, stamp.requests[0].FirstPageWidth);
    EXPECT_EQ(stamp.requests[0].PlacementMode, 'b');
    EXPECT_EQ(GD_Config.PadesPagePosMode, "b");
    for (const char* name : {"b_Signed.pdf", "c_Signed.pdf"}) {
        const std::string out = (files_ / name).string();
        EXPECT_EQ(signcheck::CheckSignedPdf(out), "") << name;
        EXPECT_NE(signcheck::ReadFile(out).find("/DCTDecode"), std::string::npos) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(files_ / "a_Signed.pdf"));
    // The stamp picture (with the QR text) does not outlive the batch.
    EXPECT_TRUE(PrivateTempEntries().empty());
}

// A stop request on a middle row that failed (the placement cancelled) is put to the user: Yes
// ends the batch without a report, No goes on.
TEST_F(Batch, StopOnAFailedMiddleRowIsAskedAbout) {
    struct Case {
        int answer;
        const char* marks;
        std::vector<std::string> afterQuestion;
    };
    const Case cases[] = {{mrYes, "SF-", {kStopped}}, {mrNo, "SFS", {kTwoDone}}};
    for (const Case& c : cases) {
        TFixedStamp stamp;
        stamp.cancel = {"/b.pdf"};
        SetVisibleStampProvider(&stamp);
        GD_Config.PadesVisibileSignature = 1;
        std::filesystem::remove_all(files_);
        std::filesystem::create_directory(files_);
        const std::vector<std::string> files = {
            Input("plain.pdf", "a.pdf"), Input("plain.pdf", "b.pdf"), Input("plain.pdf", "c.pdf")};
        prompts_.calls.clear();
        prompts_.answers = {c.answer};
        signingPrompts_.pins = {SoftHsmToken::Get().Pin()};
        RunBatch(files);
        SetVisibleStampProvider(nullptr);

        EXPECT_EQ(view_.Marks(), c.marks) << c.answer;
        std::vector<std::string> expected = {"Si vuole interrompere la firma dei documenti?"};
        expected.insert(expected.end(), c.afterQuestion.begin(), c.afterQuestion.end());
        EXPECT_EQ(prompts_.Messages(), expected) << c.answer;
        ASSERT_FALSE(prompts_.calls.empty());
        EXPECT_EQ(prompts_.calls[0].type, mtCustom);
        EXPECT_FALSE(std::filesystem::exists(files_ / "b_Signed.pdf"));
        EXPECT_TRUE(PrivateTempEntries().empty());
    }
}

// Another program takes the "_Signed" name while the file is being signed: its file stays as it
// is and the signed copy takes the next free name, which the row's record names.
TEST_F(Batch, NameTakenWhileSigningIsNeverReplaced) {
    TFixedStamp stamp;
    const std::string intruder = (files_ / "a_Signed.pdf").string();
    stamp.onPlace = [&](const TStampPlacementRequest&) { signcheck::WriteFile(intruder, "altro"); };
    SetVisibleStampProvider(&stamp);
    GD_Config.PadesVisibileSignature = 1;
    const std::string file = Input("plain.pdf", "a.pdf");
    RunBatch({file});
    SetVisibleStampProvider(nullptr);

    EXPECT_EQ(view_.Marks(), "S");
    EXPECT_EQ(signcheck::ReadFile(intruder), "altro");
    EXPECT_EQ(view_.records[0].first, (files_ / "a_Signed1.pdf").string());
    EXPECT_EQ(signcheck::CheckSignedPdf((files_ / "a_Signed1.pdf").string()), "");
    EXPECT_EQ(FilesFolder(), (std::vector<std::string>{"a.pdf", "a_Signed.pdf", "a_Signed1.pdf"}));
    EXPECT_TRUE(PrivateTempEntries().empty());
}

// A symlink (pointing nowhere yet, or at another file) planted at the "_Signed" name while the
// file is being signed is never followed: what it points to stays as it was (or absent), and the
// signed copy takes the next free name.
TEST_F(Batch, SymlinkPlantedAtTheSignedNameIsNotFollowed) {
    for (const bool dangling : {true, false}) {
        SCOPED_TRACE(dangling ? "dangling" : "to a file");
        for (const auto& entry : std::filesystem::directory_iterator(files_)) {
            std::filesystem::remove_all(entry.path());
        }
        const std::filesystem::path victim = root_ / "victim.txt";
        std::filesystem::remove(victim);
        if (!dangling) {
            signcheck::WriteFile(victim.string(), "da non toccare");
        }
        TFixedStamp stamp;
        stamp.onPlace = [&](const TStampPlacementRequest&) {
            std::filesystem::create_symlink(victim, files_ / "a_Signed.pdf");
        };
        SetVisibleStampProvider(&stamp);
        GD_Config.PadesVisibileSignature = 1;
        signingPrompts_.pins = {SoftHsmToken::Get().Pin()};
        RunBatch({Input("plain.pdf", "a.pdf")});
        SetVisibleStampProvider(nullptr);

        EXPECT_EQ(view_.Marks(), "S");
        EXPECT_TRUE(std::filesystem::is_symlink(files_ / "a_Signed.pdf"));
        if (dangling) {
            EXPECT_FALSE(std::filesystem::exists(victim));
        } else {
            EXPECT_EQ(signcheck::ReadFile(victim.string()), "da non toccare");
        }
        EXPECT_EQ(signcheck::CheckSignedPdf((files_ / "a_Signed1.pdf").string()), "");
        EXPECT_TRUE(PrivateTempEntries().empty());
    }
}

// The program is killed while a document is being signed (after its signed copy was begun):
// nothing but the source is left beside it, not even a temporary file.
TEST_F(Batch, KilledWhileSigningLeavesNoTemporaryFileBesideTheSource) {
    TFixedStamp stamp;
    stamp.onPlace = [](const TStampPlacementRequest&) { std::raise(SIGKILL); };
    SetVisibleStampProvider(&stamp);
    GD_Config.PadesVisibileSignature = 1;
    const std::string file = Input("plain.pdf", "a.pdf");
    const std::string digest = FileDigest(file);
    EXPECT_EXIT(RunBatch({file}), ::testing::KilledBySignal(SIGKILL), "");
    SetVisibleStampProvider(nullptr);
    EXPECT_EQ(FilesFolder(), std::vector<std::string>{"a.pdf"});
    EXPECT_EQ(FileDigest(file), digest);
}

// A fault that leaves the batch by an exception after the PIN was given still ends the card
// session, so the PIN does not outlive the batch, and leaves nothing on disk.
TEST_F(Batch, FaultEscapingTheBatchClosesTheCardSession) {
    const std::string file = Input("plain.pdf", "a.pdf");
    view_.onRowStart = [](int) { throw std::runtime_error("guasto"); };
    EXPECT_THROW(RunBatch({file}), std::runtime_error);
    EXPECT_EQ(signingPrompts_.pinAsked, 1);
    EXPECT_EQ(SigningComponents().PKCS11Session, nullptr);
    EXPECT_EQ(FilesFolder(), std::vector<std::string>{"a.pdf"});
    EXPECT_TRUE(PrivateTempEntries().empty());
}

// The token's store disappears in the middle of a batch (the card is pulled): the files from
// then on fail without leaving anything, the sources stay as they were, and the batch ends.
TEST_F(Batch, TokenRemovedMidBatchFailsTheRestAndLeavesNothing) {
    std::vector<std::string> files;
    for (int i = 1; i <= 3; ++i) {
        files.push_back(Input("plain.pdf", "f" + std::to_string(i) + ".pdf"));
    }
    const std::string digest = FileDigest(files[0]);
    const std::filesystem::path store =
        std::filesystem::path(SoftHsmToken::Get().Folder()) / "tokens";
    const std::filesystem::path away = store.string() + ".away";
    view_.onRowStart = [&](int row) {
        if (row == 1) {
            std::filesystem::rename(store, away);
        }
    };
    RunBatch(files);
    std::filesystem::rename(away, store);

    EXPECT_EQ(view_.Marks(), "SFF");
    const auto messages = prompts_.Messages();
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0].rfind("Error: Non sono riuscito ad aprire il file ", 0), 0u);
    EXPECT_EQ(messages[1], "La firma non è riscita.");
    EXPECT_EQ(messages[4], kOneDone);
    for (const auto& f : files) {
        EXPECT_EQ(FileDigest(f), digest) << f;
    }
    EXPECT_EQ(FilesFolder(),
              (std::vector<std::string>{"f1.pdf", "f1_Signed.pdf", "f2.pdf", "f3.pdf"}));
    EXPECT_TRUE(PrivateTempEntries().empty());
}

// The sources' folder cannot be written to (a read-only share or medium): each file is refused
// with the temporary-file message, the batch goes on to the end, and nothing is written. Root
// is not stopped by the folder's mode, so there the folder is made a read-only mount inside a
// child's own mount namespace.
TEST_F(Batch, ReadOnlyFolderRefusesEachFileAndWritesNothing) {
    const std::vector<std::string> files = {Input("plain.pdf", "a.pdf"),
                                            Input("two-pages.pdf", "b.pdf")};
    const std::string digest = FileDigest(files[0]);
    const std::string cannot =
        "Non sono riuscito a generare il file temporaneo. Non posso procedere con la firma.";
    if (::geteuid() == 0) {
        // Without the right to make mounts (a container) there is no way to refuse root.
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(::unshare(CLONE_NEWNS) == 0 &&
                            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                        ? 0
                        : 1);
        }
        int status = 1;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            GTEST_SKIP() << "no private mount namespace for a read-only folder";
        }
    }
    const auto batchInReadOnlyFolder = [&] {
        const std::string folder = files_.string();
        if (::geteuid() == 0) {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                        nullptr) != 0) {
                return 2;
            }
        } else {
            std::filesystem::permissions(
                folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        }
        RunBatch(files);
        return view_.Marks() == "FF" &&
                       prompts_.Messages() == std::vector<std::string>{cannot, cannot, kNoneDone}
                   ? 0
                   : 1;
    };
    EXPECT_EXIT(std::_Exit(batchInReadOnlyFolder()), ::testing::ExitedWithCode(0), "");
    std::filesystem::permissions(files_, std::filesystem::perms::owner_all);
    EXPECT_EQ(FileDigest(files[0]), digest);
    EXPECT_EQ(FilesFolder(), (std::vector<std::string>{"a.pdf", "b.pdf"}));
    EXPECT_TRUE(PrivateTempEntries().empty());
}

}  // namespace
