// Encryption of the archived copies and the text form of the encrypted signer data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "app/Logger.h"
#include "app/UserPrompts.h"
#include "pdf/PDFCoreStream.h"
#include "pdf/Security.h"
#include "signing/FirmaPades.h"

namespace {

constexpr std::size_t kChunk = 1 << 16;

// Unicode of the Windows-1252 bytes 0x80-0x9F; the five undefined ones map to themselves.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t CodePointOf(unsigned char b) {
    return b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : b;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int ByteOf(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        return static_cast<int>(cp);
    }
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] == cp) {
            return static_cast<int>(0x80 + i);
        }
    }
    return -1;
}

void ReportFailure(const std::string& className, const std::string& message) {
    WriteLog(1, "FirmaPades", "Encrypt_AES256Stream",
             "Exception " + className + " error raised, with message : " + message);
    MessageDlg("Encryption error: " + message, mtError, mbOK, 0);
}

// Runs body, reporting any exception; false when it failed.
template <typename Body>
bool Guarded(Body&& body) {
    try {
        body();
        return true;
    } catch (const ESecurityError& e) {
        ReportFailure(e.ClassName(), e.what());
    } catch (const std::exception& e) {
        ReportFailure("Exception", e.what());
    }
    return false;
}

}  // namespace

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        AppendUtf8(out, CodePointOf(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string Utf8ToWindows1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 1;
        if (i + length > text.size()) {
            length = 1;
        }
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        const int b = (length == 1 && lead >= 0x80) ? -1 : ByteOf(cp);
        out += b < 0 ? '?' : static_cast<char>(b);
        i += length;
    }
    return out;
}

void Encrypt_AES256Stream(TStream& input, TStream& output, std::string_view key32) {
    TAES256CBC aes(TAES256CBC::Direction::Encrypt, key32, std::string(16, '\0'));
    output.WriteString(aes.Update(RandomBytes(16)));
    std::string buffer(kChunk, '\0');
    for (;;) {
        const std::size_t n = input.Read(buffer.data(), buffer.size());
        if (n == 0) {
            break;
        }
        output.WriteString(aes.Update(std::string_view(buffer.data(), n)));
    }
    output.WriteString(aes.Finish());
}

bool Encrypt_AES256File(const std::string& inputPath, const std::string& outputPath,
                        std::string_view key32) {
    std::string tempPath;
    const bool ok = Guarded([&] {
        TFileStream in(inputPath, TFileStream::fmOpenRead);
        const auto slash = outputPath.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : outputPath.substr(0, slash);
        std::string pattern = folder + "/.zeltasign-enc-XXXXXX";
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            throw std::runtime_error("cannot create " + pattern + ": " + std::strerror(errno));
        }
        ::close(fd);
        tempPath = pattern;
        {
            TFileStream out(tempPath, TFileStream::fmOpenReadWrite);
            Encrypt_AES256Stream(in, out, key32);
            out.Flush();
        }
        if (::rename(tempPath.c_str(), outputPath.c_str()) != 0) {
            throw std::runtime_error("cannot create " + outputPath + ": " + std::strerror(errno));
        }
        tempPath.clear();
    });
    if (!tempPath.empty()) {
        ::unlink(tempPath.c_str());
    }
    return ok;
}

std::string Encrypt_AES256Text(const std::string& text, std::string_view key32) {
    std::string result;
    Guarded([&] {
        TMemoryStream in(Utf8ToWindows1252(text));
        TMemoryStream out;
        Encrypt_AES256Stream(in, out, key32);
        result = Windows1252ToUtf8(out.Bytes());
    });
    return result;
}

std::string PrivateTempFolder() {
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("ZeltaSign-" + std::to_string(::getuid())))
            .string();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot create " + folder + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0) {
        throw std::runtime_error(folder + " is not a private folder of this user");
    }
    return folder;
}
