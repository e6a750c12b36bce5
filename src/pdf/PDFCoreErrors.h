#pragma once
// Error classes of the PDF engine. Every error carries its numeric code; messages are fixed
// English texts, some with a value filled in.

#include <string>

#include "pdf/SecurityError.h"

class EPDFError : public ESecurityError {
  public:
    EPDFError(int code, const std::string& message) : ESecurityError(code, message) {}
    const char* ClassName() const noexcept override { return "EPDFError"; }
};

// Raised by the "required" dictionary lookups; callers catch it to mean "invalid".
class EPDFSilentError : public EPDFError {
  public:
    EPDFSilentError() : EPDFError(0xB0006, "") {}
    const char* ClassName() const noexcept override { return "EPDFSilentError"; }
};

class EPDFParseError : public EPDFError {
  public:
    EPDFParseError(int code, const std::string& message) : EPDFError(code, message) {}
    const char* ClassName() const noexcept override { return "EPDFParseError"; }
};

class EPDFTypeError : public EPDFError {
  public:
    EPDFTypeError(int code, const std::string& message) : EPDFError(code, message) {}
    const char* ClassName() const noexcept override { return "EPDFTypeError"; }
};

// Codes shared by the object model, parser and writer.
namespace pdfcode {
inline constexpr int InternalError = 0xB0001;  // also "Failed to clone object"
inline constexpr int InvalidStreamData = 0xB0002;
inline constexpr int InvalidStreamDictionary = 0xB0003;
inline constexpr int InvalidReference = 0xB0004;
inline constexpr int InvalidReferenceTable = 0xB0005;  // also "Operation was interrupted by user"
inline constexpr int Interrupted = 0xB0005;
inline constexpr int InvalidIndirectObject = 0xB0006;
inline constexpr int InvalidObjectStream = 0xB0007;
inline constexpr int InvalidObjectOrGeneration = 0xB0008;
inline constexpr int InvalidRootType = 0xB0009;
inline constexpr int InvalidXRefStream = 0xB000A;
inline constexpr int InvalidXRefStreamData = 0xB000B;
inline constexpr int IndirectObjectExpected = 0xB000C;  // also "Only indirect objects allowed"
inline constexpr int BadObject = 0xB000D;
inline constexpr int BadTrailer = 0xB000E;
inline constexpr int UnexpectedEOF = 0xB000F;
inline constexpr int UnexpectedCharacter = 0xB0010;
inline constexpr int IllegalString = 0xB0011;
inline constexpr int IllegalStreamDictionary = 0xB0012;
inline constexpr int UnsupportedVersion = 0xB0013;
inline constexpr int BadXRefEntry = 0xB0014;
inline constexpr int XRefCycle = 0xB0015;
inline constexpr int XRefMismatch = 0xB0016;
inline constexpr int UnsupportedFieldSize = 0xB0017;
inline constexpr int UnsupportedFilter = 0xB0018;
inline constexpr int InvalidIndex = 0xB0019;
inline constexpr int InvalidW = 0xB001A;
inline constexpr int ObjectExists = 0xB001B;
inline constexpr int DecompressionError = 0xB001C;
inline constexpr int InvalidPNGData = 0xB001D;
inline constexpr int UnsupportedPNGPredictor = 0xB001E;
inline constexpr int UnsupportedPredictor = 0xB001F;
}  // namespace pdfcode
