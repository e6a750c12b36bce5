/*
 * Judges a signed PDF with pdfsig, qpdf and openssl and by reading its bytes directly. The raw
 * file text is searched for byte ranges, each of which yields the hex window between its two spans
 * and, from it, the DER signature. CheckSignedPdf ties this together: it counts signatures, runs
 * the tools on the file, then rebuilds the signed content of the newer signatures for openssl and
 * compares their signed attributes. Tools run through a shell, so paths must go through Quote
 * first. The first failing check ends the run, and its text becomes the result.
 */
#include "SignedPdfCheck.h"

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace signcheck {

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        throw std::runtime_error("cannot read " + path);
    }
    // An empty file makes this insertion set failbit on s, not on f, and the result is still "".
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Inside single quotes the shell treats only the quote itself specially, so each one closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Status stays -1 when the pipe cannot be opened or the command was ended by a signal. A program
// the shell cannot find gives 127, with the shell's message in Output.
TCommandResult Run(const std::string& command) {
    TCommandResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        return r;
    }
    char buf[4096];
    std::size_t n;
    // Reading to the end before pclose keeps the child from blocking on a full pipe. Appending by
    // count also preserves NUL bytes.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        r.Output.append(buf, n);
    }
    const int status = ::pclose(p);
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

namespace {

// Gives -1 for anything but a hex digit, white space included, which is what stops the decoding
// loop in ExtractSignatures.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Length of the DER element at the start of der (header included), 0 when unreadable.
std::size_t DerLength(const std::string& der) {
    if (der.size() < 2)
        return 0;
    const auto b1 = static_cast<unsigned char>(der[1]);
    // Short form: the byte is the content length itself, so 30 05 gives 2 + 5 = 7.
    if (b1 < 0x80)
        return 2 + b1;
    // Long form: the low seven bits count the length bytes that follow. For 30 82 01 0A, n is 2,
    // len is 0x010A = 266 and the result is 270.
    const std::size_t n = b1 & 0x7F;
    // A count of zero is the indefinite form, which DER forbids. The result may still exceed
    // der.size(), so the caller has to compare them.
    if (n == 0 || n > 4 || der.size() < 2 + n)
        return 0;
    std::size_t len = 0;
    for (std::size_t i = 0; i < n; ++i)
        len = (len << 8) | static_cast<unsigned char>(der[2 + i]);
    return 2 + n + len;
}

// Counts matches that do not overlap. The needle must not be empty, or the search would never
// advance.
int Count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (auto pos = haystack.find(needle); pos != std::string::npos;
         pos = haystack.find(needle, pos + needle.size())) {
        ++n;
    }
    return n;
}

}  // namespace

// Works on raw text without parsing PDF objects, so a candidate that does not fit the expected
// shape is skipped and the search goes on just behind it.
std::vector<TSignatureBytes> ExtractSignatures(const std::string& pdf) {
    std::vector<TSignatureBytes> out;
    const std::string key = "/ByteRange";
    for (auto pos = pdf.find(key); pos != std::string::npos; pos = pdf.find(key, pos + 1)) {
        std::size_t p = pos + key.size();
        while (p < pdf.size() && (pdf[p] == ' ' || pdf[p] == '\r' || pdf[p] == '\n'))
            ++p;
        if (p >= pdf.size() || pdf[p] != '[')
            continue;
        const auto close = pdf.find(']', p);
        if (close == std::string::npos)
            continue;
        std::istringstream nums(pdf.substr(p + 1, close - p - 1));
        TSignatureBytes sig;
        if (!(nums >> sig.Range[0] >> sig.Range[1] >> sig.Range[2] >> sig.Range[3]))
            continue;
        if (sig.Range[1] == 0)
            continue;  // an unpatched placeholder
        // The gap between the two ranges is the hex string with its angle brackets. For [0 100 300
        // 50], '<' is at 100, '>' at 299, and the 198 digits between them make 99 bytes.
        const std::int64_t c = sig.Range[1];
        const std::int64_t d = sig.Range[2];
        if (d > static_cast<std::int64_t>(pdf.size()) || pdf[c] != '<' || pdf[d - 1] != '>') {
            continue;
        }
        std::string der;
        for (std::int64_t i = c + 1; i + 1 < d - 1; i += 2) {
            const int hi = HexValue(pdf[i]);
            const int lo = HexValue(pdf[i + 1]);
            if (hi < 0 || lo < 0)
                break;
            der += static_cast<char>(hi * 16 + lo);
        }
        // Taken before trimming, so this size includes the padding behind the signature.
        sig.WindowBytes = static_cast<std::int64_t>(der.size());
        // The DER header tells where the signature ends and the padding begins. If the header is
        // unreadable or claims more than the window holds, the bytes stay untrimmed.
        const std::size_t len = DerLength(der);
        if (len > 0 && len <= der.size())
            der.resize(len);
        sig.Cms = der;
        out.push_back(sig);
    }
    return out;
}

