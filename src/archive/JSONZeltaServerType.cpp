#include "archive/JSONZeltaServerType.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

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

int ReadInteger(const nlohmann::ordered_json& value, const char* name) {
    if (!value.is_number_integer() && !value.is_number_unsigned()) {
        throw EZeltaAnswerError(std::string("\"") + name + "\" is not an integer");
    }
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
        throw EZeltaAnswerError(std::string("\"") + name + "\" is out of range");
    }
    return static_cast<int>(number);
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

TMessagesZeltaServer ParseZeltaAnswer(const std::string& body) {
    const std::string text = IsValidUtf8(body) ? body : Windows1252ToUtf8(body);
    const auto start = text.find('{');
    if (start == std::string::npos) {
        throw EZeltaAnswerError("the answer holds no JSON object");
    }
    nlohmann::ordered_json object;
    try {
        // Only the first object counts; whatever follows it is not read.
        std::istringstream in(text.substr(start));
        in >> object;
    } catch (const nlohmann::json::exception& e) {
        throw EZeltaAnswerError(std::string("the answer is not JSON: ") + e.what());
    }
    if (!object.is_object()) {
        throw EZeltaAnswerError("the answer is not a JSON object");
    }
    TMessagesZeltaServer answer;
    for (const auto& [name, value] : object.items()) {
        if (name == "error") {
            if (!value.is_boolean()) {
                throw EZeltaAnswerError("\"error\" is not a Boolean");
            }
            answer.Error = value.get<bool>();
        } else if (name == "http_code") {
            answer.HttpCode = ReadInteger(value, "http_code");
        } else if (name == "error_code") {
            answer.Error_Code = ReadInteger(value, "error_code");
            answer.HasErrorCode = true;
        } else if (name == "TOKEN" || name == "STATUS" || name == "UPLOAD") {
            if (!value.is_string()) {
                throw EZeltaAnswerError("\"" + name + "\" is not a text");
            }
            answer.message = value.get<std::string>();
        }
    }
    return answer;
}
