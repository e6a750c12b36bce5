// Signing a file without a work folder signs it in the signed copy itself. Whatever the input
// and wherever the disk fills, that must give the same bytes as signing in a working copy, leave
// the source as it was and leave no file behind when it fails.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "PseudoRandomBytes.h"
#include "RefuseUnnamedFiles.h"
#include "SignTestPdf.h"
#include "SignTestSupport.h"
#include "SignedPdfCheck.h"
#include "pdf/PAdES.h"
#include "pdf/PDFSign.h"
#include "pdf/PDFSignAppearance.h"
#include "pdf/PDFSignFile.h"

using namespace signcheck;

namespace {

const std::string kData = std::string(ZS_TEST_DATA_DIR);

std::chrono::sys_seconds FixedTime() {
    return std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + std::chrono::hours{9};
}

class SignInPlace : public ::testing::Test {
  protected:
    using TKind = std::function<void(TPDFSignature&)>;

    TSignFileResult Sign(const std::string& workFolder = "", const TKind& kind = {}) {
        TPDFAdvancedPublicKeySecurityHandler handler;
        ConfigureSigningHandler(handler, Storage());
        TSignFileRequest request;
        request.Handler = &handler;
        if (kind) {
            request.Customize = [&kind](TPDFDocument&, TPDFSignature& sig) {
                kind(sig);
                return true;
            };
        }
        request.SigningTime = FixedTime();
        request.WorkFolder = workFolder;
        return SignPdfFile(Source(), Target(), request);
    }

    // Signs in a child that may write files only up to limit bytes each; true when signing
    // failed with the system's reason.
    bool FailsUnderLimit(std::size_t limit) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &lim);
            const TSignFileResult r = Sign();
            std::_Exit(!r.Ok && r.Reason.find("File too large") != std::string::npos ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    TSignFileResult Sign(TSignFileRequest request, TCertificateStorage* storage) {
        TPDFAdvancedPublicKeySecurityHandler handler;
        ConfigureSigningHandler(handler, storage);
        request.Handler = &handler;
        request.SigningTime = FixedTime();
        return SignPdfFile(Source(), Target(), request);
    }

    std::string Source() const { return dir_.File("in.pdf"); }
    std::string Target() const { return dir_.File("in_Signed.pdf"); }

    static TCertificateStorage* Storage() { return &signtest::FixedSignerStorage(); }
    TTempDir dir_;
};

// A document of many pages; its table lines end in space + LF, which forces a full rewrite,
// unless appended is set.
std::string ManyPages(int count, bool appended) {
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int i = 0; i < count; ++i) {
        kids += std::to_string(i + 3) + " 0 R ";
        bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
    }
    bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
    std::string pdf = signtest::BuildPdf(bodies);
    if (appended) {
        for (std::size_t at = pdf.find(" n \n"); at != std::string::npos;
             at = pdf.find(" n \n", at)) {
            pdf.replace(at, 4, " n\r\n");
        }
        pdf.replace(pdf.find(" f \n"), 4, " f\r\n");
    }
    return pdf;
}

// A rewrite of a stream of random bytes several times longer than a copy buffer.
std::string LargeRewrite() {
    const std::string binary = PseudoRandomBytes(1200000);
    return signtest::BuildPdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
         "<< /Length " + std::to_string(binary.size()) + " >>\nstream\n" + binary + "\nendstream"});
}

