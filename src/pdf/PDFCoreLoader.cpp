// Reading side of TPDFFile: header, cross-reference chain, rebuild by scanning, indexing and
// loading objects on demand.

#include <algorithm>
#include <map>
#include <set>

#include "pdf/PDFCoreChars.h"
#include "pdf/PDFCoreFile.h"
#include "pdf/PDFCoreHelpers.h"
#include "pdf/PDFCoreParser.h"

using namespace pdfchars;

namespace {

// True for one exact pairing of code and message, which the catch blocks use to pass a user's
// interruption on instead of treating it as damage to the file. If the text changes where it is
// raised, it must change here too, or an interruption would lead to a rebuild or a null object.
bool IsAbort(const EPDFError& e) {
    return e.ErrorCode() == pdfcode::Interrupted &&
           std::string(e.what()) == "Operation was interrupted by user";
}

// A string of nothing but white space gives an empty string, because the second loop stops at a.
std::string Trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && IsWhite(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && IsWhite(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// Takes a whole string of digits with an optional sign; "+", "12a" and the empty string fail, and
// v is then left untouched. The limit of 18 characters, sign included, keeps the result below
// 10^18, so the sum needs no overflow test.
bool ParseDecimal(const std::string& s, std::int64_t& v) {
    if (s.empty() || s.size() > 18)
        return false;
    std::size_t i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        i = 1;
    }
    if (i == s.size())
        return false;
    std::int64_t r = 0;
    for (; i < s.size(); ++i) {
        if (!IsDigit(static_cast<unsigned char>(s[i])))
            return false;
        r = r * 10 + (s[i] - '0');
    }
    v = neg ? -r : r;
    return true;
}

// Reads a stream's lines from the end towards the start through 1024-byte windows.
class BackLineReader {
  public:
    // With "ab\r\ncd" and end 6, the first Prev gives "cd" with lineEnd 6 and the second gives
    // "ab" with lineEnd 4. If the stream ends in a line break, the first line returned is empty.
    BackLineReader(TStream& s, std::int64_t end) : s_(s), pos_(end), nextEnd_(end) {}

    // The previous line (trimmed); false at the start of the stream. lineEnd is the position
    // right after the line's end of line.
    bool Prev(std::string& text, std::int64_t& lineEnd) {
        // Set once the line that begins at position 0 has been returned.
        if (pos_ < 0)
            return false;
        std::int64_t e = pos_;
        lineEnd = nextEnd_;
        std::int64_t i = e;
        std::size_t nonWhite = 0;
        std::string rev;
        while (i > 0) {
            unsigned char c = At(i - 1);
            if (IsEol(c))
                break;
            if (!IsWhite(c))
                ++nonWhite;
            // Long binary runs have no line breaks for a while, so the text kept is capped, while
            // i still runs on to the true start of the line.
            if (rev.size() < 4096)
                rev += static_cast<char>(c);
            --i;
        }
        // An overlong line is not returned as text. It becomes a single \x01, which matches no
        // marker and parses as no number, or an empty line when it held only white space.
        if (e - i > 4096)
            text = nonWhite ? std::string("\x01") : std::string();
        else
            text = Trim(std::string(rev.rbegin(), rev.rend()));
        nextEnd_ = i;
        if (i == 0) {
            pos_ = -1;
        } else {
            // Steps back over one line break, counting CR LF as one. Without the second test each
            // CR LF would yield an extra empty line.
            std::int64_t j = i - 1;
            if (At(j) == '\n' && j > 0 && At(j - 1) == '\r')
                --j;
            pos_ = j;
        }
        return true;
    }

  private:
    // Loads a window that ends at i, not one that starts there, so the following backward reads
    // hit the buffer. It moves the stream's position, which the reader does not restore.
    unsigned char At(std::int64_t i) {
        if (i < bufStart_ || i >= bufStart_ + static_cast<std::int64_t>(buf_.size())) {
            bufStart_ = std::max<std::int64_t>(0, i - 1023);
            s_.SetPosition(bufStart_);
            buf_ = s_.ReadString(static_cast<std::size_t>(i - bufStart_ + 1));
            if (buf_.size() != static_cast<std::size_t>(i - bufStart_ + 1))
                throw EPDFParseError(pdfcode::UnexpectedEOF, "Unexpected EOF");
        }
        return static_cast<unsigned char>(buf_[static_cast<std::size_t>(i - bufStart_)]);
    }

    TStream& s_;
    // End of the line to return next, without its line break; -1 when there is none left.
    std::int64_t pos_;
    // Like pos_, but after the line break, so the two differ by one or two bytes except at the
    // starting position.
    std::int64_t nextEnd_;
    std::string buf_;
    // Together with the empty buffer this makes the first call of At load a window.
    std::int64_t bufStart_ = -1;
};

// Shortened forms count as well, so a file cut off inside its last marker can still be opened
// through its cross-reference table.
bool IsEofMarker(const std::string& t) {
    return t == "%%EOF" || t == "%%EO" || t == "%%";
}

// Restores a stream's position when leaving a scope.
struct PositionGuard {
    // Not owned, and used again in the destructor, so the stream must outlive the guard.
    TStream* s;
    std::int64_t pos;
    explicit PositionGuard(TStream* stream) : s(stream), pos(stream->Position()) {}
    ~PositionGuard() { s->SetPosition(pos); }
};

}  // namespace

// Searches backwards from lastPosition, which is first clamped to the stream, and gives the
// position after the marker's line break. Without a marker the whole size counts as the document.
// The stream's position is left wherever the search ended.
std::int64_t TPDFFile::SearchForEOFOffset(TStream& f, std::int64_t lastPosition) {
    std::int64_t size = f.Size();
    lastPosition = std::clamp<std::int64_t>(lastPosition, 0, size);
    BackLineReader r(f, lastPosition);
    std::string text;
    std::int64_t lineEnd = 0;
    while (r.Prev(text, lineEnd))
        if (text == "%%EOF" || text == "%%")
            return lineEnd;
    return size;
}

// Tries the cheap way first, following the cross-reference chain from the end of the file, and
// falls back to scanning the whole file. The state of an earlier load is reset before anything is
// parsed, since the later steps test fTrailer, FXRefRebuilded and the entry count to choose their
// path.
void TPDFFile::Load() {
    KeepTransientReads();
    PositionGuard guard(fStream);
    FPromptReassemble = false;
    FXRefStreamsUsed = false;
    FContainsObjectStreams = false;
    FSkipObjLoadingFromObjStream = false;
    FXRefRebuilded = false;
    FXRefStreamObj = nullptr;
    fTrailer = nullptr;
    fLastXrefPos = 0;
    FEndstreamScan = {};
    FXrefs->Clear();
    fRoot->Clear();

    TPDFParser p(this, fStream);
    CheckHeader(p);

    // A chain that breaks halfway can leave a trailer and some entries behind, so those alone do
    // not show the failure.
    bool chainFailed = false;
    if (FindLastXref()) {
        try {
            ReadXRefChain();
        } catch (const EPDFError& e) {
            if (IsAbort(e))
                throw;
            chainFailed = true;
        }
    }
    if (!fTrailer || chainFailed || FXrefs->Count() == 0)
        RebuildXRef();
    try {
        IndexObjects();
    } catch (const EPDFError& e) {
        // After a rebuild there is no better index to try, so the error goes to the caller.
        // Otherwise the chain's index was unusable and one rebuild follows.
        if (IsAbort(e) || FXRefRebuilded)
            throw;
        RebuildXRef();
        IndexObjects();
    }
    Progress(100);
}

// Problems with the header do not stop the load: they set FPromptReassemble, and fVersion stays 0
// when no version can be read.
void TPDFFile::CheckHeader(TPDFParser& p) {
    fVersion = 0;
    try {
        p.Seek(0);
        auto* c = dynamic_cast<TPDFComment*>(p.NextToken());
        std::string text = c ? Trim(c->Comment()) : std::string();
        if (!c || text.compare(0, 4, "PDF-") != 0) {
            FPromptReassemble = true;
            return;
        }
        std::string v = text.substr(4);
        std::size_t dot = v.find('.');
        std::int64_t major = 0, minor = 0;
        bool ok;
        // A one-digit minor number is scaled to tens so that versions compare as integers: 1.7
        // becomes 1 * 100 + 70 = 170, while 1.13 becomes 113. A header without a dot, such as
        // "PDF-2", gives 200.
        if (dot != std::string::npos) {
            std::string a = v.substr(0, dot), b = v.substr(dot + 1);
            // ParseDecimal accepts signs, so they are ruled out separately. It also fails on an
            // empty string, and being evaluated first it keeps a[0] and b[0] from being read
            // there.
            ok = ParseDecimal(a, major) && ParseDecimal(b, minor) && a[0] != '-' && b[0] != '-' &&
                 a[0] != '+' && b[0] != '+' && major < 100 && minor < 100;
            if (ok && minor < 10)
                minor *= 10;
        } else {
            ok = ParseDecimal(v, major) && major >= 0 && major < 100;
        }
        if (!ok) {
            FPromptReassemble = true;
            return;
        }
        fVersion = static_cast<int>(major * 100 + minor);
        // Looks for the customary second comment of binary bytes. Its first byte is not judged and
        // line breaks are not counted; at least four bytes must remain, and each must be 0x80 or
        // above.
        auto* c2 = dynamic_cast<TPDFComment*>(p.NextToken());
        bool binary = c2 != nullptr;
        std::size_t count = 0;
        if (c2)
            for (std::size_t i = 1; i < c2->Data().size(); ++i) {
                unsigned char b = static_cast<unsigned char>(c2->Data()[i]);
                if (IsEol(b))
                    continue;
                ++count;
                binary = binary && b >= 0x80;
            }
        if (!binary || count < 4)
            FPromptReassemble = true;
    } catch (const EPDFError&) {
        FPromptReassemble = true;
    }
}

// Finds the last end marker and takes the offset from the nearest non-empty line above it. False
// means no usable offset, and Load then rebuilds the index.
bool TPDFFile::FindLastXref() {
    BackLineReader r(*fStream, fStream->Size());
    std::string text;
    std::int64_t lineEnd = 0;
    bool marker = false;
    while (r.Prev(text, lineEnd)) {
        if (IsEofMarker(text)) {
            marker = true;
            break;
        }
    }
    if (!marker)
        return false;
    while (r.Prev(text, lineEnd)) {
        if (text.empty())
            continue;
        std::int64_t v = 0;
        if (!ParseDecimal(text, v)) {
            // Accepts the keyword and the number on one line, as in "startxref 1234", by parsing
            // what follows the first space. The keyword itself is not checked.
            std::size_t sp = text.find(' ');
            if (sp == std::string::npos || !ParseDecimal(Trim(text.substr(sp + 1)), v))
                return false;
        }
        if (v < 0)
            return false;
        fLastXrefPos = v;
        return true;
    }
    return false;
}

// Walks from the newest section to the oldest through /Prev. Entries are added without replacing
// those already there, so an older section fills gaps but does not undo an update. The order of
// the walk is therefore part of the result.
void TPDFFile::ReadXRefChain() {
    std::set<std::int64_t> seen;
    std::int64_t ofs = fLastXrefPos;
    bool first = true;
    for (;;) {
        // A /Prev that leads back to a visited offset would loop forever. The error makes Load
        // rebuild instead.
        if (!seen.insert(ofs).second)
            throw EPDFError(pdfcode::XRefCycle, "Cycle previous cross-reference");
        TPDFParser p(this, fStream);
        p.Seek(ofs);
        p.SkipWhite();
        std::int64_t at = p.Pos();
        std::string w = p.ReadWord();
        TPDFDictionary* trailer = nullptr;
        bool second = false;
        bool classic = false;
        // The first word decides the kind of section: a number starts an indirect object holding a
        // cross-reference stream, "xref" starts a table. The parser goes back to at because
        // ParseIndirect reads the object's numbers itself.
        if (!w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return IsDigit(c); })) {
            p.Seek(at);
            TPDFIndirect* ind = p.ParseIndirect();
            ReadXRefStream(ind);
            FXRefStreamsUsed = true;
            if (first)
                FXRefStreamObj = ind;
            // The cast holds because ReadXRefStream raises an error for anything but a stream.
            trailer = static_cast<TPDFStream*>(ind->Obj())->Dict();
        } else if (w == "xref") {
            auto* section = new TPDFXRef(this);
            section->FOrigOffset = at;
            std::set<std::int32_t> freedHere;
            ReadClassicSection(p, section, second, &freedHere);
            trailer = section->Trailer();
            classic = true;
            // A hybrid section hides objects from old readers: its table marks them free (or
            // leaves them out) and its /XRefStm stream lists where they are. Without them the
            // catalog may point at nothing, and a rewrite would drop them.
            auto* xs = dynamic_cast<TPDFReal*>(trailer->GetItemByName("XRefStm"));
            if (xs && !xs->TypeErr() && xs->IsInt() && xs->IntValue() > 0 &&
                xs->IntValue() < fStream->Size())
                ReadHybridStream(xs->IntValue(), freedHere);
        } else {
            throw EPDFError(pdfcode::UnsupportedVersion, "Unsupported document version");
        }
        // The newest trailer describes the document; those of older sections serve here only to
        // find their /Prev.
        if (first)
            fTrailer = trailer;
        first = false;
        auto* prev = dynamic_cast<TPDFReal*>(trailer->GetItemByName("Prev"));
        if (classic && !prev && second)
            FPromptReassemble = true;
        // A missing, mistyped or non-positive /Prev ends the chain normally and is not an error.
        if (!prev || prev->TypeErr() || !prev->IsInt() || prev->IntValue() <= 0)
            break;
        ofs = prev->IntValue();
    }
}

