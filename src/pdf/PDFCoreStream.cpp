/*
 * Moves bytes between memory, files and a write buffer behind the common TStream interface.
 * ReadString and CopyFrom rest on the virtual-style Read, Write and position calls; CopyFrom lets
 * the kernel copy between two descriptors and finishes the remainder through a buffer.
 * TWriteBuffer collects small writes and flushes before an operation that needs the target's real
 * state. TFileStream keeps its own position and passes it to the system calls, so the descriptor's
 * offset does not matter to it. Failed system calls surface as EPDFError.
 */
#include "pdf/PDFCoreStream.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "pdf/PDFCoreErrors.h"

namespace {
// The text comes from errno, so call this straight after the failed call, before another one can
// change it.
[[noreturn]] void ThrowIO(const std::string& what, const std::string& path) {
    throw EPDFError(pdfcode::InternalError, what + " " + path + ": " + std::strerror(errno));
}

// Large enough that a buffered copy costs few system calls, small enough to stay out of the
// memory budget.
constexpr std::int64_t kCopyBuffer = 1 << 18;

// Errors after which the kernel cannot do this copy at all (other file systems, devices,
// pipes, one file with overlapping ranges): the caller copies through a buffer instead.
bool KernelCannotCopy(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF ||
           err == ETXTBSY || err == EPERM || err == ESPIPE;
}

// Copies up to count bytes from in at inOfs to out at outOfs without passing them through user
// space: copy_file_range, else sendfile. Returns how many were copied; fewer than count when
// the kernel cannot copy these files (the rest is left to a buffered copy) or the source ends.
std::int64_t KernelCopy(int in, std::int64_t inOfs, int out, std::int64_t outOfs,
                        std::int64_t count, bool& sourceEnded) {
    sourceEnded = false;
    std::int64_t done = 0;
    // Within one file the ranges may overlap, which only an ordered buffered copy handles.
    struct stat a {};
    struct stat b {};
    // Returning 0 here leaves the whole copy to the caller's buffer. The inode test catches one
    // file opened under two descriptors.
    if (in == out || ::fstat(in, &a) != 0 || ::fstat(out, &b) != 0 ||
        (a.st_dev == b.st_dev && a.st_ino == b.st_ino) || !S_ISREG(a.st_mode) ||
        !S_ISREG(b.st_mode))
        return 0;
    loff_t src = inOfs;
    loff_t dst = outOfs;
    bool useRange = true;
    while (done < count) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(count - done, 1 << 30));
        ssize_t n;
        if (useRange) {
            // Advances src and dst itself and leaves the offsets of both descriptors alone.
            n = ::copy_file_range(in, &src, out, &dst, want, 0);
            if (n < 0 && errno != EINTR && KernelCannotCopy(errno)) {
                useRange = false;
                // Tries the same stretch again with sendfile; src, dst and done still say how far
                // the copy got.
                continue;
            }
        } else {
            // sendfile writes at the output's file offset.
            if (::lseek(out, dst, SEEK_SET) != dst)
                return done;
            off_t from = src;
            n = ::sendfile(out, in, &from, want);
            if (n > 0) {
                src = from;
                dst += n;
            } else if (n < 0 && errno != EINTR && KernelCannotCopy(errno)) {
                return done;
            }
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EPDFError(pdfcode::InternalError,
                            std::string("Stream copy error: ") + std::strerror(errno));
        }
        // No bytes although some were wanted: the source is shorter than count, which CopyFrom
        // turns into an error.
        if (n == 0) {
            sourceEnded = true;
            return done;
        }
        done += n;
    }
    return done;
}
}  // namespace

// Read may deliver less than asked, so it is repeated until it gives 0. A result shorter than
// count therefore means the end of the data. The full count is allocated up front.
std::string TStream::ReadString(std::size_t count) {
    std::string out(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        std::size_t n = Read(out.data() + got, count - got);
        if (n == 0)
            break;
        got += n;
    }
    out.resize(got);
    return out;
}

// A negative count means the rest of the source, and nothing if its position is past the end.
// Otherwise exactly count bytes are copied or an exception is thrown, with the part already
// written left in place.
void TStream::CopyFrom(TStream& source, std::int64_t count) {
    if (count < 0)
        count = std::max<std::int64_t>(0, source.Size() - source.Position());
    if (count == 0)
        return;
    if (const int in = source.ReadFd(); in >= 0) {
        // WriteFd comes before Position() because a TWriteBuffer flushes in it, which puts its
        // waiting bytes ahead of the copied ones.
        if (const int out = WriteFd(); out >= 0) {
            bool ended = false;
            const std::int64_t n = KernelCopy(in, source.Position(), out, Position(), count, ended);
            // The kernel copy does not touch the streams' own positions; both are moved on so that
            // the buffered loop continues where it stopped.
            source.SetPosition(source.Position() + n);
            SetPosition(Position() + n);
            count -= n;
            if (ended)
                throw EPDFError(pdfcode::InternalError, "Stream read error");
            if (count == 0)
                return;
        }
    }
    std::vector<char> buf(static_cast<std::size_t>(std::min(count, kCopyBuffer)));
    while (count > 0) {
        std::size_t want = static_cast<std::size_t>(std::min(count, kCopyBuffer));
        std::size_t n = source.Read(buf.data(), want);
        if (n == 0)
            throw EPDFError(pdfcode::InternalError, "Stream read error");
        Write(buf.data(), n);
        count -= static_cast<std::int64_t>(n);
    }
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    if (pos_ >= Size())
        return 0;
    std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(Size() - pos_));
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += static_cast<std::int64_t>(n);
    return n;
}

