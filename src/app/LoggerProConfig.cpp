/*
 * Writes log lines to per-tag files from one background thread. A submitted line takes a place in
 * a counting gate, passes through a spdlog async logger named after its tag, and reaches a single
 * sink that formats it, appends it, rotates the file when needed and gives the place back. The
 * running writer sits in a mutex-guarded slot; callers copy its shared pointer, so a shutdown on
 * another thread cannot destroy it under them. Starting a writer first drains and drops the old
 * one, and the same drain runs at normal exit.
 */
#include "app/LoggerProConfig.h"

#include <fcntl.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "app/GlobalDefinitions.h"

namespace {

void ReportOwnError(const std::string& text) noexcept {
    std::fprintf(stderr, "[log writer] %s\n", text.c_str());
}

// Counts the lines handed to the queue and not yet written. It bounds the queue by making
// producers wait (spdlog itself would block without limit), and lets a flush wait until every
// line handed over so far is in its file.
class LogGate {
  public:
    // A capacity of 0 becomes 1, since otherwise no Acquire could succeed.
    explicit LogGate(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    bool Acquire(std::chrono::milliseconds wait) {
        std::unique_lock lock(m_);
        // The condition is checked again on each wake-up, so a place already taken by another
        // producer only resumes the wait. On a timeout the count stays unchanged.
        if (!cv_.wait_for(lock, wait, [&] { return pending_ < capacity_; })) {
            return false;
        }
        ++pending_;
        return true;
    }

    void Release() {
        {
            std::lock_guard lock(m_);
            --pending_;
        }
        // Producers and WaitEmpty sleep on the same condition variable, so waking a single thread
        // could pick one whose condition is still false.
        cv_.notify_all();
    }

    // Lines acquired during the wait count too, so steady logging can prolong it.
    void WaitEmpty() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return pending_ == 0; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t pending_ = 0;
    std::size_t capacity_;
};

std::string FormatTimestamp(std::chrono::system_clock::time_point tp) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(tp);
    std::tm local{};
    ::localtime_r(&secs, &local);
    // The remainder keeps only the part within the second: 1234567 ms gives 567.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count() % 1000;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d:%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return buf;
}

const char* LevelName(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARNING";
        default:
            return "ERROR";
    }
}

// The number is padded to two digits: module M, tag WARN and number 3 give M.03.WARN.log inside
// the folder.
std::string FileName(const std::string& folder, const std::string& module, const std::string& tag,
                     int number) {
    char num[16];
    std::snprintf(num, sizeof num, "%2.2d", number);
    return folder + "/" + module + "." + num + "." + tag + ".log";
}

