/*
 * Reads and adds typed values in PDF dictionaries and arrays, and converts between PDF bytes and
 * C++ values: text strings, dates, Flate data, PNG-predicted rows and number text. The getters
 * look through references with PDFResolve, so an indirect value reads like a direct one. A
 * missing, unresolvable or wrongly typed entry gives the default, or raises EPDFSilentError when
 * it is required. The adders create an object for the container's file, set its value and pass it
 * to PDFAddTo. For a stream that uses both steps, PDFInflate runs first and PDFUnpredict works on
 * its output.
 */
#include "pdf/PDFCoreHelpers.h"

#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "pdf/PDFCoreChars.h"
#include "pdf/PDFCoreFile.h"
#include "pdf/TextCodec.h"

// Follows one level only: the content of the indirect object is returned as it is, even if that is
// again a reference. Null comes back for null input and for a reference without a target. Under
// transient reads the result may have been loaded just for this call, so it must not be kept
// across a release.
TPDFObject* PDFResolve(TPDFObject* obj) {
    if (auto* r = dynamic_cast<TPDFRef*>(obj)) {
        TPDFIndirect* ind = r->Obj();
        return ind ? ind->Obj() : nullptr;
    }
    if (auto* ind = dynamic_cast<TPDFIndirect*>(obj))
        return ind->Obj();
    return obj;
}

namespace {
template <class T>
T* Lookup(const TPDFDictionary* dict, const std::string& key, bool required) {
    // A null dictionary, an absent key, a dangling reference and a value of another type all end
    // up as null here, so callers need no separate checks for them.
    T* v = dict ? dynamic_cast<T*>(PDFResolve(dict->GetItemByName(key))) : nullptr;
    if (!v && required)
        throw EPDFSilentError();
    return v;
}
// A dictionary also passes the cast to TPDFArray, so it has to be ruled out explicitly or it would
// be taken for an array.
bool IsPlainArray(const TPDFObject* o) {
    return dynamic_cast<const TPDFArray*>(o) && !dynamic_cast<const TPDFDictionary*>(o);
}
}  // namespace

std::string PDFGetName(const TPDFDictionary* dict, const std::string& key, const std::string& def,
                       bool required) {
    // With required set, Lookup has already thrown when nothing usable was found, so the null test
    // below only serves optional names.
    auto* n = Lookup<TPDFName>(dict, key, required);
    if (!n)
        return def;
    std::string s = n->Name();
    if (n->TypeErr()) {
        if (required)
            throw EPDFSilentError();
        return def;
    }
    return s;
}

// Accepts only numbers that IsInt reports as integers; a real is not rounded but treated like a
// missing value. PDFGetNumber takes both kinds.
std::int64_t PDFGetInt(const TPDFDictionary* dict, const std::string& key, std::int64_t def,
                       bool required) {
    auto* r = Lookup<TPDFReal>(dict, key, required);
    if (!r || r->TypeErr() || !r->IsInt()) {
        if (required)
            throw EPDFSilentError();
        return def;
    }
    return r->IntValue();
}

long double PDFGetNumber(const TPDFDictionary* dict, const std::string& key, long double def,
                         bool required) {
    auto* r = Lookup<TPDFReal>(dict, key, required);
    if (!r || r->TypeErr()) {
        if (required)
            throw EPDFSilentError();
        return def;
    }
    return r->RealValue();
}

std::string PDFGetString(const TPDFDictionary* dict, const std::string& key, const std::string& def,
                         bool required) {
    auto* s = Lookup<TPDFString>(dict, key, required);
    if (!s)
        return def;
    std::string v = s->Str();
    if (s->TypeErr()) {
        if (required)
            throw EPDFSilentError();
        return def;
    }
    return v;
}

// Does not use Lookup, because its cast alone would let a dictionary through as an array.
TPDFArray* PDFGetArray(const TPDFDictionary* dict, const std::string& key, bool required) {
    TPDFObject* v = dict ? PDFResolve(dict->GetItemByName(key)) : nullptr;
    if (!IsPlainArray(v)) {
        if (required)
            throw EPDFSilentError();
        return nullptr;
    }
    return static_cast<TPDFArray*>(v);
}

// There is no default to fall back on: an optional entry that is missing or of another type gives
// null, which the getters here accept as their dictionary, so nested lookups can be chained.
TPDFDictionary* PDFGetDictionary(const TPDFDictionary* dict, const std::string& key,
                                 bool required) {
    return Lookup<TPDFDictionary>(dict, key, required);
}

bool PDFGetBoolean(const TPDFDictionary* dict, const std::string& key, bool def, bool required) {
    auto* b = Lookup<TPDFBoolean>(dict, key, required);
    return b ? b->Bool() : def;
}

