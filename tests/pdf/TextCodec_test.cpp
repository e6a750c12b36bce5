// UTF-8 decoding that never drops a byte, and the lossless Windows-1252 text form.

#include <gtest/gtest.h>

#include "pdf/TextCodec.h"

namespace {

TEST(Windows1252Text, EveryByteRoundTripsAndMapsToItsCharacter) {
    std::string all;
    // The counter is an int because an unsigned char would wrap at 255 and never end the loop.
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    const std::string text = Windows1252ToUtf8(all);
    EXPECT_EQ(Utf8ToWindows1252(text), all);
    EXPECT_TRUE(IsValidUtf8(text));
    // 256 decoded characters for 256 bytes means that no byte was dropped or split in two.
    EXPECT_EQ(DecodeUtf8(text).size(), 256u);

    struct Case {
        unsigned char byte;
        std::string utf8;
    };
    // Windows-1252 assigns no character to 81, 8D, 8F, 90 and 9D, so they must map to the control
    // characters of the same number. The NUL case needs an explicit length, since a literal would
    // end at its first byte.
    const Case cases[] = {
        {0x41, "A"},
        {0x80, "\u20AC"},
        {0x81, "\u0081"},
        {0x8D, "\u008D"},
        {0x8F, "\u008F"},
        {0x90, "\u0090"},
        {0x9D, "\u009D"},
        {0x92, "\u2019"},
        {0x9F, "\u0178"},
        {0xA0, "\u00A0"},
        {0xE0, "\u00E0"},
        {0xFF, "\u00FF"},
        {0x00, std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        const std::string one(1, static_cast<char>(c.byte));
        EXPECT_EQ(Windows1252ToUtf8(one), c.utf8) << int(c.byte);
    }
}

TEST(Windows1252Text, WhatTheCodePageCannotHoldBecomesQuestionMarks) {
    // A valid character outside the code page costs one '?' whatever its length: the four-byte
    // emoji gives one, while the malformed ED A0 80 gives three. In the first row è and € have
    // bytes of their own, and the Cyrillic letter and the lone C3 do not.
    const struct {
        std::string utf8;
        std::string bytes;
    } cases[] = {
        {"è€\u0416\xC3", "\xE8\x80??"},
        {"\xF0\x9F\x98\x80!", "?!"},
        // Each byte of a malformed sequence is one '?', and the byte after it is kept.
        {"\xC3"
         "A",
         "?A"},
        {"\xC0\x80", "??"},
        {"\xED\xA0\x80", "???"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWindows1252(c.utf8), c.bytes) << c.utf8;
    }
}

// A malformed byte decodes to the code point of the same value, so E2 82 becomes U+00E2 U+0082.
// Valid text can produce those characters too, so validity is checked separately.
TEST(Utf8Text, MalformedBytesStandForThemselves) {
    const struct {
        std::string utf8;
        std::u32string chars;
        bool valid;
    } cases[] = {
        {"", U"", true},
        {"a\xC3\xA8\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E8\u20AC\U0001F600", true},
        {"\xF4\x8F\xBF\xBF", U"\U0010FFFF", true},
        {"\xE2\x82", U"\u00E2\u0082", false},  // cut short
        {"\xC3"
         "A",
         U"\u00C3A", false},                                       // not a continuation byte
        {"\xC0\xAF", U"\u00C0\u00AF", false},                      // overlong
        {"\xE0\x80\xAF", U"\u00E0\u0080\u00AF", false},            // overlong
        {"\xED\xA0\x80", U"\u00ED\u00A0\u0080", false},            // surrogate
        {"\xF4\x90\x80\x80", U"\u00F4\u0090\u0080\u0080", false},  // past U+10FFFF
        {"\x80\xFF", U"\u0080\u00FF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeUtf8(c.utf8), c.chars) << c.utf8;
        EXPECT_EQ(IsValidUtf8(c.utf8), c.valid) << c.utf8;
    }
}

TEST(Utf8Text, EncodingRoundTripsAtEveryLengthBoundary) {
    // The values sit on both sides of each change in encoded length: 7F and 80, 7FF and 800, FFFF
    // and 10000, plus the two ends of the range.
    for (const char32_t cp : {0x00u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        // Must start empty on each pass, because the decoded result is compared with exactly one
        // character.
        std::string utf8;
        AppendUtf8(utf8, cp);
        EXPECT_EQ(DecodeUtf8(utf8), std::u32string(1, cp)) << std::hex << static_cast<unsigned>(cp);
        EXPECT_TRUE(IsValidUtf8(utf8)) << std::hex << static_cast<unsigned>(cp);
    }
}

}  // namespace
