/*
 * Models the basic PDF objects as a tree in which an object keeps its serialized text in FData,
 * while typed getters decode that text and typed setters rewrite it. After a setter changes a
 * value, ParentChanged climbs through the enclosing arrays and dictionaries and rebuilds their
 * text, as long as rendering is switched on for them. Write puts the text into a stream and
 * records where it landed, so a container's Assemble is a series of Write calls on its children
 * into a memory buffer. Stream objects may leave their contents in the source and copy them across
 * at write time. References find their target through the file's root list, which keeps plain
 * object numbers and makes reference objects on demand. New objects register with the owner file,
 * and detaching one from its parent does not delete it.
 */
#include "pdf/PDFCoreObjects.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>

#include "pdf/PDFCoreChars.h"
#include "pdf/PDFCoreFile.h"
#include "pdf/PDFCoreHelpers.h"

using namespace pdfchars;

namespace {

// Being noreturn, it can be the whole body of a CreateCopy override without a dummy return value.
[[noreturn]] void CloneFailed() {
    throw EPDFError(pdfcode::InternalError, "Failed to clone object");
}

// Encodes a plain name for output; TPDFName::Name() is the reverse. White space, delimiters and
// '#' become '#' plus two hex digits, so "A B" is written as "/A#20B". The '#' has to be escaped
// too, or decoding would take it for the start of an escape.
std::string EscapeName(const std::string& name) {
    std::string out = "/";
    out.reserve(name.size() + 1);
    for (unsigned char c : name) {
        if (IsWhite(c) || IsDelimiter(c) || c == '#') {
            out += '#';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Tests the raw text, not FEncoding. The cast to TPDFString keeps dictionaries out, whose text
// also begins with '<'.
bool IsHexString(const TPDFObject* o) {
    auto* s = dynamic_cast<const TPDFString*>(o);
    return s && s->Data().size() >= 2 && s->Data()[0] == '<';
}

// Dictionaries match as well, because TPDFDictionary derives from TPDFArray. Streams do not: they
// derive from TPDFCpxObj.
bool IsContainer(const TPDFObject* o) {
    return dynamic_cast<const TPDFArray*>(o) != nullptr;
}

// Strict PDF number: optional white space, one optional sign, digits with at most one point.
bool ParseNumber(const std::string& d, long double& out) {
    // Trims white space at both ends by moving i and e, so the text itself stays unchanged. On
    // failure out is left untouched, and callers must not read it then.
    std::size_t i = 0, n = d.size();
    while (i < n && IsWhite(static_cast<unsigned char>(d[i])))
        ++i;
    std::size_t e = n;
    while (e > i && IsWhite(static_cast<unsigned char>(d[e - 1])))
        --e;
    bool neg = false;
    if (i < e && (d[i] == '+' || d[i] == '-')) {
        neg = d[i] == '-';
        ++i;
    }
    // A lone sign, a lone point or blank text fails for want of a digit; "1.2.3" fails on its
    // second point; exponents such as "1e5" fail on the letter.
    std::size_t digits = 0, points = 0;
    for (std::size_t k = i; k < e; ++k) {
        if (IsDigit(static_cast<unsigned char>(d[k])))
            ++digits;
        else if (d[k] == '.')
            ++points;
        else
            return false;
    }
    if (digits == 0 || points > 1)
        return false;
    double v = 0;
    // The sign was taken off above because std::from_chars does not accept a leading '+'. It is
    // applied again at the end, so "-.5" is parsed as "0.5" and then negated.
    std::string body = d.substr(i, e - i);
    if (body.front() == '.')
        body.insert(body.begin(), '0');
    auto res = std::from_chars(body.data(), body.data() + body.size(), v);
    // A magnitude too large or too small for a double still counts as a well-formed number.
    // std::from_chars leaves v as it was in that case, so the value comes out as 0.
    if (res.ec != std::errc() && res.ec != std::errc::result_out_of_range)
        return false;
    out = neg ? -static_cast<long double>(v) : static_cast<long double>(v);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- TPDFObject

TPDFObject::TPDFObject(TPDFFile* owner) : FFile(owner) {
    // The owner is dereferenced in the next statements, and the assert disappears in builds with
    // NDEBUG, so callers must pass a real file.
    assert(owner && "PDF objects need an owner file");
    sp_after = owner->NewLine();
    sp_between = owner->NewLine();
    owner->RegisterOwned(this);
}

// Stores the text as given, without a check and without telling the parent. Types that need
// validation override this and set ftypeerr.
void TPDFObject::SetData(const std::string& data) {
    FData = data;
}

TPDFObject* TPDFObject::CreateCopy() {
    CloneFailed();
}

// The recorded offset is relative to the stream passed in: a file position for a direct write, a
// position inside the parent's buffer when called from Assemble. FSize leaves out the trailing
// white space in sp_after.
void TPDFObject::Write(TStream& s, bool assemble) {
    if (assemble)
        Assemble();
    const std::string& d = GetData();
    FOffset = s.Position();
    FSize = static_cast<std::int64_t>(d.size());
    s.WriteString(d);
    if (!sp_after.empty())
        s.WriteString(sp_after);
}

// Works from the innermost container outwards and stops at the first parent that is not an array
// or dictionary, such as an indirect object or a stream. The text of that parent is not rebuilt
// here. Containers with rendering off are passed over, because their Assemble returns at once, but
// the climb goes on above them.
void TPDFObject::ParentChanged() {
    for (TPDFObject* p = FParent; p; p = p->FParent) {
        auto* a = dynamic_cast<TPDFArray*>(p);
        if (!a)
            break;
        a->Assemble();
    }
}

// Copies formatting, error flag and tag. Parent, offset and size belong to the place of the source
// object and are left out, as is FData, which the CreateCopy overrides handle themselves.
void TPDFObject::CopyCommon(const TPDFObject& src) {
    sp_after = src.sp_after;
    sp_between = src.sp_between;
    ftypeerr = src.ftypeerr;
    FTag = src.FTag;
}

// ---------------------------------------------------------------- scalars

TPDFNull::TPDFNull(TPDFFile* owner) : TPDFObject(owner) {
    FData = "null";
}

TPDFObject* TPDFNull::CreateCopy() {
    auto* c = new TPDFNull(FFile);
    c->FData = FData;
    c->CopyCommon(*this);
    return c;
}

TPDFBoolean::TPDFBoolean(TPDFFile* owner, bool value) : TPDFObject(owner) {
    FData = value ? "true" : "false";
}

void TPDFBoolean::SetBool(bool v) {
    FData = v ? "true" : "false";
    ParentChanged();
}

TPDFObject* TPDFBoolean::CreateCopy() {
    auto* c = new TPDFBoolean(FFile);
    c->FData = FData;
    c->CopyCommon(*this);
    return c;
}

TPDFReal::TPDFReal(TPDFFile* owner) : TPDFObject(owner) {}

// Malformed text is kept and flagged, so it can be written back unchanged. The parsed value v is
// discarded; what counts here is whether parsing worked.
void TPDFReal::SetData(const std::string& data) {
    FData = data;
    long double v;
    ftypeerr = !ParseNumber(FData, v);
}

// Malformed text reads as 0, the same as a real zero. Check ftypeerr or IsInt() where the
// difference matters.
long double TPDFReal::RealValue() const {
    long double v = 0;
    if (!ParseNumber(FData, v))
        return 0;
    return v;
}

void TPDFReal::SetRealValue(long double v) {
    FData = PDFFormatReal(v);
    ftypeerr = false;
    ParentChanged();
}

std::int64_t TPDFReal::IntValue() const {
    long double v = RealValue();
    long double frac = v - std::trunc(v);
    long double r = (std::fabs(frac) == 0.5L) ? std::floor(v + 0.5L) : std::round(v);
    // Casting a floating value outside the range of int64 is undefined behaviour, so infinities
    // and oversized values are turned into 0 before the cast.
    if (!std::isfinite(r) || r >= 9223372036854775807.0L || r < -9223372036854775807.0L)
        return 0;
    return static_cast<std::int64_t>(r);
}

void TPDFReal::SetIntValue(std::int64_t v) {
    FData = std::to_string(v);
    ftypeerr = false;
    ParentChanged();
}

// Judges the spelling, not the value: "5" is an integer, "5.0" is not. White space around the
// number and one sign are allowed, as in ParseNumber.
bool TPDFReal::IsInt() const {
    const std::string& d = FData;
    std::size_t i = 0, n = d.size();
    while (i < n && IsWhite(static_cast<unsigned char>(d[i])))
        ++i;
    std::size_t e = n;
    while (e > i && IsWhite(static_cast<unsigned char>(d[e - 1])))
        --e;
    bool neg = false;
    if (i < e && (d[i] == '+' || d[i] == '-')) {
        neg = d[i] == '-';
        ++i;
    }
    std::size_t digits = e - i;
    if (digits < 1 || digits > 20)
        return false;
    for (std::size_t k = i; k < e; ++k)
        if (!IsDigit(static_cast<unsigned char>(d[k])))
            return false;
    // Ten digits is the length at which the limit of a signed 32-bit integer falls: "2147483647"
    // passes, "2147483648" does not, and "-2147483648" passes because the negative side reaches
    // one further. Ten digits cannot overflow std::stoll.
    if (digits == 10) {
        long long v = std::stoll(d.substr(i, digits));
        if (neg ? v > 2147483648LL : v > 2147483647LL)
            return false;
    }
    return true;
}

TPDFObject* TPDFReal::CreateCopy() {
    auto* c = new TPDFReal(FFile);
    c->FData = FData;
    c->CopyCommon(*this);
    return c;
}

// ---------------------------------------------------------------- TPDFString

TPDFString::TPDFString(TPDFFile* owner, TPDFStringEncoding enc)
    : TPDFObject(owner), FEncoding(enc) {}

// The decoded result is thrown away. Str() is called for its side effects: it sets ftypeerr and
// switches FEncoding to hexadecimal when the text is in angle brackets.
void TPDFString::SetData(const std::string& data) {
    FData = data;
    ftypeerr = false;
    Str();
}

// Decodes the stored text into bytes. It is not const, because it refreshes ftypeerr and may
// change FEncoding, which in turn decides the form SetStr writes later. An empty result can be a
// valid empty string or an error, and ftypeerr tells them apart.
std::string TPDFString::Str() {
    const std::string& d = FData;
    std::string out;
    ftypeerr = false;
    if (d.size() < 2) {
        ftypeerr = true;
        return out;
    }
    if (d[0] == '(') {
        // Counts open inner parentheses. Balanced pairs belong to the contents, so "(a(b)c)"
        // decodes to "a(b)c", and the string ends at the ')' met with depth 0.
        int depth = 0;
        std::size_t i = 1, n = d.size();
        bool closed = false;
        while (i < n) {
            unsigned char c = static_cast<unsigned char>(d[i]);
            if (c == '\\') {
                // A backslash as the last byte has nothing to escape. Leaving the loop here keeps
                // closed false, so the text is flagged as an error.
                if (i + 1 >= n)
                    break;
                unsigned char e = static_cast<unsigned char>(d[i + 1]);
                i += 2;
                switch (e) {
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case '\r':
                        // A backslash before a line end continues the line and adds nothing to the
                        // result. CR LF counts as one line end, so the LF must be skipped too.
                        if (i < n && d[i] == '\n')
                            ++i;
                        break;
                    case '\n':
                        break;
                    default:
                        if (IsOctal(e)) {
                            // Takes one to three octal digits: "\101" runs 1, then 1*8+0 = 8, then
                            // 8*8+1 = 65, which is 'A'. Three digits can reach 511, so the value
                            // is cut to its low byte.
                            int v = e - '0';
                            for (int k = 0;
                                 k < 2 && i < n && IsOctal(static_cast<unsigned char>(d[i])); ++k)
                                v = v * 8 + (d[i++] - '0');
                            out += static_cast<char>(v & 0xFF);
                        } else {
                            // For other characters the backslash is dropped and the character
                            // kept. This also handles escaped parentheses and backslashes, which
                            // therefore do not touch depth.
                            out += static_cast<char>(e);
                        }
                }
                continue;
            }
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (depth == 0) {
                    // The closing parenthesis has to be the last byte of the text. With bytes
                    // after it, the string is flagged although the decoded part is still returned.
                    closed = (i == n - 1);
                    break;
                }
                --depth;
            } else if (c == '\r') {
                // An unescaped CR or CR LF inside a literal string reads as a single LF.
                out += '\n';
                ++i;
                if (i < n && d[i] == '\n')
                    ++i;
                continue;
            }
            out += static_cast<char>(c);
            ++i;
        }
        if (!closed)
            ftypeerr = true;
        return out;
    }
    // The test of the second byte keeps "<<", the start of a dictionary, from being read as a hex
    // string.
    if (d[0] == '<' && d[1] != '<') {
        FEncoding = seHexadecimal;
        if (d.back() != '>') {
            ftypeerr = true;
            return out;
        }
        // Holds the first digit of a pair, or -1 when none is waiting. White space may stand
        // between digits, so pairs cannot be found by position.
        int hi = -1;
        for (std::size_t i = 1; i + 1 < d.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(d[i]);
            if (IsWhite(c))
                continue;
            if (!IsHex(c)) {
                ftypeerr = true;
                // One bad character voids the whole string: bytes already decoded are not
                // returned.
                return std::string();
            }
            if (hi < 0) {
                hi = HexValue(c);
            } else {
                out += static_cast<char>(hi * 16 + HexValue(c));
                hi = -1;
            }
        }
        // An odd number of digits is completed with a zero: "<414>" gives the bytes 0x41 and 0x40.
        if (hi >= 0)
            out += static_cast<char>(hi * 16);
        return out;
    }
    ftypeerr = true;
    return out;
}

// Builds the text in the form chosen by FEncoding, so set the encoding first. Both forms are made
// to decode back to the same bytes through Str().
void TPDFString::SetStr(const std::string& bytes) {
    std::string out;
    if (FEncoding == seHexadecimal) {
        out.reserve(bytes.size() * 2 + 2);
        out += '<';
        for (unsigned char c : bytes) {
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        }
        out += '>';
    } else {
        out.reserve(bytes.size() + 2);
        out += '(';
        // Parentheses are escaped whether balanced or not, which spares counting them. CR must be
        // escaped because Str() would turn a raw one into LF.
        for (unsigned char c : bytes) {
            switch (c) {
                case '\b':
                    out += "\\b";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '(':
                    out += "\\(";
                    break;
                case ')':
                    out += "\\)";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                default:
                    // Writes exactly three digits, so that a digit following in the contents is
                    // not drawn into the escape. For 0xE9 = 233 they are 233>>6 = 3, (233>>3)&7 =
                    // 5 and 233&7 = 1, giving "\351".
                    if (FEncoding == seOctal && (c < 0x20 || c > 0x7E)) {
                        out += '\\';
                        out += static_cast<char>('0' + (c >> 6));
                        out += static_cast<char>('0' + ((c >> 3) & 7));
                        out += static_cast<char>('0' + (c & 7));
                    } else {
                        out += static_cast<char>(c);
                    }
            }
        }
        out += ')';
    }
    FData = std::move(out);
    ftypeerr = false;
    ParentChanged();
}

TPDFObject* TPDFString::CreateCopy() {
    auto* c = new TPDFString(FFile, FEncoding);
    c->FData = FData;
    c->FOrigStr = FOrigStr;
    c->CopyCommon(*this);
    return c;
}

// ---------------------------------------------------------------- TPDFComment

TPDFComment::TPDFComment(TPDFFile* owner) : TPDFObject(owner) {
    // The comment text carries its own line end, see SetComment, so white space after it would add
    // a second one.
    sp_after.clear();
}

// Returns the text without the leading '%' and without line ends at the tail; other white space is
// kept.
std::string TPDFComment::Comment() const {
    std::string s = FData;
    if (!s.empty() && s[0] == '%')
        s.erase(0, 1);
    while (!s.empty() && IsEol(static_cast<unsigned char>(s.back())))
        s.pop_back();
    return s;
}

// The line end is part of the data because a PDF comment runs to the end of its line. Without it,
// the object written next would become part of the comment.
void TPDFComment::SetComment(const std::string& text) {
    FData = "%" + text + FFile->NewLine();
    ParentChanged();
}

TPDFObject* TPDFComment::CreateCopy() {
    auto* c = new TPDFComment(FFile);
    c->FData = FData;
    c->CopyCommon(*this);
    return c;
}

// ---------------------------------------------------------------- TPDFName

TPDFName::TPDFName(TPDFFile* owner) : TPDFObject(owner) {}

// Name() is called to set ftypeerr; the decoded name is not needed here.
void TPDFName::SetData(const std::string& data) {
    FData = data;
    Name();
}

// Returns the name without the slash and with its escapes decoded. A lone "/" is a valid empty
// name, while an error also returns an empty string, so look at ftypeerr to tell them apart.
std::string TPDFName::Name() {
    const std::string& d = FData;
    std::string out;
    ftypeerr = false;
    if (d.empty() || d[0] != '/') {
        ftypeerr = true;
        return out;
    }
    for (std::size_t i = 1; i < d.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(d[i]);
        if (c == '#') {
            // Both hex digits must lie inside the text. In "/A#20B" the '#' is at 2 and the digits
            // at 3 and 4, which add one byte, 0x20. A '#' without two hex digits makes the whole
            // name invalid.
            if (i + 2 < d.size() + 0 && IsHex(static_cast<unsigned char>(d[i + 1])) &&
                IsHex(static_cast<unsigned char>(d[i + 2]))) {
                out += static_cast<char>(HexValue(static_cast<unsigned char>(d[i + 1])) * 16 +
                                         HexValue(static_cast<unsigned char>(d[i + 2])));
                i += 2;
                continue;
            }
            ftypeerr = true;
            return std::string();
        }
        // Characters that would end a name token must come escaped, so a raw one means the text is
        // not a single name.
        if (IsWhite(c) || IsDelimiter(c)) {
            ftypeerr = true;
            return std::string();
        }
        out += static_cast<char>(c);
    }
    return out;
}

void TPDFName::SetName(const std::string& name) {
    FData = EscapeName(name);
    ftypeerr = false;
    ParentChanged();
}

TPDFObject* TPDFName::CreateCopy() {
    auto* c = new TPDFName(FFile);
    c->FData = FData;
    c->CopyCommon(*this);
    return c;
}

// ---------------------------------------------------------------- TPDFRef

TPDFRef::TPDFRef(TPDFFile* owner) : TPDFObject(owner) {
    FData = "0 0 R";
}

TPDFRef::TPDFRef(TPDFFile* owner, std::int32_t objN, std::int32_t genN) : TPDFObject(owner) {
    fObjN = objN;
    fGenN = genN;
    FData = std::to_string(objN) + " " + std::to_string(genN) + " R";
}

void TPDFRef::SetObjNumber(std::int32_t n) {
    SetNumbers(n, fGenN);
}
void TPDFRef::SetGenNumber(std::int32_t n) {
    SetNumbers(fObjN, n);
}

// Both setters go through here so that the numbers and the text in FData change together.
void TPDFRef::SetNumbers(std::int32_t objN, std::int32_t genN) {
    fObjN = objN;
    fGenN = genN;
    FData = std::to_string(objN) + " " + std::to_string(genN) + " R";
    ParentChanged();
}

// Sets the target by hand. It is not marked as borrowed, so Obj() returns it without comparing
// release epochs. Passing null clears the loaded flag, and the next Obj() looks the target up
// again.
void TPDFRef::SetObj(TPDFIndirect* obj) {
    fObj = obj;
    fLoaded = obj != nullptr;
    fBorrowed = false;
}

// Returns the indirect object referred to, loading it when needed, or null. A successful lookup is
// cached; a failed one is not, so the next call tries again.
TPDFIndirect* TPDFRef::Obj() {
    if (fLoaded) {
        // A borrowed pointer is good as long as the file's release epoch equals the one noted when
        // it was stored. After that it must not be dereferenced, so it is dropped and looked up
        // anew.
        if (!fBorrowed || fEpoch == FFile->ReleaseEpoch())
            return fObj;
        // The file may have released the target: the list knows whether it still exists.
        fObj = nullptr;
        fLoaded = false;
        fBorrowed = false;
    }
    TPDFRef* root = FFile->FindObj(fObjN, fGenN);
    if (!root)
        return nullptr;
    // The entry in the root list may already hold the loaded object; sharing it avoids loading a
    // second time. When this reference is itself the root entry there is nothing to share, and the
    // file has to load it.
    TPDFIndirect* ind = root != this && root->fLoaded ? root->fObj : nullptr;
    if (!ind)
        ind = FFile->LoadObject(fObjN, fGenN);
    if (ind) {
        fObj = ind;
        fLoaded = true;
        // References directly under the root list count as holders of their target and skip the
        // epoch check. Those elsewhere in the tree borrow it.
        fBorrowed = Parent() != FFile->Root();
        fEpoch = FFile->ReleaseEpoch();
    }
    return ind;
}

// Copies the cached target together with its borrowed flag and epoch, so that the copy notices a
// release just as the source would. The target itself is shared, not cloned.
TPDFObject* TPDFRef::CreateCopy() {
    auto* c = new TPDFRef(FFile, fObjN, fGenN);
    c->FData = FData;
    c->fObj = fObj;
    c->fArtifical = fArtifical;
    c->fLoaded = fLoaded;
    c->fBorrowed = fBorrowed;
    c->fEpoch = fEpoch;
    c->CopyCommon(*this);
    return c;
}

// ---------------------------------------------------------------- containers

TPDFCpxObj::TPDFCpxObj(TPDFFile* owner) : TPDFObject(owner) {
    sp_before = owner->NewLine();
}

// Arrays start out compact, without the line ends the base constructor sets. With sp_between
// empty, Assemble decides pair by pair whether a separator is needed.
TPDFArray::TPDFArray(TPDFFile* owner) : TPDFCpxObj(owner) {
    sp_after.clear();
    sp_between.clear();
}

// The result can be null, since empty slots are allowed; a bad index throws.
TPDFObject* TPDFArray::getItems(std::int64_t index) const {
    if (index < 0 || index >= Count())
        throw EPDFError(pdfcode::InvalidStreamDictionary,
                        "Index out of bounds (" + std::to_string(index) + ")");
    return flist[static_cast<std::size_t>(index)].Obj;
}

void TPDFArray::setItems(std::int64_t index, TPDFObject* v) {
    if (index < 0 || index >= Count())
        throw EPDFError(pdfcode::InvalidStreamDictionary,
                        "Index out of bounds (" + std::to_string(index) + ")");
    auto& item = flist[static_cast<std::size_t>(index)];
    // The old item is released only if it still names this array as its parent. If it has been
    // moved to another container meanwhile, that link must survive. Storing the same object again
    // must not detach it either.
    if (item.Obj && item.Obj != v && item.Obj->Parent() == this)
        item.Obj->SetParent(nullptr);
    item.Obj = v;
    if (v)
        v->SetParent(this);
    Changed();
}

// While rendering is off, changes leave FData as it was, so a container can be filled without
// rebuilding the text at each step. Switching it on assembles at once.
void TPDFArray::SetRender(bool value) {
    fRender = value;
    if (value)
        Assemble();
}

void TPDFArray::Add(TPDFObject* v) {
    flist.push_back({std::string(), v});
    if (v)
        v->SetParent(this);
    Changed();
}

// Positions outside the list are moved to the nearer end: with three items, -5 inserts at 0 and 99
// at 3.
void TPDFArray::Insert(TPDFObject* v, std::int64_t position) {
    position = std::clamp<std::int64_t>(position, 0, Count());
    flist.insert(flist.begin() + position, {std::string(), v});
    if (v)
        v->SetParent(this);
    Changed();
}

// Takes out the first slot holding this pointer and does nothing if there is none. The object is
// detached, not deleted.
void TPDFArray::Remove(TPDFObject* v) {
    std::int64_t i = IndexOf(v);
    if (i < 0)
        return;
    flist.erase(flist.begin() + i);
    if (v && v->Parent() == this)
        v->SetParent(nullptr);
    Changed();
}

void TPDFArray::Clear() {
    for (auto& item : flist)
        if (item.Obj && item.Obj->Parent() == this)
            item.Obj->SetParent(nullptr);
    flist.clear();
    Changed();
}

std::int64_t TPDFArray::IndexOf(const TPDFObject* v) const {
    for (std::size_t i = 0; i < flist.size(); ++i)
        if (flist[i].Obj == v)
            return static_cast<std::int64_t>(i);
    return -1;
}

// Rebuilds this container, then its ancestors, since ParentChanged starts at the parent and does
// not touch this object. With rendering off neither happens.
void TPDFArray::Changed() {
    if (!fRender)
        return;
    Assemble();
    ParentChanged();
}

// Rebuilds FData from the items; with rendering off the old text stays. Null slots are skipped and
// do not count as a previous item, so they leave no stray separator.
void TPDFArray::Assemble() {
    if (!fRender)
        return;
    TMemoryStream buf;
    buf.WriteString("[");
    buf.WriteString(sp_before);
    const TPDFObject* prev = nullptr;
    for (std::size_t i = 0; i < flist.size(); ++i) {
        TPDFObject* item = flist[i].Obj;
        if (!item)
            continue;
        if (prev) {
            if (sp_between.empty()) {
                // Two tokens need a space when nothing else parts them. White space after the
                // previous item, the slash of a name, or the brackets of a hex string, array or
                // dictionary already do so: "1/A" and "<41><42>" are clear, while 1 and 2 without
                // a space would read as 12.
                if (prev->After().empty() && !dynamic_cast<TPDFName*>(item) && !IsHexString(prev) &&
                    !IsHexString(item) && !IsContainer(prev) && !IsContainer(item))
                    buf.WriteString(" ");
            } else {
                buf.WriteString(sp_between);
            }
        }
        // Passing true makes nested containers refresh their text first. The offset an item
        // records here counts from the start of this array's buffer.
        item->Write(buf, true);
        prev = item;
    }
    buf.WriteString("]");
    FData = std::move(buf.Bytes());
}

// Clones the items deeply but leaves out null slots, so indexes can shift. FData is not copied:
// SetRender(true) at the end produces it from the clones. An item that cannot be cloned, such as a
// stream, makes the whole copy throw.
TPDFObject* TPDFArray::CreateCopy() {
    auto* c = new TPDFArray(FFile);
    c->sp_before = sp_before;
    c->CopyCommon(*this);
    for (auto& item : flist)
        if (item.Obj)
            c->Add(item.Obj->CreateCopy());
    c->SetRender(true);
    return c;
}

// ---------------------------------------------------------------- TPDFDictionary

TPDFDictionary::TPDFDictionary(TPDFFile* owner) : TPDFArray(owner) {}

// Appends without looking for an existing entry of that name. Lookups return the first match, so
// use SetItemByName to replace a value. Names are passed plain, without slash or escapes, which
// Assemble adds.
void TPDFDictionary::Add(const std::string& name, TPDFObject* v) {
    flist.push_back({name, v});
    if (v)
        v->SetParent(this);
    Changed();
}

std::string TPDFDictionary::getNames(std::int64_t index) const {
    if (index < 0 || index >= Count())
        throw EPDFError(pdfcode::InvalidStreamDictionary,
                        "Index out of bounds (" + std::to_string(index) + ")");
    return flist[static_cast<std::size_t>(index)].Name;
}

std::int64_t TPDFDictionary::IndexOfName(const std::string& name) const {
    for (std::size_t i = 0; i < flist.size(); ++i)
        if (flist[i].Name == name)
            return static_cast<std::int64_t>(i);
    return -1;
}

// Null means either that the name is missing or that its slot is empty. References are returned as
// they are; ResolvedItem follows them.
TPDFObject* TPDFDictionary::GetItemByName(const std::string& name) const {
    std::int64_t i = IndexOfName(name);
    return i < 0 ? nullptr : flist[static_cast<std::size_t>(i)].Obj;
}

void TPDFDictionary::SetItemByName(const std::string& name, TPDFObject* v) {
    std::int64_t i = IndexOfName(name);
    if (i < 0)
        Add(name, v);
    else
        setItems(i, v);
}

void TPDFDictionary::RemoveItemByName(const std::string& name) {
    std::int64_t i = IndexOfName(name);
    if (i < 0)
        return;
    TPDFObject* v = flist[static_cast<std::size_t>(i)].Obj;
    flist.erase(flist.begin() + i);
    if (v && v->Parent() == this)
        v->SetParent(nullptr);
    Changed();
}

// Follows one reference to the object inside its indirect object. A reference whose target cannot
// be found gives null, the same as a missing entry.
TPDFObject* TPDFDictionary::ResolvedItem(const std::string& name) const {
    TPDFObject* v = GetItemByName(name);
    if (auto* r = dynamic_cast<TPDFRef*>(v)) {
        TPDFIndirect* ind = r->Obj();
        return ind ? ind->Obj() : nullptr;
    }
    return v;
}

// With overwrite set, an existing string is changed in place, even behind a reference, so other
// references to that object see the new value too. With it off no lookup is done, which suits
// callers that know the name is absent. The other Add methods for typed values follow the same
// pattern.
void TPDFDictionary::AddString(const std::string& name, const std::string& data,
                               TPDFStringEncoding enc, bool overwrite) {
    if (overwrite) {
        if (auto* s = dynamic_cast<TPDFString*>(ResolvedItem(name))) {
            // The encoding must be set before SetStr, which picks the written form by it.
            s->SetEncoding(enc);
            s->SetStr(data);
            Changed();
            return;
        }
    }
    auto* s = new TPDFString(FFile, enc);
    s->SetStr(data);
    Add(name, s);
}

void TPDFDictionary::AddName(const std::string& name, const std::string& data, bool overwrite) {
    if (overwrite) {
        if (auto* n = dynamic_cast<TPDFName*>(ResolvedItem(name))) {
            n->SetName(data);
            Changed();
            return;
        }
    }
    auto* n = new TPDFName(FFile);
    n->SetName(data);
    Add(name, n);
}

void TPDFDictionary::AddInt(const std::string& name, std::int64_t value, bool overwrite) {
    if (overwrite) {
        if (auto* r = dynamic_cast<TPDFReal*>(ResolvedItem(name))) {
            r->SetIntValue(value);
            Changed();
            return;
        }
    }
    auto* r = new TPDFReal(FFile);
    r->SetIntValue(value);
    Add(name, r);
}

void TPDFDictionary::AddBoolean(const std::string& name, bool value, bool overwrite) {
    if (overwrite) {
        if (auto* b = dynamic_cast<TPDFBoolean*>(ResolvedItem(name))) {
            b->SetBool(value);
            Changed();
            return;
        }
    }
    Add(name, new TPDFBoolean(FFile, value));
}

void TPDFDictionary::AddReal(const std::string& name, long double value, bool overwrite) {
    if (overwrite) {
        if (auto* r = dynamic_cast<TPDFReal*>(ResolvedItem(name))) {
            r->SetRealValue(value);
            Changed();
            return;
        }
    }
    auto* r = new TPDFReal(FFile);
    r->SetRealValue(value);
    Add(name, r);
}

void TPDFDictionary::AddRect(const std::string& name, long double x1, long double y1,
                             long double x2, long double y2, bool overwrite) {
    const long double v[4] = {x1, y1, x2, y2};
    if (overwrite) {
        // A dictionary would also pass the cast to TPDFArray, so it is ruled out explicitly.
        if (auto* a = dynamic_cast<TPDFArray*>(ResolvedItem(name));
            a && !dynamic_cast<TPDFDictionary*>(a)) {
            // If the array already holds exactly four numbers they are reused, and references to
            // the array stay valid. Otherwise it is emptied and refilled, so either way the
            // static_cast below meets TPDFReal items.
            bool fourNumbers = a->Count() == 4;
            for (std::int64_t i = 0; fourNumbers && i < 4; ++i)
                fourNumbers = dynamic_cast<TPDFReal*>(a->getItems(i)) != nullptr;
            if (!fourNumbers) {
                a->Clear();
                for (int i = 0; i < 4; ++i)
                    a->Add(new TPDFReal(FFile));
            }
            for (int i = 0; i < 4; ++i)
                static_cast<TPDFReal*>(a->getItems(i))->SetRealValue(v[i]);
            a->SetRender(true);
            Changed();
            return;
        }
    }
    auto* a = new TPDFArray(FFile);
    for (int i = 0; i < 4; ++i) {
        auto* r = new TPDFReal(FFile);
        r->SetRealValue(v[i]);
        a->Add(r);
    }
    a->SetRender(true);
    Add(name, a);
}

// Nothing is written between entries beyond a value's own trailing white space, because the slash
// of the next key ends the value before it: "/A 1/B 2" is valid. Entries with a null object are
// left out.
void TPDFDictionary::Assemble() {
    if (!fRender)
        return;
    TMemoryStream buf;
    buf.WriteString("<<");
    buf.WriteString(sp_before);
    for (auto& item : flist) {
        if (!item.Obj)
            continue;
        buf.WriteString(EscapeName(item.Name));
        buf.WriteString(" ");
        item.Obj->Write(buf, true);
    }
    buf.WriteString(">>");
    FData = std::move(buf.Bytes());
}

TPDFObject* TPDFDictionary::CreateCopy() {
    auto* c = new TPDFDictionary(FFile);
    c->sp_before = sp_before;
    c->CopyCommon(*this);
    for (auto& item : flist)
        if (item.Obj)
            c->Add(item.Name, item.Obj->CreateCopy());
    c->SetRender(true);
    return c;
}

// ---------------------------------------------------------------- TPDFRefSortedArray

namespace {
// Packs both numbers into one key, generation in the upper half and object number in the lower:
// object 5, generation 1 gives 0x100000005. Keys therefore sort by generation first. Going through
// uint32 keeps the sign of a negative object number from spilling into the generation.
std::uint64_t RefKey(std::int32_t objN, std::int32_t genN) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(genN)) << 32) |
           static_cast<std::uint32_t>(objN);
}
std::uint64_t RefKey(const TPDFRef* r) {
    return RefKey(r->ObjNumber(), r->GenNumber());
}
}  // namespace

// Holds its entries as keys instead of in flist. FOrder has them in list order, FSortedKeys has
// the same keys sorted for searching, and FRefs maps a key to its reference object once one
// exists. A key in FOrder without an entry in FRefs is normal; RefFor fills it in when asked.
// Changes must keep the two key lists in step.
TPDFRefSortedArray::TPDFRefSortedArray(TPDFFile* owner) : TPDFArray(owner) {}

TPDFObject* TPDFRefSortedArray::CreateCopy() {
    CloneFailed();
}

// Appending at the end is the cheap case, met when keys arrive in rising order. Otherwise the
// place is found by binary search. A key already present throws, so a number pair occurs once.
void TPDFRefSortedArray::AddSorted(std::uint64_t key) {
    if (FSortedKeys.empty() || key > FSortedKeys.back()) {
        FSortedKeys.push_back(key);
        return;
    }
    auto it = std::lower_bound(FSortedKeys.begin(), FSortedKeys.end(), key);
    if (it != FSortedKeys.end() && *it == key)
        throw EPDFTypeError(pdfcode::InternalError, "Internal error");
    FSortedKeys.insert(it, key);
}

// Returns the reference for a key, making it on first use, which is why a const method changes
// FRefs. It does not check that the key is in the list, so callers must have done that. The file
// is told about each new reference through NoteRootRefMade.
TPDFRef* TPDFRefSortedArray::RefFor(std::uint64_t key) const {
    if (auto it = FRefs.find(key); it != FRefs.end())
        return it->second;
    const auto objN = static_cast<std::int32_t>(static_cast<std::uint32_t>(key));
    const auto genN = static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32));
    auto* ref = new TPDFRef(FFile, objN, genN);
    ref->SetParent(const_cast<TPDFRefSortedArray*>(this));
    FRefs.emplace(key, ref);
    FFile->NoteRootRefMade(objN, genN);
    return ref;
}

