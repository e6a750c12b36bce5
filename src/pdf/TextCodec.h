#pragma once
// UTF-8 and Windows-1252 text: the one decoder and encoder behind the engine's text strings and
// appearance texts, the archive service's answers and the text form of encrypted data.

#include <cstddef>
#include <string>
#include <string_view>

// Reads the character that starts at text[pos] and moves pos past it. A byte that does not start
// a well-formed sequence (cut short, overlong, a surrogate, past U+10FFFF) is read alone as the
// character of the same number, and the answer is false.
bool ReadUtf8(std::string_view text, std::size_t& pos, char32_t& cp);
// Every character of text; a malformed byte stands for itself (Latin-1), so no text is dropped.
std::u32string DecodeUtf8(std::string_view text);
// True when text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
void AppendUtf8(std::string& out, char32_t cp);

// The text form of bytes the archive service relies on: each byte 0-255 is one character of
// Windows-1252, the five bytes it leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) the control
// characters of the same number. Lossless both ways for every byte.
std::string Windows1252ToUtf8(std::string_view bytes);
// The reverse; a character outside Windows-1252, and each byte of malformed UTF-8, becomes '?'.
std::string Utf8ToWindows1252(std::string_view text);
