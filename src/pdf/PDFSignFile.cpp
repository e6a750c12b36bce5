#include "pdf/PDFSignFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "pdf/PAdES.h"
#include "pdf/PDFSign.h"
#include "pdf/PDFSignFileStreams.h"

namespace {

// The named temporary file of the signing in progress, for RemoveUnfinishedSignedCopy. An atomic
// pointer is all a signal handler may read; the string it points into lives until cleared.
std::atomic<const char*> gUnfinished{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

void MarkUnfinished(const std::string& path) {
    gUnfinished.store(path.c_str());
}

void MarkFinished(const std::string& path) {
    const char* mine = path.c_str();
    gUnfinished.compare_exchange_strong(mine, nullptr);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A failure of one stage, carried to the single place that fills the result.
struct TStageError : std::runtime_error {
    TStageError(TSignFileStage stage, const std::string& message)
        : std::runtime_error(message), Stage(stage) {}
    TSignFileStage Stage;
};

// The temporary signed copy. Where the file system allows it, it has no name until it is linked
// into place, so not even a crash or a kill can leave it behind; elsewhere it is a name created
// exclusively and removed on every path out.
class TTempFile {
  public:
    // target: the signed copy this file becomes, which names an unnamed one in messages.
    TTempFile(const std::string& folder, const std::string& target) : folder_(folder) {
        // The mode is filtered by the umask: the signed copy gets the usual permissions.
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            anonymous_ = true;
            path_ = target;
            return;
        }
        path_ = folder + "/.zeltasign-XXXXXX.tmp";
        {
            const TSignalsHeld held;
            fd_ = ::mkostemps(path_.data(), 4, O_CLOEXEC);
            if (fd_ >= 0) {
                MarkUnfinished(path_);
            }
        }
        if (fd_ < 0) {
            throw TStageError(TSignFileStage::Prepare,
                              SystemError("cannot create a temporary file in " + folder));
        }
        // mkstemp makes the file private; the signed copy gets the usual permissions.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
    }
    ~TTempFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!anonymous_) {
            // Withdrawn only once gone: a signal in between would leave it behind.
            const TSignalsHeld held;
            if (!kept_) {
                ::unlink(path_.c_str());
            }
            MarkFinished(path_);
        }
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    // Everything written reaches the disk before the copy gets its name.
    void Finish() {
        if (::fsync(fd_) != 0) {
            throw TStageError(TSignFileStage::Save, SystemError("cannot write " + path_));
        }
    }
    // Gives the copy the name `to` unless a file of that name exists (errno EEXIST then).
    bool LinkNoReplace(const std::string& to) {
        if (!anonymous_) {
            // Until withdrawn, the published name may by then be another file's.
            const TSignalsHeld held;
            if (!RenameNoReplace(path_, to)) {
                return false;
            }
            kept_ = true;
            MarkFinished(path_);
            return true;
        }
        // Without the capability AT_EMPTY_PATH needs, the descriptor's /proc entry serves.
        if (::linkat(fd_, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) != 0) {
            if (errno == EEXIST) {
                return false;
            }
            const std::string self = "/proc/self/fd/" + std::to_string(fd_);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                return false;
            }
        }
        kept_ = true;
        return true;
    }
    // Puts the copy at `to`, replacing a file of that name.
    void Replace(const std::string& to) {
        if (!anonymous_) {
            const TSignalsHeld held;
            if (::rename(path_.c_str(), to.c_str()) != 0) {
                throw TStageError(TSignFileStage::Save, SystemError("cannot create " + to));
            }
            kept_ = true;
            MarkFinished(path_);
            return;
        }
        // A name of its own first (only for the instant before the rename), then over the target.
        for (int attempt = 0; attempt < 100; ++attempt) {
            // The probe and the name are left behind by no signal while they exist.
            const TSignalsHeld held;
            std::string named = folder_ + "/.zeltasign-XXXXXX.tmp";
            const int probe = ::mkostemps(named.data(), 4, O_CLOEXEC);
            if (probe < 0) {
                break;
            }
            ::close(probe);
            ::unlink(named.c_str());
            if (!LinkNoReplace(named)) {
                if (errno == EEXIST) {
                    continue;
                }
                break;
            }
            MarkUnfinished(named);
            if (::rename(named.c_str(), to.c_str()) != 0) {
                const int saved = errno;
                ::unlink(named.c_str());
                MarkFinished(named);
                errno = saved;
                break;
            }
            MarkFinished(named);
            return;
        }
        kept_ = false;
        throw TStageError(TSignFileStage::Save, SystemError("cannot create " + to));
    }

