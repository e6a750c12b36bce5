// The signed copy is byte-identical to the one recorded when this test was written, for every
// way the engine writes a document: an appended update with a classic table, a full rewrite
// (forced by table lines ending in space + LF), a hybrid file and a file with object streams and
// a cross-reference stream. The key and certificate come from tests/data and the signing time is
// fixed; RSA PKCS#1 v1.5 is deterministic and no signing-time attribute is written, so the
// whole output, /Contents included, is reproducible.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "PseudoRandomBytes.h"
#include "RefuseUnnamedFiles.h"
#include "SignTestPdf.h"
#include "SignTestSupport.h"
#include "SignedPdfCheck.h"
#include "pdf/PAdES.h"
#include "pdf/PDFSign.h"
#include "pdf/PDFSignFile.h"

using namespace signcheck;

namespace {

const std::string kData = std::string(ZS_TEST_DATA_DIR) + "/pdf/";

std::chrono::sys_seconds FixedTime() {
    return std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + std::chrono::hours{9} +
           std::chrono::minutes{26} + std::chrono::seconds{53};
}

// A rewrite whose streams the writer must copy through unchanged: binary content longer than
// any copy buffer, and a /Length that is too short, so the end is found by searching and the
// written /Length is corrected. Table lines end in space + LF, which forces the rewrite.
std::string GeneratedRewrite() {
    const std::string binary = PseudoRandomBytes(300000, 2463534242u);
    const std::string text = "BT /F1 12 Tf 72 720 Td (short length) Tj ET";
    return signtest::BuildPdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents [4 0 R 5 0 R] "
         "/Resources << /Font << /F1 6 0 R >> >> >>",
         "<< /Length " + std::to_string(binary.size()) + " >>\nstream\n" + binary + "\nendstream",
         "<< /Length 7 >>\nstream\n" + text + "\nendstream",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

// A rewrite of 5,000 small objects linked in a chain: a table longer than the pieces it is
// written in.
std::string GeneratedManyObjects() {
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R /Chain 4 0 R >>",
                                       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"};
    const int count = 5000;
    for (int i = 0; i < count; ++i) {
        const int next = i + 1 < count ? 5 + i : 0;
        bodies.push_back("<< /N " + std::to_string(i) +
                         (next ? " /Next " + std::to_string(next) + " 0 R" : std::string()) +
                         " >>");
    }
    return signtest::BuildPdf(bodies);
}

struct PinCase {
    const char* Name;
    std::string (*Input)();
    bool Rewritten;  // the whole file is written anew, else the update follows the original
    const char* Sha256;
};

void PrintTo(const PinCase& c, std::ostream* os) {
    *os << c.Name;
}

std::string Core(const char* name) {
    return ReadFile(kData + "core/" + name);
}

const PinCase kCases[] = {
    {"AppendedClassicTable", [] { return Core("classic.pdf"); }, false,
     "59f998ddee973c6f310b9abe4ab8786e3ac70d9b2d452d772c64dc6be695d602"},
    {"RewriteSpaceLfTable", [] { return Core("xref-space-lf.pdf"); }, true,
     "216f4bdf78c9c3f09f8d246477c37109ba32f4c37d6bc41d9e546a04b2694770"},
    {"RewriteGeneratedStreams", GeneratedRewrite, true,
     "9faf2a541f11692e6bde59c14efae94bbabcde260cb15047f301d26a33a6860d"},
    {"RewriteManyObjects", GeneratedManyObjects, true,
     "f3ab92632f8320dd545d4b6a460a111572d9290f85e13f8964363d1d8c485287"},
    {"Hybrid", [] { return Core("hybrid.pdf"); }, false,
     "7d5f520860b48b521792bffdcf157dfe4aa6e4583e212833ef90e21e3a1ec14a"},
    {"ObjectStreams", [] { return Core("object-streams.pdf"); }, false,
     "362e9327305d0735b172342cb372b9b8ebae1d53fb81292e703526fac96ecdcc"},
    // Pages packed in object streams, read while opening and released, then read again after
    // the signature set the line break for new values: the pages it changes keep the line
    // breaks they had when first read.
    {"ObjectStreamPagesReadAgain", [] { return Core("object-stream-pages.pdf"); }, false,
     "f9eb96607be93a8c62a6128507169e2a66354ac8fdd9e5f2f489c16ad8062397"},
    {"XRefStream", [] { return Core("xref-stream.pdf"); }, false,
     "7d06f3ba75308e9c6457a8a5b90335aaa94e1053d79364c9fbf2ecc5f2f79837"},
};

class SignedBytes : public ::testing::TestWithParam<PinCase> {
  protected:
    // The path the desktop program and zeltasign-cli take: file to file. Without a work folder
    // the document is signed in the signed copy itself (zeltasign-cli); with one, in a working
    // copy there that is copied into the signed copy at the end (the desktop program).
    using TCustomize = std::function<bool(TPDFDocument&, TPDFSignature&)>;
    std::string SignFile(const std::string& input, const std::string& workFolder = "",
                         const TCustomize& customize = {}) {
        TPDFAdvancedPublicKeySecurityHandler handler;
        ConfigureSigningHandler(handler, Storage());
        const std::string source = dir_.File("in.pdf");
        const std::string target = dir_.File("in_Signed.pdf");
        WriteFile(source, input);
        TSignFileRequest request;
        request.Handler = &handler;
        request.SigningTime = FixedTime();
        request.WorkFolder = workFolder;
        request.Customize = customize;
        const TSignFileResult r = SignPdfFile(source, target, request);
        EXPECT_TRUE(r.Ok) << r.Reason;
        EXPECT_EQ(ReadFile(source), input) << "the source must not change";
        return r.Ok ? ReadFile(target) : std::string();
    }

    // The engine alone, its working copy in memory.
    std::string SignMemory(const std::string& input) {
        TPDFAdvancedPublicKeySecurityHandler handler;
        ConfigureSigningHandler(handler, Storage());
        TMemoryStream stream(input);
        TPDFDocument doc;
        doc.Open(stream);
        TPDFSignature* sig = doc.GetSignatureEntry(doc.AddSignature());
        sig->AuthorName.clear();
        sig->Reason.clear();
        sig->Invisible = true;
        sig->SigningTime = FixedTime();
        sig->SetHandler(&handler);
        doc.Close(true);
        return stream.Bytes();
    }

    static TCertificateStorage* Storage() { return &signtest::FixedSignerStorage(); }
    TTempDir dir_;
};

TEST_P(SignedBytes, OutputMatchesTheRecordedBytes) {
    const PinCase& c = GetParam();
    const std::string input = c.Input();
    const std::string fromFile = SignFile(input);
    ASSERT_FALSE(fromFile.empty());
    EXPECT_EQ(fromFile.compare(0, input.size(), input) != 0, c.Rewritten);
    EXPECT_EQ(Sha256Hex(fromFile), c.Sha256);
    EXPECT_EQ(Sha256Hex(SignMemory(input)), Sha256Hex(fromFile))
        << "the in-memory working copy must give the same bytes as the file path";
    const std::string work = dir_.File("work");
    std::filesystem::create_directory(work);
    std::filesystem::remove(dir_.File("in_Signed.pdf"));
    EXPECT_EQ(Sha256Hex(SignFile(input, work)), Sha256Hex(fromFile))
        << "a working copy in a folder of its own must give the same bytes as signing in place";
    EXPECT_TRUE(std::filesystem::is_empty(work)) << "the working copy must not outlive signing";

    // What was pinned is a valid signature, not merely a stable one.
    const std::string path = dir_.File("pinned.pdf");
    WriteFile(path, fromFile);
    TCheckOptions options;
    options.AllowQpdfWarnings = true;
    EXPECT_EQ(CheckSignedPdf(path, options), "");
}

INSTANTIATE_TEST_SUITE_P(EveryWritePath, SignedBytes, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A rewrite whose cross-reference table is far longer than its body: a few objects numbered
// 4,000 apart, so the table is mostly free lines and goes out in many pieces.
std::string SparseRewrite() {
    std::string pdf = "%PDF-1.7\n";
    std::vector<std::pair<int, std::size_t>> at;
    const auto add = [&](int num, const std::string& body) {
        at.emplace_back(num, pdf.size());
        pdf += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
    for (int num = 4000; num <= 40000; num += 4000)
        add(num, "<< /N " + std::to_string(num) + " >>");
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 1\n0000000000 65535 f \n";
    for (const auto& [num, ofs] : at) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", ofs);
        pdf += std::to_string(num) + " 1\n" + line;
    }
    pdf +=
        "trailer\n<< /Size 40001 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

using SignedBytesOnFullDisk = SignedBytes;

// The disk fills while the rewrite's table goes out (a child process may only write files up to
// a limit): signing fails with the engine's error, the source is untouched and neither a signed
// copy nor a temporary file is left.
TEST_F(SignedBytesOnFullDisk, TableCutShortLeavesNothing) {
    const std::string input = SparseRewrite();
    const std::string signedCopy = SignFile(input);
    const std::size_t tableAt = signedCopy.find("xref\r\n");
    const std::size_t tableEnd = signedCopy.find("trailer\r\n", tableAt);
    ASSERT_NE(tableEnd, std::string::npos);
    ASSERT_GT(tableEnd - tableAt, std::size_t{600000}) << "the table must span many pieces";
    ASSERT_LT(input.size(), tableAt + 65536) << "the limits must let the source be read";
    std::filesystem::remove(dir_.File("in_Signed.pdf"));

    const std::string source = dir_.File("in.pdf");
    for (const std::size_t limit : {tableAt + 65536, tableAt + 3 * 65536 + 7, tableEnd - 1}) {
        SCOPED_TRACE(limit);
        const auto signUnderLimit = [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &lim);
            TPDFAdvancedPublicKeySecurityHandler handler;
            ConfigureSigningHandler(handler, Storage());
            TSignFileRequest request;
            request.Handler = &handler;
            request.SigningTime = FixedTime();
            const TSignFileResult r = SignPdfFile(source, dir_.File("in_Signed.pdf"), request);
            return !r.Ok && r.Reason.find("File too large") != std::string::npos;
        };
        EXPECT_EXIT(std::_Exit(signUnderLimit() ? 0 : 1), ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(ReadFile(source), input);
        EXPECT_EQ(dir_.List(), std::vector<std::string>{"in.pdf"});
    }
}

using SignedBytesInPlace = SignedBytes;

// Signing in the signed copy itself gives the bytes a working copy of its own gives, also for the
// updates beyond a first approval signature: a file signed before, a certification, and two
// signatures in one go after a full rewrite (the first read back from the copy before the second).
TEST_F(SignedBytesInPlace, EveryKindOfUpdateMatchesAWorkingCopy) {
    TPDFAdvancedPublicKeySecurityHandler second;
    ConfigureSigningHandler(second, Storage());
    const TCustomize certify = [](TPDFDocument&, TPDFSignature& sig) {
        sig.SignatureType = stMDP;
        return true;
    };
    const TCustomize addSecond = [&second](TPDFDocument& doc, TPDFSignature&) {
        TPDFSignature* sig = doc.GetSignatureEntry(doc.AddSignature());
        sig->Invisible = true;
        sig->SigningTime = FixedTime();
        sig->SetHandler(&second);
        return true;
    };
    struct Case {
        const char* Name;
        std::string Input;
        TCustomize Customize;
        int Signatures;
    };
    const Case cases[] = {
        {"signed before, classic table", SignMemory(Core("classic.pdf")), {}, 2},
        {"signed before, cross-reference stream", SignMemory(Core("xref-stream.pdf")), {}, 2},
        {"certification", Core("classic.pdf"), certify, 1},
        {"two signatures after a full rewrite", Core("xref-space-lf.pdf"), addSecond, 2},
    };
    const std::string work = dir_.File("work");
    std::filesystem::create_directory(work);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string inPlace = SignFile(c.Input, "", c.Customize);
        std::filesystem::remove(dir_.File("in_Signed.pdf"));
        const std::string copied = SignFile(c.Input, work, c.Customize);
        std::filesystem::remove(dir_.File("in_Signed.pdf"));
        ASSERT_FALSE(inPlace.empty());
        EXPECT_EQ(Sha256Hex(inPlace), Sha256Hex(copied));
        const std::string path = dir_.File("checked.pdf");
        WriteFile(path, inPlace);
        TCheckOptions options;
        options.AllowQpdfWarnings = true;
        options.ExpectedSignatures = c.Signatures;
        EXPECT_EQ(CheckSignedPdf(path, options), "");
        std::filesystem::remove(path);
    }
}

// Signed in the signed copy itself, with unnamed temporary files and with the named one used
// where the file system has none: the pinned bytes for an update and for a full rewrite, the
// usual permissions, and a signing that fails after the update was written into the copy (the
// signing service does not answer) leaves neither a signed copy nor a temporary file.
TEST_F(SignedBytesInPlace, NamedOrUnnamedTemporaryFileLeavesOnlyTheSignedCopies) {
    auto cert = TX509Certificate::LoadFromFile(kData + "cms/signer.pem");
    TMemoryCertStorage remoteStorage;
    remoteStorage.Add(*cert);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
        TTempDir dir;
        const std::string classic = Core("classic.pdf");
        const std::string rewrite = Core("xref-space-lf.pdf");
        WriteFile(dir.File("a.pdf"), classic);
        WriteFile(dir.File("b.pdf"), rewrite);
        WriteFile(dir.File("c.pdf"), classic);
        const auto signAll = [&] {
            if (!unnamed && !RefuseUnnamedFiles()) {
                std::fputs("cannot refuse unnamed files\n", stderr);
                return false;
            }
            TPDFAdvancedPublicKeySecurityHandler handler;
            ConfigureSigningHandler(handler, Storage());
            TPDFAdvancedPublicKeySecurityHandler remote;
            ConfigureSigningHandler(remote, &remoteStorage);
            remote.RemoteSigningMode = true;
            remote.SetRemoteSigningCertIndex(0);
            remote.OnRemoteSign = [](TPDFSecurityHandler*, const std::string&, std::string&) {
                throw std::runtime_error("the signing service did not answer");
            };
            bool asExpected = true;
            for (const char* name : {"a", "b", "c"}) {
                TSignFileRequest request;
                request.Handler = name[0] == 'c' ? &remote : &handler;
                request.SigningTime = FixedTime();
                const TSignFileResult r =
                    SignPdfFile(dir.File(std::string(name) + ".pdf"), "", request);
                const bool failed = !r.Ok && r.FailedAt == TSignFileStage::Sign &&
                                    r.Reason.find("did not answer") != std::string::npos;
                if (name[0] == 'c' ? !failed : !r.Ok) {
                    std::fprintf(stderr, "%s: %s\n", name, r.Reason.c_str());
                    asExpected = false;
                }
            }
            return asExpected;
        };
        EXPECT_EXIT(std::_Exit(signAll() ? 0 : 1), ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.pdf", "a_Signed.pdf", "b.pdf",
                                                        "b_Signed.pdf", "c.pdf"}));
        EXPECT_EQ(ReadFile(dir.File("a.pdf")), classic);
        EXPECT_EQ(ReadFile(dir.File("b.pdf")), rewrite);
        EXPECT_EQ(ReadFile(dir.File("c.pdf")), classic);
        EXPECT_EQ(Sha256Hex(ReadFile(dir.File("a_Signed.pdf"))), kCases[0].Sha256);
        EXPECT_EQ(Sha256Hex(ReadFile(dir.File("b_Signed.pdf"))), kCases[1].Sha256);
        for (const char* name : {"a_Signed.pdf", "b_Signed.pdf"}) {
            struct stat st {};
            ASSERT_EQ(::stat(dir.File(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << name;
        }
    }
}

}  // namespace