// Reads the stream named by /XRefStm once the table's free entries are known. A failure is
// dropped, but entries added before it stay in the index.
void TPDFFile::ReadHybridStream(std::int64_t offset, const std::set<std::int32_t>& freedInSection) {
    try {
        TPDFParser p(this, fStream);
        p.Seek(offset);
        ReadXRefStream(p.ParseIndirect(), &freedInSection);
    } catch (const EPDFError& e) {
        // The classic table alone still describes a readable file.
        if (IsAbort(e))
            throw;
    }
}

// Expects p right after the word "xref" and leaves it after the trailer dictionary, which becomes
// the section's trailer. With freedHere it also collects the object numbers that this table marks
// free and no newer section has defined.
void TPDFFile::ReadClassicSection(TPDFParser& p, TPDFXRef* section, bool& secondSubsection,
                                  std::set<std::int32_t>* freedHere) {
    std::string line;
    while (p.Peek() == ' ')
        p.Get();
    if (IsEol(p.Peek()))
        p.ReadLine(line);
    int subsections = 0;
    for (;;) {
        p.SkipWhite();
        std::string w = p.ReadWord();
        if (w == "trailer")
            break;
        std::int64_t first = 0, count = 0;
        std::string w2;
        if (ParseDecimal(w, first) && first >= 0) {
            while (p.Peek() == ' ')
                p.Get();
            w2 = p.ReadWord();
        }
        // For a bad first number w2 is still empty; the tests before w2[0] fail in that case, so
        // the character is not read from an empty string.
        if (!ParseDecimal(w, first) || first < 0 || !ParseDecimal(w2, count) || count < 0 ||
            w2[0] == '-' || w2[0] == '+')
            throw EPDFParseError(pdfcode::InvalidReferenceTable, "Invalid reference table");
        while (p.Peek() == ' ')
            p.Get();
        if (IsEol(p.Peek()))
            p.ReadLine(line);
        ++subsections;
        // Every entry takes 20 bytes of the file, which bounds what a header may announce.
        FXrefs->Reserve(std::min<std::int64_t>(count, (fStream->Size() - p.Pos()) / 20 + 1));
        for (std::int64_t i = 0; i < count; ++i) {
            if (!p.ReadLine(line))
                throw EPDFParseError(pdfcode::UnexpectedEOF, "Unexpected EOF");
            std::string t = Trim(line);
            // A trimmed entry is ten digits, a space, five digits, a space and a letter, 18
            // characters in all: "0000000017 00000 n" is offset 17, generation 0. Checking the
            // digits here means the conversions below cannot fail.
            bool ok = t.size() == 18 && t[10] == ' ' && t[16] == ' ';
            for (int k = 0; ok && k < 16; ++k)
                ok = k == 10 || IsDigit(static_cast<unsigned char>(t[k]));
            std::int64_t objN = first + i;
            if (!ok || objN > INT32_MAX)
                throw EPDFError(pdfcode::BadXRefEntry, "Bad cross-reference entry");
            // Entries with another line ending are still read; they only set the flag.
            if (!(line.size() == 20 && line[18] == '\r' && line[19] == '\n'))
                FPromptReassemble = true;
            std::int64_t ofs = std::stoll(t.substr(0, 10));
            std::int32_t gen = static_cast<std::int32_t>(std::stol(t.substr(11, 5)));
            if (t[17] == 'n')
                FXrefs->AddXRef(static_cast<std::int32_t>(objN), gen, false, false, ofs);
            else if (t[17] == 'f') {
                const auto on = static_cast<std::int32_t>(objN);
                // The lookup has to come before AddXRef, which would make it succeed. A number
                // already in the index came from a newer section, and the hybrid stream must not
                // replace that one.
                if (freedHere && !FXrefs->Find(on, gen))
                    freedHere->insert(on);
                FXrefs->AddXRef(on, gen, false, false, 0);
            }
        }
    }
    secondSubsection = subsections > 1;
    TPDFObject* t = nullptr;
    // Comments may stand between the word "trailer" and its dictionary.
    do {
        t = p.NextToken();
    } while (dynamic_cast<TPDFComment*>(t));
    auto* d = dynamic_cast<TPDFDictionary*>(t);
    if (!d)
        throw EPDFParseError(pdfcode::InvalidReferenceTable, "Invalid reference table");
    section->fTrailer = d;
    d->SetParent(section);
}