std::vector<std::string> Inputs() {
    std::vector<std::string> paths;
    for (const char* sub : {"/pdf", "/corpus"}) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(kData + sub)) {
            if (e.is_regular_file() && e.path().extension() == ".pdf") {
                paths.push_back(e.path().string());
            }
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

void VisibleStamp(TPDFSignature& sig) {
    sig.Invisible = false;
    TPDFStampPlacement stamp;
    stamp.Jpeg = ReadFile(kData + "/pdf/visible/stamp-600x273.jpg");
    stamp.FixedPosition = true;
    stamp.X = 40;
    stamp.Y = 50;
    stamp.FixedSize = true;
    stamp.Width = 120;
    ApplyStampConfiguration(sig.WidgetProps(), stamp);
}

void Certification(TPDFSignature& sig) {
    sig.SignatureType = stMDP;
}

// A widget's /NM is a new random identifier at each signing, and with it the digest and the
// signature: those are blanked wherever it occurs, every other byte is compared.
std::string Comparable(std::string pdf) {
    if (pdf.find("/NM ({") == std::string::npos) {
        return pdf;
    }
    for (std::size_t at = pdf.find("/NM ({"); at != std::string::npos;
         at = pdf.find("/NM ({", at)) {
        at += 6;
        pdf.replace(at, 36, 36, 'X');
    }
    for (std::size_t at = pdf.find("/Contents <"); at != std::string::npos;
         at = pdf.find("/Contents <", at)) {
        at += 11;
        const std::size_t end = pdf.find('>', at);
        pdf.replace(at, end - at, end - at, '0');
    }
    return pdf;
}

// Every fixture and corpus file, and files too short to be a document: in place and in a
// working copy sign to the same bytes or fail alike, and a failure leaves only the source.
TEST_F(SignInPlace, SameBytesAsWorkingCopyAndNothingLeftOnFailure) {
    struct Input {
        std::string Name;
        std::string Bytes;
        int Expected;  // 1 signs, 0 fails, -1 either
    };
    std::vector<Input> inputs = {{"empty", "", 0},
                                 {"one byte", "%", 0},
                                 {"header", "%PDF-1.7\n", 0},
                                 {"header and end", "%PDF-1.7\n%%EOF\n", 0},
                                 {"many pages rewritten", ManyPages(20000, false), 1},
                                 {"many pages appended", ManyPages(20000, true), 1},
                                 {"large rewrite", LargeRewrite(), 1}};
    for (const std::string& path : Inputs()) {
        inputs.push_back({path, ReadFile(path), -1});
    }
    // A visible and a certification signature write more and read the document again; the
    // corpus is signed invisibly only, to keep the time down.
    const std::vector<std::pair<const char*, TKind>> kinds = {
        {"invisible", {}}, {"visible", VisibleStamp}, {"certification", Certification}};
    ASSERT_GT(inputs.size(), std::size_t{250});
    const std::string work = dir_.File("work");
    int signedCount = 0;
    for (const auto& [name, bytes, expected] : inputs) {
        for (const auto& [kindName, kind] : kinds) {
            if (kind && name.find("/corpus/") != std::string::npos) {
                continue;
            }
            SCOPED_TRACE(name + " " + kindName);
            std::filesystem::remove_all(work);
            std::filesystem::remove(Target());
            WriteFile(Source(), bytes);
            const TSignFileResult inPlace = Sign("", kind);
            if (expected >= 0) {
                EXPECT_EQ(inPlace.Ok, expected == 1) << inPlace.Reason;
            }
            const std::string first = inPlace.Ok ? ReadFile(Target()) : std::string();
            EXPECT_EQ(ReadFile(Source()), bytes);
            if (!inPlace.Ok) {
                EXPECT_FALSE(inPlace.Reason.empty());
                EXPECT_EQ(dir_.List(), std::vector<std::string>{"in.pdf"});
            }
            std::filesystem::remove(Target());
            std::filesystem::create_directory(work);
            const TSignFileResult copied = Sign(work, kind);
            EXPECT_EQ(inPlace.Ok, copied.Ok) << inPlace.Reason << " / " << copied.Reason;
            if (inPlace.Ok && copied.Ok) {
                ++signedCount;
                EXPECT_TRUE(Comparable(ReadFile(Target())) == Comparable(first))
                    << "signed bytes differ";
            }
            EXPECT_TRUE(std::filesystem::is_empty(work));
        }
    }
    EXPECT_GT(signedCount, 150);
}

// The disk fills at every stage: while the source is copied into the signed copy, while a
// rewrite goes to its scratch file and back, while the update is appended and while the
// signature is written into its window. Each fails with the system's reason and leaves only the
// source.
TEST_F(SignInPlace, FileSizeLimitAnywhereLeavesNothing) {
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"appended", ReadFile(kData + "/pdf/core/classic.pdf")},
        {"rewrite", ReadFile(kData + "/pdf/core/xref-space-lf.pdf")},
        {"object streams", ReadFile(kData + "/pdf/core/object-streams.pdf")},
        {"large rewrite", LargeRewrite()},
    };
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        WriteFile(Source(), bytes);
        ASSERT_TRUE(Sign().Ok);
        const std::string signedCopy = ReadFile(Target());
        std::filesystem::remove(Target());
        const std::size_t contents = signedCopy.find("/Contents <");
        ASSERT_NE(contents, std::string::npos);
        std::vector<std::size_t> limits = {0,
                                           1,
                                           bytes.size() / 2,
                                           bytes.size() - 1,
                                           bytes.size(),
                                           contents,
                                           contents + 20,
                                           signedCopy.size() - 1};
        for (std::size_t l = 0; l < signedCopy.size(); l += signedCopy.size() / 23 + 1) {
            limits.push_back(l);
        }
        for (const std::size_t limit : limits) {
            SCOPED_TRACE(limit);
            EXPECT_TRUE(FailsUnderLimit(limit));
            EXPECT_EQ(ReadFile(Source()), bytes);
            EXPECT_EQ(dir_.List(), std::vector<std::string>{"in.pdf"});
        }
    }
}