  private:
    std::string folder_;
    std::string path_;
    int fd_ = -1;
    bool anonymous_ = false;
    bool kept_ = false;
};

class TFd {
  public:
    explicit TFd(int fd) : fd_(fd) {}
    ~TFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

void ConfigureSigningHandler(TPDFAdvancedPublicKeySecurityHandler& handler,
                             TCertificateStorage* storage) {
    handler.SignatureType = pstPKCS7SHA1;
    handler.HashAlgorithm = ZS_ALGORITHM_DGST_SHA256;
    handler.PAdESSignatureType = pastEnhanced;
    handler.SetCustomName("Adobe.PPKLite");
    handler.AutoCollectRevocationInfo = false;
    handler.IgnoreChainValidationErrors = true;
    handler.PAdESOptions = PAdESOpt(poUseSigningCertificateV2);
    handler.RemoteSigningMode = false;
    handler.CertStorage = storage;
}

void RemoveUnfinishedSignedCopy() noexcept {
    if (const char* path = gUnfinished.load()) {
        ::unlink(path);
    }
}

bool ReserveStandardDescriptors() noexcept {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // open(2) takes the lowest free number, which is this one: the lower ones are open.
        // Standard output is opened for reading only: its number is taken, yet what the program
        // writes there fails as it did on the closed descriptor, so results the caller cannot
        // receive are reported lost instead of vanishing into /dev/null.
        const int null = ::open("/dev/null", fd == STDOUT_FILENO ? O_RDONLY : O_RDWR);
        if (null != fd) {
            if (null >= 0) {
                ::close(null);
            }
            return false;
        }
    }
    return true;
}

