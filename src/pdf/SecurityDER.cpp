/*
 * Writes and reads DER, the tag-length-value encoding used for signatures and certificates. On the
 * writing side, each builder produces its content bytes and passes them to TLV, which adds the tag
 * and the Length, so nested structures are made by concatenating finished elements and wrapping
 * them again. On the reading side, Reader::Next cuts one element at a time and moves its position
 * past it, while Expect and Children build on it. Malformed input ends in EDERError.
 */
#include "pdf/SecurityDER.h"

#include <algorithm>
#include <charconv>

namespace der {

// Sizes below 128 take one byte. Larger ones take a count byte with the top bit set, then the
// size, high byte first and without leading zeros: 127 gives 7F, 128 gives 81 80 and 300 gives 82
// 01 2C.
std::string Length(std::size_t size) {
    if (size < 0x80) {
        return std::string(1, static_cast<char>(size));
    }
    std::string octets;
    for (std::size_t n = size; n != 0; n >>= 8) {
        octets.insert(octets.begin(), static_cast<char>(n & 0xFF));
    }
    return std::string(1, static_cast<char>(0x80 | octets.size())) + octets;
}

std::string TLV(std::uint8_t tag, std::string_view content) {
    std::string out(1, static_cast<char>(tag));
    out += Length(content.size());
    out.append(content);
    return out;
}

// Compares as if the shorter string were padded with zero bytes. Bytes are taken as unsigned, or
// 80 would sort before 01.
bool SetOfLess(std::string_view a, std::string_view b) {
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        if (x != y) {
            return x < y;
        }
    }
    return false;
}

void SortSetOf(std::vector<std::string>& elements) {
    std::stable_sort(elements.begin(), elements.end(),
                     [](const std::string& a, const std::string& b) { return SetOfLess(a, b); });
}

// DER fixes the order of SET OF members by their encoded bytes. The vector is taken by value, so
// the caller's order is untouched.
std::string SetOf(std::vector<std::string> elements) {
    SortSetOf(elements);
    std::string content;
    for (const auto& e : elements) {
        content += e;
    }
    return Set(content);
}

namespace {

void AppendBase128(std::string& out, std::uint64_t v) {
    // Ten groups of 7 bits are enough for a 64-bit value. They are collected lowest first and
    // written in reverse, with the top bit on all but the last: 113549 becomes 86 F7 0D.
    char buf[10];
    int n = 0;
    do {
        buf[n++] = static_cast<char>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 0) {
        --n;
        out += static_cast<char>(buf[n] | (n > 0 ? 0x80 : 0));
    }
}

}  // namespace

std::string OIDContent(std::string_view dotted) {
    std::vector<std::uint64_t> arcs;
    std::size_t pos = 0;
    // Using <= lets a trailing dot, or an empty string, produce an empty arc, which is then
    // rejected.
    while (pos <= dotted.size()) {
        const std::size_t dot = std::min(dotted.find('.', pos), dotted.size());
        std::uint64_t v = 0;
        const auto* first = dotted.data() + pos;
        const auto* last = dotted.data() + dot;
        auto [ptr, ec] = std::from_chars(first, last, v);
        if (first == last || ec != std::errc() || ptr != last) {
            throw EDERError("Invalid object identifier: " + std::string(dotted));
        }
        arcs.push_back(v);
        pos = dot + 1;
    }
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) {
        throw EDERError("Invalid object identifier: " + std::string(dotted));
    }
    std::string out;
    // The first two arcs share one number, which is why the second is limited to 39 under roots 0
    // and 1: 1.2 gives 42 (2A) and 2.16 gives 96 (60).
    AppendBase128(out, arcs[0] * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) {
        AppendBase128(out, arcs[i]);
    }
    return out;
}

std::string ObjectIdentifier(std::string_view dotted) {
    return TLV(kOID, OIDContent(dotted));
}