// The key matters only for a dictionary. For a plain array it is ignored and the value is added
// without it, so the order of calls matters there.
void PDFAddTo(TPDFArray* container, const std::string& key, TPDFObject* value) {
    if (auto* d = dynamic_cast<TPDFDictionary*>(container))
        d->Add(key, value);
    else
        container->Add(value);
}

TPDFName* PDFAddName(TPDFArray* container, const std::string& key, const std::string& name) {
    auto* n = new TPDFName(container->File());
    n->SetName(name);
    PDFAddTo(container, key, n);
    return n;
}

TPDFReal* PDFAddInt(TPDFArray* container, const std::string& key, std::int64_t value) {
    auto* r = new TPDFReal(container->File());
    r->SetIntValue(value);
    PDFAddTo(container, key, r);
    return r;
}

TPDFReal* PDFAddNumber(TPDFArray* container, const std::string& key, long double value) {
    auto* r = new TPDFReal(container->File());
    r->SetRealValue(value);
    PDFAddTo(container, key, r);
    return r;
}

TPDFBoolean* PDFAddBoolean(TPDFArray* container, const std::string& key, bool value) {
    auto* b = new TPDFBoolean(container->File(), value);
    PDFAddTo(container, key, b);
    return b;
}

TPDFString* PDFAddString(TPDFArray* container, const std::string& key, const std::string& bytes,
                         TPDFStringEncoding enc) {
    auto* s = new TPDFString(container->File(), enc);
    s->SetStr(bytes);
    PDFAddTo(container, key, s);
    return s;
}

// Writes the four numbers in the order given, without sorting the corners.
TPDFArray* PDFAddRect(TPDFArray* container, const std::string& key, std::int64_t x1,
                      std::int64_t y1, std::int64_t x2, std::int64_t y2) {
    auto* a = new TPDFArray(container->File());
    for (std::int64_t v : {x1, y1, x2, y2}) {
        auto* r = new TPDFReal(container->File());
        r->SetIntValue(v);
        a->Add(r);
    }
    a->SetRender(true);
    PDFAddTo(container, key, a);
    return a;
}

// ---------------------------------------------------------------- text strings

std::string PDFEncodeTextString(const std::string& utf8) {
    // Working on code points rather than UTF-8 bytes lets one test decide the form for the whole
    // string: up to 127 every character is a single byte, and one higher character switches all of
    // them to UTF-16.
    std::u32string cps = DecodeUtf8(utf8);
    bool wide = false;
    for (char32_t c : cps)
        wide = wide || c > 127;
    std::string out;
    if (!wide) {
        for (char32_t c : cps)
            out += static_cast<char>(c);
        return out;
    }
    // The byte order mark FE FF announces big-endian UTF-16, so put writes the high byte first.
    // PDFDecodeTextString recognises the wide form by this mark.
    out = "\xFE\xFF";
    auto put = [&out](unsigned u) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    };
    for (char32_t c : cps) {
        if (c >= 0x10000) {
            // Characters beyond 16 bits become a surrogate pair. For U+1F600 the remainder is
            // 0xF600: its upper bits give 0x3D, hence D83D, and its lower ten bits give 0x200,
            // hence DE00.
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

std::string PDFDecodeTextString(const std::string& bytes) {
    std::string out;
    // The wide form needs both the mark and an even length. Anything else, including an odd number
    // of bytes after FE FF, falls through to the loop at the end, which turns each byte into the
    // code point of the same value.
    if (bytes.size() >= 2 && bytes.size() % 2 == 0 &&
        static_cast<unsigned char>(bytes[0]) == 0xFE &&
        static_cast<unsigned char>(bytes[1]) == 0xFF) {
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            char32_t u = (static_cast<unsigned char>(bytes[i]) << 8) |
                         static_cast<unsigned char>(bytes[i + 1]);
            if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
                char32_t lo = (static_cast<unsigned char>(bytes[i + 2]) << 8) |
                              static_cast<unsigned char>(bytes[i + 3]);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    // Skips the low half; the loop's own step skips the high half. D83D DE00 thus
                    // gives one character, 0x10000 + 0xF400 + 0x200 = U+1F600.
                    i += 2;
                    continue;
                }
            }
            // A surrogate without its partner has no valid UTF-8 form, so it becomes the
            // replacement character. Only this unit is consumed; the next one is decoded on its
            // own.
            if (u >= 0xD800 && u <= 0xDFFF)
                u = 0xFFFD;
            AppendUtf8(out, u);
        }
        return out;
    }
    for (unsigned char c : bytes)
        AppendUtf8(out, c);
    return out;
}