// Reading an entry can create its reference object. To look without creating one, use MadeRefAt or
// NumbersAt.
TPDFObject* TPDFRefSortedArray::getItems(std::int64_t index) const {
    if (index < 0 || index >= Count())
        throw EPDFError(pdfcode::InvalidStreamDictionary,
                        "Index out of bounds (" + std::to_string(index) + ")");
    return RefFor(FOrder[static_cast<std::size_t>(index)]);
}

void TPDFRefSortedArray::Add(TPDFObject* v) {
    Insert(v, Count());
}

// Accepts references and throws for other types or null.
void TPDFRefSortedArray::Insert(TPDFObject* v, std::int64_t position) {
    auto* ref = dynamic_cast<TPDFRef*>(v);
    if (!ref)
        throw EPDFTypeError(
            pdfcode::InvalidRootType,
            std::string("Invalid type ") + (v ? v->ClassName() : "nil") + " in Root object list");
    const std::uint64_t key = RefKey(ref);
    // Done before the other containers are touched: a duplicate throws here while FOrder and FRefs
    // are still unchanged.
    AddSorted(key);
    position = std::clamp<std::int64_t>(position, 0, Count());
    FOrder.insert(FOrder.begin() + position, key);
    FRefs[key] = ref;
    ref->SetParent(this);
}

