/*
 * Turns a numeric level, a unit and a routine name into one tagged line for LogWriterSubmit, and
 * separately builds the text for a caught exception.
 */
#include "app/Logger.h"

#include "app/GlobalDefinitions.h"
#include "app/LoggerProConfig.h"

namespace {

constexpr const char* kNewRunRoutine = "TForm1.FormCreate";

}  // namespace

void WriteLog(int level, const std::string& unitName, const std::string& routineName,
              const std::string& message) noexcept {
    // Building the strings can throw, and an exception leaving this noexcept function would
    // terminate the process.
    try {
        TLogLevel logLevel = TLogLevel::Info;
        // Level 1 and the default case keep this tag; only 0 and 2 choose another.
        const char* tag = "ERROR";
        switch (level) {
            case 0:
                logLevel = TLogLevel::Debug;
                tag = "GLOBAL";
                break;
            case 1:
                logLevel = TLogLevel::Info;
                break;
            case 2:
                logLevel = TLogLevel::Warning;
                tag = "WARN";
                break;
            default:
                // 3, and any level a caller got wrong: kept rather than lost.
                logLevel = TLogLevel::Error;
                break;
        }
        const std::string head = unitName + " -> " + routineName + " : ";
        // A new run yields two lines: the bare head, then the head with message, product name and
        // version. Both conditions must hold, so the same routine at level 3 logs one ordinary
        // line.
        if (level == 1 && routineName == kNewRunRoutine) {
            LogWriterSubmit(logLevel, tag, head);
            LogWriterSubmit(logLevel, tag,
                            head + message + GD_ProductName + " " + FullVersionString() +
                                "----- Nuova esecuzione -----");
            return;
        }
        LogWriterSubmit(logLevel, tag, head + message);
    } catch (...) {
        // Out of memory while building the line: the line is lost, the caller goes on.
    }
}

std::string ExceptionLogText(const std::string& className, const std::string& message) {
    return "Exception " + className + " error raised, with message : " + message;
}
