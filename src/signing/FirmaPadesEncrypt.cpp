// Encryption of the archived copies and the text form of the encrypted signer data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "app/Logger.h"
#include "app/UserPrompts.h"
#include "pdf/PDFCoreStream.h"
#include "pdf/Security.h"
#include "pdf/TextCodec.h"
#include "signing/FirmaPades.h"

namespace {

// Size of one read, 65536 bytes, so memory use does not grow with the file.
constexpr std::size_t kChunk = 1 << 16;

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
        // Kept apart from the general handler so that the log names the exception's own class.
        ReportFailure(e.ClassName(), e.what());
    } catch (const std::exception& e) {
        ReportFailure("Exception", e.what());
    }
    return false;
}

}  // namespace

// The IV is zero, so the 16 random bytes in front do its job: chaining makes every later block
// depend on them, and equal inputs give different output. Whoever decrypts must drop the first 16
// plain bytes. An input of 20 bytes becomes 36, padded to 48; an empty one gives 32.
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
        // The temporary file goes into the target's own folder because rename cannot cross file
        // systems. "copy.enc" gives ".", "/a/copy.enc" gives "/a".
        const auto slash = outputPath.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : outputPath.substr(0, slash);
        std::string pattern = folder + "/.zeltasign-enc-XXXXXX";
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            throw std::runtime_error("cannot create " + pattern + ": " + std::strerror(errno));
        }
        ::close(fd);
        // Set only once the file exists, so the cleanup below has nothing to delete when an
        // earlier step failed.
        tempPath = pattern;
        {
            TFileStream out(tempPath, TFileStream::fmOpenReadWrite);
            Encrypt_AES256Stream(in, out, key32);
            out.Flush();
        }
        if (::rename(tempPath.c_str(), outputPath.c_str()) != 0) {
            throw std::runtime_error("cannot create " + outputPath + ": " + std::strerror(errno));
        }
        // After the rename the temporary name is gone; the empty string tells the cleanup so.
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
        // Assigned as the last step, so a failure leaves result empty.
        result = Windows1252ToUtf8(out.Bytes());
    });
    return result;
}

std::string PrivateTempFolder() {
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("ZeltaSign-" + std::to_string(::getuid())))
            .string();
    // An existing folder is accepted here because later calls reuse it; the checks below still
    // apply to it.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot create " + folder + ": " + std::strerror(errno));
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link fails the directory test. The mask refuses
    // any right of group or others: 0750 leaves 0050, 0700 leaves 0.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0) {
        throw std::runtime_error(folder + " is not a private folder of this user");
    }
    return folder;
}
