// The batch with its real partners installed as the program installs them: the certificate's
// signer data, the QR data and the composed stamp with its placement, and the upload to the local
// archive service over HTTPS. What the archive stored decrypts with the key printed in the QR
// text to exactly the signed copy.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>

#include "LocalService.h"
#include "SignedPdfCheck.h"
#include "SigningTestSupport.h"
#include "SoftHsmToken.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/LoggerProConfig.h"
#include "archive/InterfaceZeltaServer.h"
#include "pdf/Security.h"
#include "signing/FirmaPadesJoin.h"
#include "smartcard/uCertificateDataEstraction.h"
#include "stamp/CostruisciEvidenzaGraficaPAdES.h"

namespace {

namespace fs = std::filesystem;

// The placement dialog as a user accepting the proposed place for every document.
class TAcceptingPlacement final : public TPlacementDialogPort {
  public:
    int shown = 0;
    int ShowPlacement(TPlacementState& state) override {
        ++shown;
        state.PosX = state.ConfX;
        state.PosY = state.ConfY;
        state.W = 150;
        state.H = 68;
        state.Keep = true;
        return mrOk;
    }
};

// The real QR data, remembering each text for the checks.
class TRecordingQRData final : public TStampQRCodeData {
  public:
    std::vector<std::string> texts;
    // Called before each document's data are made, with the number of earlier documents.
    std::function<void(std::size_t)> before;
    TQRCodeData CostrisciDatiPerQR_Code(const std::string& source) override {
        if (before) {
            before(texts.size());
        }
        TQRCodeData d = TStampQRCodeData::CostrisciDatiPerQR_Code(source);
        texts.push_back(d.QRText);
        return d;
    }
};

// The document key as the QR text carries it: Base64 after "SQ:0306;" and the digest.
std::string KeyFromQRText(const std::string& text) {
    const std::size_t sq = text.find(";SQ:0306;");
    if (sq == std::string::npos) {
        return {};
    }
    const std::size_t keyStart = text.find(';', sq + 9) + 1;
    const std::size_t keyEnd = text.find(';', keyStart);
    const QByteArray b64 = QByteArray::fromStdString(text.substr(keyStart, keyEnd - keyStart));
    return QByteArray::fromBase64(b64).toStdString();
}

std::string Decrypt(const std::string& key, const std::string& cipher) {
    const std::string plain = TAES256CBC::Decrypt(key, std::string(16, '\0'), cipher);
    return plain.size() < 16 ? std::string() : plain.substr(16);
}

class BatchJoin : public SigningTest {
  protected:
    void SetUp() override {
        SigningTest::SetUp();
        fs::create_directories(GlobalIniDir);
        QFile seal(QStringLiteral(":/JPG/Timbr1"));
        ASSERT_TRUE(seal.open(QIODevice::ReadOnly));
        signcheck::WriteFile(GlobalIniDir + "/zeltaSeal.jpg", seal.readAll().toStdString());

        ASSERT_EQ(Admin({"add-user", "alice001", "Passw0rd!"}), 0);
        Serve({});

        seams_ = std::make_unique<TBatchSeams>(placement_);
        SetQRCodeDataSource(&qr_);
    }
    // (Re)starts the archive service with `args` and logs alice in through the program's client.
    void Serve(const std::vector<std::string>& args) {
        SetArchiveClient(nullptr);
        service_.reset();
        // The old log's "LISTENING" line must not be taken for the new process's.
        fs::remove(root_ / "archive" / "service.log");
        service_ =
            std::make_unique<TLocalService>(ZS_ARCHIVE_SERVICE, (root_ / "archive").string(), args);
        auto client = std::make_unique<TZeltaServer>(service_->BaseUrl());
        client->HTTPSClient().SetExtraCABundle(service_->CAFile());
        client->SetTimeouts(5, 30, 10);
        bool err = true;
        int http = 0;
        std::string token, code;
        client->GetRegisterUser("", "alice001", "Passw0rd!", "", err, http, token, code);
        ASSERT_FALSE(err) << http << " " << code;
        SetArchiveClient(std::move(client));
        GD_Config.NomeServerZelta = service_->BaseUrl();
        GD_Config.UserId = "alice001";
        GD_Config.TokenId = token;
    }
    void TearDown() override {
        seams_.reset();
        SetArchiveClient(nullptr);
        service_.reset();
        SigningTest::TearDown();
    }