// The old entry has to go first. Otherwise replacing a reference by another with the same numbers
// would be refused as a duplicate.
void TPDFRefSortedArray::setItems(std::int64_t index, TPDFObject* v) {
    TPDFObject* old = getItems(index);
    Remove(old);
    Insert(v, index);
}

void TPDFRefSortedArray::Remove(TPDFObject* v) {
    auto* ref = dynamic_cast<TPDFRef*>(v);
    if (!ref)
        return;
    const std::uint64_t key = RefKey(ref);
    auto made = FRefs.find(key);
    // Another reference object with the same numbers is not the list's own entry, so passing it
    // removes nothing.
    if (made == FRefs.end() || made->second != ref)
        return;
    FRefs.erase(made);
    if (auto it = std::find(FOrder.begin(), FOrder.end(), key); it != FOrder.end())
        FOrder.erase(it);
    auto it = std::lower_bound(FSortedKeys.begin(), FSortedKeys.end(), key);
    if (it != FSortedKeys.end() && *it == key)
        FSortedKeys.erase(it);
    if (ref->Parent() == this)
        ref->SetParent(nullptr);
}

// The vectors are shrunk as well, since clear() alone keeps their capacity.
void TPDFRefSortedArray::Clear() {
    for (auto& [key, ref] : FRefs)
        if (ref && ref->Parent() == this)
            ref->SetParent(nullptr);
    FRefs.clear();
    FOrder.clear();
    FOrder.shrink_to_fit();
    FSortedKeys.clear();
    FSortedKeys.shrink_to_fit();
}