void TMemoryStream::Write(const void* buffer, std::size_t count) {
    // The position may lie past the end: at position 10 of a 4-byte stream, writing 3 bytes makes
    // the size 13. Writing inside the data does not shorten it.
    std::size_t end = static_cast<std::size_t>(pos_) + count;
    if (end > data_.size())
        data_.resize(end);
    std::memcpy(data_.data() + pos_, buffer, count);
    pos_ = static_cast<std::int64_t>(end);
}

void TMemoryStream::SetPosition(std::int64_t pos) {
    pos_ = std::max<std::int64_t>(0, pos);
}

void TMemoryStream::SetSize(std::int64_t size) {
    data_.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, size)));
    // Cutting pulls the position back to the new end; growing leaves it where it was.
    pos_ = std::min(pos_, Size());
}

// The target must outlive this object, whose destructor still writes to it.
TWriteBuffer::TWriteBuffer(TStream& target, std::size_t capacity)
    : target_(target), capacity_(capacity) {
    pending_.reserve(capacity_);
}

TWriteBuffer::~TWriteBuffer() {
    try {
        Flush();
    } catch (...) {
        // Only an explicit Flush reports; a destructor runs while an error already unwinds.
    }
}

// Passes the bytes to the target but does not call the target's own Flush, so syncing a file
// remains a separate step.
void TWriteBuffer::Flush() {
    if (pending_.empty())
        return;
    // Cleared first: a failed write is not retried by the destructor.
    std::string out;
    out.swap(pending_);
    target_.Write(out.data(), out.size());
    out.clear();
    // Hands the emptied string back so that its memory serves the next writes.
    pending_.swap(out);
}

std::size_t TWriteBuffer::Read(void* buffer, std::size_t count) {
    Flush();
    return target_.Read(buffer, count);
}

void TWriteBuffer::Write(const void* buffer, std::size_t count) {
    // With capacity 100 and 80 bytes waiting, 30 more flush the 80 and then wait themselves, while
    // 150 more flush the 80 and go straight to the target. Flushing first keeps the bytes in
    // order.
    if (pending_.size() + count > capacity_) {
        Flush();
        if (count >= capacity_) {
            target_.Write(buffer, count);
            return;
        }
    }
    pending_.append(static_cast<const char*>(buffer), count);
}

std::int64_t TWriteBuffer::Position() const {
    return target_.Position() + static_cast<std::int64_t>(pending_.size());
}

void TWriteBuffer::SetPosition(std::int64_t pos) {
    // A seek to the current place does not break up the batch.
    if (pos == Position())
        return;
    Flush();
    target_.SetPosition(pos);
}

std::int64_t TWriteBuffer::Size() const {
    // Waiting bytes may overwrite or extend: with a target of 100 bytes at position 90, 5 waiting
    // give 100 and 20 give 110.
    return std::max(target_.Size(), Position());
}

void TWriteBuffer::SetSize(std::int64_t size) {
    // Bytes still waiting would otherwise be written after the resize and could make the target
    // grow again.
    Flush();
    target_.SetSize(size);
}

int TWriteBuffer::WriteFd() {
    Flush();
    return target_.WriteFd();
}

TFileStream::TFileStream(const std::string& path, TOpenMode mode) : path_(path) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case fmOpenRead:
            flags |= O_RDONLY;
            break;
        case fmOpenReadWrite:
            flags |= O_RDWR;
            break;
        case fmCreate:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
    }
    // The mode 0600 applies when fmCreate makes a new file, which then only its owner can read and
    // write; an existing file is emptied and keeps its permissions.
    fd_ = ::open(path.c_str(), flags, 0600);
    if (fd_ < 0)
        ThrowIO("Cannot open file", path);
}

TFileStream::~TFileStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
    for (;;) {
        // Reads at pos_ whatever the descriptor's offset, which KernelCopy may have moved. Fewer
        // bytes than asked are possible, and 0 means the end.
        ssize_t n = ::pread(fd_, buffer, count, pos_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowIO("Cannot read file", path_);
        pos_ += n;
        return static_cast<std::size_t>(n);
    }
}

void TFileStream::Write(const void* buffer, std::size_t count) {
    const char* p = static_cast<const char*>(buffer);
    while (count > 0) {
        ssize_t n = ::pwrite(fd_, p, count, pos_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ThrowIO("Cannot write file", path_);
        // One call may write just a part. Position and pointer advance together, so after an
        // exception pos_ stands behind the bytes that were written.
        p += n;
        pos_ += n;
        count -= static_cast<std::size_t>(n);
    }
}

void TFileStream::SetPosition(std::int64_t pos) {
    pos_ = std::max<std::int64_t>(0, pos);
}

std::int64_t TFileStream::Size() const {
    // Asked anew on each call, so growth through the descriptor, as by KernelCopy, is seen.
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        ThrowIO("Cannot read file size of", path_);
    return st.st_size;
}

void TFileStream::SetSize(std::int64_t size) {
    if (::ftruncate(fd_, std::max<std::int64_t>(0, size)) != 0)
        ThrowIO("Cannot resize file", path_);
    pos_ = std::min(pos_, size);
}

void TFileStream::Flush() {
    // Writes have already gone to the system; this waits until they are passed on to the storage
    // device.
    if (::fsync(fd_) != 0)
        ThrowIO("Cannot flush file", path_);
}