// Serves three callers. In the chain, entries do not replace existing ones. With freedInSection
// they replace just the numbers listed there. With lastWins, used by the scan, entries for objects
// inside object streams replace what was found earlier. Errors other than an interruption are
// rethrown as InvalidXRefStream with the first message attached.
void TPDFFile::ReadXRefStream(TPDFIndirect* obj, const std::set<std::int32_t>* freedInSection,
                              bool lastWins) {
    try {
        auto* st = dynamic_cast<TPDFStream*>(obj ? obj->Obj() : nullptr);
        if (!st)
            throw EPDFParseError(pdfcode::BadObject, "Bad object");
        TPDFDictionary* dict = st->Dict();
        TPDFObject* f = PDFResolve(dict->GetItemByName("Filter"));
        // An array with one filter counts as that filter. An empty or longer array stays an array
        // and is refused below. Dictionaries are excluded because they are arrays by inheritance
        // here.
        if (auto* fa = dynamic_cast<TPDFArray*>(f); fa && !dynamic_cast<TPDFDictionary*>(fa))
            f = fa->Count() == 1 ? PDFResolve(fa->getItems(0)) : fa;
        if (f &&
            !(dynamic_cast<TPDFName*>(f) && static_cast<TPDFName*>(f)->Name() == "FlateDecode"))
            throw EPDFError(pdfcode::UnsupportedFilter, "Unsupported encoding filter");
        std::int64_t size = PDFGetInt(dict, "Size", 0, true);
        std::vector<std::int64_t> index;
        if (TPDFArray* ia = PDFGetArray(dict, "Index")) {
            if (ia->Count() % 2 != 0)
                throw EPDFError(pdfcode::InvalidIndex, "Invalid index");
            for (std::int64_t i = 0; i < ia->Count(); ++i) {
                auto* n = dynamic_cast<TPDFReal*>(PDFResolve(ia->getItems(i)));
                if (!n || !n->IsInt() || n->IntValue() < 0)
                    throw EPDFError(pdfcode::InvalidIndex, "Invalid index");
                index.push_back(n->IntValue());
            }
        } else {
            // Without /Index the records cover the objects from 0 up to /Size. The default is also
            // stored in the dictionary as an ordinary entry.
            index = {0, size};
            auto* a = new TPDFArray(this);
            for (std::int64_t v : index) {
                auto* n = new TPDFReal(this);
                n->SetIntValue(v);
                n->SetAfter("");
                a->Add(n);
            }
            a->SetBefore("");
            a->SetRender(true);
            dict->Add("Index", a);
        }
        TPDFArray* wa = PDFGetArray(dict, "W");
        if (!wa || wa->Count() != 3)
            throw EPDFError(pdfcode::InvalidW, "Invalid W entry in a cross-reference stream");
        std::int64_t w[3];
        for (int i = 0; i < 3; ++i) {
            auto* n = dynamic_cast<TPDFReal*>(PDFResolve(wa->getItems(i)));
            if (!n || !n->IsInt() || n->IntValue() < 0)
                throw EPDFError(pdfcode::InvalidW, "Invalid W entry in a cross-reference stream");
            w[i] = n->IntValue();
        }
        // These widths keep each field within the 64-bit value that field() builds up.
        const std::int64_t limits[3] = {4, 8, 4};
        for (int i = 0; i < 3; ++i)
            if (w[i] > limits[i])
                throw EPDFError(pdfcode::UnsupportedFieldSize,
                                "Unsupported field size: " + std::to_string(w[i]));
        std::size_t rec = static_cast<std::size_t>(w[0] + w[1] + w[2]);
        // With a width of zero the division by rec below would fail, and records would be counted
        // without using any data.
        if (rec == 0)
            throw EPDFError(pdfcode::InvalidW, "Invalid W entry in a cross-reference stream");
        // The records need entries × width bytes; a predictor adds at most one byte per byte
        // of a row, and some writers pad. More than that is not a cross-reference stream.
        std::uint64_t needed = 0;
        // The counts stand at the odd places of index. One range of 100 entries with 4-byte
        // records needs 400 bytes, so inflating may go up to 2 * 400 + 65536 = 66336 bytes, unless
        // kPDFInflateLimit is lower.
        for (std::size_t s = 1; s < index.size(); s += 2)
            needed += static_cast<std::uint64_t>(std::min<std::int64_t>(index[s], INT32_MAX));
        needed = std::min<std::uint64_t>(needed * rec, kPDFInflateLimit);
        const std::string& data = st->DecompressedStream(static_cast<std::size_t>(
            std::min<std::uint64_t>(2 * needed + 65536, kPDFInflateLimit)));
        FXrefs->Reserve(static_cast<std::int64_t>(data.size() / rec));
        std::size_t pos = 0;
        // Reads a big-endian number and moves pos on, giving 0 for width 0. It does no bounds
        // check; the loop tests for a whole record first.
        auto field = [&](std::int64_t width) {
            std::uint64_t v = 0;
            for (std::int64_t k = 0; k < width; ++k)
                v = (v << 8) | static_cast<unsigned char>(data[pos++]);
            return v;
        };
        for (std::size_t s = 0; s < index.size(); s += 2) {
            std::int64_t start = index[s], count = index[s + 1];
            for (std::int64_t k = 0; k < count; ++k) {
                if (pos + rec > data.size())
                    throw EPDFError(pdfcode::InvalidXRefStreamData,
                                    "Invalid cross-reference stream data");
                // A zero-width type field means type 1. The three reads must stay in this order
                // because each advances pos: with /W [1 2 1] the bytes 01 01 0A 00 give type 1,
                // offset 266 and generation 0.
                std::uint64_t type = w[0] == 0 ? 1 : field(w[0]);
                std::uint64_t f2 = field(w[1]);
                std::uint64_t f3 = field(w[2]);
                std::int64_t objN = start + k;
                if (objN > INT32_MAX)
                    break;
                auto on = static_cast<std::int32_t>(objN);
                // In a hybrid section the stream wins over its own table's free entries only.
                const bool replace = freedInSection && freedInSection->count(on) > 0;
                switch (type) {
                    // A free entry in a hybrid stream is ignored, since the table of the same
                    // section has already had its say.
                    case 0:
                        if (!freedInSection)
                            FXrefs->AddXRef(on, 0, false, false, 0);
                        break;
                    // The second field is the object's offset and the third its generation.
                    case 1:
                        if (f2 <= static_cast<std::uint64_t>(INT64_MAX))
                            FXrefs->AddXRef(on, static_cast<std::int32_t>(f3), replace, false,
                                            static_cast<std::int64_t>(f2));
                        break;
                    // The second field is the number of the object stream and the third the
                    // object's place in it.
                    case 2:
                        // In a scan of the whole file an object stream listed here holds a
                        // newer form than any definition before it. (Plain offsets point at
                        // definitions the scan has seen for itself.)
                        if (f2 <= static_cast<std::uint64_t>(INT32_MAX)) {
                            FXrefs->AddXRef(on, static_cast<std::int32_t>(f2),
                                            static_cast<std::int32_t>(f3), replace || lastWins,
                                            false);
                            FContainsObjectStreams = true;
                        }
                        break;
                    // Records of unknown types are skipped; their bytes have already been
                    // consumed.
                    default:
                        break;
                }
            }
        }
    } catch (const EPDFError& e) {
        if (IsAbort(e))
            throw;
        throw EPDFError(pdfcode::InvalidXRefStream,
                        std::string("Invalid cross-reference stream: ") + e.what());
    }
}

