#pragma once
// Root of every error the signature engine and the security layer raise. Each carries a
// numeric code so callers can tell failures apart without parsing messages.

#include <stdexcept>
#include <string>

class ESecurityError : public std::runtime_error {
  public:
    ESecurityError(int code, const std::string& message)
        : std::runtime_error(message), code_(code) {}

    int ErrorCode() const noexcept { return code_; }
    // Class name as it appears in log lines ("Exception <ClassName> error raised, ...").
    virtual const char* ClassName() const noexcept { return "ESecurityError"; }

  private:
    int code_;
};