// ---------------------------------------------------------------- dates

std::string PDFDateToString(TPDFDateTime t, bool localTime) {
    std::time_t tt = static_cast<std::time_t>(t.time_since_epoch().count());
    std::tm tm{};
    std::string suffix = "Z";
    if (localTime) {
        localtime_r(&tt, &tm);
        long off = tm.tm_gmtoff;
        if (off == 0) {
            suffix = "Z00'00'";
        } else {
            char b[40];
            // The sign is taken off before dividing, so that hours and minutes both come out
            // positive. An offset of 19800 seconds is 330 minutes and prints as +05'30', one of
            // -12600 as -03'30'.
            long a = std::labs(off) / 60;
            std::snprintf(b, sizeof b, "%c%02ld'%02ld'", off > 0 ? '+' : '-', a / 60, a % 60);
            suffix = b;
        }
    } else {
        gmtime_r(&tt, &tm);
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf + suffix;
}

std::optional<TPDFDateTime> PDFStringToDate(const std::string& text) {
    std::size_t i = 0, n = text.size();
    if (n >= 2 && text[0] == 'D' && text[1] == ':')
        i = 2;
    // Reads exactly count digits or fails, and on failure leaves both the position and the output
    // untouched. The defaults below and the search for an offset rely on that.
    auto digits = [&](int count, int& out) {
        if (i + static_cast<std::size_t>(count) > n)
            return false;
        int v = 0;
        for (int k = 0; k < count; ++k) {
            char c = text[i + static_cast<std::size_t>(k)];
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
        }
        out = v;
        i += static_cast<std::size_t>(count);
        return true;
    };
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    // The year is the only mandatory part. Reading stops at the first field that is absent, and
    // the later ones keep their defaults, so "D:2024" means midnight on 1 January 2024.
    if (!digits(4, year))
        return std::nullopt;
    int* parts[] = {&month, &day, &hour, &minute, &second};
    for (int* p : parts)
        if (!digits(2, *p))
            break;
    // A month or day written as 00 counts as not given, instead of making the date invalid.
    if (month == 0)
        month = 1;
    if (day == 0)
        day = 1;
    long offset = 0;
    // Without a plus or minus sign, as with "Z" or no suffix at all, the time is taken as UTC.
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        int sign = text[i] == '-' ? -1 : 1;
        ++i;
        int oh = 0, om = 0;
        if (!digits(2, oh))
            return std::nullopt;
        if (i < n) {
            ++i;  // separator
            if (!digits(2, om))
                om = 0;
        }
        if (oh > 23 || om > 59)
            return std::nullopt;
        offset = sign * (oh * 3600L + om * 60L);
    }
    using namespace std::chrono;
    year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                       std::chrono::day(static_cast<unsigned>(day))};
    // ok() checks the day against the month and leap years, so 30 February is refused. A seconds
    // value of 60 is refused as well.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    sys_seconds t = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second);
    // The text holds local time, so the offset is subtracted to reach UTC: 12:00:00+05'30' becomes
    // 06:30:00.
    return t - seconds(offset);
}

// ---------------------------------------------------------------- Flate

std::string PDFDeflate(const std::string& data) {
    z_stream zs{};
    if (deflateInit(&zs, 6) != Z_OK)
        throw EPDFError(pdfcode::InternalError, "Compression error");
    std::string out;
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can take all
    // input and complete the stream. Any result but Z_STREAM_END is therefore an error, and the
    // buffer is cut to the real length afterwards.
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw EPDFError(pdfcode::InternalError, "Compression error");
    out.resize(zs.total_out);
    return out;
}

// Decodes in 32 KB pieces, since the final size is unknown, and raises once the result would
// exceed maxOutput. Empty input gives an empty result, and bytes after the end marker are ignored.
std::string PDFInflate(const std::string& data, std::size_t maxOutput) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw EPDFError(pdfcode::DecompressionError, "Decompression error: init");
    std::string out;
    char buf[1 << 15];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t got = sizeof buf - zs.avail_out;
        // Tested before appending, which keeps out.size() at or below maxOutput, so the unsigned
        // subtraction cannot wrap. Output of exactly maxOutput bytes is still accepted.
        if (got > maxOutput - out.size()) {
            inflateEnd(&zs);
            throw EPDFError(
                pdfcode::DecompressionError,
                "Decompression error: data expands beyond " + std::to_string(maxOutput) + " bytes");
        }
        out.append(buf, got);
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0)
            break;  // data ends without the end marker: keep what was decoded
        // Every exit, including the throwing ones, has to pass inflateEnd, or zlib's internal
        // state would leak.
        if (rc != Z_OK) {
            std::string msg = zs.msg ? zs.msg : "error " + std::to_string(rc);
            inflateEnd(&zs);
            throw EPDFError(pdfcode::DecompressionError, "Decompression error: " + msg);
        }
    }
    inflateEnd(&zs);
    return out;
}