// Scans the file token by token and indexes each object where it is found, with later definitions
// replacing earlier ones. A call made while a scan is running returns at once, so parsing inside
// the scan cannot start another.
void TPDFFile::RebuildXRef() {
    if (FRebuilding)
        return;
    FRebuilding = true;
    struct Reset {
        bool& b;
        ~Reset() { b = false; }
    } reset{FRebuilding};
    PositionGuard guard(fStream);
    // The rebuilt list takes over every loaded object.
    KeepTransientReads();

    FXrefs->Clear();
    // Text after the last end marker may be junk: a parse error at or beyond this point ends the
    // scan, while other errors before it are passed on.
    std::int64_t endPos = SearchForEOFOffset(*fStream, fStream->Size());
    // Bytes some mail and web tools put before the header are skipped; the header is where
    // the document starts.
    std::int64_t from = 0;
    fStream->SetPosition(0);
    std::string head = fStream->ReadString(1024);
    std::size_t hdr = head.find("%PDF-");
    if (hdr != std::string::npos)
        from = static_cast<std::int64_t>(hdr);
    TPDFParser p(this, fStream);
    p.Seek(from);
    TPDFObject* tok[3] = {nullptr, nullptr, nullptr};
    std::set<TPDFObject*> keep;
    TPDFXRef* lastSection = nullptr;
    bool haveLast = false;
    std::pair<std::int32_t, std::int32_t> last;
    // Keeps a window of three tokens, enough to see "number number object", and frees the one that
    // drops out, so a large file is not held in memory. Tokens in keep survive because the trailer
    // or FXRefStreamObj may point into them.
    auto push = [&](TPDFObject* t) {
        if (tok[0] && !keep.count(tok[0]))
            FreeTree(tok[0]);
        tok[0] = tok[1];
        tok[1] = tok[2];
        tok[2] = t;
    };
    for (;;) {
        p.SkipWhite();
        if (p.Peek() < 0)
            break;
        std::int64_t at = p.Pos();
        TPDFObject* t = nullptr;
        try {
            t = p.NextToken();
        } catch (const EPDFParseError& e) {
            // The parser has no token for "startxref" and reports it as an unexpected character,
            // which serves here as the signal that a section has ended. It is accepted straight
            // after an object or a comment.
            if (at >= endPos)
                break;
            bool afterObject =
                dynamic_cast<TPDFIndirect*>(tok[2]) || dynamic_cast<TPDFComment*>(tok[2]);
            if (e.ErrorCode() != pdfcode::UnexpectedCharacter || p.FailedWord() != "startxref" ||
                !afterObject)
                throw;
            // A comment between the object and "startxref" pushes the object one place back.
            auto* xs = dynamic_cast<TPDFIndirect*>(tok[2]);
            if (!xs)
                xs = dynamic_cast<TPDFIndirect*>(tok[1]);
            if (haveLast)
                FXrefs->RemoveXRef(last.first, last.second);
            // Keeps a second "startxref" with no new object in between from removing the entry
            // again.
            haveLast = false;
            auto* st = xs ? dynamic_cast<TPDFStream*>(xs->Obj()) : nullptr;
            if (st && PDFGetName(st->Dict(), "Type") == "XRef") {
                // Found in file order: what it lists replaces what came before it, so an
                // object moved into a later object stream is read in its newest form.
                ReadXRefStream(xs, nullptr, true);
                keep.insert(xs);
                FXRefStreamsUsed = true;
                FXRefStreamObj = xs;
                if (!fTrailer)
                    fTrailer = st->Dict();
            }
            // Continues after the nine letters of "startxref".
            p.Seek(at + 9);
            continue;
        }
        if (dynamic_cast<TPDFXRef*>(t)) {
            lastSection = static_cast<TPDFXRef*>(t);
            keep.insert(t);
        }
        push(t);
        auto* i0 = dynamic_cast<TPDFReal*>(tok[0]);
        auto* i1 = dynamic_cast<TPDFReal*>(tok[1]);
        auto* ind = dynamic_cast<TPDFIndirect*>(tok[2]);
        // For "7 0 obj ... endobj" the window holds 7, 0 and the object. The offset stored is that
        // of the 7, because DoLoadObject expects the object's number at the entry's offset.
        if (ind && i0 && i1 && i0->IsInt() && i1->IsInt() && i0->IntValue() >= 0 &&
            i0->IntValue() <= INT32_MAX && i1->IntValue() >= 0 && i1->IntValue() <= INT32_MAX) {
            ind->fObjN = static_cast<std::int32_t>(i0->IntValue());
            ind->fGenN = static_cast<std::int32_t>(i1->IntValue());
            FXrefs->AddXRef(ind->fObjN, ind->fGenN, true, false, i0->OrigOffset());
            last = {ind->fObjN, ind->fGenN};
            haveLast = true;
        }
        if (p.Pos() >= fStream->Size())
            break;
    }
    for (TPDFObject* t : tok)
        if (t && !keep.count(t))
            FreeTree(t);
    // Used when neither the chain nor a cross-reference stream has supplied a trailer; the last
    // table in the file wins.
    if (!fTrailer && lastSection)
        fTrailer = lastSection->Trailer();
    FPromptReassemble = true;
    FXRefRebuilded = true;
    // During the first steps of Load the list is empty and IndexObjects fills it later. A rebuild
    // caused by loading an object must renew it here.
    if (fRoot->Count() > 0)
        RebuildRootList();
}