// One file per tag (the logger's name), numbered 00 for the current file and 01..03 for older
// ones; a file that has passed the size limit is closed with a rotate line and moved up.
class TagFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    TagFileSink(std::string folder, std::string module, LogGate& gate)
        : folder_(std::move(folder)), module_(std::move(module)), gate_(gate) {}

    ~TagFileSink() override {
        for (auto& [tag, file] : files_) {
            if (file.fd >= 0) {
                ::close(file.fd);
            }
        }
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // Declared first so that it runs last, on the early return and on an exception as well; a
        // place not given back would leave WaitEmpty blocked.
        struct ReleaseOnExit {
            LogGate& gate;
            ~ReleaseOnExit() { gate.Release(); }
        } release{gate_};

        const std::string tag(msg.logger_name.data(), msg.logger_name.size());
        char tid[16];
        std::snprintf(tid, sizeof tid, "%10zu", msg.thread_id);
        char level[16];
        std::snprintf(level, sizeof level, "%-8s", LevelName(msg.level));
        std::string line = FormatTimestamp(msg.time) + " [TID " + tid + "][" + level + "] ";
        line.append(msg.payload.data(), msg.payload.size());
        line += " \n";

        TagFile* file = Open(tag);
        if (file == nullptr) {
            return;
        }
        Append(tag, *file, line);
        // Tested after the write, so a line is never split across two files: a size of 51200 bytes
        // stays, 51201 rotates.
        if (file->size > LogMaxFileSize) {
            Rotate(tag, *file);
        }
    }

    void flush_() override {}

  private:
    struct TagFile {
        int fd = -1;
        std::uint64_t size = 0;
    };

    // Opens the tag's file on first use and keeps the descriptor for later lines. A failed open
    // leaves fd negative, so the next line for that tag tries again.
    TagFile* Open(const std::string& tag) {
        auto& file = files_[tag];
        if (file.fd >= 0) {
            return &file;
        }
        const std::string path = FileName(folder_, module_, tag, 0);
        file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (file.fd < 0 && errno == ENOENT) {
            // The writer starts before the settings folder is made on a first run.
            ::mkdir(folder_.c_str(), 0700);
            file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        }
        if (file.fd < 0) {
            ReportOnce("cannot open " + path + ": " + std::strerror(errno));
            return nullptr;
        }
        // Counts what earlier runs left in the file, so the size limit holds across restarts.
        struct stat st {};
        file.size = ::fstat(file.fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        return &file;
    }

    void Append(const std::string& tag, TagFile& file, const std::string& text) {
        std::size_t done = 0;
        // One write() may take only part of the text: if 60 of 100 bytes go out, the next pass
        // sends the remaining 40.
        while (done < text.size()) {
            const ssize_t n = ::write(file.fd, text.data() + done, text.size() - done);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                ReportOnce("cannot write the " + tag + " log: " + std::strerror(errno));
                return;
            }
            done += static_cast<std::size_t>(n);
            file.size += static_cast<std::uint64_t>(n);
        }
    }

    void Rotate(const std::string& tag, TagFile& file) {
        Append(tag, file,
               "#[ROTATE LOG " + FormatTimestamp(std::chrono::system_clock::now()) + "]\n");
        ::close(file.fd);
        // Open reuses a descriptor that is not negative, so -1 is needed to make it create the new
        // file 00. The map entry stays in place, so `file` refers to the reopened file afterwards.
        file.fd = -1;
        ::unlink(FileName(folder_, module_, tag, LogMaxBackups).c_str());
        // Runs from the oldest down because rename replaces its target: 02 to 03, 01 to 02, then
        // 00 to 01. The opposite order would overwrite 01 before it had moved.
        for (int n = LogMaxBackups - 1; n >= 0; --n) {
            ::rename(FileName(folder_, module_, tag, n).c_str(),
                     FileName(folder_, module_, tag, n + 1).c_str());
        }
        if (Open(tag) != nullptr) {
            Append(tag, file,
                   "#[START LOG " + FormatTimestamp(std::chrono::system_clock::now()) + "]\n");
        }
    }

    // One flag covers all tags and both open and write failures, so a full disk does not print a
    // message per line; a new writer starts with a fresh flag.
    void ReportOnce(const std::string& text) {
        if (!reported_) {
            reported_ = true;
            ReportOwnError(text);
        }
    }

    std::string folder_;
    std::string module_;
    LogGate& gate_;
    std::map<std::string, TagFile> files_;
    bool reported_ = false;
};

class LogWriter {
  public:
    LogWriter(const std::string& folder, const std::string& module, const LogWriterOptions& options)
        : folder_(folder),
          module_(module),
          fullWait_(options.fullWait),
          gate_(options.queueCapacity),
          sink_(std::make_shared<TagFileSink>(folder, module, gate_)),
          // Room above the gate's bound for flush and stop messages, so posting never blocks.
          pool_(std::make_shared<spdlog::details::thread_pool>(options.queueCapacity + 64, 1)) {}

    ~LogWriter() {
        loggers_.clear();
        pool_.reset();  // the pool writes every message still queued, then joins its thread
    }

    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void Submit(TLogLevel level, const std::string& tag, const std::string& text) {
        auto logger = LoggerFor(tag);
        // The place is taken before the line is queued, and the sink gives it back. With the
        // logger looked up first, a failure there leaves no place taken.
        if (!gate_.Acquire(fullWait_)) {
            ReportQueueFull();
            return;
        }
        spdlog::level::level_enum lvl = spdlog::level::err;
        switch (level) {
            case TLogLevel::Debug:
                lvl = spdlog::level::debug;
                break;
            case TLogLevel::Info:
                lvl = spdlog::level::info;
                break;
            case TLogLevel::Warning:
                lvl = spdlog::level::warn;
                break;
            case TLogLevel::Error:
                lvl = spdlog::level::err;
                break;
        }
        // Passed as a plain view, not as a format string, so braces in the text are written as
        // they are.
        logger->log(lvl, spdlog::string_view_t(text));
    }

    void WaitWritten() { gate_.WaitEmpty(); }

    const std::string& Folder() const { return folder_; }
    const std::string& Module() const { return module_; }