// Answers from the numbers alone, so no reference object is made. The binary search relies on
// FSortedKeys being sorted.
bool TPDFRefSortedArray::Contains(std::int32_t objNumber, std::int32_t genNumber) const {
    return std::binary_search(FSortedKeys.begin(), FSortedKeys.end(), RefKey(objNumber, genNumber));
}

// Makes the reference if the number is listed but has none yet; MadeRef returns null in that case.
TPDFRef* TPDFRefSortedArray::Find(std::int32_t objNumber, std::int32_t genNumber) const {
    return Contains(objNumber, genNumber) ? RefFor(RefKey(objNumber, genNumber)) : nullptr;
}

TPDFRef* TPDFRefSortedArray::MadeRef(std::int32_t objNumber, std::int32_t genNumber) const {
    auto it = FRefs.find(RefKey(objNumber, genNumber));
    return it == FRefs.end() ? nullptr : it->second;
}

TPDFRef* TPDFRefSortedArray::MadeRefAt(std::int64_t index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    auto it = FRefs.find(FOrder[static_cast<std::size_t>(index)]);
    return it == FRefs.end() ? nullptr : it->second;
}

// Reads the numbers without making a reference. A bad index throws std::out_of_range from at(); a
// negative one turns into a huge unsigned value and is caught the same way.
std::pair<std::int32_t, std::int32_t> TPDFRefSortedArray::NumbersAt(std::int64_t index) const {
    const std::uint64_t key = FOrder.at(static_cast<std::size_t>(index));
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(key)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32))};
}

