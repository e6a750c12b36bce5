// The batch with its real partners installed as the program installs them: the certificate's
// signer data, the QR data and the composed stamp with its placement, and the upload to the local
// archive service over HTTPS. What the archive stored decrypts with the key printed in the QR
// text to exactly the signed copy.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <filesystem>

#include "LocalService.h"
#include "SignedPdfCheck.h"
#include "SigningTestSupport.h"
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
    TQRCodeData CostrisciDatiPerQR_Code(const std::string& source) override {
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
