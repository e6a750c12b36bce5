/*
 * Sorts single byte values into the character classes of PDF syntax. Arguments are int, so a
 * negative value can stand for end of input and belongs to no class.
 */
#pragma once
// Byte classes shared by the serialiser and the tokenizer.

#include <cstdint>

namespace pdfchars {

inline bool IsWhite(int c) {
    return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}
inline bool IsDelimiter(int c) {
    switch (c) {
        case '%':
        case '(':
        case ')':
        case '/':
        case '<':
        case '>':
        case '[':
        case ']':
        case '{':
        case '}':
            return true;
        default:
            return false;
    }
}
inline bool IsEol(int c) {
    return c == 0x0A || c == 0x0D;
}
inline bool IsOctal(int c) {
    return c >= '0' && c <= '7';
}
inline bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}
inline bool IsHex(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
// Call it after IsHex has accepted c, because other input still yields a number: 'b' gives 11, but
// 'G' gives -16.
inline int HexValue(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return c - 'a' + 10;
}
// Regular bytes make up words, numbers and names.
inline bool IsRegular(int c) {
    // A negative c is neither white nor delimiter, so it needs its own test.
    return c >= 0 && !IsWhite(c) && !IsDelimiter(c);
}

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace pdfchars
