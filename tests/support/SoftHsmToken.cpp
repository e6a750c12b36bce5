/*
 * Creates SoftHSM tokens by running a shell script and finds each one's slot description in the
 * output of softhsm2-util. All tokens of a test binary share one temporary folder, and each is a
 * function-local static, built on first request and kept until exit. The constructor runs the
 * script, exports the configuration path it prints, then lists the slots, a step that depends on
 * that export. If any step throws, the static stays unbuilt and the next request tries again.
 */
#include "SoftHsmToken.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "TempDir.h"

namespace {

// The per-binary folder; removed at exit.
const std::string& TokenFolder() {
    static const TTempDir folder("zs-token");
    static const std::string path = folder.Path().string();
    return path;
}

// Quotes a string as one word for the shell that popen starts. A quote inside closes the string,
// adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Standard output of a command; throws when it fails.
std::string Capture(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        throw std::runtime_error("SoftHsmToken: cannot run " + command);
    }
    std::string out;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0) {
        out.append(buf.data(), n);
    }
    // Released first so that pclose runs once and its status can be checked; until here the
    // unique_ptr closes the pipe if an exception passes.
    const int rc = pclose(pipe.release());
    if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
        throw std::runtime_error("SoftHsmToken: command failed: " + command);
    }
    return out;
}

std::string Trim(std::string s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    const auto e = s.find_last_not_of(" \t\r\n");
    // A string of blanks only gives an empty string.
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

SoftHsmToken::SoftHsmToken(std::string label, bool alwaysAuth, const std::string& keyType)
    : label_(std::move(label)), folder_(TokenFolder()) {
    const std::string script = std::filesystem::path(ZS_TEST_DATA_DIR).parent_path().parent_path() /
                               "scripts" / "make-token.sh";
    confPath_ = Trim(Capture(Quote(script) + " " + Quote(folder_) + " --label " + Quote(label_) +
                             " --pin " + pin_ + " --so-pin " + soPin_ + " --key " + Quote(keyType) +
                             (alwaysAuth ? " --always-auth" : "")));
    setenv("SOFTHSM2_CONF", confPath_.c_str(), 1);

    // "Slot N / Slot info: / Description: ... / Token info: / ... Label: X" blocks.
    const std::string slots = Capture("softhsm2-util --show-slots");
    std::string description;
    std::size_t pos = 0;
    while (pos < slots.size()) {
        // A last line without a newline ends at slots.size(); pos then passes the end and the loop
        // stops.
        const std::size_t end = std::min(slots.find('\n', pos), slots.size());
        const std::string line = Trim(slots.substr(pos, end - pos));
        pos = end + 1;
        if (line.rfind("Description:", 0) == 0) {
            description = Trim(line.substr(12));
        } else if (line.rfind("Label:", 0) == 0 && Trim(line.substr(6)) == label_) {
            // The description precedes the label in a block, so the last one seen belongs to this
            // slot. Labels are compared whole: "ZeltaSign Test AA" does not match "ZeltaSign
            // Test".
            slotDescription_ = description;
        }
    }
    if (slotDescription_.empty()) {
        throw std::runtime_error("SoftHsmToken: token " + label_ + " not listed");
    }
}

const SoftHsmToken& SoftHsmToken::Get() {
    static const SoftHsmToken token("ZeltaSign Test", false);
    return token;
}

const SoftHsmToken& SoftHsmToken::AlwaysAuth() {
    Get();  // the ordinary token comes first in the folder
    static const SoftHsmToken token("ZeltaSign Test AA", true);
    return token;
}

const SoftHsmToken& SoftHsmToken::EC(const std::string& curve) {
    Get();
    if (curve == "P-256") {
        // Each curve needs its own static, because a shared one would keep the curve of the first
        // call.
        static const SoftHsmToken p256("ZeltaSign Test EC256", false, "ec:P-256");
        return p256;
    }
    if (curve == "P-384") {
        static const SoftHsmToken p384("ZeltaSign Test EC384", false, "ec:P-384");
        return p384;
    }
    throw std::invalid_argument("SoftHsmToken: no test token for curve " + curve);
}

std::string SoftHsmToken::SignerCertPath() const {
    // Must agree with the file names the script writes: "ZeltaSign Test AA" becomes
    // ZeltaSign_Test_AA.pem.
    std::string slug = label_;
    for (char& c : slug) {
        if (c == ' ') {
            c = '_';
        }
    }
    return folder_ + "/" + slug + ".pem";
}

std::string SoftHsmToken::ExtraCertPath() const {
    std::string path = SignerCertPath();
    // Swaps the 4 characters of ".pem" for "-extra.pem".
    return path.substr(0, path.size() - 4) + "-extra.pem";
}
