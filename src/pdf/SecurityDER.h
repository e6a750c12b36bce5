#pragma once
// DER writer beneath the CMS: every function returns the complete encoding of one element
// (tag, definite length, content), so structures are built by concatenation. A small reader
// walks encodings element by element.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/SecurityError.h"

namespace der {

// Malformed DER met by the reader or an unencodable value given to the writer.
class EDERError : public ESecurityError {
  public:
    static constexpr int kCode = 0x7002;
    explicit EDERError(const std::string& message) : ESecurityError(kCode, message) {}
    const char* ClassName() const noexcept override { return "EDERError"; }
};

inline constexpr std::uint8_t kBoolean = 0x01;
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kOID = 0x06;
inline constexpr std::uint8_t kUTF8String = 0x0C;
inline constexpr std::uint8_t kPrintableString = 0x13;
inline constexpr std::uint8_t kUTCTime = 0x17;
inline constexpr std::uint8_t kGeneralizedTime = 0x18;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;

// Definite length octets for a content of `size` bytes (short form below 128).
std::string Length(std::size_t size);
std::string TLV(std::uint8_t tag, std::string_view content);

inline std::string Sequence(std::string_view content) {
    return TLV(kSequence, content);
}
inline std::string Set(std::string_view content) {
    return TLV(kSet, content);
}
// SET OF: elements ordered as DER requires (unsigned byte comparison, the shorter
// encoding padded with zero bytes at its end).
std::string SetOf(std::vector<std::string> elements);
// Orders encodings for a DER SET OF, in place.
void SortSetOf(std::vector<std::string>& elements);
bool SetOfLess(std::string_view a, std::string_view b);

std::string ObjectIdentifier(std::string_view dotted);
// Content octets of an OID (no tag or length).
std::string OIDContent(std::string_view dotted);
// Dotted text of OID content octets.
std::string OIDToString(std::string_view content);
// INTEGER from its content octets as stored (two's complement, taken unchanged).
std::string IntegerFromContent(std::string_view content);
std::string Integer(std::int64_t value);
std::string OctetString(std::string_view bytes);
std::string Null();
std::string UTCTime(std::string_view yymmddhhmmssZ);
std::string GeneralizedTime(std::string_view yyyymmddhhmmssZ);
// [n] EXPLICIT: constructed context tag around a complete encoding.
inline std::string Explicit(unsigned n, std::string_view inner) {
    return TLV(static_cast<std::uint8_t>(0xA0 | n), inner);
}
// [n] IMPLICIT constructed: the context tag replaces the element's own tag.
inline std::string ImplicitConstructed(unsigned n, std::string_view content) {
    return TLV(static_cast<std::uint8_t>(0xA0 | n), content);
}

// One element read from an encoding.
struct Element {
    std::uint8_t tag = 0;
    std::string_view content;  // content octets
    std::string_view whole;    // tag + length + content
};

// Reads elements one after another from a buffer; definite lengths only.
class Reader {
  public:
    explicit Reader(std::string_view data) : data_(data) {}
    bool AtEnd() const noexcept { return pos_ >= data_.size(); }
    Element Next();
    // Reads the next element and checks its tag.
    Element Expect(std::uint8_t tag);

  private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// All direct children of a constructed element's content.
std::vector<Element> Children(std::string_view content);

}  // namespace der
