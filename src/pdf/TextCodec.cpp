/*
 * Converts between UTF-8, code points and Windows-1252 bytes. ReadUtf8 is the single decoder: the
 * functions that take UTF-8 loop over it with a shared position, and differ only in how they treat
 * its false answer, whether by keeping the byte, stopping or writing a question mark. AppendUtf8
 * is the matching encoder, and one table serves both directions of the 0x80-0x9F range.
 */
#include "pdf/TextCodec.h"

#include <array>

namespace {

// Unicode of the Windows-1252 bytes 0x80-0x9F; the five undefined ones map to themselves.
constexpr std::array<char16_t, 32> kHigh1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Returns -1 when the character has no byte. U+20AC sits at table index 0 and gives 0x80; U+0080
// is not in the table and gives -1.
int Windows1252ByteOf(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        return static_cast<int>(cp);
    }
    for (std::size_t i = 0; i < kHigh1252.size(); ++i) {
        if (kHigh1252[i] == cp) {
            return static_cast<int>(0x80 + i);
        }
    }
    return -1;
}

}  // namespace

// The caller must ensure pos is below text.size(), as the lead byte is read unchecked.
bool ReadUtf8(std::string_view text, std::size_t& pos, char32_t& cp) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    bool ok = length > 0 && pos + length <= text.size();
    if (ok) {
        // The mask strips the length bits of the lead byte. For C3 A9 the length is 2, the mask
        // 0x1F leaves 3, and the continuation adds 0x29, giving U+00E9.
        cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && ok; ++k) {
            const auto next = static_cast<unsigned char>(text[pos + k]);
            ok = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Smallest code point that needs each length, indexed by length. C0 80 decodes to 0, below
        // 0x80, and is rejected as overlong.
        static constexpr char32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && cp >= kShortest[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!ok) {
        cp = lead;
        // Only one byte is consumed, so decoding resumes at the next byte and a valid character
        // right after a broken sequence is still found.
        ++pos;
        return false;
    }
    pos += length;
    return true;
}

std::u32string DecodeUtf8(std::string_view text) {
    std::u32string out;
    // Every step consumes at least one byte, so the byte count is an upper bound for the
    // characters.
    out.reserve(text.size());
    std::size_t pos = 0;
    char32_t cp = 0;
    while (pos < text.size()) {
        ReadUtf8(text, pos, cp);
        out += cp;
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    char32_t cp = 0;
    while (pos < text.size()) {
        if (!ReadUtf8(text, pos, cp)) {
            return false;
        }
    }
    return true;
}

// Expects a valid code point, since the value only selects the length. U+20AC takes the three-byte
// branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        AppendUtf8(out, b >= 0x80 && b <= 0x9F ? kHigh1252[b - 0x80] : b);
    }
    return out;
}

std::string Utf8ToWindows1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    char32_t cp = 0;
    while (pos < text.size()) {
        // The result stays an int so that -1 cannot be confused with byte 0xFF. A well-formed
        // character outside the set gives one question mark, while a cut-off E2 82 gives two, one
        // for each byte.
        const int b = ReadUtf8(text, pos, cp) ? Windows1252ByteOf(cp) : -1;
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}
