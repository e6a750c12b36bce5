// The batch in Zelta mode through the seams the stamp and archive work fill: the encrypted copy
// handed to the upload decrypts with the document key to exactly the signed copy, the signer
// data decrypts to the JSON with its signing date, and the upload's return codes decide the row.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "SignedPdfCheck.h"
#include "SigningTestSupport.h"
#include "SoftHsmToken.h"
#include "app/GestioneIniFile.h"
#include "pdf/Security.h"
#include "pdf/TextCodec.h"
#include "signing/FirmaPadesSeams.h"
#include "signing/SigningComponents.h"

namespace {

const char* const kJson =
    "{\"Subject\":\"ROSSI MARIO SignDate abcdefghijklmnopqrstuvwxyz\",\"SignDate\":\"yyyy/mm/dd "
    "hh:nn:ss\",\"Version\":\"3\"}";

std::string Decrypt(const std::string& key, const std::string& cipher) {
    const std::string plain = TAES256CBC::Decrypt(key, std::string(16, '\0'), cipher);
    return plain.size() < 16 ? std::string() : plain.substr(16);
}

class TTestQRData final : public TQRCodeDataSource {
  public:
    std::vector<std::string> keys;
    TQRCodeData CostrisciDatiPerQR_Code(const std::string& source) override {
        TQRCodeData d;
        d.DocumentKey = RandomBytes(32);
        d.DigestText = FileDigest(source);
        d.TimeText = "20261214120000";
        d.QRText = "MEBKM:TITLE:test;";
        keys.push_back(d.DocumentKey);
        return d;
    }
};

class TTestCertificateData final : public TCertificateDataSource {
  public:
    std::string CertificateToJSON(const TX509Certificate&) override { return kJson; }
    void FillSignerData(const TX509Certificate&) override {}
};

// Checks each upload as the archive would read it, then answers the scripted code.
class TCheckingUploader final : public TArchiveUploader {
  public:
    std::deque<int> codes;
    std::vector<TArchiveUpload> uploads;
    std::vector<std::string> plainCopies;
    std::vector<std::string> descriptions;
    TTestQRData* qr = nullptr;
    // Uploads (by position) on which the client throws instead of answering.
    std::set<std::size_t> throwOn;

