/*
 * Does positioned I/O on file descriptors for two streams: one owns its file and buffers small
 * reads, the other starts on an original and moves to a copy. Each stream keeps its own position
 * and passes it to pread or pwrite, so the descriptor's own offset plays no part. In the buffering
 * stream, changing the file drops the cached block and the remembered size. System call failures
 * surface as EPDFError.
 */
#include "pdf/PDFSignFileStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pdf/PDFCoreErrors.h"

namespace {

[[noreturn]] void IoError(const char* what) {
    throw EPDFError(pdfcode::InternalError, std::string(what) + ": " + std::strerror(errno));
}

// May return fewer bytes than asked, and 0 at the end of the file; only an interrupted call is
// repeated.
std::size_t ReadAt(int fd, void* buffer, std::size_t count, std::int64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, count, offset);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            IoError("read failed");
        }
    }
}

std::int64_t FdSize(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        IoError("stat failed");
    }
    return st.st_size;
}

}  // namespace

void WriteAllAt(int fd, const void* buffer, std::size_t count, std::int64_t offset) {
    const char* p = static_cast<const char*>(buffer);
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, p, count, offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            IoError("write failed");
        }
        // A short write moves all three on together: if 4 of 10 bytes at offset 100 are taken, the
        // next pass writes 6 at 104.
        p += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
    }
}

TFdStream::~TFdStream() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

TFdStream* TFdStream::CreateAnonymous(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // File systems without unnamed files: a named one, unlinked at once.
        std::string pattern = folder + "/.zeltasign-work-XXXXXX";
        {
            // Never published: no signal may end the program while it has its name.
            const TSignalsHeld held;
            fd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (fd >= 0) {
                ::unlink(pattern.c_str());
            }
        }
        if (fd < 0) {
            IoError("cannot create a temporary file");
        }
    }
    // The caller owns the stream, and deleting it closes the descriptor, which frees the file.
    return new TFdStream(fd);
}

std::size_t TFdStream::Read(void* buffer, std::size_t count) {
    constexpr std::size_t kBlock = 1 << 16;
    if (count >= kBlock) {
        const std::size_t n = ReadAt(fd_, buffer, count, pos_);
        pos_ += static_cast<std::int64_t>(n);
        return n;
    }
    const auto inCache = [&] {
        return pos_ >= cacheStart_ && pos_ + static_cast<std::int64_t>(count) <=
                                          cacheStart_ + static_cast<std::int64_t>(cached_);
    };
    // A request must fit wholly in the block: with bytes 0 to 65535 cached, 10 bytes at 65530 end
    // at 65540, so a new block is read from 65530.
    if (!inCache()) {
        cache_.resize(kBlock);
        // Emptied before the read, so that if it throws, old bytes are not taken for those at the
        // new start.
        cached_ = 0;
        cacheStart_ = pos_;
        cached_ = ReadAt(fd_, cache_.data(), kBlock, pos_);
    }
    const auto from = static_cast<std::size_t>(pos_ - cacheStart_);
    const std::size_t n = std::min(count, cached_ > from ? cached_ - from : 0);
    std::memcpy(buffer, cache_.data() + from, n);
    pos_ += static_cast<std::int64_t>(n);
    return n;
}

void TFdStream::Write(const void* buffer, std::size_t count) {
    cached_ = 0;
    const std::int64_t known = Size();
    size_ = -1;  // unknown should the write fail halfway
    WriteAllAt(fd_, buffer, count, pos_);
    pos_ += static_cast<std::int64_t>(count);
    // Writing 20 bytes at 90 grows a 100-byte file to 110; at 10 it stays 100.
    size_ = std::max(known, pos_);
}

std::int64_t TFdStream::Size() const {
    if (size_ < 0) {
        size_ = FdSize(fd_);
    }
    return size_;
}

void TFdStream::SetSize(std::int64_t size) {
    size_ = -1;
    cached_ = 0;
    if (::ftruncate(fd_, size) != 0) {
        IoError("truncate failed");
    }
    size_ = size;
}

std::size_t TCopyOnWriteStream::Read(void* buffer, std::size_t count) {
    const std::size_t n = ReadAt(writing_ ? out_ : in_, buffer, count, pos_);
    pos_ += static_cast<std::int64_t>(n);
    return n;
}

void TCopyOnWriteStream::Write(const void* buffer, std::size_t count) {
    // The switch is one-way and copies nothing: from here on, reads and size see only what the
    // copy holds.
    writing_ = true;
    WriteAllAt(out_, buffer, count, pos_);
    pos_ += static_cast<std::int64_t>(count);
}

std::int64_t TCopyOnWriteStream::Size() const {
    return FdSize(writing_ ? out_ : in_);
}

void TCopyOnWriteStream::SetSize(std::int64_t size) {
    writing_ = true;
    if (::ftruncate(out_, size) != 0) {
        IoError("truncate failed");
    }
}
