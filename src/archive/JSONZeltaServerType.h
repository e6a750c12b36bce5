#pragma once
// Answers of the archive service: one small JSON object per answer, read into one record.

#include <stdexcept>
#include <string>

// One parsed answer.
struct TMessagesZeltaServer {
    bool Error = false;
    int HttpCode = 0;
    std::string message;  // "TOKEN", "STATUS" or "UPLOAD", the last one read (UTF-8)
    int Error_Code = 0;
    bool HasErrorCode = false;  // "error_code" was present
};

// An answer that is not a JSON object or holds a known member of the wrong type.
class EZeltaAnswerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    const char* ClassName() const noexcept { return "EZeltaAnswerError"; }
};

// Reads the first JSON object of `body`: "error" (Boolean), "http_code" and "error_code"
// (integers), "TOKEN", "STATUS", "UPLOAD" (texts); other members are skipped. A body that is not
// valid UTF-8 is read as Windows-1252 text, the legacy code page of the service. Throws
// EZeltaAnswerError.
TMessagesZeltaServer ParseZeltaAnswer(const std::string& body);