// Drops the link to the reference object while the number stays listed, so a later getItems or
// Find makes a fresh one.
void TPDFRefSortedArray::ForgetRef(std::int32_t objNumber, std::int32_t genNumber) {
    FRefs.erase(RefKey(objNumber, genNumber));
}

// Has to scan the whole list: keys sort by generation first, so the last key need not have the
// highest object number. An empty list gives 0.
std::int32_t TPDFRefSortedArray::MaxObjNumber() const {
    std::int32_t m = 0;
    for (std::uint64_t k : FSortedKeys)
        m = std::max(m, static_cast<std::int32_t>(static_cast<std::uint32_t>(k)));
    return m;
}

// ---------------------------------------------------------------- TPDFStream

namespace {
// Below this a system call per stream costs more than passing the bytes through user space.
constexpr std::int64_t kKernelCopyThreshold = 1 << 16;
}  // namespace

TPDFStream::TPDFStream(TPDFFile* owner) : TPDFCpxObj(owner) {
    fCR2 = owner->NewLine();
}

// For a stream this is the part from "stream" to "endstream" as SetStream builds it. The
// dictionary is held apart in fDict and written before it.
const std::string& TPDFStream::GetData() const {
    return FData;
}

TPDFObject* TPDFStream::CreateCopy() {
    CloneFailed();
}

