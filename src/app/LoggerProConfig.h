#pragma once
// The process-wide log writer: an asynchronous bounded queue drained by one background thread
// that appends each line to "<module>.NN.<TAG>.log" in the log folder, rotating past 50 KB and
// keeping three backups per tag.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

// Largest size of a log file before it rotates, and how many old files of a tag are kept.
inline constexpr std::size_t LogMaxFileSize = 50 * 1024;
inline constexpr int LogMaxBackups = 3;

// Levels of the log writer, written in the lines as "DEBUG", "INFO", "WARNING", "ERROR".
enum class TLogLevel { Debug, Info, Warning, Error };

struct LogWriterOptions {
    // Lines waiting for the background thread; a writer that falls further behind makes callers
    // wait up to `fullWait`, after which the line is dropped and the queue-full error reported.
    std::size_t queueCapacity = 8192;
    std::chrono::milliseconds fullWait{1000};
};

// The error the writer reports (on standard error) when a line is dropped for a full queue.
inline constexpr const char* LogQueueFullMessage =
    "Main logs queue is full. Hints: Are there appenders? Are these appenders fast enough "
    "considering the log item production?";

// Starts (or restarts on another folder) the log writer. `moduleName` is the file-name prefix
// ("ZeltaSign" gives "ZeltaSign.00.ERROR.log"). The folder may not exist yet: it is made (one
// level) with the first line. Returns false when the writer cannot start; WriteLog then drops
// lines silently. Any running writer is shut down first.
bool StartLogWriter(const std::string& folder, const std::string& moduleName = "ZeltaSign",
                    const LogWriterOptions& options = {});

// Starts the writer on GlobalIniDir with the product name (the program's start-up step).
bool StartLogWriter();

// Writes every queued line and stops the writer; later WriteLog calls are dropped until the
// next start. Also happens at normal process exit.
void ShutdownLogWriter() noexcept;

// Blocks until every line queued so far is on disk (the writer keeps running).
void FlushLogWriter() noexcept;

// True while a writer is running.
bool LogWriterRunning() noexcept;

// Queues one formatted line text for the file of `tag`; dropped when no writer runs. WriteLog
// is the program's entry point; this is the step beneath it. Never throws.
void LogWriterSubmit(TLogLevel level, const std::string& tag, const std::string& text) noexcept;

namespace logwriter_detail {
// Where LogWriterSubmit hands a line, set by the first StartLogWriter and never cleared. A
// program that logs but never starts the writer (zeltasign-cli) so links none of the writer
// and its libraries.
using TSubmit = void (*)(TLogLevel level, const std::string& tag, const std::string& text) noexcept;
extern std::atomic<TSubmit> submit;
}  // namespace logwriter_detail

// Full path of the file with the given number (0 = current) for a tag, in the running writer's
// folder (or in GlobalIniDir with the product name when none runs), e.g. for "View Log":
// LogFilePath("ERROR") -> ".../ZeltaSign/ZeltaSign.00.ERROR.log".
std::string LogFilePath(const std::string& tag, int number = 0);
