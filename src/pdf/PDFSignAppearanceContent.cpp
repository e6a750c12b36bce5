// Main layer content of a signature widget and the encoding of its texts.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "pdf/PDFSignAppearance.h"
#include "pdf/TextCodec.h"

namespace {

// Turns the properties and texts of a signature widget into the PDF operators of its main layer.
// BuildAppearanceContent writes the background, the clip, the default text block and the custom
// items in that order, and passes their strings through TPDFAppearanceTextEncoder, which yields
// PDF string tokens. The encoder gathers the characters above 127 once, in its constructor; Encode
// and FontEncoding both count on the order of that list, so the font has to get its encoding from
// the same encoder that wrote the content. DefaultAppearanceTexts picks the texts beforehand, and
// FormatFixed2 writes the computed numbers.
constexpr char kTextTemplateHead[] = "q\r\nBT\r\n/";
constexpr char kTextTemplateOps[] = " 1 Tf\r\n0 Tc 0 Tw 0 Ts 100 Tz 0 Tr ";
constexpr std::size_t kMaxBuiltCodes = 128;

// Literal string token; the delimiters and the escape character are escaped.
std::string LiteralToken(const std::string& bytes) {
    std::string out = "(";
    for (char c : bytes) {
        // Even balanced parentheses are escaped, so no pairing has to be checked: a(b) becomes
        // (a\(b\)).
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += ')';
    return out;
}

std::string Hex4(unsigned value) {
    // Fills the digits from the right and uses the low 16 bits only; 0xE9 gives "00E9".
    static const char* digits = "0123456789ABCDEF";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i) {
        out[i] = digits[value & 0xF];
        value >>= 4;
    }
    return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        // Only the pair CR LF separates lines. Empty text still yields one empty line, and a
        // trailing CR LF yields an empty last one, so the result has at least one element.
        const std::size_t at = text.find("\r\n", start);
        if (at == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, at - start));
        start = at + 2;
    }
}

std::string Matrix(double sx, double sy, double x, double y) {
    return FormatFixed2(sx) + " 0 0 " + FormatFixed2(sy) + " " + FormatFixed2(x) + " " +
           FormatFixed2(y);
}

std::string TextObject(const std::string& font, const std::string& matrix,
                       const std::string& body) {
    // The font is selected at size 1, so the scale in the matrix is the real font size. q and Q
    // keep the font and text state from reaching the next item.
    return kTextTemplateHead + font + kTextTemplateOps + matrix + " Tm\r\n" + body + "ET\r\nQ\r\n";
}

// The handful of tokens a caption date format uses (yyyy, yy, mm, dd, hh, nn, ss); any other
// character is copied.
std::string FormatTime(const std::string& format, const std::tm& t) {
    const auto two = [](int v) {
        std::string s = std::to_string(v);
        return s.size() < 2 ? "0" + s : s;
    };
    if (format.empty()) {
        // tm_year counts from 1900 and tm_mon from 0, hence the corrections here and in the tokens
        // below.
        return std::to_string(t.tm_year + 1900) + "." + two(t.tm_mon + 1) + "." + two(t.tm_mday) +
               " " + two(t.tm_hour) + ":" + two(t.tm_min) + ":" + two(t.tm_sec);
    }
    std::string out;
    std::size_t i = 0;
    const auto starts = [&](const char* tok) {
        // Near the end compare sees a shorter piece, which differs from the token, so a single
        // trailing "y" is copied as it stands.
        return format.compare(i, std::char_traits<char>::length(tok), tok) == 0;
    };
    while (i < format.size()) {
        // The long year has to be tested before "yy", or "yyyy" would print the two-digit year
        // twice. Tokens are lower case; "mm" is the month and "nn" the minute.
        if (starts("yyyy")) {
            out += std::to_string(t.tm_year + 1900);
            i += 4;
        } else if (starts("yy")) {
            out += two((t.tm_year + 1900) % 100);
            i += 2;
        } else if (starts("mm")) {
            out += two(t.tm_mon + 1);
            i += 2;
        } else if (starts("dd")) {
            out += two(t.tm_mday);
            i += 2;
        } else if (starts("hh")) {
            out += two(t.tm_hour);
            i += 2;
        } else if (starts("nn")) {
            out += two(t.tm_min);
            i += 2;
        } else if (starts("ss")) {
            out += two(t.tm_sec);
            i += 2;
        } else {
            out += format[i++];
        }
    }
    return out;
}