    std::string RunService(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(ZS_ARCHIVE_SERVICE), args);
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0);
        return p.readAllStandardOutput().toStdString();
    }
    int Admin(const std::vector<std::string>& args) {
        QStringList all{QString::fromStdString(args.at(0)), QStringLiteral("--data"),
                        QString::fromStdString((root_ / "archive").string())};
        for (std::size_t i = 1; i < args.size(); ++i) {
            all << QString::fromStdString(args[i]);
        }
        return QProcess::execute(QStringLiteral(ZS_ARCHIVE_SERVICE), all);
    }
    // Rows of the service's "list" command, split at tabs.
    std::vector<QStringList> Archived() {
        std::vector<QStringList> rows;
        const QString out = QString::fromStdString(
            RunService({QStringLiteral("list"), QStringLiteral("--data"),
                        QString::fromStdString((root_ / "archive").string())}));
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            rows.push_back(line.split(QLatin1Char('\t')));
        }
        return rows;
    }

    std::unique_ptr<TLocalService> service_;
    TAcceptingPlacement placement_;
    TRecordingQRData qr_;
    std::unique_ptr<TBatchSeams> seams_;
};

TEST_F(BatchJoin, ZeltaBatchSignsStampsAndArchivesEachFile) {
    GD_Config.PadesVisibileSignature = 1;
    GD_Config.GetDataFromCertificate = true;
    const std::vector<std::string> files = {Input("plain.pdf", "a.pdf"),
                                            Input("two-pages.pdf", "b.pdf")};
    const std::string before0 = FileDigest(files[0]), before1 = FileDigest(files[1]);
    RunBatch(files, 0);

    EXPECT_EQ(view_.Marks(), "SS");
    EXPECT_EQ(prompts_.Messages(),
              std::vector<std::string>{
                  "La firma dei documenti è terminata.\r\nSono stati firmati 2 documenti."});
    EXPECT_EQ(signingPrompts_.pinAsked, 1);
    // The signer data came from the token's certificate.
    EXPECT_EQ(CertCommonName, "ROSSI MARIO");

    const auto rows = Archived();
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(qr_.texts.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string signedCopy =
            (files_ / (i == 0 ? "a_Signed.pdf" : "b_Signed.pdf")).string();
        const std::string bytes = signcheck::ReadFile(signedCopy);
        EXPECT_EQ(signcheck::CheckSignedPdf(signedCopy), "");
        // The stamp (seal, signer lines, QR code) is the signature's JPEG appearance.
        EXPECT_NE(bytes.find("/DCTDecode"), std::string::npos);
        const QStringList& row = rows[i];
        ASSERT_GE(row.size(), 8);
        EXPECT_EQ(row[1].toStdString(), "alice001");
        EXPECT_EQ(row[2].toStdString(), i == 0 ? "a.pdf" : "b.pdf");
        const std::string key = KeyFromQRText(qr_.texts[i]);
        ASSERT_EQ(key.size(), 32u);
        EXPECT_EQ(Decrypt(key, Slurp(row[7].toStdString())), bytes);
    }
    EXPECT_EQ(FileDigest(files[0]), before0);
    EXPECT_EQ(FileDigest(files[1]), before1);
    EXPECT_TRUE(PrivateTempEntries().empty()) << PrivateTempEntries().front();
}

// The archive refuses uploads over its size limit (HTTP 413): each signed copy is deleted with
// its encrypted copy, the message names the file, and nothing counts as signed.
TEST_F(BatchJoin, UploadsOverTheArchiveLimitAreRefusedAndTheirCopiesRemoved) {
    Serve({"--max-upload", "4096"});
    const std::vector<std::string> files = {Input("plain.pdf", "a.pdf"),
                                            Input("two-pages.pdf", "b.pdf")};
    RunBatch(files, 0);

    EXPECT_EQ(view_.Marks(), "FF");
    const auto refused = [](const std::string& name) {
        return "Errore caricamento file.\r\nIl file " + name +
               "non è stato caricato perchè eccede le dimensioni consentite.\r\nIl file firmato "
               "è stato rimosso.";
    };
    EXPECT_EQ(prompts_.Messages(),
              (std::vector<std::string>{
                  refused("a.pdf"), refused("b.pdf"),
                  "La firma dei documenti è terminata.\r\nNon sono stati firmati documenti."}));
    EXPECT_TRUE(Archived().empty());
    EXPECT_EQ(FilesFolder(), (std::vector<std::string>{"a.pdf", "b.pdf"}));
    EXPECT_TRUE(PrivateTempEntries().empty()) << PrivateTempEntries().front();
}

// The signer data dialog answered from a list: Cancel, or OK with the data as they are.
class TScriptedSignerData final : public TSignerDataPort {
  public:
    std::deque<int> answers;
    int RichiediDatiFirmatario() override {
        const int answer = answers.empty() ? mrCancel : answers.front();
        if (!answers.empty()) {
            answers.pop_front();
        }
        return answer;
    }
};

