#pragma once
// Streams over file descriptors for signing a file into its signed copy: a working copy that
// lives only as long as its descriptor, and a stream that reads the original and writes the
// signed copy, so the original can never be written to.

#include <signal.h>

#include <cstdint>
#include <string>

#include "pdf/PDFCoreStream.h"

// Holds back every signal for the life of the object. A named temporary file is published for a
// program's signal handler to remove; between creating (or renaming, or removing) it and
// publishing (or withdrawing) it, a signal would find it unknown and leave it behind.
class TSignalsHeld {
  public:
    TSignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~TSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    TSignalsHeld(const TSignalsHeld&) = delete;
    TSignalsHeld& operator=(const TSignalsHeld&) = delete;

  private:
    sigset_t saved_;
};

// Owns a file descriptor opened for reading and writing.
class TFdStream : public TStream {
  public:
    explicit TFdStream(int fd) : fd_(fd) {}
    ~TFdStream() override;
    TFdStream(const TFdStream&) = delete;
    TFdStream& operator=(const TFdStream&) = delete;

    // An unnamed file in folder that disappears when closed, even after a crash.
    static TFdStream* CreateAnonymous(const std::string& folder);

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    std::int64_t Position() const override { return pos_; }
    void SetPosition(std::int64_t pos) override { pos_ = pos; }
    std::int64_t Size() const override;
    void SetSize(std::int64_t size) override;
    int ReadFd() const override { return fd_; }
    int WriteFd() override {
        size_ = -1;  // the kernel is about to write past what is known
        cached_ = 0;
        return fd_;
    }
    int Fd() const { return fd_; }

  private:
    int fd_;
    std::int64_t pos_ = 0;
    // The reader takes a few bytes at a time, object after object: small reads are served from
    // one block read ahead.
    std::string cache_;
    std::int64_t cacheStart_ = 0;
    std::size_t cached_ = 0;
    // Only this stream writes its file, so the size is asked of the system once per change
    // instead of on every call (the reader asks for it once per object).
    mutable std::int64_t size_ = -1;
};

// Reads come from the original (not owned, read-only descriptor); writes and resizing go to the
// copy (not owned). Size is the original's until the copy is first resized or written.
class TCopyOnWriteStream : public TStream {
  public:
    TCopyOnWriteStream(int originalFd, int copyFd) : in_(originalFd), out_(copyFd) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    std::int64_t Position() const override { return pos_; }
    void SetPosition(std::int64_t pos) override { pos_ = pos; }
    std::int64_t Size() const override;
    void SetSize(std::int64_t size) override;
    int ReadFd() const override { return writing_ ? out_ : in_; }
    int WriteFd() override {
        writing_ = true;
        return out_;
    }

  private:
    int in_;
    int out_;
    bool writing_ = false;
    std::int64_t pos_ = 0;
};

// Full write at an offset, retrying short writes; raises EPDFError with the system's reason.
void WriteAllAt(int fd, const void* buffer, std::size_t count, std::int64_t offset);
