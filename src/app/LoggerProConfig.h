#pragma once
// The process-wide log writer: an asynchronous bounded queue drained by one background thread
// that appends each line to "<module>.NN.<TAG>.log" in the log folder, rotating past 50 KB and
// keeping three backups per tag.

#include <cstddef>
#include <string>

// Largest size of a log file before it rotates, and how many old files of a tag are kept.
inline constexpr std::size_t LogMaxFileSize = 50 * 1024;
inline constexpr int LogMaxBackups = 3;

// Starts (or restarts on another folder) the log writer. `folder` must exist; `moduleName` is the
// file-name prefix ("ZeltaSign" gives "ZeltaSign.00.ERROR.log"). Returns false when the writer
// cannot start; WriteLog then drops lines silently. Any running writer is shut down first.
bool StartLogWriter(const std::string& folder, const std::string& moduleName = "ZeltaSign");

// Starts the writer on GlobalIniDir with the product name (the program's start-up step).
bool StartLogWriter();

// Writes every queued line and stops the writer; later WriteLog calls are dropped until the
// next start. Also happens at normal process exit.
void ShutdownLogWriter() noexcept;

// Blocks until every line queued so far is on disk (the writer keeps running).
void FlushLogWriter() noexcept;

// True while a writer is running.
bool LogWriterRunning() noexcept;

// Full path of the file with the given number (0 = current) for a tag, in the running writer's
// folder (or in GlobalIniDir with the product name when none runs), e.g. for "View Log":
// LogFilePath("ERROR") -> ".../ZeltaSign/ZeltaSign.00.ERROR.log".
std::string LogFilePath(const std::string& tag, int number = 0);