// With the settings asking for the signer data before each signature, cancelling the dialog
// refuses that document: the log names the file, and the batch goes on with the next one.
TEST_F(BatchJoin, CancelledSignerDataRefusesThatFileByName) {
    StartLogWriter((root_ / "log").string());
    GD_Config.PadesVisibileSignature = 1;
    GD_Config.GetDataFromCertificate = false;
    GD_Config.GetDataFromImmage = false;
    TScriptedSignerData signerData;
    signerData.answers = {mrCancel, mrOk};
    SetSignerDataPort(&signerData);
    const std::vector<std::string> files = {Input("plain.pdf", "primo.pdf"),
                                            Input("plain.pdf", "secondo.pdf")};
    RunBatch(files, 1);
    SetSignerDataPort(nullptr);

    EXPECT_EQ(view_.Marks(), "FS");
    EXPECT_EQ(prompts_.Messages(),
              std::vector<std::string>{
                  "La firma dei documenti è terminata.\r\nE' stato firmato 1 documento."});
    FlushLogWriter();
    std::string logs;
    for (const auto& entry : fs::directory_iterator(root_ / "log")) {
        logs += Slurp(entry.path());
    }
    EXPECT_NE(logs.find("Abortita Firma: '" + files[0] + "'"), std::string::npos) << logs;
    EXPECT_EQ(FilesFolder(),
              (std::vector<std::string>{"primo.pdf", "secondo.pdf", "secondo_Signed.pdf"}));
    EXPECT_EQ(signcheck::CheckSignedPdf((files_ / "secondo_Signed.pdf").string()), "");
    EXPECT_TRUE(PrivateTempEntries().empty());
}

}  // namespace

namespace {

// A seal picture that cannot be read fails every document alike, invisible signatures included:
// the batch stops on the first file with the reason instead of failing each one without a word,
// and leaves nothing behind.
TEST_F(BatchJoin, UnreadableSealStopsTheBatchWithItsReason) {
    struct TCase {
        const char* name;
        const char* bytes;  // nullptr: no seal file at all
    };
    const TCase cases[] = {
        {"garbage", "this is not a picture\n\x01\x02\xff"},
        {"empty", ""},
        {"JPEG header only", "\xff\xd8\xff\xe0"},
        {"missing", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string seal = GlobalIniDir + "/zeltaSeal.jpg";
        fs::remove(seal);
        if (c.bytes != nullptr) {
            signcheck::WriteFile(seal, c.bytes);
        }
        for (const auto& entry : fs::directory_iterator(files_)) {
            fs::remove_all(entry.path());
        }
        prompts_.calls.clear();
        signingPrompts_.pins = {SoftHsmToken::Get().Pin()};
        GD_Config.PadesVisibileSignature = 0;
        const std::vector<std::string> files = {Input("plain.pdf", "a.pdf"),
                                                Input("plain.pdf", "b.pdf")};
        const std::string before = FileDigest(files[0]);
        RunBatch(files, 1);

        EXPECT_EQ(view_.Marks(), "F-");
        const auto messages = prompts_.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind("Non è stato possibile leggere l'immagine del timbro.\r\n", 0),
                  0u)
            << messages[0];
        EXPECT_NE(messages[0].find("zeltaSeal.jpg"), std::string::npos) << messages[0];
        EXPECT_EQ(FilesFolder(), (std::vector<std::string>{"a.pdf", "b.pdf"}));
        EXPECT_EQ(FileDigest(files[0]), before);
        EXPECT_TRUE(PrivateTempEntries().empty());
    }
}

}  // namespace