// Lists the objects stored directly in the file by offset, then those in object streams. Entries
// with offset 0, which is how free objects are recorded, are left out.
void TPDFFile::FillRoot(bool withProgress) {
    // Positions in the index, not copies: one document may list millions of objects.
    std::vector<std::uint32_t> generic, packed;
    std::int64_t n = FXrefs->Count();
    for (std::int64_t i = 0; i < n; ++i) {
        const TPDFXrefEntry* e = FXrefs->GetXRef(i);
        if (e->FEntryType == etGeneric && e->Ofs > 0)
            generic.push_back(static_cast<std::uint32_t>(i));
        else if (e->FEntryType == etObjStream)
            packed.push_back(static_cast<std::uint32_t>(i));
    }
    auto at = [this](std::uint32_t i) { return FXrefs->GetXRef(i); };
    // Sorting also brings entries with equal offsets together, which the grouping below depends
    // on.
    std::stable_sort(generic.begin(), generic.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return at(a)->Ofs < at(b)->Ofs; });
    std::vector<std::pair<std::int32_t, std::int32_t>> numbers;
    numbers.reserve(generic.size() + packed.size());
    int lastPercent = -1;
    auto report = [&](std::size_t i, std::size_t total, int base) {
        if (!withProgress || total == 0)
            return;
        // Each group covers half of the scale: entry 30 of 60 is reported as 25 in the first group
        // and as 75 in the second. Progress is called only when the figure changes.
        int pct = base + static_cast<int>(i * 50 / total);
        if (pct != lastPercent) {
            lastPercent = pct;
            Progress(pct);
        }
    };
    TPDFParser p(this, fStream);
    for (std::size_t i = 0; i < generic.size();) {
        std::size_t j = i + 1;
        while (j < generic.size() && at(generic[j])->Ofs == at(generic[i])->Ofs)
            ++j;
        if (j - i > 1) {
            // Several entries claim one offset: keep those whose numbers are found there.
            p.Seek(at(generic[i])->Ofs);
            std::int64_t o = 0, g = 0;
            // An offset that does not lead to two numbers shows that the index is wrong. Under
            // Load the error leads to a rebuild, if none has been made yet.
            if (!p.ReadUInt(o) || !p.ReadUInt(g))
                throw EPDFParseError(pdfcode::IndirectObjectExpected, "Indirect object expected");
            for (std::size_t k = i; k < j; ++k)
                if (at(generic[k])->ObjN == o && at(generic[k])->GenN == g)
                    numbers.emplace_back(at(generic[k])->ObjN, at(generic[k])->GenN);
        } else {
            numbers.emplace_back(at(generic[i])->ObjN, at(generic[i])->GenN);
        }
        report(i, generic.size(), 0);
        i = j;
    }
    for (std::size_t i = 0; i < packed.size(); ++i) {
        numbers.emplace_back(at(packed[i])->ObjN, at(packed[i])->GenN);
        report(i, packed.size(), 50);
    }
    generic = {};
    packed = {};
    fRoot->AddAllNumbers(std::move(numbers));
}