  private:
    std::shared_ptr<spdlog::async_logger> LoggerFor(const std::string& tag) {
        std::lock_guard lock(loggersMutex_);
        auto& logger = loggers_[tag];
        if (!logger) {
            logger = std::make_shared<spdlog::async_logger>(tag, sink_, pool_,
                                                            spdlog::async_overflow_policy::block);
            // spdlog loggers start at info, which would discard Debug lines.
            logger->set_level(spdlog::level::trace);
            logger->set_error_handler([](const std::string& m) { ReportOwnError(m); });
        }
        return logger;
    }

    void ReportQueueFull() {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(loggersMutex_);
        // Drops at 0.0, 0.4 and 1.2 seconds print a message at 0.0 and 1.2 only.
        if (now - lastFullReport_ >= std::chrono::seconds(1)) {
            lastFullReport_ = now;
            ReportOwnError(LogQueueFullMessage);
        }
    }

    std::string folder_;
    std::string module_;
    std::chrono::milliseconds fullWait_;
    // Must be declared before sink_, which keeps a reference to it: members are built in this
    // order and destroyed in reverse.
    LogGate gate_;
    std::shared_ptr<TagFileSink> sink_;
    std::shared_ptr<spdlog::details::thread_pool> pool_;
    std::mutex loggersMutex_;
    std::map<std::string, std::shared_ptr<spdlog::async_logger>> loggers_;
    std::chrono::steady_clock::time_point lastFullReport_{};
};

struct WriterSlot {
    std::mutex m;
    std::shared_ptr<LogWriter> writer;
    bool exitHookInstalled = false;
};

// Never destroyed: WriteLog may still be called by other objects' destructors at exit.
WriterSlot& Slot() {
    static WriterSlot* slot = new WriterSlot;
    return *slot;
}

std::shared_ptr<LogWriter> CurrentWriter() {
    auto& slot = Slot();
    std::lock_guard lock(slot.m);
    return slot.writer;
}

void ShutdownAtExit() {
    ShutdownLogWriter();
}

void SubmitToCurrentWriter(TLogLevel level, const std::string& tag,
                           const std::string& text) noexcept {
    try {
        if (auto writer = CurrentWriter()) {
            writer->Submit(level, tag, text);
        }
    } catch (...) {
        // Logging must never disturb the caller.
    }
}

}  // namespace

bool StartLogWriter(const std::string& folder, const std::string& moduleName,
                    const LogWriterOptions& options) {
    ShutdownLogWriter();
    std::shared_ptr<LogWriter> writer;
    try {
        writer = std::make_shared<LogWriter>(folder, moduleName, options);
    } catch (const std::exception& e) {
        ReportOwnError(std::string("cannot start: ") + e.what());
        return false;
    }
    // The release store pairs with the acquire load in LogWriterSubmit. On a first start, lines
    // arriving before the slot is filled below find no writer and are dropped.
    logwriter_detail::submit.store(&SubmitToCurrentWriter, std::memory_order_release);
    auto& slot = Slot();
    std::lock_guard lock(slot.m);
    slot.writer = std::move(writer);
    // An atexit handler cannot be removed, so restarts must not add another. A failed registration
    // leaves the flag false, and the next start tries again.
    if (!slot.exitHookInstalled) {
        slot.exitHookInstalled = std::atexit(ShutdownAtExit) == 0;
    }
    return true;
}

bool StartLogWriter() {
    return StartLogWriter(GlobalIniDir, GD_ProductName);
}

void ShutdownLogWriter() noexcept {
    std::shared_ptr<LogWriter> writer;
    {
        auto& slot = Slot();
        std::lock_guard lock(slot.m);
        // Moving empties the slot, so new calls find no writer while the old lines drain. The wait
        // comes after the lock is released, so those calls are not held up by it.
        writer = std::move(slot.writer);
    }
    if (writer) {
        writer->WaitWritten();
    }
    // Dropping the last reference stops the background thread after the queue is empty.
}

void FlushLogWriter() noexcept {
    if (auto writer = CurrentWriter()) {
        writer->WaitWritten();
    }
}

bool LogWriterRunning() noexcept {
    return CurrentWriter() != nullptr;
}

// Only builds the name; the file need not exist.
std::string LogFilePath(const std::string& tag, int number) {
    if (auto writer = CurrentWriter()) {
        return FileName(writer->Folder(), writer->Module(), tag, number);
    }
    return FileName(GlobalIniDir, GD_ProductName, tag, number);
}