// Failures and refusals after the document has been copied into the signed copy, some after its
// update has been written there: the half-signed copy goes with them.
TEST_F(SignInPlace, FailureAfterTheCopyLeavesNothing) {
    const std::string input = ReadFile(kData + "/pdf/core/classic.pdf");
    TMemoryCertStorage noKey;
    struct Case {
        const char* Name;
        TSignFileRequest Request;
        TCertificateStorage* Storage;
        bool Declined;
    };
    std::vector<Case> cases(5);
    cases[0] = {"no signing key", {}, &noKey, false};
    cases[1] = {"document refused", {}, Storage(), true};
    cases[1].Request.CheckDocument = [](TPDFDocument&) { return false; };
    cases[2] = {"check throws", {}, Storage(), false};
    cases[2].Request.CheckDocument = [](TPDFDocument&) -> bool {
        throw std::runtime_error("refused");
    };
    cases[3] = {"signed, then declined", {}, Storage(), true};
    cases[3].Request.BeforeCommit = [] { return false; };
    cases[4] = {"signed, then a hook throws", {}, Storage(), false};
    cases[4].Request.BeforeCommit = []() -> bool { throw std::runtime_error("gave up"); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(Source(), input);
        const TSignFileResult r = Sign(c.Request, c.Storage);
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(r.Declined, c.Declined);
        EXPECT_TRUE(r.Declined || !r.Reason.empty());
        EXPECT_EQ(ReadFile(Source()), input);
        EXPECT_EQ(dir_.List(), std::vector<std::string>{"in.pdf"});
    }
}

// Where the signed copy must have a name while it is written, it gives the same bytes and
// leaves nothing behind however signing ends.
TEST_F(SignInPlace, NamedSignedCopyLeavesNothing) {
    const std::string input = ReadFile(kData + "/pdf/core/xref-space-lf.pdf");
    WriteFile(Source(), input);
    ASSERT_TRUE(Sign().Ok);
    const std::string expected = ReadFile(Target());
    std::filesystem::remove(Target());

    const pid_t pid = ::fork();
    if (pid == 0) {
        int failed = RefuseUnnamedFiles() ? 0 : 1;
        TSignFileRequest named;
        named.OnTemporaryCreated = [&](const std::string& path) {
            failed |= path.find("/.zeltasign-") == std::string::npos ? 2 : 0;
        };
        const TSignFileResult r = Sign(named, Storage());
        failed |= r.Ok && ReadFile(Target()) == expected ? 0 : 4;
        std::filesystem::remove(Target());
        TSignFileRequest giveUp;
        giveUp.BeforeCommit = []() -> bool { throw std::runtime_error("gave up"); };
        failed |= Sign(giveUp, Storage()).Ok ? 8 : 0;
        for (const std::size_t limit : {std::size_t{0}, input.size(), expected.size() - 1}) {
            failed |= FailsUnderLimit(limit) ? 0 : 16;
        }
        std::_Exit(failed);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(Source()), input);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"in.pdf"});
}