void TPDFStream::SetDict(TPDFDictionary* d) {
    fDict = d;
    if (d)
        d->SetParent(this);
}

// Returns the contents still encoded by any filter; DecompressedStream decodes them. They come
// from the decrypt callback if one is set, else from FData, else from the source file.
std::string TPDFStream::Stream() {
    // The flag lets the callback call Stream() on the same object to fetch the undecrypted bytes
    // without recursing into itself. It is reset on an exception too, or later calls would return
    // those raw bytes.
    if (FFile->OnDecryptStream && !FDecryptingStream) {
        FDecryptingStream = true;
        try {
            FOrigStream = FFile->OnDecryptStream(this);
        } catch (...) {
            FDecryptingStream = false;
            throw;
        }
        FDecryptingStream = false;
        return FOrigStream;
    }
    ftypeerr = false;
    if (FStreamLoaded) {
        const std::string& d = FData;
        // Skips the six letters of "stream" and the line end after it. For "stream", CR LF, "ABC",
        // CR LF, "endstream", 22 bytes in total, start is 8; end goes from 22 to 13 and, past the
        // line end, to 11, which leaves 3 bytes.
        std::size_t start = 6 + sp_before.size();
        std::size_t end = d.size();
        if (end >= 9 && d.compare(end - 9, 9, "endstream") == 0)
            end -= 9;
        if (end > start && d[end - 1] == '\n')
            --end;
        if (end > start && d[end - 1] == '\r')
            --end;
        if (start > end)
            return std::string();
        std::size_t len = end - start;
        if (fDict) {
            auto* l = dynamic_cast<TPDFReal*>(PDFResolve(fDict->GetItemByName("Length")));
            if (l && l->IsInt()) {
                std::int64_t dl = l->IntValue();
                // Trimming may have removed a byte that belongs to the contents: with "AB" and CR
                // followed by a LF separator, both CR and LF are cut. A Length of 3 then restores
                // the CR. The length can only grow here, and not past the end of the text.
                if (dl > static_cast<std::int64_t>(len) &&
                    start + static_cast<std::size_t>(dl) <= d.size())
                    len = static_cast<std::size_t>(dl);
            }
        }
        return d.substr(start, len);
    }
    if (!svf) {
        ftypeerr = true;
        return std::string();
    }
    // The source file's position is shared with other readers, so it is put back after the read.
    std::int64_t save = svf->Position();
    svf->SetPosition(FStreamOffset);
    std::string out = svf->ReadString(static_cast<std::size_t>(FStreamSize));
    svf->SetPosition(save);
    // A short read is flagged, and the bytes that were there are still returned.
    if (static_cast<std::int64_t>(out.size()) != FStreamSize)
        ftypeerr = true;
    return out;
}