namespace {

// The archive service dies after the first document's upload: the rest of the batch fails
// quickly, row by row, with each signed copy and encrypted copy removed, and the first stays.
TEST_F(BatchJoin, ArchiveGoneMidBatchFailsTheRestAndLeavesNothing) {
    qr_.before = [this](std::size_t done) {
        if (done == 1) {
            service_->Stop();
        }
    };
    const std::vector<std::string> files = {
        Input("plain.pdf", "a.pdf"), Input("plain.pdf", "b.pdf"), Input("plain.pdf", "c.pdf")};
    const std::string before = FileDigest(files[1]);
    RunBatch(files, 0);
    qr_.before = nullptr;

    EXPECT_EQ(view_.Marks(), "SFF");
    const std::string lost =
        "Errore non riconosciuto :\r\n ReturnCode = 1000\r\nIl file firmato è "
        "stato rimosso.";
    EXPECT_EQ(
        prompts_.Messages(),
        (std::vector<std::string>{
            lost, lost, "La firma dei documenti è terminata.\r\nE' stato firmato 1 documento."}));
    EXPECT_EQ(FilesFolder(), (std::vector<std::string>{"a.pdf", "a_Signed.pdf", "b.pdf", "c.pdf"}));
    EXPECT_EQ(FileDigest(files[1]), before);
    EXPECT_TRUE(PrivateTempEntries().empty());
}

// An archive that takes the connection and never answers holds the batch no longer than the
// client's timeouts: the file fails, and its copies go.
TEST_F(BatchJoin, ArchiveThatNeverAnswersIsGivenUpInBoundedTime) {
    // Listens, never accepts: the connection is made, the TLS handshake gets no answer.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    auto client = std::make_unique<TZeltaServer>(url);
    client->HTTPSClient().SetExtraCABundle(service_->CAFile());
    client->SetTimeouts(2, 4, 2);
    SetArchiveClient(std::move(client));
    GD_Config.NomeServerZelta = url;

    const auto start = std::chrono::steady_clock::now();
    RunBatch({Input("plain.pdf", "a.pdf")}, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    EXPECT_EQ(view_.Marks(), "F");
    ASSERT_EQ(prompts_.Messages().size(), 2u);
    EXPECT_EQ(FilesFolder(), std::vector<std::string>{"a.pdf"});
    EXPECT_TRUE(PrivateTempEntries().empty());
    ::close(silent);
}

}  // namespace

namespace {

// Names with quotes, a line break, a semicolon (the QR text's separator) and accented letters
// travel through the stamp, the signing and the upload's JSON: every file is signed and archived
// under its own name, and its signed copy sits beside it.
TEST_F(BatchJoin, AwkwardNamesAreSignedAndArchived) {
    GD_Config.PadesVisibileSignature = 1;
    GD_Config.GetDataFromCertificate = true;
    const std::vector<std::string> names = {"virgo\"lette'.pdf", "a capo\nriga.pdf",
                                            "punto;e virgola à.pdf"};
    std::vector<std::string> files;
    for (const auto& name : names) {
        files.push_back(Input("plain.pdf", name));
    }
    RunBatch(files, 0);

    EXPECT_EQ(view_.Marks(), "SSS");
    EXPECT_EQ(prompts_.Messages(),
              std::vector<std::string>{
                  "La firma dei documenti è terminata.\r\nSono stati firmati 3 documenti."});
    const std::string listing = RunService({QStringLiteral("list"), QStringLiteral("--data"),
                                            QString::fromStdString((root_ / "archive").string())});
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(listing.find("\talice001\t" + name + "\t"), std::string::npos) << listing;
        const std::string base = name.substr(0, name.size() - 4);
        EXPECT_EQ(signcheck::CheckSignedPdf((files_ / (base + "_Signed.pdf")).string()), "");
    }
    EXPECT_TRUE(PrivateTempEntries().empty());
}

}  // namespace

namespace {

// After a Zelta batch with a wrong PIN first, none of the secrets it handled (both PINs, each
// document's key in raw and Base64 form, the archive token) is found in a log line, a message or
// any file the program left in its folders (the settings file keeps the token by design).
TEST_F(BatchJoin, SecretsReachNoLogMessageOrFile) {
    StartLogWriter((root_ / "log").string());
    GD_Debug = true;  // the diagnostic dialogs too
    const std::string wrongPin = "80386486";
    signingPrompts_.pins = {wrongPin, SoftHsmToken::Get().Pin()};
    GD_Config.PadesVisibileSignature = 1;
    GD_Config.GetDataFromCertificate = true;
    RunBatch({Input("plain.pdf", "a.pdf"), Input("two-pages.pdf", "b.pdf")}, 0);
    GD_Debug = false;
    FlushLogWriter();
    ASSERT_EQ(view_.Marks(), "SS");

    std::vector<std::string> secrets = {wrongPin, SoftHsmToken::Get().Pin(), GD_Config.TokenId};
    for (const auto& text : qr_.texts) {
        const std::string key = KeyFromQRText(text);
        secrets.push_back(key);
        secrets.push_back(QByteArray::fromStdString(key).toBase64().toStdString());
    }
    std::string seen;
    for (const auto& m : prompts_.Messages()) {
        seen += m + "\n";
    }
    for (const char* folder : {"log", "tmp", "files", "run", "data"}) {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(root_ / folder, ec)) {
            if (e.is_regular_file()) {
                seen += Slurp(e.path());
            }
        }
    }
    ASSERT_NE(seen.find("Sono dopo attivazione firma"), std::string::npos);
    for (const auto& secret : secrets) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