// A program that removes the published temporary file when a signal ends it leaves nothing only
// if no named temporary file exists unpublished at any moment a signal can be taken: just after
// it is created, while it is renamed into place, while it is removed. A timer signal stands in
// for the interrupt; each time, after the removal, the folder must hold no temporary file.
namespace {
int gFolderFd = -1;
volatile std::sig_atomic_t gLeftBehind = 0;

extern "C" void RemoveAndLook(int) {
    const int saved = errno;
    RemoveUnfinishedSignedCopy();
    alignas(8) char entries[4096];
    ::lseek(gFolderFd, 0, SEEK_SET);
    for (;;) {
        const long n = ::syscall(SYS_getdents64, gFolderFd, entries, sizeof entries);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
            unsigned short length = 0;
            std::memcpy(&length, entries + at + 16, sizeof length);
            if (std::strncmp(entries + at + 19, ".zeltasign-", 11) == 0)
                gLeftBehind = 1;
            at += length;
        }
    }
    errno = saved;
}
}  // namespace

TEST_F(SignInPlace, NoUnpublishedNamedTemporaryWhenASignalComes) {
    WriteFile(Source(), ReadFile(kData + "/pdf/core/classic.pdf"));
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!RefuseUnnamedFiles())
            std::_Exit(90);
        gFolderFd = ::open(dir_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct sigaction action {};
        action.sa_handler = RemoveAndLook;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, nullptr);
        const itimerval every{{0, 100}, {0, 100}};
        ::setitimer(ITIMER_REAL, &every, nullptr);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int i = 0; i < 400 && !gLeftBehind && std::chrono::steady_clock::now() < end; ++i) {
            // With a work folder of its own, the working copy is a named file there too.
            Sign(i % 2 == 0 ? "" : dir_.Path().string());
            std::filesystem::remove(Target());
        }
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        std::_Exit(gLeftBehind ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"in.pdf"});
}

// A target named by the user replaces a file of that name, never a FIFO, a folder or a device
// node (through a symbolic link too), and is refused before anything is written.
TEST_F(SignInPlace, ExplicitTargetReplacesOnlyAFile) {
    const std::string input = ReadFile(kData + "/pdf/core/classic.pdf");
    WriteFile(Source(), input);
    const std::string other = dir_.File("other");
    ASSERT_EQ(::mkfifo(dir_.File("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir_.File("folder"));
    std::filesystem::create_symlink("/dev/null", dir_.File("null-link"));
    for (const char* name : {"fifo", "folder", "null-link"}) {
        SCOPED_TRACE(name);
        const auto before = std::filesystem::symlink_status(dir_.File(name)).type();
        TPDFAdvancedPublicKeySecurityHandler handler;
        ConfigureSigningHandler(handler, Storage());
        TSignFileRequest request;
        request.Handler = &handler;
        request.ReplaceTarget = true;
        const TSignFileResult r = SignPdfFile(Source(), dir_.File(name), request);
        EXPECT_FALSE(r.Ok);
        EXPECT_NE(r.Reason.find("is not a regular file"), std::string::npos) << r.Reason;
        EXPECT_EQ(std::filesystem::symlink_status(dir_.File(name)).type(), before);
    }
    WriteFile(other, "an older signed copy");
    TPDFAdvancedPublicKeySecurityHandler handler;
    ConfigureSigningHandler(handler, Storage());
    TSignFileRequest request;
    request.Handler = &handler;
    request.ReplaceTarget = true;
    EXPECT_TRUE(SignPdfFile(Source(), other, request).Ok);
    EXPECT_EQ(ReadFile(other).rfind("%PDF-", 0), 0u);
    EXPECT_EQ(ReadFile(Source()), input);
    EXPECT_EQ(dir_.List(),
              (std::vector<std::string>{"fifo", "folder", "in.pdf", "null-link", "other"}));
}

}  // namespace
