#pragma once
// Small helpers shared by the document's source files.

#include <cstdint>
#include <string>

#include "pdf/PDFCore.h"

namespace pdfsign {

// The dictionary an object is (a stream's dictionary does not count).
inline TPDFDictionary* AsDict(TPDFObject* obj) {
    return dynamic_cast<TPDFDictionary*>(obj);
}

// The array an object is, dictionaries and the file's root list excluded.
inline TPDFArray* AsArray(TPDFObject* obj) {
    if (!obj || dynamic_cast<TPDFDictionary*>(obj) || dynamic_cast<TPDFRefSortedArray*>(obj)) {
        return nullptr;
    }
    return dynamic_cast<TPDFArray*>(obj);
}

// "[" + four times "0" and ten spaces + "]": wide enough for any byte range of a file below
// a terabyte, so the final numbers are written over it in place.
inline constexpr std::int64_t kByteRangePlaceholderSize = 46;
inline std::string ByteRangePlaceholder() {
    std::string s = "[";
    for (int i = 0; i < 4; ++i) {
        s += "0          ";
    }
    return s + "]";
}

inline std::string HexUpper(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace pdfsign
