// Signing a document of 50,000 pages stays within fixed memory bounds: zeltasign-cli signs it
// in a child process whose peak resident size is read from the kernel, beside a one-page
// document signed the same way. A bound, not a timing,
// so it holds on a loaded machine; the sanitizers' own memory makes it meaningless there.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "SignedPdfCheck.h"
#include "SoftHsmToken.h"

using namespace signcheck;

namespace {

// What signing 50,000 pages may take beyond signing one page, in KB: the program's libraries
// (some 10 MB), which this leaves out. Before the page list and the index were made compact,
// this document took over 230 MB more.
constexpr long kGrowthBoundKb = 12 * 1024;
// The whole process, libraries included, in KB. The token signer once loaded Qt, ICU and
// libcurl's TLS stack it did not use, some 15 MB before the first page was read.
constexpr long kPeakBoundKb = 32 * 1024;

// A classic file with a two-level page tree: nodes of 250 pages, each page with its media box,
// a small content stream of its own and shared resources; table lines end in CR LF, so the
// signature is appended without a rewrite.
void WriteManyPages(const std::string& path, long pages) {
    const long perNode = 250;
    const long nodes = (pages + perNode - 1) / perNode;
    auto pageNum = [&](long i) { return 4 + nodes + 2 * i; };
    const long size = pageNum(pages);
    std::vector<long long> offsets(static_cast<std::size_t>(size), 0);
    std::string out = "%PDF-1.7\r\n%\xE2\xE3\xCF\xD3\r\n";
    std::ofstream file(path, std::ios::binary);
    long long written = 0;
    auto obj = [&](long n, const std::string& body) {
        offsets[static_cast<std::size_t>(n)] = written + static_cast<long long>(out.size());
        out += std::to_string(n) + " 0 obj\r\n" + body + "\r\nendobj\r\n";
        if (out.size() > (1 << 20)) {
            file.write(out.data(), static_cast<std::streamsize>(out.size()));
            written += static_cast<long long>(out.size());
            out.clear();
        }
    };
    obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (long k = 0; k < nodes; ++k)
        kids += std::to_string(4 + k) + " 0 R ";
    obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    obj(3,
        "<< /ProcSet [/PDF /Text] /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
        "/Helvetica >> >> >>");
    for (long k = 0; k < nodes; ++k) {
        std::string nk;
        long count = 0;
        for (long i = k * perNode; i < std::min(pages, (k + 1) * perNode); ++i, ++count)
            nk += std::to_string(pageNum(i)) + " 0 R ";
        obj(4 + k, "<< /Type /Pages /Parent 2 0 R /Kids [" + nk + "] /Count " +
                       std::to_string(count) + " >>");
    }
    for (long i = 0; i < pages; ++i) {
        const long p = pageNum(i);
        obj(p, "<< /Type /Page /Parent " + std::to_string(4 + i / perNode) +
                   " 0 R /MediaBox [0 0 595 842] /Resources 3 0 R /Contents " +
                   std::to_string(p + 1) + " 0 R >>");
        const std::string content =
            "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET";
        obj(p + 1, "<< /Length " + std::to_string(content.size()) + " >>\r\nstream\r\n" + content +
                       "\r\nendstream");
    }
    const long long xref = written + static_cast<long long>(out.size());
    out += "xref\r\n0 " + std::to_string(size) + "\r\n0000000000 65535 f\r\n";
    char line[32];
    for (long n = 1; n < size; ++n) {
        std::snprintf(line, sizeof line, "%010lld 00000 n\r\n",
                      offsets[static_cast<std::size_t>(n)]);
        out += line;
    }
    out += "trailer\r\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\r\nstartxref\r\n" +
           std::to_string(xref) + "\r\n%%EOF\r\n";
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    ASSERT_TRUE(file.good());
}

struct TChild {
    int Status = -1;
    long PeakKb = 0;
};

// Runs the program with its arguments in a child process; its own peak resident size comes
// from wait4, so nothing else this test binary started counts.
TChild RunChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    TChild r;
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return r;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.PeakKb = usage.ru_maxrss;
    return r;
}

}  // namespace

TEST(SignMemory, FiftyThousandPagesStayUnderTheBound) {
#ifdef ZS_SANITIZE
    GTEST_SKIP() << "the sanitizers' shadow memory makes a resident-size bound meaningless";
#endif
    const SoftHsmToken& token = SoftHsmToken::Get();
    TTempDir dir;
    const std::string input = dir.File("pages.pdf");
    const std::string small = dir.File("one.pdf");
    WriteManyPages(input, 50000);
    WriteManyPages(small, 1);
    WriteFile(dir.File("pin"), token.Pin() + "\n");
    auto sign = [&](const std::string& in, const std::string& out) {
        return RunChild({ZS_CLI_PATH, "sign", "--module", token.ModulePath(), "--pin-file",
                         dir.File("pin"), "--out", out, in});
    };
    const TChild one = sign(small, dir.File("one-signed.pdf"));
    ASSERT_EQ(one.Status, 0);
    const std::string output = dir.File("signed.pdf");
    const TChild child = sign(input, output);
    ASSERT_EQ(child.Status, 0);
    EXPECT_LT(child.PeakKb - one.PeakKb, kGrowthBoundKb)
        << "peak resident size " << child.PeakKb / 1024 << " MB, one page " << one.PeakKb / 1024
        << " MB";
    EXPECT_LT(child.PeakKb, kPeakBoundKb) << "peak resident size " << child.PeakKb / 1024 << " MB";
    EXPECT_LT(one.PeakKb, kPeakBoundKb) << "one page: " << one.PeakKb / 1024 << " MB";

    // The signature was appended to the unchanged document.
    const std::string in = ReadFile(input);
    const std::string out = ReadFile(output);
    ASSERT_GT(out.size(), in.size());
    EXPECT_EQ(out.compare(0, in.size(), in), 0);
    ASSERT_EQ(ExtractSignatures(out).size(), 1u);
    EXPECT_EQ(ExtractSignatures(out)[0].Range[3] + ExtractSignatures(out)[0].Range[2],
              static_cast<std::int64_t>(out.size()));
}
