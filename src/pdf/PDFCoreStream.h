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
    // Pushes written bytes to the disk (fsync).
    void Flush();
    const std::string& Path() const { return path_; }

  private:
    int fd_ = -1;
    std::int64_t pos_ = 0;
    std::string path_;
};
