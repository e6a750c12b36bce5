#pragma once
// The one logging call of the program.

#include <string>

// Queues one log line; the log writer's background thread appends it to the file of the level's
// tag. Levels: 0 debug ("GLOBAL" file), 1 error (logged as INFO in the "ERROR" file, the level of
// nearly every call), 2 warning ("WARN" file), 3 error (logged as ERROR in the "ERROR" file).
// Level 1 with routine "TForm1.FormCreate" marks a new run of the program.
// Callable from any thread; never throws; does nothing when the log writer is not running.
// Never pass secrets (PIN, passwords, OTP, tokens, keys) in any argument.
void WriteLog(int level, const std::string& unitName, const std::string& routineName,
              const std::string& message) noexcept;

// The text logged for an exception caught inside an operation:
// "Exception " + class name + " error raised, with message : " + message.
std::string ExceptionLogText(const std::string& className, const std::string& message);