// A light blue-grey diamond ring filling the 66-unit box.
constexpr char kDefaultEmblem[] =
    "q\r\n0 0 66 66 re\r\nW n\r\n0.84 0.87 0.92 rg\r\n"
    "33 1 m 65 33 l 33 65 l 1 33 l h\r\n33 13 m 53 33 l 33 53 l 13 33 l h\r\nf*\r\nQ\r\n";

}  // namespace

std::string FormatFixed2(double value) {
    // PDF numbers have no notation for infinity or NaN.
    if (!std::isfinite(value)) {
        value = 0;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    std::string out(buf, res.ptr);
    // A small negative value such as -0.001 rounds to "-0.00"; the sign is dropped.
    if (out == "-0.00") {
        out = "0.00";
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Text encoding

TPDFAppearanceTextEncoder::TPDFAppearanceTextEncoder(TPDFSignatureWidgetProps& props,
                                                     const TPDFAppearanceTexts& texts)
    : props_(props) {
    if (props.AutoAdjustEncoding) {
        const auto& fonts = props.Fonts();
        // An empty list counts as usable because BuildWidgetAppearance supplies a simple
        // Helvetica. A font that already has an encoding is refused, since codes assigned here
        // would not agree with it.
        const bool usable =
            fonts.empty() ||
            (fonts.front()->IsSimple() &&
             !static_cast<const TPDFSimpleFont&>(*fonts.front()).Encoding.has_value());
        if (!usable) {
            // Changes the caller's properties, not just this encoder.
            props.AutoAdjustEncoding = false;
        }
    }
    // Kept as a copy, so giving the first font its encoding later does not change how this encoder
    // works.
    adjust_ = props.AutoAdjustEncoding;
    if (!adjust_) {
        return;
    }
    std::vector<std::string> sources = {props.SignerCaption, props.AlgorithmCaption, texts.Title,
                                        texts.SignerInfo, texts.AlgorithmInfo};
    for (int i = 0; i < props.CustomText.Count(); ++i) {
        sources.push_back(props.CustomText.GetTextData(i).Text);
    }
    for (const auto& text : sources) {
        for (char32_t ch : DecodeUtf8(text)) {
            // A character's position here fixes its code: the first is 128, the second 129.
            // Repeats share one code, and the list stops at 128 entries because a single byte ends
            // at 255.
            if (ch > 127 && extra_.size() < kMaxBuiltCodes &&
                std::find(extra_.begin(), extra_.end(), ch) == extra_.end()) {
                extra_.push_back(ch);
            }
        }
    }
}

std::string TPDFAppearanceTextEncoder::Encode(const std::string& utf8) const {
    const std::u32string chars = DecodeUtf8(utf8);
    if (adjust_) {
        std::string bytes;
        for (char32_t ch : chars) {
            if (ch <= 127) {
                bytes += static_cast<char>(ch);
                continue;
            }
            auto it = std::find(extra_.begin(), extra_.end(), ch);
            // Past the 128 codes a character has no glyph; a question mark keeps the text legible.
            bytes += it == extra_.end() ? '?' : static_cast<char>(128 + (it - extra_.begin()));
        }
        return LiteralToken(bytes);
    }
    if (props_.SaveStringsInUnicodeEncoding) {
        std::string out = "<";
        for (char32_t ch : chars) {
            if (ch > 0xFFFF) {
                // Characters beyond the 16-bit range become a surrogate pair: U+1F600 leaves
                // 0xF600, which gives D83D and DE00.
                const char32_t v = ch - 0x10000;
                out += Hex4(0xD800 + (v >> 10));
                out += Hex4(0xDC00 + (v & 0x3FF));
            } else {
                out += Hex4(ch);
            }
        }
        return out + ">";
    }
    if (props_.OnConvertStringToAnsi) {
        // The callback receives the original UTF-8, not the decoded characters.
        return LiteralToken(props_.OnConvertStringToAnsi(utf8));
    }
    std::string bytes;
    for (char32_t ch : chars) {
        // Last resort: code points up to U+00FF keep their value, a higher one keeps just its low
        // byte.
        bytes += static_cast<char>(ch & 0xFF);
    }
    return LiteralToken(bytes);
}

std::optional<TPDFFontEncoding> TPDFAppearanceTextEncoder::FontEncoding() const {
    if (!adjust_ || extra_.empty()) {
        return std::nullopt;
    }
    const auto& fonts = props_.Fonts();
    const bool helvetica =
        fonts.empty() ||
        (fonts.front()->IsSimple() &&
         static_cast<const TPDFSimpleFont&>(*fonts.front()).BaseFont == "Helvetica");
    TPDFFontEncoding enc;
    // Follows the order of extra_, so that entry i describes code 128 + i, the byte Encode writes.
    // Names and widths are added in pairs and stay equal in number.
    for (char32_t ch : extra_) {
        std::string name;
        if (props_.OnLookupGlyphName) {
            name = props_.OnLookupGlyphName(ch);
        }
        if (name.empty()) {
            // Without a looked-up name the glyph is named by its code point: U+0416 gives
            // "uni0416", U+1F600 gives "u1F600".
            name = ch > 0xFFFF
                       ? "u" + Hex4(static_cast<unsigned>(ch >> 4)) + "0123456789ABCDEF"[ch & 0xF]
                       : "uni" + Hex4(static_cast<unsigned>(ch));
        }
        int width = 600;
        if (!(props_.OnLookupGlyphWidth && props_.OnLookupGlyphWidth(ch, width))) {
            // Reset, because the callback may have written to width before it returned false. The
            // Helvetica metrics apply to that font alone; other fonts get 600.
            width = 600;
            if (helvetica) {
                width = HelveticaCharWidth(ch).value_or(600);
            }
        }
        enc.GlyphNames.push_back(name);
        enc.Widths.push_back(width);
    }
    return enc;
}

// ---------------------------------------------------------------------------------------------
// Default texts

TPDFAppearanceTexts DefaultAppearanceTexts(const TPDFSignatureWidgetProps& props,
                                           const std::optional<TPDFAppearanceTexts>& fromHandler) {
    // The fallback texts do not apply here: an empty property stays empty.
    if (!props.AutoText) {
        return {props.Header, props.SignerInfo, props.AlgorithmInfo};
    }
    if (fromHandler) {
        return *fromHandler;
    }
    return {"UNKNOWN SIGNER", "Not available", "Unknown"};
}

// ---------------------------------------------------------------------------------------------
// Main layer

std::string BuildAppearanceContent(const TPDFSignatureWidgetProps& props, double width,
                                   double height, const TPDFAppearanceTexts& texts,
                                   const TPDFAppearanceTextEncoder& encoder,
                                   std::optional<TPDFSignatureWidgetProps::TimePoint> time) {
    // Layout box, text and background factors.
    double layoutW = width;
    // With AutoFontSize off, the text is laid out in the real widget size with the sizes of the
    // properties, and the text factors stay 1.
    double layoutH = height;
    double textFx = 1;
    double textFy = 1;
    double titleSize = props.TitleFontSize;
    double timeSize = props.TimestampFontSize;
    double sectionTitleSize = props.SectionTitleFontSize;
    double sectionTextSize = props.SectionTextFontSize;
    if (props.AutoFontSize) {
        // Fixed sizes belong to a fixed 70 x 70 box. With AutoSize off, the finished block is
        // scaled to the widget instead: a height of 140 gives textFy = 2. With AutoSize on, it
        // keeps its natural size.
        layoutW = layoutH = 70;
        titleSize = 8.77;
        timeSize = 4.89;
        sectionTitleSize = 7;
        sectionTextSize = 5;
        if (!props.AutoSize) {
            textFx = width / 67;
            textFy = height / 70;
        }
    }
    // Backgrounds are drawn in a 66-unit box within a 70-unit widget, so a width of 140 gives
    // factor 2 and a picture 132 wide.
    const double bgFx = props.AutoStretchBackground ? width / 70 : props.StretchX / 70;
    const double bgFy = props.AutoStretchBackground ? height / 70 : props.StretchY / 70;
    const double clipW = layoutW * 66 / 70;
    const double clipH = layoutH * 66 / 70;

    std::string background;
    switch (props.BackgroundStyle) {
        case pbsNoBackground:
            break;
        case pbsDefault:
            background = kDefaultEmblem;
            break;
        case pbsCustom:
            // A content stream takes precedence over the picture; with neither, nothing is drawn.
            if (!props.CustomBackgroundContentStream.empty()) {
                background = props.CustomBackgroundContentStream;
            } else if (!props.Background.Data.empty()) {
                // The name has to match the /BgImg resource that BuildWidgetAppearance adds. An
                // image fills the unit square, so 66 0 0 66 sizes it to the box.
                background = "q 66 0 0 66 0 0 cm /BgImg Do Q\r\n";
            }
            break;
    }

    // The background gets its own q/Q, so its scale does not affect the text. Two further q stay
    // open for the text and are closed at the very end. The shift by -1 -1 after the inner clip
    // returns to the text origin.
    std::string out = "q\r\n" + FormatFixed2(bgFx) + " 0 0 " + FormatFixed2(bgFy) + " 1 1 cm\r\n" +
                      background + "Q\r\nq\r\n" + FormatFixed2(textFx) + " 0 0 " +
                      FormatFixed2(textFy) + " 1 1 cm\r\n1 1 " + FormatFixed2(clipW) + " " +
                      FormatFixed2(clipH) + " re\r\nW* n\r\nq\r\n1 0 0 1 1 1 cm\r\n0 0 " +
                      FormatFixed2(clipW) + " " + FormatFixed2(clipH) +
                      " re\r\nW n\r\n1 0 0 1 -1 -1 cm\r\n0 g\r\n1 i\r\n";

    if (!props.HideDefaultText) {
        const auto up = [](double v) { return std::ceil(v); };
        // In the 70-unit box the title baseline is 66 - 9 - 1 = 56. Each later step goes down by
        // the rounded-up font size plus 1.
        double y = std::floor(layoutH * 66 / 70) - up(titleSize) - 1;
        out += TextObject("T1_0", Matrix(titleSize, titleSize, 1, y),
                          encoder.Encode(texts.Title) + "Tj\r\n");

        // Subtracted whether or not the time is shown, so the sections below keep their places.
        y -= up(timeSize) + 1;
        if (props.ShowTimestamp) {
            // The time passed in wins over the one in the properties and is shown in the local
            // time zone.
            const auto when = time.value_or(props.SigningTime);
            const std::time_t tt = std::chrono::system_clock::to_time_t(when);
            std::tm local{};
            localtime_r(&tt, &local);
            // Sets the start from the right by ten font sizes: 68 - 48.9 = 19.1 in the 70-unit
            // box.
            const double x = std::floor(layoutW * 68 / 70) - 10 * timeSize;
            out +=
                TextObject("T1_0", Matrix(timeSize, timeSize, x, y),
                           encoder.Encode(FormatTime(props.DateCaptionFormat, local)) + "Tj\r\n");
        } else {
            // An empty string under a zero matrix keeps the text object in place but draws
            // nothing.
            out += TextObject("T1_0", "0 0 0 0 0 0", "()Tj\r\n");
        }

        y -= up(sectionTitleSize) + 1;
        out += TextObject("T1_0", Matrix(sectionTitleSize, sectionTitleSize, 1, y),
                          encoder.Encode(props.SignerCaption) + "Tj\r\n");

        std::vector<std::string> lines = SplitLines(texts.SignerInfo);
        // Lines past the fourth are dropped. With four, the baselines run 56, 50, 42, then 36 to
        // 18, then 10 and 4, which just fits the 70-unit box.
        if (lines.size() > 4) {
            lines.resize(4);
        }
        // TD moves down 1.2 font sizes and also sets the leading that T* uses. At size 5 that is 6
        // units, the same step y takes per line below.
        std::string body = "0 -1.2 TD\r\n";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                body += "T*\r\n";
            }
            body += encoder.Encode(lines[i]) + "Tj\r\n";
        }
        out += TextObject("T1_0", Matrix(sectionTextSize, sectionTextSize, 1, y), body);
        y -= static_cast<double>(lines.size()) * (up(sectionTextSize) + 1);

        y -= up(sectionTitleSize) + 1;
        out += TextObject("T1_0", Matrix(sectionTitleSize, sectionTitleSize, 1, y),
                          encoder.Encode(props.AlgorithmCaption) + "Tj\r\n");
        y -= up(sectionTextSize) + 1;
        out += TextObject("T1_0", Matrix(sectionTextSize, sectionTextSize, 1, y),
                          encoder.Encode(texts.AlgorithmInfo) + "Tj\r\n");
    }

    // Drawn even when the default text is hidden.
    for (int i = 0; i < props.CustomText.Count(); ++i) {
        const TPDFSignatureWidgetText& item = props.CustomText.GetTextData(i);
        // Goes in raw and outside the q/Q of the text, so it must balance its own graphics state
        // and end with white space. It is written even when Text is empty.
        out += item.CustomData;
        if (!item.Text.empty()) {
            out += TextObject(item.FontResourceName,
                              Matrix(item.FontSizeX, item.FontSizeY, item.X, item.Y),
                              encoder.Encode(item.Text) + "Tj\r\n");
        }
    }
    out += "Q\r\nQ\r\n\r\n";
    return out;
}