// Renews the list after a rebuild without losing loaded objects. They are collected by object and
// generation number before Clear, then attached to the new references, so an object already handed
// out is not replaced by a second copy.
void TPDFFile::RebuildRootList() {
    std::map<std::pair<std::int32_t, std::int32_t>, TPDFIndirect*> loaded;
    std::vector<TPDFRef*> old;
    for (std::int64_t i = 0; i < fRoot->Count(); ++i) {
        // Only a reference already made can hold a loaded object.
        TPDFRef* r = fRoot->MadeRefAt(i);
        if (!r)
            continue;
        old.push_back(r);
        if (r->Loaded() && r->fObj)
            loaded[{r->ObjNumber(), r->GenNumber()}] = r->fObj;
    }
    fRoot->Clear();
    FillRoot(false);
    for (auto& [key, obj] : loaded) {
        if (TPDFRef* r = fRoot->Find(key.first, key.second)) {
            r->SetObj(obj);
        } else {
            // Objects created or loaded before the rebuild stay reachable.
            auto* nr = new TPDFRef(this, key.first, key.second);
            nr->SetObj(obj);
            fRoot->Add(nr);
        }
    }
}

// Needs a trailer whose /Root is a reference and raises BadTrailer before touching the list
// otherwise. That error is what makes Load rebuild after a chain that read well but led to an
// unusable trailer.
void TPDFFile::IndexObjects() {
    auto* root = fTrailer ? dynamic_cast<TPDFRef*>(fTrailer->GetItemByName("Root")) : nullptr;
    if (!root)
        throw EPDFParseError(pdfcode::BadTrailer, "Bad document trailer");
    Progress(0);
    fRoot->Clear();
    FillRoot(true);
    auto* xs = dynamic_cast<TPDFReal*>(fTrailer->GetItemByName("XRefStm"));
    if (xs && xs->IsInt()) {
        std::int64_t ofs = xs->IntValue();
        for (std::int64_t i = 0; i < FXrefs->Count(); ++i) {
            TPDFXrefEntry* e = FXrefs->GetXRef(i);
            if (e->FEntryType == etGeneric && e->Ofs == ofs) {
                if (TPDFRef* r = fRoot->Find(e->ObjN, e->GenN))
                    if (TPDFIndirect* ind = r->Obj())
                        FXRefStreamObj = ind;
                // Asking for the object can rebuild the index and free its entries, so e must not
                // be used after that point.
                break;
            }
        }
    }
}

