#include "pdf/PDFCoreStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "pdf/PDFCoreErrors.h"

namespace {
[[noreturn]] void ThrowIO(const std::string& what, const std::string& path) {
    throw EPDFError(pdfcode::InternalError, what + " " + path + ": " + std::strerror(errno));
}
}  // namespace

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

void TStream::CopyFrom(TStream& source, std::int64_t count) {
    if (count < 0)
        count = std::max<std::int64_t>(0, source.Size() - source.Position());
    std::vector<char> buf(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16)) + 1);
    while (count > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16));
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
    pos_ = std::min(pos_, Size());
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
        p += n;
        pos_ += n;
        count -= static_cast<std::size_t>(n);
    }
}

void TFileStream::SetPosition(std::int64_t pos) {
    pos_ = std::max<std::int64_t>(0, pos);
}

std::int64_t TFileStream::Size() const {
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
    if (::fsync(fd_) != 0)
        ThrowIO("Cannot flush file", path_);
}
