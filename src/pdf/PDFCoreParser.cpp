/*
 * Reads PDF syntax from a stream and builds the engine's objects from it. A window of bytes, FBuf,
 * slides over the source: Peek and Get take from it, Fill replaces it, and Seek makes going back a
 * few words cheap. NextToken picks a branch by the first byte and recurses through ParseContainer
 * and ParseIndirectBody, with FDepth counting the nesting they share. References, missing endobj
 * words and wrong stream lengths are settled by reading ahead and seeking back. Errors leave as
 * exceptions from Fail, with the position wherever reading stopped.
 */
#include "pdf/PDFCoreParser.h"

#include <typeinfo>
#include <vector>

#include "pdf/PDFCoreChars.h"
#include "pdf/PDFCoreFile.h"

using namespace pdfchars;

namespace {
// Bytes read when parsing runs on past the current window, and the step by which FindEndstream
// moves.
constexpr std::size_t kWindow = 1 << 16;
// Nested containers, bodies and trailers recurse on the call stack; beyond this count they are
// refused rather than left to exhaust it.
constexpr int kMaxDepth = 200;

// Tells whether a word can go to std::stoll without a sign or an overflow: 18 nines stay below
// 2^63, about 9.22 * 10^18, while 19 digits may not fit. The empty word is refused.
bool AllDigits(const std::string& w) {
    if (w.empty() || w.size() > 18)
        return false;
    for (char c : w)
        if (!IsDigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Must hold before ParseContainer or MergeRefs casts a token to TPDFReal with static_cast; for a
// token of another type the dynamic_cast gives null and the answer is false.
bool IsIntToken(const TPDFObject* o) {
    auto* r = dynamic_cast<const TPDFReal*>(o);
    return r && !r->TypeErr() && r->IsInt();
}

// Counts one level of recursion while it lives. The destructor also runs when Fail throws, so
// FDepth is back at its old value if the parser is used again after a caught error.
struct DepthGuard {
    int& d;
    explicit DepthGuard(int& depth) : d(depth) { ++d; }
    ~DepthGuard() { --d; }
};
}  // namespace

// The size is taken once; Fill and FindEndstream go by this value even if the source grows later.
TPDFParser::TPDFParser(TPDFFile* file, TStream* source)
    : FFile(file), FSource(source), FSize(source->Size()) {}

void TPDFParser::Fail(int code, const std::string& message) {
    throw EPDFParseError(code, message);
}

// Replaces the window with the bytes that follow it. Callers have FBufPos at the window's end, so
// Pos() is the same before and after; at the end of the data the old window stays in place.
bool TPDFParser::Fill() {
    std::int64_t next = FBufStart + static_cast<std::int64_t>(FBuf.size());
    if (next >= FSize)
        return false;
    // Set before every read because FindEndstream and ReadStreamBody move the source's position
    // for reads of their own.
    FSource->SetPosition(next);
    // A fresh position starts small: one object rarely needs more, and the bytes after it are
    // often stream contents that a lazy load must not pull in.
    std::string chunk = FSource->ReadString(FBuf.empty() ? 4096 : kWindow);
    if (chunk.empty())
        return false;
    FBufStart = next;
    FBuf = std::move(chunk);
    FBufPos = 0;
    return true;
}

void TPDFParser::Seek(std::int64_t pos) {
    // The place just past the window still counts as inside. With 4096 bytes from offset 1000,
    // Seek(5096) keeps the window and the next Fill reads 65536 bytes; Seek(5097) empties it and
    // the next Fill reads 4096.
    if (pos >= FBufStart && pos <= FBufStart + static_cast<std::int64_t>(FBuf.size())) {
        FBufPos = static_cast<std::size_t>(pos - FBufStart);
        return;
    }
    FBufStart = pos;
    FBuf.clear();
    FBufPos = 0;
}

int TPDFParser::Peek() {
    if (FBufPos >= FBuf.size() && !Fill())
        return -1;
    // The unsigned cast keeps byte 0xFF at 255, apart from the -1 that means end of data.
    return static_cast<unsigned char>(FBuf[FBufPos]);
}

int TPDFParser::Get() {
    if (FBufPos >= FBuf.size() && !Fill())
        return -1;
    return static_cast<unsigned char>(FBuf[FBufPos++]);
}

void TPDFParser::SkipWhite() {
    while (IsWhite(Peek())) {
        // Scans inside the window without a call per byte; the outer Peek loads the next window
        // when a run of white space crosses the border.
        while (FBufPos < FBuf.size() && IsWhite(static_cast<unsigned char>(FBuf[FBufPos])))
            ++FBufPos;
    }
}

void TPDFParser::SkipWhiteAndComments() {
    for (;;) {
        SkipWhite();
        if (Peek() != '%')
            return;
        std::string line;
        ReadLine(line);
    }
}

std::string TPDFParser::ReadWord() {
    std::string w;
    while (IsRegular(Peek()))
        w += static_cast<char>(Get());
    return w;
}

bool TPDFParser::ReadLine(std::string& line) {
    line.clear();
    int c = Get();
    if (c < 0)
        return false;
    for (; c >= 0; c = Get()) {
        line += static_cast<char>(c);
        if (c == '\r') {
            // Peek may load the next window, so a CR LF pair split between two windows still
            // counts as one line end.
            if (Peek() == '\n')
                line += static_cast<char>(Get());
            break;
        }
        if (c == '\n')
            break;
    }
    return true;
}

// On failure v is left unchanged, but the white space, comments and word read so far stay
// consumed; a caller that wants to try something else has to Seek back.
bool TPDFParser::ReadUInt(std::int64_t& v) {
    SkipWhiteAndComments();
    std::string w = ReadWord();
    if (!AllDigits(w))
        return false;
    v = std::stoll(w);
    return true;
}

void TPDFParser::ReadAfter(TPDFObject* obj) {
    // A whole window at a time: padding of many megabytes is not rare in damaged files.
    std::string ws;
    while (IsWhite(Peek())) {
        // Peek has just made sure that a byte is there, so each round takes at least one. The
        // index is valid for this window alone, hence the append before the next Peek can replace
        // FBuf.
        std::size_t from = FBufPos;
        while (FBufPos < FBuf.size() && IsWhite(static_cast<unsigned char>(FBuf[FBufPos])))
            ++FBufPos;
        ws.append(FBuf, from, FBufPos - from);
    }
    obj->sp_after = std::move(ws);
}

// Tokens that leave the switch by break get their offset and following white space at the end of
// the method; the branches that return directly have set what they need themselves.
TPDFObject* TPDFParser::NextToken() {
    SkipWhite();
    std::int64_t start = Pos();
    int c = Get();
    if (c < 0)
        Fail(pdfcode::UnexpectedEOF, "Unexpected EOF");
    TPDFObject* obj = nullptr;
    switch (c) {
        case '/': {
            std::string d = "/";
            while (IsRegular(Peek()))
                d += static_cast<char>(Get());
            auto* n = new TPDFName(FFile);
            n->SetData(d);
            obj = n;
            break;
        }
        // The line end becomes part of the comment's own data, and white space after that is left
        // for the next call to skip.
        case '%': {
            std::string d = "%";
            for (int b = Get(); b >= 0; b = Get()) {
                d += static_cast<char>(b);
                if (b == '\r') {
                    if (Peek() == '\n')
                        d += static_cast<char>(Get());
                    break;
                }
                if (b == '\n')
                    break;
            }
            auto* cm = new TPDFComment(FFile);
            cm->FData = std::move(d);
            cm->FOrigOffset = start;
            return cm;
        }
        case '(': {
            std::string d = "(";
            // Counts open parentheses so that balanced ones may stand inside: for "(a(b)c)" it
            // goes 1, 2, 1, 0 and the string ends at the last byte.
            int depth = 1;
            for (;;) {
                int b = Get();
                if (b < 0)
                    Fail(pdfcode::IllegalString, "Illegal string");
                d += static_cast<char>(b);
                // The byte after a backslash is taken unseen, so "\)" does not close the string.
                // Escapes are kept as written, not decoded here.
                if (b == '\\') {
                    int e = Get();
                    if (e < 0)
                        Fail(pdfcode::IllegalString, "Illegal string");
                    d += static_cast<char>(e);
                } else if (b == '(') {
                    ++depth;
                } else if (b == ')' && --depth == 0) {
                    break;
                }
            }
            auto* s = new TPDFString(FFile);
            s->SetData(d);
            obj = s;
            break;
        }
        case '<': {
            if (Peek() == '<') {
                Get();
                return ParseContainer(true, start);
            }
            std::string d = "<";
            for (;;) {
                int b = Get();
                if (b < 0)
                    Fail(pdfcode::UnexpectedEOF, "Unexpected EOF");
                if (b == '>')
                    break;
                // Bytes that are not hexadecimal digits are dropped, so "<48 65>" is stored as
                // "<4865>".
                if (IsHex(b))
                    d += static_cast<char>(b);
            }
            d += '>';
            auto* s = new TPDFString(FFile, seHexadecimal);
            s->SetData(d);
            obj = s;
            break;
        }
        case '>':
            if (Peek() != '>')
                Fail(pdfcode::BadObject, "Bad object");
            Get();
            obj = new TPDFEndD(FFile);
            break;
        case '[':
            return ParseContainer(false, start);
        case ']':
            obj = new TPDFEndA(FFile);
            break;
        default: {
            // Delimiters without a case of their own end here, for instance a ")" that closes
            // nothing.
            if (!IsRegular(c)) {
                FFailedWord = std::string(1, static_cast<char>(c));
                Fail(pdfcode::UnexpectedCharacter,
                     "Unexpected character at offset " + std::to_string(start));
            }
            std::string w(1, static_cast<char>(c));
            w += ReadWord();
            // The whole word goes to TPDFReal whatever follows its first character; IsIntToken and
            // ReadStreamBody ask TypeErr before they use the number.
            if (c == '+' || c == '-' || c == '.' || IsDigit(c)) {
                auto* r = new TPDFReal(FFile);
                r->SetData(w);
                obj = r;
            } else if (w == "R") {
                obj = new TPDFRef(FFile);
            } else if (w == "null") {
                obj = new TPDFNull(FFile);
            } else if (w == "true" || w == "false") {
                obj = new TPDFBoolean(FFile, w == "true");
            } else if (w == "endobj") {
                obj = new TPDFEndObj(FFile);
            } else if (w == "obj") {
                // Collected beforehand because ParseIndirectBody judges the layout by the first
                // byte after "obj".
                std::string ws;
                while (IsWhite(Peek()))
                    ws += static_cast<char>(Get());
                return ParseIndirectBody(start, ws);
            } else if (w == "xref" || w == "trailer") {
                // The trailer is read by a nested call, which may meet another "trailer".
                DepthGuard guard(FDepth);
                if (FDepth > kMaxDepth)
                    Fail(pdfcode::BadObject, "Bad object");
                auto* x = new TPDFXRef(FFile);
                x->FOrigOffset = start;
                if (w == "xref") {
                    // Steps over the table word by word, keeping none of its entries, until the
                    // trailer's dictionary can be read.
                    for (;;) {
                        SkipWhite();
                        if (Peek() < 0)
                            Fail(pdfcode::UnexpectedEOF, "Unexpected EOF");
                        std::string t = ReadWord();
                        if (t == "trailer")
                            break;
                        // An empty word means a delimiter, which ReadWord does not consume;
                        // without this check the loop would stand still on it forever.
                        if (t.empty())
                            Fail(pdfcode::InvalidReferenceTable, "Invalid reference table");
                    }
                }
                TPDFObject* t = nullptr;
                do {
                    t = NextToken();
                } while (dynamic_cast<TPDFComment*>(t));
                auto* d = dynamic_cast<TPDFDictionary*>(t);
                if (!d)
                    Fail(pdfcode::InvalidReferenceTable, "Invalid reference table");
                x->fTrailer = d;
                d->SetParent(x);
                // The dictionary has already taken the white space behind it, so the next word
                // starts right here. If it is not "startxref", the position returns to this point.
                std::int64_t p = Pos();
                if (ReadWord() == "startxref") {
                    SkipWhite();
                    ReadWord();
                    SkipWhite();
                    std::string line;
                    if (Peek() == '%')
                        ReadLine(line);
                } else {
                    Seek(p);
                }
                ReadAfter(x);
                return x;
            } else {
                FFailedWord = w;
                Fail(pdfcode::UnexpectedCharacter,
                     "Unexpected character at offset " + std::to_string(start));
            }
        }
    }
    obj->FOrigOffset = start;
    ReadAfter(obj);
    return obj;
}

// Gathers the entries in a flat list up to the matching end marker and sorts them out afterwards,
// because two numbers turn out to belong to a reference only when the R behind them arrives. The
// opening bytes are already consumed; start is the offset of the first one.
TPDFObject* TPDFParser::ParseContainer(bool dict, std::int64_t start) {
    DepthGuard guard(FDepth);
    if (FDepth > kMaxDepth)
        Fail(pdfcode::BadObject, "Bad object");
    TPDFArray* a = dict ? new TPDFDictionary(FFile) : new TPDFArray(FFile);
    a->FOrigOffset = start;
    std::string ws;
    while (IsWhite(Peek()))
        ws += static_cast<char>(Get());
    a->sp_before = std::move(ws);
    std::vector<TPDFObject*> items;
    TPDFObject* end = nullptr;
    for (;;) {
        TPDFObject* t = NextToken();
        // Every kind tested here is a final class, so its exact type decides; one type lookup
        // per token instead of a chain of casts, which dominated reading large dictionaries.
        const std::type_info& type = typeid(*t);
        if (type == typeid(TPDFComment)) {
            FFile->FreeObject(t);
            continue;
        }
        const bool endD = type == typeid(TPDFEndD);
        if (endD || type == typeid(TPDFEndA)) {
            // The marker has to fit the opening: "]" cannot close a dictionary, nor ">>" an array.
            if (dict != endD)
                Fail(pdfcode::BadObject, "Bad object");
            end = t;
            break;
        }
        if (type == typeid(TPDFIndirect))
            Fail(pdfcode::InvalidIndirectObject, "Invalid indirect object");
        if (type == typeid(TPDFEndObj) || type == typeid(TPDFXRef))
            Fail(pdfcode::BadObject, "Bad object");
        if (type == typeid(TPDFRef)) {
            auto* ref = static_cast<TPDFRef*>(t);
            // For "[5 7 0 R]" the list holds 5, 7 and 0 when R arrives, so n is 3. The last two
            // become the reference's numbers and are freed, the list shrinks to 1, and the
            // reference is appended as the second item.
            std::size_t n = items.size();
            if (n < 2 || !IsIntToken(items[n - 2]) || !IsIntToken(items[n - 1]))
                Fail(pdfcode::InvalidReference, "Invalid reference");
            auto* o = static_cast<TPDFReal*>(items[n - 2]);
            auto* g = static_cast<TPDFReal*>(items[n - 1]);
            ref->SetNumbers(static_cast<std::int32_t>(o->IntValue()),
                            static_cast<std::int32_t>(g->IntValue()));
            // A reference begins at its object number, not at the R.
            ref->FOrigOffset = o->OrigOffset();
            FFile->FreeObject(o);
            FFile->FreeObject(g);
            items.resize(n - 2);
        }
        items.push_back(t);
    }
    // White space after the closing marker belongs to the container from here on; it has to be
    // copied before the marker is freed.
    a->sp_after = end->sp_after;
    FFile->FreeObject(end);
    if (dict) {
        // References are already single items, so "<< /A 7 0 R >>" counts as two. An odd count
        // means a key without a value.
        if (items.size() % 2 != 0)
            Fail(pdfcode::BadObject, "Bad object");
        auto* d = static_cast<TPDFDictionary*>(a);
        for (std::size_t i = 0; i < items.size(); i += 2) {
            auto* key = dynamic_cast<TPDFName*>(items[i]);
            if (!key)
                Fail(pdfcode::BadObject, "Bad object");
            d->Add(key->Name(), items[i + 1]);
            // Freed after Add, which still needs the name read from this object.
            FFile->FreeObject(key);
        }
    } else {
        for (TPDFObject* t : items)
            a->Add(t);
    }
    a->SetRender(true);
    return a;
}

// Looks ahead from an integer for the rest of "n g R". The caller must have checked first with
// IsIntToken. After 12, the words "0 R" make a new reference and free first, while "0 obj" makes
// the method go back and return the 12 itself.
TPDFObject* TPDFParser::MergeRefs(TPDFObject* first) {
    std::int64_t p = Pos();
    SkipWhite();
    std::string w2 = ReadWord();
    if (AllDigits(w2)) {
        SkipWhite();
        if (ReadWord() == "R") {
            auto* o = static_cast<TPDFReal*>(first);
            auto* ref = new TPDFRef(FFile, static_cast<std::int32_t>(o->IntValue()),
                                    static_cast<std::int32_t>(std::stoll(w2)));
            ref->FOrigOffset = o->OrigOffset();
            FFile->FreeObject(first);
            ReadAfter(ref);
            return ref;
        }
    }
    Seek(p);
    return first;
}

// End markers, xref sections and a bare R are handed back like values, so the caller has to check
// the type it gets.
TPDFObject* TPDFParser::ParseValue() {
    TPDFObject* t = nullptr;
    // The comma expression in the condition frees the comment and then yields true, which sends
    // the loop on to the next token.
    do {
        t = NextToken();
    } while (dynamic_cast<TPDFComment*>(t) && (FFile->FreeObject(t), true));
    if (IsIntToken(t))
        return MergeRefs(t);
    return t;
}

TPDFIndirect* TPDFParser::ParseIndirect() {
    SkipWhite();
    std::int64_t start = Pos();
    std::string w1 = ReadWord();
    SkipWhite();
    std::string w2 = ReadWord();
    if (!AllDigits(w1) || !AllDigits(w2))
        Fail(pdfcode::IndirectObjectExpected, "Indirect object expected");
    SkipWhite();
    if (ReadWord() != "obj")
        Fail(pdfcode::IndirectObjectExpected, "Indirect object expected");
    std::string ws;
    while (IsWhite(Peek()))
        ws += static_cast<char>(Get());
    // The cast holds because ParseIndirectBody either returns a TPDFIndirect or throws. The
    // numbers are set after it, so nothing that runs while the body is read can rely on them.
    auto* ind = static_cast<TPDFIndirect*>(ParseIndirectBody(start, ws));
    long long o = std::stoll(w1), g = std::stoll(w2);
    // AllDigits lets 18 digits through, far more than the 32-bit fields hold, so the range is
    // checked before narrowing.
    if (o > INT32_MAX || g > INT32_MAX)
        Fail(pdfcode::IndirectObjectExpected, "Indirect object expected");
    ind->fObjN = static_cast<std::int32_t>(o);
    ind->fGenN = static_cast<std::int32_t>(g);
    return ind;
}

// Reads one value, an optional stream and the closing word, and returns an object whose numbers
// are left to the caller. The position must be past "obj" and the white space in afterObj.
TPDFObject* TPDFParser::ParseIndirectBody(std::int64_t start, const std::string& afterObj) {
    // "obj" met inside a body starts another body before the first one is refused.
    DepthGuard guard(FDepth);
    if (FDepth > kMaxDepth)
        Fail(pdfcode::BadObject, "Bad object");
    auto* ind = new TPDFIndirect(FFile);
    ind->FOrigOffset = start;
    ind->sp_before = afterObj;
    if (afterObj.empty() || !IsEol(static_cast<unsigned char>(afterObj[0])))
        FFile->FPromptReassemble = true;

    TPDFObject* t = nullptr;
    do {
        t = NextToken();
    } while (dynamic_cast<TPDFComment*>(t) && (FFile->FreeObject(t), true));
    // In "5 0 obj endobj" there is no value: the object gets a null placed at the offset of
    // endobj, and the white space behind endobj becomes its own.
    if (dynamic_cast<TPDFEndObj*>(t)) {
        auto* n = new TPDFNull(FFile);
        n->sp_after.clear();
        n->FOrigOffset = t->OrigOffset();
        ind->fObj = n;
        n->SetParent(ind);
        ind->sp_after = t->sp_after;
        FFile->FreeObject(t);
        return ind;
    }
    // A bare "R" here has no numbers before it.
    if (dynamic_cast<TPDFEndA*>(t) || dynamic_cast<TPDFEndD*>(t) ||
        dynamic_cast<TPDFIndirect*>(t) || dynamic_cast<TPDFXRef*>(t) || dynamic_cast<TPDFRef*>(t))
        Fail(pdfcode::BadObject, "Bad object");
    // A number may also be the whole content of an unclosed object: in "5 0 obj 7 6 0 obj"
    // MergeRefs sees 6 and then 0 instead of R, goes back, and 7 stays the value.
    if (IsIntToken(t))
        t = MergeRefs(t);
    TPDFObject* content = t;

    std::int64_t p = Pos();
    std::string w = ReadWord();
    if (w == "stream") {
        auto* dict = dynamic_cast<TPDFDictionary*>(content);
        if (!dict)
            Fail(pdfcode::IllegalStreamDictionary, "Illegal stream dictionary");
        auto* st = new TPDFStream(FFile);
        st->SetDict(dict);
        st->FOrigOffset = dict->OrigOffset();
        ReadStreamBody(st);
        content = st;
        // The stream body has moved the position, so the search for endobj starts afresh behind
        // endstream.
        p = Pos();
        w = ReadWord();
    }
    ind->fObj = content;
    content->SetParent(ind);

    // Comparing six characters accepts a number stuck to the word: for "endobj7 0 obj" the
    // position goes to the 7, where the next object starts.
    if (w.compare(0, 6, "endobj") == 0 || w == "enbobj") {
        if (w == "enbobj")
            FFile->FPromptReassemble = true;
        if (w.size() > 6)
            Seek(p + 6);
        ReadAfter(ind);
        return ind;
    }
    // Not closed: accepted when another object, a cross-reference section or ">> endobj"
    // follows.
    FFile->FPromptReassemble = true;
    Seek(p);
    {
        std::string a = ReadWord();
        SkipWhite();
        std::string b = ReadWord();
        SkipWhite();
        std::string c = ReadWord();
        if (AllDigits(a) && AllDigits(b) && c == "obj") {
            // Back to the start of the next object, so that the caller can read it from there.
            Seek(p);
            ind->sp_after.clear();
            return ind;
        }
    }
    Seek(p);
    w = ReadWord();
    if (w == "xref" || w == "trailer") {
        Seek(p);
        ind->sp_after.clear();
        return ind;
    }
    Seek(p);
    // Consumes a surplus ">>"; the second Get runs only if the first returned ">".
    if (Get() == '>' && Get() == '>') {
        SkipWhite();
        if (ReadWord() == "endobj") {
            ReadAfter(ind);
            return ind;
        }
    }
    Fail(pdfcode::BadObject, "Bad object");
}

bool TPDFParser::MatchAt(std::int64_t pos, const char* word) {
    std::string want(word);
    FSource->SetPosition(pos);
    return FSource->ReadString(want.size()) == want;
}

// Finds an "endstream" that starts in [from, to) and is followed by endobj, since the word alone
// may occur within stream data. It reads the source directly and leaves the window and Pos()
// untouched.
bool TPDFParser::FindEndstream(std::int64_t from, std::int64_t to, std::int64_t& pos) {
    static const std::string kEnd = "endstream";
    to = std::min(to, FSize);
    std::int64_t at = from;
    while (at < to) {
        FSource->SetPosition(at);
        // Nine bytes more than the step are read, so a word across the border is seen whole: one
        // starting 65530 bytes into the chunk ends at 65539, within the 65545 read.
        std::string chunk = FSource->ReadString(
            static_cast<std::size_t>(std::min<std::int64_t>(kWindow, to - at)) + kEnd.size());
        if (chunk.empty())
            return false;
        std::size_t k = 0;
        while ((k = chunk.find(kEnd, k)) != std::string::npos) {
            std::int64_t q = at + static_cast<std::int64_t>(k);
            if (q >= to)
                return false;
            // "endstream", white space, "endobj"
            FSource->SetPosition(q + 9);
            std::string tail = FSource->ReadString(256);
            std::size_t t = 0;
            while (t < tail.size() && IsWhite(static_cast<unsigned char>(tail[t])))
                ++t;
            // Zero white space is allowed, and up to 250 bytes of it, as the six letters must fit
            // in the 256 read. t is at most tail.size(), which compare accepts.
            if (tail.compare(t, 6, "endobj") == 0) {
                pos = q;
                return true;
            }
            FSource->SetPosition(at + static_cast<std::int64_t>(chunk.size()));
            ++k;
        }
        at += static_cast<std::int64_t>(kWindow);
    }
    return false;
}

bool TPDFParser::FindEndstreamToEnd(std::int64_t from, std::int64_t& pos) {
    // Each stream with a wrong /Length searches onwards from its own start; in a damaged file
    // many do, and without the last answer each would read to the end of the file again.
    // Within [from, found] of an earlier search the first match is the same one.
    TPDFFile::TEndstreamScan& scan = FFile->FEndstreamScan;
    // Offsets in another source, such as a temporary buffer, have nothing to do with those in the
    // file's own stream.
    const bool cacheable = FSource == FFile->Stream();
    // After a search from 1000 that found 5000, a start of 3000 gets 5000 at once and 6000
    // searches anew. A negative found means nothing up to the end, which then holds for later
    // starts too.
    if (cacheable && scan.size == FSize && scan.from >= 0 && scan.from <= from &&
        (scan.found < 0 || from <= scan.found)) {
        pos = scan.found;
        return scan.found >= 0;
    }
    bool ok = FindEndstream(from, FSize, pos);
    if (cacheable)
        scan = {FSize, from, ok ? pos : -1};
    return ok;
}

// Settles where the data starts and ends. Entered right after the word "stream", it tries /Length
// first, then a search near the declared end, then one to the end of the file, and finishes behind
// endstream.
void TPDFParser::ReadStreamBody(TPDFStream* st) {
    std::string before;
    while (Peek() == ' ')
        before += static_cast<char>(Get());
    // Takes one line end at most; a second one is already stream data.
    if (Peek() == '\r') {
        before += static_cast<char>(Get());
        if (Peek() == '\n')
            before += static_cast<char>(Get());
    } else if (Peek() == '\n') {
        before += static_cast<char>(Get());
    }
    st->sp_before = before;
    std::int64_t start = Pos();
    st->FStreamOffset = start;

    std::int64_t len = -1;
    TPDFObject* lo = st->Dict()->GetItemByName("Length");
    if (auto* r = dynamic_cast<TPDFReal*>(lo)) {
        if (r->TypeErr() || !r->IsInt())
            Fail(pdfcode::IllegalStreamDictionary, "Illegal stream dictionary");
        len = r->IntValue();
    } else if (auto* ref = dynamic_cast<TPDFRef*>(lo)) {
        TPDFIndirect* ind = ref->Obj();
        // A reference that yields no object leaves len at -1, as does a missing /Length, and the
        // end is then searched for.
        if (ind) {
            auto* n = dynamic_cast<TPDFReal*>(ind->Obj());
            if (!n || n->TypeErr() || !n->IsInt())
                Fail(pdfcode::IllegalStreamDictionary, "Illegal stream dictionary");
            len = n->IntValue();
        }
    } else if (lo) {
        Fail(pdfcode::IllegalStreamDictionary, "Illegal stream dictionary");
    }
    if (len < 0)
        len = -1;

    bool found = false;
    std::string eol;
    // len may be anything up to 2^63: compare against what is left rather than adding.
    if (len >= 0 && len <= FSize - start) {
        // The length counts only if endstream follows it, with white space allowed between. The
        // word must match exactly, so "endstreamendobj" is left to the search below, which accepts
        // it.
        Seek(start + len);
        std::string ws;
        while (IsWhite(Peek()))
            ws += static_cast<char>(Get());
        if (ReadWord() == "endstream") {
            found = true;
            eol = ws;
        }
    }
    if (!found) {
        std::int64_t pos = 0;
        bool ok = false;
        if (len >= 0) {
            // A declared end more than 1000 bytes past the end of the data leaves nothing
            // to search near it.
            std::int64_t declared = start + std::min(len, FSize - start + 1001);
            // With start 500, a length of 3000 and enough data, the search covers 2500 to 4500.
            // The lower bound keeps it from going back before the stream's own data.
            ok = FindEndstream(std::max(start, declared - 1000), declared + 1000, pos);
        }
        if (!ok)
            ok = FindEndstreamToEnd(start, pos);
        if (!ok)
            Fail(pdfcode::InvalidStreamData, "Invalid stream data");
        std::int64_t cend = pos;
        std::string tail;
        // The line end before endstream is not data, but looking for it must not reach back before
        // start in a stream of one or no bytes.
        if (cend - 2 >= start) {
            FSource->SetPosition(cend - 2);
            tail = FSource->ReadString(2);
        } else if (cend - 1 >= start) {
            FSource->SetPosition(cend - 1);
            tail = FSource->ReadString(1);
        }
        // With data from 500, endstream at 510 and CR LF at 508, the length becomes 8. A lone CR
        // is kept as data.
        if (!tail.empty() && tail.back() == '\n') {
            --cend;
            eol = "\n";
            if (tail.size() == 2 && tail[0] == '\r') {
                --cend;
                eol = "\r\n";
            }
        }
        len = cend - start;
        Seek(pos + 9);
    }
    st->FStreamSize = len;
    st->fCR2 = eol.empty() ? FFile->NewLine() : eol;
    st->FEndData = eol + "endstream";
    // Offset, size and source are enough to fetch the contents later, so none of them are read at
    // this point.
    st->svf = FSource;
    st->FStreamLoaded = false;
    ReadAfter(st);
    // A temporary source may be gone later, so the whole text from "stream" to "endstream" is
    // copied now and the link to the source is dropped.
    if (LoadStreamsNow) {
        std::int64_t back = Pos();
        FSource->SetPosition(start);
        std::string content = FSource->ReadString(static_cast<std::size_t>(len));
        st->FData = "stream" + before + content + st->FEndData;
        st->FStreamLoaded = true;
        st->svf = nullptr;
        Seek(back);
    }
}
