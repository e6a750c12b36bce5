#pragma once
// Seekable byte streams the engine reads from and writes to. A file-backed stream keeps the
// document on disk, so opening a large PDF does not pull its bytes into memory.

#include <cstdint>
#include <string>

class TStream {
  public:
    virtual ~TStream() = default;

    // Reads up to count bytes at the current position; returns how many were read.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes all bytes at the current position or throws.
    virtual void Write(const void* buffer, std::size_t count) = 0;
    virtual std::int64_t Position() const = 0;
    virtual void SetPosition(std::int64_t pos) = 0;
    virtual std::int64_t Size() const = 0;
    // Truncates or extends (with zero bytes); the position is kept unless it lies beyond the end.
    virtual void SetSize(std::int64_t size) = 0;

    // A stream whose bytes sit in a regular file names its descriptor, so that copies between
    // two such streams stay in the kernel; -1 when not. The descriptor is read and written at
    // Position() with positioned calls; its own file offset means nothing to the stream.
    virtual int ReadFd() const { return -1; }
    // Called right before the kernel writes count bytes at Position(): the stream treats it as a
    // write of its own (pending buffered bytes go out first).
    virtual int WriteFd() { return -1; }

    void WriteString(const std::string& bytes) { Write(bytes.data(), bytes.size()); }
    // Reads up to count bytes; the result is shorter when the stream ends first.
    std::string ReadString(std::size_t count);
    // Copies count bytes (all remaining when count < 0) from source's position to this one.
    void CopyFrom(TStream& source, std::int64_t count);
};

// Growable in-memory stream; its bytes are accessible directly.
class TMemoryStream : public TStream {
  public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string bytes) : data_(std::move(bytes)) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    std::int64_t Position() const override { return pos_; }
    void SetPosition(std::int64_t pos) override;
    std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
    void SetSize(std::int64_t size) override;

    const std::string& Bytes() const { return data_; }
    std::string& Bytes() { return data_; }

  private:
    std::string data_;
    std::int64_t pos_ = 0;
};

// Gathers the many small writes of a serializer into large ones to the stream below (not
// owned); everything else passes the gathered bytes on first. Flush, or the destructor, writes
// what is left; a failure there is only reported by Flush.
class TWriteBuffer : public TStream {
  public:
    explicit TWriteBuffer(TStream& target, std::size_t capacity = 1 << 18);
    ~TWriteBuffer() override;
    TWriteBuffer(const TWriteBuffer&) = delete;
    TWriteBuffer& operator=(const TWriteBuffer&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    std::int64_t Position() const override;
    void SetPosition(std::int64_t pos) override;
    std::int64_t Size() const override;
    void SetSize(std::int64_t size) override;
    int ReadFd() const override { return -1; }
    int WriteFd() override;
    void Flush();

  private:
    TStream& target_;
    std::string pending_;
    std::size_t capacity_;
};

// Stream over a file descriptor it owns. I/O failures raise EPDFError.
class TFileStream : public TStream {
  public:
    enum TOpenMode { fmOpenRead, fmOpenReadWrite, fmCreate };
    TFileStream(const std::string& path, TOpenMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    std::int64_t Position() const override { return pos_; }
    void SetPosition(std::int64_t pos) override;
    std::int64_t Size() const override;
    void SetSize(std::int64_t size) override;
    int ReadFd() const override { return fd_; }
    int WriteFd() override { return fd_; }
    // Pushes written bytes to the disk (fsync).
    void Flush();
    const std::string& Path() const { return path_; }

  private:
    int fd_ = -1;
    std::int64_t pos_ = 0;
    std::string path_;
};
