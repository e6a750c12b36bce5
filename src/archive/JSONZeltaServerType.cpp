#include "archive/JSONZeltaServerType.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "pdf/TextCodec.h"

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