std::string OIDToString(std::string_view content) {
    std::string out;
    std::uint64_t v = 0;
    bool first = true;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const auto b = static_cast<unsigned char>(content[i]);
        // Checked before the shift, which would otherwise push high bits out and yield a wrong
        // arc.
        if (v > (UINT64_MAX >> 7)) {
            throw EDERError("Object identifier arc too large");
        }
        v = (v << 7) | (b & 0x7F);
        if ((b & 0x80) != 0) {
            if (i + 1 == content.size()) {
                throw EDERError("Truncated object identifier");
            }
            continue;
        }
        if (first) {
            // Undoes the merging of the first two arcs. Values from 80 up belong to root 2, whose
            // second arc may exceed 39: 42 gives 1.2 and 96 gives 2.16.
            const std::uint64_t top = v < 80 ? v / 40 : 2;
            out = std::to_string(top) + "." + std::to_string(v - top * 40);
            first = false;
        } else {
            out += "." + std::to_string(v);
        }
        v = 0;
    }
    return out;
}

std::string IntegerFromContent(std::string_view content) {
    if (content.empty()) {
        throw EDERError("Empty INTEGER");
    }
    return TLV(kInteger, content);
}

std::string Integer(std::int64_t value) {
    std::string content;
    auto u = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        content.insert(content.begin(), static_cast<char>(u & 0xFF));
        u >>= 8;
    }
    // Minimal two's complement: drop leading bytes that only repeat the sign.
    while (content.size() > 1) {
        const auto b0 = static_cast<unsigned char>(content[0]);
        const auto b1 = static_cast<unsigned char>(content[1]);
        // A byte may go only if the next one still shows the same sign. So 127 becomes 7F, 128
        // keeps its zero as 00 80, and -1 becomes FF.
        if ((b0 == 0x00 && (b1 & 0x80) == 0) || (b0 == 0xFF && (b1 & 0x80) != 0)) {
            content.erase(content.begin());
        } else {
            break;
        }
    }
    return TLV(kInteger, content);
}

std::string OctetString(std::string_view bytes) {
    return TLV(kOctetString, bytes);
}

std::string Null() {
    // The explicit length is needed because the second byte is zero and would end a C string.
    return std::string("\x05\x00", 2);
}

std::string UTCTime(std::string_view text) {
    return TLV(kUTCTime, text);
}

std::string GeneralizedTime(std::string_view text) {
    return TLV(kGeneralizedTime, text);
}

Element Reader::Next() {
    if (pos_ + 2 > data_.size()) {
        throw EDERError("Truncated DER element");
    }
    const std::size_t start = pos_;
    Element e;
    e.tag = static_cast<std::uint8_t>(data_[pos_++]);
    if ((e.tag & 0x1F) == 0x1F) {
        throw EDERError("Multi-byte DER tags are not supported");
    }
    const auto first = static_cast<unsigned char>(data_[pos_++]);
    std::size_t len = 0;
    if (first < 0x80) {
        len = first;
    } else {
        const std::size_t n = first & 0x7F;
        if (n == 0) {
            throw EDERError("Indefinite length is not DER");
        }
        // The size limit keeps the loop below from shifting high length bytes out.
        if (n > sizeof(std::size_t) || pos_ + n > data_.size()) {
            throw EDERError("Bad DER length");
        }
        for (std::size_t i = 0; i < n; ++i) {
            len = (len << 8) | static_cast<unsigned char>(data_[pos_++]);
        }
    }
    // Subtracting from the remaining size avoids the overflow that adding a huge len to pos_ could
    // cause.
    if (len > data_.size() - pos_) {
        throw EDERError("DER element runs past its container");
    }
    e.content = data_.substr(pos_, len);
    pos_ += len;
    e.whole = data_.substr(start, pos_ - start);
    return e;
}

// The element is consumed before its tag is checked, so after a mismatch the reader already stands
// behind it.
Element Reader::Expect(std::uint8_t tag) {
    Element e = Next();
    if (e.tag != tag) {
        throw EDERError("Unexpected DER tag " + std::to_string(e.tag) + ", expected " +
                        std::to_string(tag));
    }
    return e;
}

// Splits one level only; nested elements need another call on their content. One malformed element
// throws, so no partial list is returned.
std::vector<Element> Children(std::string_view content) {
    std::vector<Element> out;
    Reader r(content);
    while (!r.AtEnd()) {
        out.push_back(r.Next());
    }
    return out;
}

}  // namespace der