// Replaces the contents and corrects Length to match. The bytes are stored as given and Filter is
// not changed, so they must already be encoded the way the dictionary says.
void TPDFStream::SetStream(const std::string& content) {
    if (!fDict) {
        auto* d = new TPDFDictionary(FFile);
        SetDict(d);
    }
    TPDFObject* len = fDict->GetItemByName("Length");
    std::int64_t n = static_cast<std::int64_t>(content.size());
    // Length is settled before the contents are replaced, so an unusable Length throws while the
    // old contents are still in place.
    if (!len) {
        fDict->AddInt("Length", n, false);
    } else if (auto* r = dynamic_cast<TPDFReal*>(len)) {
        r->SetIntValue(n);
    } else if (auto* ref = dynamic_cast<TPDFRef*>(len)) {
        // Length may live in an indirect object of its own. Its text then has to be rebuilt and
        // its number passed to XrefAdd, since this stream's dictionary holds no more than the
        // reference.
        TPDFIndirect* ind = ref->Obj();
        auto* num = ind ? dynamic_cast<TPDFReal*>(ind->Obj()) : nullptr;
        if (!num)
            throw EPDFError(pdfcode::InvalidStreamDictionary, "Invalid stream dictionary");
        num->SetIntValue(n);
        ind->Assemble();
        ind->XrefAdd();
    } else {
        throw EPDFError(pdfcode::InvalidStreamDictionary, "Invalid stream dictionary");
    }
    FData = "stream" + sp_before + content + fCR2 + "endstream";
    FStreamLoaded = true;
    FStreamOffset = 0;
    FStreamSize = n;
    FEndData.clear();
    // The cached decoded bytes belong to the old contents; without this reset DecompressedStream
    // would go on returning them.
    FDecompressed.clear();
    FHasDecompressed = false;
    fDict->SetRender(true);
}

// Decodes once and keeps the result, so the returned reference holds good until SetStream clears
// the cache. Filters other than FlateDecode leave the bytes as they are.
const std::string& TPDFStream::DecompressedStream(std::size_t maxOutput) {
    if (FHasDecompressed) {
        // Decoded earlier under a larger bound: this caller's bound still holds.
        if (FDecompressed.size() > maxOutput)
            throw EPDFError(
                pdfcode::DecompressionError,
                "Decompression error: data expands beyond " + std::to_string(maxOutput) + " bytes");
        return FDecompressed;
    }
    std::string filter;
    const TPDFDictionary* parms = nullptr;
    if (fDict) {
        TPDFObject* f = PDFResolve(fDict->GetItemByName("Filter"));
        TPDFObject* p = PDFResolve(fDict->GetItemByName("DecodeParms"));
        // Filter may be one name or an array of names. For an array, the first filter is taken
        // together with the first entry of DecodeParms.
        if (auto* fa = dynamic_cast<TPDFArray*>(f); fa && !dynamic_cast<TPDFDictionary*>(fa)) {
            f = fa->Count() > 0 ? PDFResolve(fa->getItems(0)) : nullptr;
            auto* pa = dynamic_cast<TPDFArray*>(p);
            if (pa && !dynamic_cast<TPDFDictionary*>(pa))
                p = pa->Count() > 0 ? PDFResolve(pa->getItems(0)) : nullptr;
        }
        if (auto* fn = dynamic_cast<TPDFName*>(f))
            filter = fn->Name();
        parms = dynamic_cast<TPDFDictionary*>(p);
    }
    std::string raw = Stream();
    if (filter == "FlateDecode")
        FDecompressed = PDFUnpredict(PDFInflate(raw, maxOutput), parms);
    else
        FDecompressed = std::move(raw);
    // Set last, so that an exception during inflating does not leave a half-finished result marked
    // as cached.
    FHasDecompressed = true;
    return FDecompressed;
}

// Does nothing if a Filter is already there. The Filter entry is added after SetStream, which also
// creates the dictionary if there was none, so fDict is valid by then.
void TPDFStream::Compress(bool addCRLF) {
    if (fDict && fDict->GetItemByName("Filter"))
        return;
    std::string content = Stream();
    if (addCRLF)
        content += "\r\n";
    SetStream(PDFDeflate(content));
    fDict->AddName("Filter", "FlateDecode", false);
}

