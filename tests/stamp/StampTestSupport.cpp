/*
 * Gives each stamp test a private root folder and a known global state, then undoes both
 * afterwards. SetUp saves the environment, redirects it into the new root and only then
 * initialises the program's globals; TearDown detaches the prompts, restores the environment from
 * savedEnv and deletes the root. The free functions build inputs (solid images, minimal PDFs) and
 * inspect outputs, with RunCommand as the common route to the external tools behind DecodeQR and
 * Sha256sum.
 */
#include "StampTestSupport.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"

namespace fs = std::filesystem;

namespace {
// The environment as the test binary started, restored after each test.
struct TSavedEnv {
    std::string name;
    // Tells an unset variable from one set to an empty string, since TearDown must unset the first
    // and set the second.
    bool set = false;
    std::string value;
};
std::vector<TSavedEnv> savedEnv;
}  // namespace

void StampTest::SetUp() {
    // Saved before anything can fail: gtest runs TearDown even after a fatal failure in SetUp, and
    // it needs these entries.
    savedEnv.clear();
    for (const char* name : {"XDG_CONFIG_HOME", "TMPDIR"}) {
        const char* v = ::getenv(name);
        savedEnv.push_back({name, v != nullptr, v != nullptr ? v : ""});
    }
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/zs-stamp-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* sub : {"config", "tmp", "files"}) {
        fs::create_directories(root_ / sub);
    }
    files_ = root_ / "files";
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    // Runs after both variables point into root_, so anything it reads from them is private to
    // this test. GlobalIniDir is used only after this call.
    InitGlobalDefinitions();
    fs::create_directories(GlobalIniDir);
    // These globals outlive a single test, so each one starts from the same values here.
    GD_Config = Rec_GV{};
    GD_ProgramName = "ZeltaSign";
    GD_SignatureMode = 0;
    GD_PageFormatCode = 97;
    GD_StopSigning = false;
    SetUserPrompts(&prompts_);
}

void StampTest::TearDown() {
    // prompts_ is a member of the fixture and dies with it, so the registered pointer must go
    // first.
    SetUserPrompts(nullptr);
    for (const TSavedEnv& e : savedEnv) {
        if (e.set) {
            ::setenv(e.name.c_str(), e.value.c_str(), 1);
        } else {
            ::unsetenv(e.name.c_str());
        }
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string FactorySealPath() {
    return std::string(ZS_TEST_DATA_DIR) + "/../../resources/seal/zeltaSeal.jpg";
}

std::string SamplePdfPath(const std::string& name) {
    return std::string(ZS_TEST_DATA_DIR) + "/../../resources/samples/" + name;
}

std::string WriteSolidImage(const fs::path& path, int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    // A failed save marks the test as failed but does not stop it; the path is returned either
    // way.
    EXPECT_TRUE(image.save(QString::fromStdString(path.string())));
    return path.string();
}

int DarkPixels(const QImage& image, const QRect& rect, int below) {
    int count = 0;
    // Clipping keeps pixel() within the image. A rect wholly outside gives an empty r, so the
    // loops do not run and the count is 0.
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // The limit is exclusive and applies to each channel: with below = 110, (109, 109,
            // 109) counts and (110, 0, 0) does not.
            if (qRed(p) < below && qGreen(p) < below && qBlue(p) < below) {
                ++count;
            }
        }
    }
    return count;
}

// Returns 127 when the program cannot be executed, and -1 when the pipe fails or a signal ends the
// child. Standard error is not captured. argv needs at least the program name.
int RunCommand(const std::vector<std::string>& argv, std::string& out) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    out.clear();
    std::array<char, 4096> buf{};
    ssize_t n = 0;
    // Reads to end of file before waiting: a child with more output than the pipe holds would
    // otherwise block forever. End of file comes only because the parent has closed its own write
    // end.
    while ((n = ::read(pipefd[0], buf.data(), buf.size())) > 0) {
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> DecodeQR(const std::string& imagePath) {
    std::string out;
    // Each symbol is followed by a NUL byte, so texts holding line breaks stay whole.
    RunCommand({"zbarimg", "--quiet", "--raw", "-Sbinary", "-1", imagePath}, out);
    std::vector<std::string> texts;
    // No output gives an empty vector. Otherwise a single trailing newline is dropped, leaving
    // line breaks inside the text alone.
    if (!out.empty()) {
        if (out.back() == '\n') {
            out.pop_back();
        }
        texts.push_back(out);
    }
    return texts;
}

std::string Sha256sum(const std::string& path) {
    std::string out;
    RunCommand({"sha256sum", path}, out);
    // The digest is the first 64 characters of the output line, before the file name; empty output
    // gives an empty digest.
    std::string digest = out.substr(0, 64);
    for (char& c : digest) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return digest;
}

std::string WritePdf(const fs::path& path, const std::vector<TTestPage>& pages) {
    std::vector<std::string> bodies;
    const int n = static_cast<int>(pages.size());
    // 1 catalog, 2 pages, then per page: page object, content stream.
    bodies.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < n; ++i) {
        // Page i is object 3 + 2i and its content 4 + 2i, so two pages give "3 0 R 5 0 R ". The
        // push order below must match, because bodies[k] is written as object k + 1.
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    }
    bodies.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    for (int i = 0; i < n; ++i) {
        const auto& p = pages[static_cast<std::size_t>(i)];
        bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(p.width) +
                         " " + std::to_string(p.height) + "] /Rotate " + std::to_string(p.rotate) +
                         " /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
        const std::string content = "0 0 0 rg 20 20 50 50 re f\n";
        bodies.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                         content + "endstream");
    }
    std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // Taken before the object is appended, so it is the byte position of its "N 0 obj" line.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f\r\n";
    for (std::size_t off : offsets) {
        char line[32];
        // A cross-reference entry must be exactly 20 bytes: 10 digits, space, 5 digits, space,
        // letter, CR LF.
        std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // path is returned.
    std::ofstream(path, std::ios::binary) << out;
    return path.string();
}

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