// Gives null when the object cannot be read, and lets an interruption through. A parse failure
// suggests wrong offsets, so the index is rebuilt and the load tried once more; FXRefRebuilded
// limits this to one rebuild. Errors of the rebuild itself reach the caller.
TPDFIndirect* TPDFFile::LoadObject(std::int32_t objNumber, std::int32_t genNumber) {
    auto key = std::pair(objNumber, genNumber);
    // A reference back to an object still being read, or a chain of objects each needed to
    // read the next (lengths, object streams) deeper than any sound file has.
    if (FLoading.size() >= 32 || !FLoading.insert(key).second)
        return nullptr;
    // Takes the key out on every way out, exceptions included. A key left behind would make later
    // loads of this object return null.
    struct Done {
        std::set<std::pair<std::int32_t, std::int32_t>>& s;
        std::pair<std::int32_t, std::int32_t> k;
        ~Done() { s.erase(k); }
    } done{FLoading, key};
    // The caller may be in the middle of parsing the same stream.
    PositionGuard guard(fStream);
    try {
        return DoLoadObject(objNumber, genNumber);
    } catch (const EPDFError& e) {
        if (IsAbort(e))
            throw;
        bool parseFailure =
            dynamic_cast<const EPDFParseError*>(&e) || dynamic_cast<const EPDFSilentError*>(&e);
        if (!parseFailure || FXRefRebuilded || FRebuilding)
            return nullptr;
    }
    RebuildXRef();
    try {
        return DoLoadObject(objNumber, genNumber);
    } catch (const EPDFError& e) {
        if (IsAbort(e))
            throw;
        return nullptr;
    }
}

TPDFIndirect* TPDFFile::DoLoadObject(std::int32_t objNumber, std::int32_t genNumber) {
    const TPDFXrefEntry* found = FXrefs->Find(objNumber, genNumber);
    if (!found)
        return nullptr;
    // A copy: resolving the object stream below may rebuild the index, which frees its entries.
    const TPDFXrefEntry entry = *found;
    TPDFIndirect* ind = nullptr;
    if (entry.FEntryType == etGeneric) {
        // Offset 0 stands for a free entry.
        if (entry.Ofs <= 0 || entry.Ofs >= fStream->Size())
            return nullptr;
        TPDFParser p(this, fStream);
        p.Seek(entry.Ofs);
        std::int64_t o = 0, g = 0;
        p.SkipWhite();
        std::string w1 = p.ReadWord();
        p.SkipWhite();
        std::string w2 = p.ReadWord();
        if (!ParseDecimal(w1, o) || !ParseDecimal(w2, g) || w1[0] == '-' || w2[0] == '-' ||
            w1[0] == '+' || w2[0] == '+')
            throw EPDFParseError(pdfcode::IndirectObjectExpected, "Indirect object expected");
        // If the index puts object 12 at an offset where "13 0 obj" stands, the entry is wrong.
        // Raising a parse error, rather than returning null, is what lets LoadObject rebuild and
        // retry.
        if (o != objNumber || g != genNumber)
            throw EPDFParseError(pdfcode::XRefMismatch,
                                 "Possible error in Xref table: indirect expected " +
                                     std::to_string(objNumber) + ":" + std::to_string(genNumber) +
                                     ", got " + std::to_string(o) + ":" + std::to_string(g));
        // ParseIndirect reads the two numbers again.
        p.Seek(entry.Ofs);
        ind = p.ParseIndirect();
    } else {
        if (FSkipObjLoadingFromObjStream)
            return nullptr;
        ind = LoadFromObjStream(entry);
    }
    if (!ind)
        return nullptr;
    // Looked up only after reading, since a rebuild on the way replaces the references in fRoot
    // and an earlier pointer would be stale.
    TPDFRef* root = fRoot->Find(objNumber, genNumber);
    if (!root)
        throw EPDFTypeError(pdfcode::InternalError, "Internal error");
    root->fObj = ind;
    root->fLoaded = true;
    if (Tracking())
        FTransientLoads.emplace_back(objNumber, genNumber);
    return ind;
}