    int CaricaSuZeltaServer3(const TArchiveUpload& upload, bool& clientError) override {
        uploads.push_back(upload);
        if (throwOn.count(uploads.size() - 1) != 0) {
            throw std::runtime_error("connessione interrotta");
        }
        const std::string& key = qr->keys.at(uploads.size() - 1);
        plainCopies.push_back(Decrypt(key, signcheck::ReadFile(upload.EncryptedCopyPath)));
        const std::string descriptionKey = THashFunction::Hash(ZS_ALGORITHM_DGST_SHA256, key);
        descriptions.push_back(
            Decrypt(descriptionKey, Utf8ToWindows1252(upload.EncryptedDescription)));
        clientError = false;
        const int code = codes.empty() ? 0 : codes.front();
        if (!codes.empty()) {
            codes.pop_front();
        }
        return code;
    }
};

// A one-page PDF carrying `data` in a stream object of its own.
std::string PdfWithStream(const std::string& data) {
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>");
    object("<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

class BatchZelta : public SigningTest {
  protected:
    void SetUp() override {
        SigningTest::SetUp();
        uploader_.qr = &qr_;
        SetQRCodeDataSource(&qr_);
        SetArchiveUploader(&uploader_);
        SetCertificateDataSource(&certData_);
        GD_Config.NomeServerZelta = "https://127.0.0.1:1";
        GD_Config.UserId = "utente";
        GD_Config.TokenId = "token";
    }
    void TearDown() override {
        SetQRCodeDataSource(nullptr);
        SetArchiveUploader(nullptr);
        SetCertificateDataSource(nullptr);
        SigningTest::TearDown();
    }
    TTestQRData qr_;
    TCheckingUploader uploader_;
    TTestCertificateData certData_;
};

TEST_F(BatchZelta, UploadReturnCodesDecideEachRow) {
    const std::vector<std::string> files = {
        Input("plain.pdf", "a.pdf"), Input("two-pages.pdf", "b.pdf"), Input("plain.pdf", "c.pdf")};
    uploader_.codes = {0, 10413, 10500};
    RunBatch(files, 0);

    EXPECT_EQ(view_.Marks(), "SFF");
    EXPECT_EQ(prompts_.Messages(),
              (std::vector<std::string>{
                  "Errore caricamento file.\r\nIl file b.pdfnon è stato caricato perchè eccede le "
                  "dimensioni consentite.\r\nIl file firmato è stato rimosso.",
                  "Errore non riconosciuto :\r\n ReturnCode = 500\r\nIl file firmato è stato "
                  "rimosso.",
                  "La firma dei documenti è terminata.\r\nE' stato firmato 1 documento."}));
    ASSERT_EQ(uploader_.uploads.size(), 3u);
    const TArchiveUpload& first = uploader_.uploads[0];
    const std::string signedCopy = (files_ / "a_Signed.pdf").string();
    EXPECT_EQ(uploader_.plainCopies[0], signcheck::ReadFile(signedCopy));
    EXPECT_EQ(first.SignedCopyDigest,
              QString::fromStdString(FileDigest(signedCopy)).toUpper().toStdString());
    EXPECT_EQ(first.FileName, "a.pdf");
    EXPECT_EQ(first.FileNameWithDigest, FileDigest(files[0]) + ".pdf");
    EXPECT_EQ(first.UserId, "utente");
    EXPECT_EQ(first.TimeText, "20261214120000");
    // The placeholder became a date, everything else is the session's JSON.
    const std::string& description = uploader_.descriptions[0];
    ASSERT_EQ(description.size(), std::string(kJson).size());
    // A subject value holding the word is left alone: only the member's value is the date.
    const std::size_t date = std::string(kJson).find("\"SignDate\":\"") + 12;
    EXPECT_EQ(description.substr(0, date), std::string(kJson).substr(0, date));
    EXPECT_NE(description.substr(date, 19), "yyyy/mm/dd hh:nn:ss");
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(description.substr(date, 19)),
                                      QStringLiteral("yyyy/MM/dd HH:mm:ss"))
                    .isValid())
        << description;
    EXPECT_EQ(description.substr(date + 19), std::string(kJson).substr(date + 19));

    EXPECT_EQ(view_.records[0], std::make_pair(signedCopy, first.EncryptedCopyPath));
    for (const int refused : {1, 2}) {
        EXPECT_EQ(view_.records[refused], std::make_pair(std::string(), std::string())) << refused;
    }
    // Refused uploads take both copies with them; the archived one leaves no local copy.
    EXPECT_EQ(FilesFolder(), (std::vector<std::string>{"a.pdf", "a_Signed.pdf", "b.pdf", "c.pdf"}));
    EXPECT_TRUE(PrivateTempEntries().empty());
    EXPECT_EQ(signcheck::CheckSignedPdf(signedCopy), "");
}

TEST_F(BatchZelta, EncryptedCopyOverTheLimitIsRefusedAloud) {
    const std::string big = PdfWithStream(RandomBytes(4'200'000));
    const std::string file = (files_ / "big.pdf").string();
    signcheck::WriteFile(file, big);
    RunBatch({file}, 0);
    EXPECT_TRUE(uploader_.uploads.empty());
    EXPECT_EQ(view_.Marks(), "F");
    ASSERT_FALSE(prompts_.calls.empty());
    EXPECT_NE(prompts_.calls[0].message.find("eccede le dimensioni consentite"), std::string::npos);
    EXPECT_EQ(FilesFolder(), std::vector<std::string>{"big.pdf"});
    EXPECT_TRUE(PrivateTempEntries().empty());
}

TEST_F(BatchZelta, ClientThatThrowsFailsThatRowOnly) {
    const std::vector<std::string> files = {Input("plain.pdf", "a.pdf"),
                                            Input("plain.pdf", "b.pdf")};
    uploader_.throwOn = {0};
    RunBatch(files, 0);
    EXPECT_EQ(view_.Marks(), "FS");
    EXPECT_EQ(prompts_.Messages(),
              (std::vector<std::string>{
                  "Errore non riconosciuto :\r\n ReturnCode = -10000\r\nIl file firmato è stato "
                  "rimosso.",
                  "La firma dei documenti è terminata.\r\nE' stato firmato 1 documento."}));
    EXPECT_EQ(FilesFolder(), (std::vector<std::string>{"a.pdf", "b.pdf", "b_Signed.pdf"}));
    EXPECT_TRUE(PrivateTempEntries().empty());
    EXPECT_EQ(SigningComponents().PKCS11Session, nullptr);
}

}  // namespace

namespace {

// The disk fills up while the signed copy is being encrypted for the archive (the child may
// write files only a few bytes larger than the signed copy): the row fails with the encryption
// error, nothing is uploaded, and neither the signed copy nor a part of the encrypted one stays.
TEST_F(BatchZelta, FullDiskWhileEncryptingLeavesNothing) {
    const std::string file = Input("plain.pdf", "a.pdf");
    const std::string digest = FileDigest(file);
    RunBatch({file}, 1);  // the signed copy's size, which does not change from run to run
    const auto signedSize = std::filesystem::file_size(files_ / "a_Signed.pdf");
    std::filesystem::remove(files_ / "a_Signed.pdf");
    prompts_.calls.clear();
    signingPrompts_.pins = {SoftHsmToken::Get().Pin()};

    const auto batchUnderLimit = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{signedSize + 8, signedSize + 8};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        RunBatch({file}, 0);
        const auto messages = prompts_.Messages();
        return view_.Marks() == "F" && uploader_.uploads.empty() && messages.size() == 2 &&
               messages[0].rfind("Encryption error: ", 0) == 0 &&
               messages[1] ==
                   "La firma dei documenti è terminata.\r\nNon sono stati firmati documenti.";
    };
    EXPECT_EXIT(std::_Exit(batchUnderLimit() ? 0 : 1), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(FileDigest(file), digest);
    EXPECT_EQ(FilesFolder(), std::vector<std::string>{"a.pdf"});
    EXPECT_TRUE(PrivateTempEntries().empty());
}

}  // namespace