std::string SignedCopyPath(const std::string& source) {
    const auto slash = source.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : source.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // A leading dot starts a hidden name, not an extension.
    const bool hasExt = dot != std::string::npos && dot > 0;
    const std::string base = hasExt ? name.substr(0, dot) : name;
    const std::string ext = hasExt ? name.substr(dot) : "";
    std::string candidate = folder + base + "_Signed" + ext;
    for (int n = 1; Exists(candidate); ++n) {
        candidate = folder + base + "_Signed" + std::to_string(n) + ext;
    }
    return candidate;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
        0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // File systems without renameat2: a hard link fails the same way when the name exists.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

TSignFileResult SignPdfFile(const std::string& source, const std::string& target,
                            const TSignFileRequest& request) {
    TSignFileResult result;
    try {
        // Non-blocking, so that a FIFO given as the source is refused below instead of waiting
        // forever for a writer.
        TFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (in.Get() < 0) {
            throw TStageError(TSignFileStage::Prepare, SystemError("cannot open " + source));
        }
        struct stat srcStat {};
        if (::fstat(in.Get(), &srcStat) != 0 || !S_ISREG(srcStat.st_mode)) {
            throw TStageError(TSignFileStage::Prepare, source + " is not a regular file");
        }
        ::fcntl(in.Get(), F_SETFL, ::fcntl(in.Get(), F_GETFL) & ~O_NONBLOCK);
        const std::string wanted = target.empty() ? SignedCopyPath(source) : target;
        struct stat outStat {};
        if (::stat(wanted.c_str(), &outStat) == 0) {
            if (outStat.st_dev == srcStat.st_dev && outStat.st_ino == srcStat.st_ino) {
                throw TStageError(TSignFileStage::Prepare,
                                  "the signed copy would replace the source");
            }
            // Only a file is replaced: a device, FIFO or folder named by mistake (/dev/null for
            // one) would otherwise be swapped for the signed copy.
            if (request.ReplaceTarget && !target.empty() && !S_ISREG(outStat.st_mode)) {
                throw TStageError(TSignFileStage::Prepare, wanted + " is not a regular file");
            }
        }
        const std::string folder = FolderOf(wanted);
        TTempFile temp(folder, wanted);
        result.TempPath = temp.Path();
        if (request.OnTemporaryCreated) {
            request.OnTemporaryCreated(temp.Path());
        }

        try {
            const std::string work = request.WorkFolder.empty() ? folder : request.WorkFolder;
            TCopyOnWriteStream caller(in.Get(), temp.Fd());
            // Without a work folder of its own the document is signed in the signed copy itself:
            // a working copy beside it would cost a second copy of the whole file.
            std::unique_ptr<TFdStream> inPlace;
            if (request.WorkFolder.empty()) {
                const int fd = ::fcntl(temp.Fd(), F_DUPFD_CLOEXEC, 0);
                if (fd < 0) {
                    throw TStageError(TSignFileStage::Prepare,
                                      SystemError("cannot open " + temp.Path()));
                }
                inPlace = std::make_unique<TFdStream>(fd);
                inPlace->CopyFrom(caller, -1);
            }
            TPDFDocument doc;
            doc.OnCreateTemporaryStream = [&work](TPDFDocument*, TStream*& stream, bool& free) {
                stream = TFdStream::CreateAnonymous(work);
                free = true;
            };
            if (inPlace) {
                doc.OpenInPlace(*inPlace);
            } else {
                doc.Open(caller);
            }
            if (request.CheckDocument && !request.CheckDocument(doc)) {
                doc.Close(false);
                result.Declined = true;
                return result;
            }
            TPDFSignature* sig = doc.GetSignatureEntry(doc.AddSignature());
            sig->AuthorName.clear();
            sig->Reason.clear();
            sig->SignatureType = stDocument;
            sig->Invisible = true;
            sig->SigningTime = std::chrono::floor<std::chrono::seconds>(
                request.SigningTime.value_or(std::chrono::system_clock::now()));
            if (request.Customize && !request.Customize(doc, *sig)) {
                doc.Close(false);
                result.Declined = true;
                return result;
            }
            sig->SetHandler(request.Handler);
            doc.Close(true);
        } catch (const TStageError&) {
            throw;
        } catch (const ESecurityError& e) {
            result.ErrorClass = e.ClassName();
            throw TStageError(TSignFileStage::Sign, e.what());
        } catch (const std::exception& e) {
            result.ErrorClass = "Exception";
            throw TStageError(TSignFileStage::Sign, e.what());
        }
        temp.Finish();
        if (request.BeforeCommit && !request.BeforeCommit()) {
            result.Declined = true;
            return result;
        }

        std::string name = wanted;
        if (request.ReplaceTarget && !target.empty()) {
            temp.Replace(name);
        } else {
            // Another process may have taken the name meanwhile: never replace it.
            while (!temp.LinkNoReplace(name)) {
                if (errno != EEXIST || !request.NextFreeName) {
                    throw TStageError(TSignFileStage::Save, SystemError("cannot create " + name));
                }
                name = SignedCopyPath(source);
            }
        }
        result.Output = name;
        result.Ok = true;
    } catch (const TStageError& e) {
        result.Ok = false;
        result.FailedAt = e.Stage;
        result.Reason = e.what();
        if (result.Reason.empty()) {
            result.Reason = "unknown error";
        }
    } catch (const std::exception& e) {
        // A caller's hook that gave up after the engine had finished: nothing is kept.
        result.Ok = false;
        result.FailedAt = TSignFileStage::Save;
        result.ErrorClass = "Exception";
        result.Reason = e.what();
    }
    return result;
}