void TPDFStream::Write(TStream& s, bool assemble) {
    std::int64_t start = s.Position();
    if (assemble && fDict && !FStreamLoaded) {
        // The content end was found by searching when /Length was wrong: write the length
        // that matches the bytes copied.
        auto* len = dynamic_cast<TPDFReal*>(PDFResolve(fDict->GetItemByName("Length")));
        if (!len || !len->IsInt() || len->IntValue() != FStreamSize) {
            auto* n = new TPDFReal(FFile);
            n->SetIntValue(FStreamSize);
            TPDFObject* old = fDict->GetItemByName("Length");
            // Keeps the white space that followed the old value, or uses one space, so the line
            // layout of the dictionary is preserved.
            n->SetAfter(old && !old->After().empty() ? old->After() : std::string(" "));
            // A Length given by reference is replaced with a direct number here, and the object it
            // referred to stays as it is.
            fDict->SetItemByName("Length", n);
        }
    }
    if (fDict)
        fDict->Write(s, assemble);
    if (FStreamLoaded) {
        s.WriteString(FData);
    } else {
        if (!svf)
            throw EPDFParseError(pdfcode::InvalidStreamData, "Invalid stream data");
        s.WriteString("stream");
        s.WriteString(sp_before);
        std::int64_t save = svf->Position();
        svf->SetPosition(FStreamOffset);
        try {
            // Contents go through as raw bytes: large ones by the kernel when both sides are
            // files, small ones in one read.
            if (FStreamSize >= kKernelCopyThreshold) {
                // Checked before copying, so that contents reaching past the end of the source are
                // reported as an error before any of them are written.
                if (FStreamOffset + FStreamSize > svf->Size())
                    throw EPDFParseError(pdfcode::InvalidStreamData, "Invalid stream data");
                s.CopyFrom(*svf, FStreamSize);
            } else {
                const std::string buf = svf->ReadString(static_cast<std::size_t>(FStreamSize));
                if (static_cast<std::int64_t>(buf.size()) != FStreamSize)
                    throw EPDFParseError(pdfcode::InvalidStreamData, "Invalid stream data");
                s.WriteString(buf);
            }
        } catch (...) {
            svf->SetPosition(save);
            throw;
        }
        svf->SetPosition(save);
        // Supplies what follows the contents, the "endstream" keyword included, because nothing
        // else on this path writes it.
        s.WriteString(FEndData);
    }
    // Recorded after the contents, from the position saved at the start. The dictionary comes
    // first in the stream object, so its offset relative to the stream is 0.
    FOffset = start;
    FSize = s.Position() - start;
    if (fDict)
        fDict->SetOffset(0);
    if (!sp_after.empty())
        s.WriteString(sp_after);
}

// ---------------------------------------------------------------- TPDFIndirect

TPDFIndirect::TPDFIndirect(TPDFFile* owner) : TPDFCpxObj(owner) {}

TPDFIndirect::TPDFIndirect(TPDFFile* owner, std::int32_t objN, std::int32_t genN)
    : TPDFCpxObj(owner), fObjN(objN), fGenN(genN) {}

TPDFObject* TPDFIndirect::CreateCopy() {
    CloneFailed();
}

// Unlike arrays, an indirect object has no render switch and rebuilds its text on each call.
// Without a value it writes "null", so the result is still a complete object.
void TPDFIndirect::Assemble() {
    TMemoryStream buf;
    buf.WriteString(std::to_string(fObjN) + " " + std::to_string(fGenN) + " obj");
    buf.WriteString(sp_before);
    if (fObj) {
        fObj->Write(buf, true);
        // New containers carry no trailing white space; "endobj" must not touch them.
        if (fObj->After().empty())
            buf.WriteString(FFile->NewLine());
    } else {
        buf.WriteString("null");
        buf.WriteString(FFile->NewLine());
    }
    buf.WriteString("endobj");
    FData = std::move(buf.Bytes());
}

// Takes the ordinary path through FData unless the value is a stream whose contents are still in
// the source. On the direct path FData is not updated.
void TPDFIndirect::Write(TStream& s, bool assemble) {
    auto* st = dynamic_cast<TPDFStream*>(fObj);
    if (!assemble || !st || st->StreamLoaded()) {
        TPDFObject::Write(s, assemble);
        return;
    }
    // Stream contents still in the source are copied straight through instead of being
    // assembled in memory first.
    FOffset = s.Position();
    s.WriteString(std::to_string(fObjN) + " " + std::to_string(fGenN) + " obj");
    s.WriteString(sp_before);
    st->Write(s, true);
    // st->Write recorded a position in the output. It is made relative to this object, as it would
    // be after Assemble: with the object at 1000 and the stream at 1009, the stored offset is 9.
    st->SetOffset(st->Offset() - FOffset);
    if (st->After().empty())
        s.WriteString(FFile->NewLine());
    s.WriteString("endobj");
    FSize = s.Position() - FOffset;
    if (!sp_after.empty())
        s.WriteString(sp_after);
}

// Attaches the value, rebuilds the text and enters the object number through XrefAdd. The previous
// value is not detached.
void TPDFIndirect::SetObj(TPDFObject* obj) {
    fObj = obj;
    if (obj)
        obj->SetParent(this);
    Assemble();
    XrefAdd();
}

void TPDFIndirect::XrefAdd() {
    FFile->XrefAdd(fObjN, fGenN);
}
void TPDFIndirect::XrefFree() {
    FFile->XrefFree(fObjN, fGenN);
}

// ---------------------------------------------------------------- TPDFXRef

TPDFXRef::TPDFXRef(TPDFFile* owner) : TPDFCpxObj(owner) {}

// The numbers go in first and are checked for duplicates there; after that the given references
// are linked to their keys. Null pointers are not allowed in the list.
void TPDFRefSortedArray::AddAll(const std::vector<TPDFRef*>& refs) {
    std::vector<std::pair<std::int32_t, std::int32_t>> numbers;
    numbers.reserve(refs.size());
    for (TPDFRef* r : refs)
        numbers.emplace_back(r->ObjNumber(), r->GenNumber());
    AddAllNumbers(numbers);
    for (TPDFRef* r : refs) {
        FRefs[RefKey(r)] = r;
        r->SetParent(this);
    }
}

// Adds many entries without making reference objects; RefFor makes them when they are asked for.
void TPDFRefSortedArray::AddAllNumbers(std::vector<std::pair<std::int32_t, std::int32_t>> numbers) {
    if (numbers.empty())
        return;
    const std::size_t from = FSortedKeys.size();
    // Taken now because numbers is emptied before this count is used.
    const auto added = static_cast<std::ptrdiff_t>(numbers.size());
    // Room for the objects a signature adds: without it the first one doubles both lists, on
    // a document of many objects megabytes held to the end for a few new numbers.
    constexpr std::size_t kRoomForNew = 256;
    FOrder.reserve(FOrder.size() + numbers.size() + kRoomForNew);
    for (const auto& [objN, genN] : numbers)
        FOrder.push_back(RefKey(objN, genN));
    numbers = {};
    FSortedKeys.reserve(FSortedKeys.size() + static_cast<std::size_t>(added) + kRoomForNew);
    FSortedKeys.insert(FSortedKeys.end(), FOrder.end() - added, FOrder.end());
    const auto mid = FSortedKeys.begin() + static_cast<std::ptrdiff_t>(from);
    // Sorting the new tail and merging it is cheaper than inserting keys one by one, which would
    // shift the list each time. With 1, 4 present and 3, 2 added, the tail becomes 2, 3 and the
    // merge gives 1, 2, 3, 4.
    std::sort(mid, FSortedKeys.end());
    std::inplace_merge(FSortedKeys.begin(), mid, FSortedKeys.end());
    // Equal keys are neighbours once the list is sorted, so one pass finds duplicates, both among
    // the new numbers and against the old ones.
    if (std::adjacent_find(FSortedKeys.begin(), FSortedKeys.end()) != FSortedKeys.end())
        throw EPDFTypeError(pdfcode::InternalError, "Internal error");
}
