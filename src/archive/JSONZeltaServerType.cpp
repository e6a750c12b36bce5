#include "archive/JSONZeltaServerType.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

// Code points of 0x80..0x9F in Windows-1252; 0 where the code page defines nothing.
constexpr std::uint16_t kHigh1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

bool IsValidUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) ||
            (extra == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

std::string Windows1252ToUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        std::uint32_t cp = b;
        if (b >= 0x80 && b < 0xA0 && kHigh1252[b - 0x80] != 0) {
            cp = kHigh1252[b - 0x80];
        }
        AppendUtf8(out, cp);
    }
    return out;
}

namespace {

// Reads the answer event by event, so that a member repeated later in the text overrides what
// came before it, exactly as the members are read: "the last one read" is the last in the text,
// not the last distinct name. Only members of the outer object count; reading stops at its end.
class TAnswerReader : public nlohmann::json_sax<nlohmann::json> {
  public:
    TMessagesZeltaServer answer;
    bool finished = false;

    bool null() override { return Scalar("null"); }
    bool boolean(bool value) override {
        if (Watched() && key_ == "error") {
            answer.Error = value;
        }
        return Scalar("Boolean");
    }
    bool number_integer(number_integer_t value) override { return Integer(value, false); }
    bool number_unsigned(number_unsigned_t value) override {
        return Integer(
            static_cast<std::int64_t>(std::min<number_unsigned_t>(
                value, static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))),
            false);
    }
    bool number_float(number_float_t, const string_t&) override { return Integer(0, true); }
    bool string(string_t& value) override {
        if (Watched() && IsText(key_)) {
            answer.message = value;
            key_.clear();
            return true;
        }
        return Scalar("text");
    }
    bool binary(binary_t&) override { return Scalar("binary"); }
    bool start_object(std::size_t) override { return Open(); }
    bool key(string_t& name) override {
        if (depth_ == 1) {
            key_ = name;
        }
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(); }
    bool end_array() override { return Close(); }
    // The parser's own message quotes the text it last read, which may be part of a token: only
    // the place of the fault is reported.
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception&) override {
        throw EZeltaAnswerError("the answer is not JSON (fault at byte " +
                                std::to_string(position) + ")");
    }

  private:
    static bool IsText(const std::string& name) {
        return name == "TOKEN" || name == "STATUS" || name == "UPLOAD";
    }
    static bool IsKnown(const std::string& name) {
        return name == "error" || name == "http_code" || name == "error_code" || IsText(name);
    }
    bool Watched() const { return depth_ == 1 && IsKnown(key_); }

    // A value that the member it belongs to cannot take.
    bool Scalar(const char* kind) {
        if (Watched() && !(key_ == "error" && std::string(kind) == "Boolean")) {
            throw EZeltaAnswerError("\"" + key_ + "\" is not expected to be a " + kind);
        }
        key_.clear();
        return true;
    }
    bool Integer(std::int64_t number, bool isFloat) {
        if (Watched() && (key_ == "http_code" || key_ == "error_code")) {
            if (isFloat) {
                throw EZeltaAnswerError("\"" + key_ + "\" is not an integer");
            }
            if (number < std::numeric_limits<int>::min() ||
                number > std::numeric_limits<int>::max()) {
                throw EZeltaAnswerError("\"" + key_ + "\" is out of range");
            }
            if (key_ == "http_code") {
                answer.HttpCode = static_cast<int>(number);
            } else {
                answer.Error_Code = static_cast<int>(number);
                answer.HasErrorCode = true;
            }
            key_.clear();
            return true;
        }
        return Scalar("number");
    }
    bool Open() {
        if (depth_ == 1 && IsKnown(key_)) {
            throw EZeltaAnswerError("\"" + key_ + "\" holds a structure");
        }
        ++depth_;
        return true;
    }
    bool Close() {
        --depth_;
        if (depth_ == 1) {
            key_.clear();
        }
        if (depth_ == 0) {
            finished = true;
            return false;  // the outer object is complete; what follows is not read
        }
        return true;
    }

    int depth_ = 0;
    std::string key_;
};

}  // namespace

TMessagesZeltaServer ParseZeltaAnswer(const std::string& body) {
    const std::string text = IsValidUtf8(body) ? body : Windows1252ToUtf8(body);
    const auto start = text.find('{');
    if (start == std::string::npos) {
        throw EZeltaAnswerError("the answer holds no JSON object");
    }
    TAnswerReader reader;
    try {
        nlohmann::json::sax_parse(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
                                  &reader, nlohmann::json::input_format_t::json, false);
    } catch (const nlohmann::json::exception&) {
        throw EZeltaAnswerError("the answer is not JSON");
    }
    if (!reader.finished) {
        throw EZeltaAnswerError("the answer's JSON object is incomplete");
    }
    return reader.answer;
}