// Parses all objects of the stream on the first request and keeps them in it; later requests just
// pick one. FObjNumbers, FObjOffsets and FObjs run in parallel. The stream itself is looked up
// with generation 0.
TPDFIndirect* TPDFFile::LoadFromObjStream(const TPDFXrefEntry& entry) {
    TPDFRef* sref = fRoot->Find(entry.FStreamObj, 0);
    TPDFIndirect* sind = sref ? sref->Obj() : nullptr;
    auto* st = sind ? dynamic_cast<TPDFStream*>(sind->Obj()) : nullptr;
    if (!st || PDFGetName(st->Dict(), "Type") != "ObjStm")
        throw EPDFError(pdfcode::InvalidObjectStream, "Invalid object stream");
    if (!st->FObjsLoaded) {
        // Set before the work, so a stream that fails is not parsed again; later requests then
        // search whatever was stored.
        st->FObjsLoaded = true;
        if (Tracking())
            FTransientObjStreams.push_back(st);
        // Objects read from a stream take their line breaks from the file's setting at that
        // moment. A stream released by transient reads and read again after the setting changed
        // must give the objects it gave the first time, or a rewritten object would change.
        const std::string firstNewLine =
            FObjStreamNewLines.try_emplace(entry.FStreamObj, FNewLine).first->second;
        struct TNewLineScope {
            std::string& Current;
            std::string Saved;
            ~TNewLineScope() { Current.swap(Saved); }
        } newLineScope{FNewLine, firstNewLine};
        // Saved starts with the wanted line break. This swap puts it into FNewLine and the current
        // one into Saved, and the destructor swaps back even when parsing fails.
        FNewLine.swap(newLineScope.Saved);
        const std::string& data = st->DecompressedStream(kPDFObjStreamInflateLimit);
        std::int64_t n = PDFGetInt(st->Dict(), "N", 0);
        std::int64_t first = PDFGetInt(st->Dict(), "First", 0);
        if (n < 0 || first < 0 || first > static_cast<std::int64_t>(data.size()))
            throw EPDFError(pdfcode::InvalidObjectStream, "Invalid object stream");
        // Lives only to the end of this block, so parsed objects must not read from it later.
        TMemoryStream ms(data);
        TPDFParser p(this, &ms);
        p.LoadStreamsNow = true;
        // The data begins with pairs of number and offset, the offsets counted from /First. With
        // /First 11, "11 0 12 30" puts object 11 at byte 11 and object 12 at byte 41. An
        // unreadable pair ends the list but keeps the pairs before it, so /N may be too large.
        for (std::int64_t i = 0; i < n; ++i) {
            std::int64_t num = 0, off = 0;
            if (!p.ReadUInt(num) || !p.ReadUInt(off) || num > INT32_MAX)
                break;
            st->FObjNumbers.push_back(static_cast<std::int32_t>(num));
            st->FObjOffsets.push_back(off);
        }
        // The objects of a sound stream do not overlap, so together they read the data once.
        // Pairs that all point at one large value would parse it again for each pair.
        const std::int64_t budget = 2 * static_cast<std::int64_t>(data.size()) + 65536;
        std::int64_t parsed = 0;
        for (std::size_t i = 0; i < st->FObjNumbers.size(); ++i) {
            TPDFIndirect* ind = nullptr;
            const std::int64_t at = first + st->FObjOffsets[i];
            try {
                if (parsed > budget || at > static_cast<std::int64_t>(data.size()))
                    throw EPDFParseError(pdfcode::BadObject, "Bad object");
                p.Seek(at);
                TPDFObject* v = p.ParseValue();
                parsed += std::max<std::int64_t>(0, p.Pos() - at);
                // Closing marks, nested indirect objects, cross-reference sections and streams
                // cannot be values in an object stream, so their slot stays null.
                if (!dynamic_cast<TPDFEndA*>(v) && !dynamic_cast<TPDFEndD*>(v) &&
                    !dynamic_cast<TPDFEndObj*>(v) && !dynamic_cast<TPDFIndirect*>(v) &&
                    !dynamic_cast<TPDFXRef*>(v) && !dynamic_cast<TPDFStream*>(v)) {
                    ind = new TPDFIndirect(this, st->FObjNumbers[i], 0);
                    // This is where the line break chosen above ends up in the object.
                    if (v->After().empty())
                        v->SetAfter(FNewLine);
                    ind->fObj = v;
                    v->SetParent(ind);
                    ind->FCompressed = true;
                    ind->FStreamObjNumber = entry.FStreamObj;
                    ind->FStreamObjIndex = static_cast<std::int32_t>(i);
                }
            } catch (const EPDFParseError&) {
                // What a failed parse read stays allocated until the file is cleared.
                if (at <= static_cast<std::int64_t>(data.size()))
                    parsed += std::max<std::int64_t>(0, p.Pos() - at);
                ind = nullptr;
            }
            // Null is stored as well, to keep the places in line with FObjNumbers.
            st->FObjs.push_back(ind);
        }
    }
    // The index entry's place is tried first, which settles the choice when a number occurs twice.
    // If another number stands there, the first readable object with the right number is taken.
    std::size_t idx = static_cast<std::size_t>(std::max(0, entry.FStreamIndex));
    if (idx < st->FObjs.size() && st->FObjNumbers[idx] == entry.ObjN && st->FObjs[idx])
        return st->FObjs[idx];
    for (std::size_t i = 0; i < st->FObjs.size(); ++i)
        if (st->FObjNumbers[i] == entry.ObjN && st->FObjs[i])
            return st->FObjs[i];
    return nullptr;
}