// Returns an empty list when the bytes do not parse as CMS or hold no signer.
std::vector<std::string> SignedAttributeOids(const std::string& cmsDer) {
    std::vector<std::string> oids;
    // d2i_CMS_ContentInfo advances the pointer it is given, hence this separate variable. The
    // signer infos and attributes fetched below belong to cms and must not be freed.
    const auto* p = reinterpret_cast<const unsigned char*>(cmsDer.data());
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cmsDer.size())), CMS_ContentInfo_free);
    if (!cms)
        return oids;
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    if (!infos || sk_CMS_SignerInfo_num(infos) < 1)
        return oids;
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
        X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, i);
        char buf[128];
        // The final 1 asks for dotted numbers even where OpenSSL knows a name, so the result can
        // be compared with literal OIDs.
        OBJ_obj2txt(buf, sizeof buf, X509_ATTRIBUTE_get0_object(attr), 1);
        oids.emplace_back(buf);
    }
    return oids;
}

std::string CheckSignedPdf(const std::string& path, const TCheckOptions& options) {
    const std::string pdf = ReadFile(path);
    const auto sigs = ExtractSignatures(pdf);
    if (static_cast<int>(sigs.size()) != options.ExpectedSignatures) {
        return "expected " + std::to_string(options.ExpectedSignatures) + " signatures, found " +
               std::to_string(sigs.size());
    }
    const auto pdfsig = Run("pdfsig " + Quote(path));
    const int expectedValid =
        options.ExpectedValid < 0 ? options.ExpectedSignatures : options.ExpectedValid;
    // The count must match exactly, so more valid signatures than expected fail as well.
    if (Count(pdfsig.Output, "Signature is Valid.") != expectedValid) {
        return "pdfsig does not find every signature valid:\n" + pdfsig.Output;
    }
    // The new signature covers the whole file; viewers may list it anywhere among the others.
    bool totalAndValid = false;
    // Each pass cuts out one signature's section, because both phrases must appear for the same
    // signature. For the last one next is npos, substr stops at the end of the output, and the
    // loop ends.
    for (auto start = pdfsig.Output.find("Signature #"); start != std::string::npos;) {
        const auto next = pdfsig.Output.find("Signature #", start + 1);
        const std::string section = pdfsig.Output.substr(start, next - start);
        totalAndValid =
            totalAndValid || (section.find("Total document signed") != std::string::npos &&
                              section.find("Signature is Valid.") != std::string::npos);
        start = next;
    }
    if (!totalAndValid) {
        return "pdfsig: no valid signature covers the whole document:\n" + pdfsig.Output;
    }
    const auto qpdf = Run("qpdf --check " + Quote(path));
    // Status 3 passes only with AllowQpdfWarnings, while AllowQpdfErrors accepts whatever the
    // status is.
    if (qpdf.Status != 0 && !(options.AllowQpdfWarnings && qpdf.Status == 3) &&
        !options.AllowQpdfErrors) {
        return "qpdf --check failed (" + std::to_string(qpdf.Status) + "):\n" + qpdf.Output;
    }
    const auto& last = sigs.back();
    // The first range must start at 0 and the second must end at the file size: [0 100 300 50]
    // fits a file of 350 bytes.
    if (last.Range[0] != 0 ||
        last.Range[2] + last.Range[3] != static_cast<std::int64_t>(pdf.size())) {
        return "the last byte range does not span the file";
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    // Skips the signatures that come first in the file. The clamp keeps a negative count from
    // turning into a huge unsigned index.
    for (std::size_t i = static_cast<std::size_t>(std::max(0, options.PriorSignatures));
         i < sigs.size(); ++i) {
        const auto& s = sigs[i];
        const std::string content =
            pdf.substr(0, static_cast<std::size_t>(s.Range[1])) +
            pdf.substr(static_cast<std::size_t>(s.Range[2]), static_cast<std::size_t>(s.Range[3]));
        // The process id and index keep parallel test runs and successive signatures from sharing
        // files.
        const std::string base =
            (dir / ("zs-check-" + std::to_string(::getpid()) + "-" + std::to_string(i))).string();
        WriteFile(base + ".der", s.Cms);
        WriteFile(base + ".bin", content);
        // The signature is detached, so -content supplies the signed bytes, and -binary keeps
        // their line endings unchanged. With -noverify the signer's certificate chain is not
        // checked, so a test certificate will do.
        const auto verify =
            Run("openssl cms -verify -binary -noverify -inform DER -in " + Quote(base + ".der") +
                " -content " + Quote(base + ".bin") + " -out /dev/null");
        // Removed before the status is looked at, so a failed verification leaves no files either.
        std::filesystem::remove(base + ".der");
        std::filesystem::remove(base + ".bin");
        if (verify.Status != 0) {
            return "openssl cms -verify failed for signature " + std::to_string(i + 1) + ":\n" +
                   verify.Output;
        }
        const std::vector<std::string> expected = {"1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4",
                                                   "1.2.840.113549.1.9.16.2.47"};
        std::vector<std::string> oids = SignedAttributeOids(s.Cms);
        // Dropped before the comparison, so the attribute may stand at any position but is not
        // required.
        if (options.AllowAdobeRevocationAttribute) {
            oids.erase(std::remove(oids.begin(), oids.end(), "1.2.840.113583.1.1.8"), oids.end());
        }
        // Order counts here, and an extra attribute such as signing-time fails as much as a
        // missing one.
        if (oids != expected) {
            return "signed attributes are not content-type, message-digest, "
                   "signing-certificate-v2";
        }
    }
    return "";
}

}  // namespace signcheck