// Undoes PNG row prediction. Null parameters or a predictor below 2 return the data unchanged, 2
// to 9 are refused, and from 10 on the exact value no longer matters because each row names its
// own filter.
std::string PDFUnpredict(const std::string& data, const TPDFDictionary* decodeParms) {
    std::int64_t predictor = PDFGetInt(decodeParms, "Predictor", 1);
    if (predictor < 2)
        return data;
    if (predictor < 10)
        throw EPDFError(pdfcode::UnsupportedPredictor,
                        "Unsupported predictor algorithm: " + std::to_string(predictor));
    std::int64_t columns = PDFGetInt(decodeParms, "Columns", 1);
    if (columns < 1 || columns > (1 << 24))
        throw EPDFError(pdfcode::InvalidPNGData, "Invalid PNG data");
    std::size_t cols = static_cast<std::size_t>(columns);
    // Each row starts with a filter byte, followed by one byte per column. With 4 columns a row
    // takes 5 bytes, so 15 bytes of input give 12 bytes of output; an incomplete last row is
    // refused.
    std::size_t row = cols + 1;
    if (data.size() % row != 0)
        throw EPDFError(pdfcode::InvalidPNGData, "Invalid PNG data");
    std::string out;
    out.reserve(data.size() / row * cols);
    // The first row has no row above it and is predicted from zeros.
    std::string prev(cols, '\0');
    std::string cur(cols, '\0');
    for (std::size_t r = 0; r < data.size(); r += row) {
        unsigned ft = static_cast<unsigned char>(data[r]);
        if (ft > 4)
            throw EPDFError(pdfcode::UnsupportedPNGPredictor,
                            "Unsupported PNG predictor: " + std::to_string(ft));
        for (std::size_t c = 0; c < cols; ++c) {
            int x = static_cast<unsigned char>(data[r + 1 + c]);
            // The neighbours are already decoded bytes: a to the left, b above, cc above left. The
            // left ones count as 0 in the first column.
            int a = c > 0 ? static_cast<unsigned char>(cur[c - 1]) : 0;
            int b = static_cast<unsigned char>(prev[c]);
            int cc = c > 0 ? static_cast<unsigned char>(prev[c - 1]) : 0;
            int v = x;
            switch (ft) {
                case 1:
                    v = x + a;
                    break;
                case 2:
                    v = x + b;
                    break;
                case 3:
                    // The sum is formed as int, so it does not wrap at 256 before it is halved.
                    v = x + (a + b) / 2;
                    break;
                case 4: {
                    // Paeth filter: picks the neighbour closest to a + b - cc, with ties going to
                    // a, then b. For a = 10, b = 20, cc = 12 the estimate is 18 with distances 8,
                    // 2 and 6, so b is added.
                    int p = a + b - cc;
                    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - cc);
                    v = x + ((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : cc));
                    break;
                }
                default:
                    break;
            }
            // Sums wrap modulo 256, as the filters require: 200 + 100 is stored as 44.
            cur[c] = static_cast<char>(v & 0xFF);
        }
        out += cur;
        // The finished row becomes the row above for the next pass. The old bytes left in cur do
        // no harm, since each is overwritten before it is read.
        std::swap(prev, cur);
    }
    return out;
}

std::string PDFFormatReal(long double v) {
    // Infinity and NaN cannot be written as a PDF number and become 0.
    double d = static_cast<double>(v);
    if (!std::isfinite(d))
        d = 0;
    char buf[64];
    // Six significant digits, so 595.2756 becomes 595.276. Most everyday values need no exponent
    // and are returned as they are.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 6);
    std::string s(buf, r.ptr);
    if (s.find('e') == std::string::npos)
        return s;
    // PDF numbers have no exponent form, so such values are formatted again with ten decimals and
    // then trimmed: 0.00001 first gives 1e-05, then 0.0000100000 and finally 0.00001.
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 10);
    s.assign(buf, r.ptr);
    // Zeros are removed only behind a decimal point, otherwise the zeros of a whole number would
    // be lost.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.')
            s.pop_back();
    }
    // A tiny negative value such as -1e-12 rounds to zero at ten decimals and is trimmed to "-0".
    if (s == "-0" || s.empty())
        s = "0";
    return s;
}
