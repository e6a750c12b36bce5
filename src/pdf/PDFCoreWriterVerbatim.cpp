// Proof that an unread object's source text is what writing it would give (see the header).
// Every rule below mirrors what the reader keeps and the writer adds; a case it does not know
// refuses the copy, so a gap here costs speed, never bytes.

#include "pdf/PDFCoreWriterVerbatim.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "pdf/PDFCoreChars.h"

using namespace pdfchars;

namespace {

constexpr std::size_t kWindow = 1 << 16;
// Far below the reader's own limit: anything this deep is read the long way.
constexpr int kMaxDepth = 64;

// A number the reader turns into the same digits when it makes a reference of it.
bool CanonicalInt(std::string_view w) {
    if (w.empty() || w.size() > 9 || (w[0] == '0' && w.size() > 1))
        return false;
    for (char c : w)
        if (!IsDigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The classes of IsRegular and IsWhite, looked up once per byte.
struct TByteClasses {
    bool Regular[256] = {};
    bool White[257] = {};  // one more for the -1 of the stream's end
    TByteClasses() {
        for (int c = 0; c < 256; ++c) {
            Regular[c] = IsRegular(c);
            White[c + 1] = IsWhite(c);
        }
    }
};
const TByteClasses kClasses;

bool RegularByte(char c) {
    return kClasses.Regular[static_cast<unsigned char>(c)];
}
bool White(int c) {
    return kClasses.White[c + 1];
}

}  // namespace

TPDFVerbatimScanner::TPDFVerbatimScanner(TStream& source)
    : FSource(source),
      FSize(source.Size()),
      FBuf(std::make_unique_for_overwrite<char[]>(kWindow)),
      FItems(kMaxDepth + 1) {}

bool TPDFVerbatimScanner::Fill() {
    const std::int64_t at = Pos();
    if (at >= FSize)
        return false;
    // The window is empty until the read is done: a read that throws halfway leaves no window
    // describing bytes it has partly overwritten.
    FBufStart = at;
    FBufLen = 0;
    FBufPos = 0;
    FSource.SetPosition(at);
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kWindow, FSize - at));
    std::size_t got = 0;
    while (got < want) {
        const std::size_t n = FSource.Read(FBuf.get() + got, want - got);
        if (n == 0)
            break;
        got += n;
    }
    FBufLen = got;
    return got != 0;
}

int TPDFVerbatimScanner::PeekRefill() {
    if (!Fill())
        return -1;
    return static_cast<unsigned char>(FBuf[FBufPos]);
}

void TPDFVerbatimScanner::Seek(std::int64_t pos) {
    if (pos >= FBufStart && pos <= FBufStart + static_cast<std::int64_t>(FBufLen)) {
        FBufPos = static_cast<std::size_t>(pos - FBufStart);
        return;
    }
    FBufLen = 0;
    FBufStart = pos;
    FBufPos = 0;
}

std::string_view TPDFVerbatimScanner::Window(std::int64_t from, std::int64_t to) const {
    if (from < FBufStart || to > FBufStart + static_cast<std::int64_t>(FBufLen) || from > to)
        return {};
    return std::string_view(FBuf.get() + (from - FBufStart), static_cast<std::size_t>(to - from));
}

std::string_view TPDFVerbatimScanner::Word(std::size_t back) {
    const char* buf = FBuf.get();
    const std::size_t start = FBufPos - back;
    std::size_t i = FBufPos;
    while (i < FBufLen && RegularByte(buf[i]))
        ++i;
    FBufPos = i;
    if (i < FBufLen)
        return std::string_view(buf + start, i - start);
    // The word may go on past the window: the next read replaces the window, so what was
    // already seen is kept apart.
    FWord.assign(buf + start, i - start);
    while (IsRegular(Peek()))
        FWord += static_cast<char>(Get());
    return FWord;
}

std::uint8_t TPDFVerbatimScanner::SkipAfter() {
    int n = 0;
    bool space = false;
    // Peek found the byte in the window, so stepping over it needs no test.
    for (int c = Peek(); White(c); c = Peek()) {
        ++FBufPos;
        space = c == ' ';
        ++n;
    }
    return n == 0 ? 0 : (n == 1 && space ? 1 : 2);
}

void TPDFVerbatimScanner::SkipWhite() {
    while (White(Peek()))
        ++FBufPos;
}

bool TPDFVerbatimScanner::Token(int depth, TItem& item, std::string* text) {
    const int c = Get();
    item.PlainKey = false;
    switch (c) {
        case '/': {
            const std::string_view d = Word(1);
            item.Kind = kName;
            // A key is written from its decoded name: escapes would come out spelled otherwise.
            item.PlainKey = d.find('#') == std::string_view::npos;
            if (text)
                text->assign(d);
            break;
        }
        case '(': {
            int nest = 1;
            while (nest > 0) {
                const int b = Get();
                if (b < 0)
                    return false;
                if (b == '\\') {
                    if (Get() < 0)
                        return false;
                } else if (b == '(') {
                    ++nest;
                } else if (b == ')') {
                    --nest;
                }
            }
            item.Kind = kString;
            break;
        }
        case '<':
            if (Peek() == '<') {
                Get();
                if (!Container(true, depth + 1))
                    return false;
                item.Kind = kContainer;
                break;
            }
            // The reader keeps only the digits of a hex string.
            for (int b = Get(); b != '>'; b = Get())
                if (b < 0 || !IsHex(b))
                    return false;
            item.Kind = kHex;
            break;
        case '[':
            if (!Container(false, depth + 1))
                return false;
            item.Kind = kContainer;
            break;
        default: {
            if (!IsRegular(c))
                return false;
            const std::string_view w = Word(1);
            if (c == '+' || c == '-' || c == '.' || IsDigit(c))
                item.Kind = CanonicalInt(w) ? kInt : kNumber;
            else if (w == "R")
                item.Kind = kRef;
            else if (w == "null" || w == "true" || w == "false")
                item.Kind = kOther;
            else
                return false;
            if (text)
                text->assign(w);
        }
    }
    // A container has read its own white space already.
    item.After = item.Kind == kContainer ? FLastAfter : SkipAfter();
    return true;
}

bool TPDFVerbatimScanner::Container(bool dict, int depth) {
    if (depth > kMaxDepth)
        return false;
    SkipWhite();
    // Only the outermost dictionary of the object tells the stream writer anything.
    TTop* top = depth == 1 && dict ? FTop : nullptr;
    std::vector<TItem>& items = FItems[static_cast<std::size_t>(depth)];
    items.clear();
    if (top)
        FValues.clear();
    enum { kOtherKey, kLengthKey, kTypeKey } lastKey = kOtherKey;
    std::string text;
    for (;;) {
        const int c = Peek();
        if (c < 0 || c == '%')
            return false;
        if (c == ']' || c == '>') {
            Get();
            if (c == '>' && Get() != '>')
                return false;
            if (dict != (c == '>'))
                return false;
            break;
        }
        TItem item{};
        if (!Token(depth, item, top ? &text : nullptr))
            return false;
        if (item.Kind == kRef) {
            // "o g R": the reader keeps the numbers, the writer puts one space between them.
            const std::size_t n = items.size();
            if (n < 2 || items[n - 2].Kind != kInt || items[n - 1].Kind != kInt ||
                items[n - 2].After != 1 || items[n - 1].After != 1)
                return false;
            items.resize(n - 2);
        }
        if (top) {
            if (items.size() % 2 == 0 && item.Kind == kName)
                lastKey = text == "/Length" ? kLengthKey : text == "/Type" ? kTypeKey : kOtherKey;
            else if (items.size() % 2 == 1 && lastKey != kOtherKey)
                FValues.push_back({items.size(), lastKey == kLengthKey, text});
        }
        items.push_back(item);
    }
    const std::uint8_t after = SkipAfter();
    if (dict) {
        if (items.size() % 2 != 0)
            return false;
        for (std::size_t i = 0; i < items.size(); i += 2)
            if (items[i].Kind != kName || !items[i].PlainKey || items[i].After != 1)
                return false;
        // Only the outermost dictionary gathered values.
        for (std::size_t k = 0; top && k < FValues.size(); ++k) {
            const TValue& v = FValues[k];
            // A reference in place of the number became one item in the same slot.
            const TKind kind = items[v.Slot].Kind;
            if (v.Length) {
                ++top->Lengths;
                std::int64_t length = -1;
                if (kind == kInt)
                    std::from_chars(v.Text.data(), v.Text.data() + v.Text.size(), length);
                top->Length = length;
            } else if (kind != kName || v.Text == "/XRef" || v.Text == "/ObjStm" ||
                       v.Text.find('#') != std::string::npos) {
                // Written apart from the objects (or not at all): the long way decides. The
                // type is compared decoded there, so an escaped spelling may be either.
                top->BadType = true;
            }
        }
    } else {
        // Between two items the writer adds a space where the reader found none, unless a
        // name, a hex string or a container makes one needless.
        for (std::size_t i = 1; i < items.size(); ++i) {
            const TItem& p = items[i - 1];
            const TItem& q = items[i];
            if (p.After == 0 && q.Kind != kName && q.Kind != kHex && p.Kind != kHex &&
                p.Kind != kContainer && q.Kind != kContainer)
                return false;
        }
    }
    // The caller makes the item of this container; it takes these two from here.
    FLastWasDict = dict;
    FLastAfter = after;
    return true;
}

std::int64_t TPDFVerbatimScanner::Span(std::int64_t ofs, std::int32_t objN, std::int32_t genN) {
    FNewLineAfter = false;
    // The index can hold a negative number (a generation beyond 31 bits in a cross-reference
    // stream); the reader refuses a header spelled with a sign.
    if (ofs <= 0 || ofs >= FSize || objN < 0 || genN < 0)
        return -1;
    Seek(ofs);
    // "N G obj" exactly as the writer spells it, then the line break the reader keeps.
    char digits[2][16];
    const std::string_view objText(digits[0],
                                   std::to_chars(digits[0], digits[0] + 16, objN).ptr - digits[0]);
    const std::string_view genText(digits[1],
                                   std::to_chars(digits[1], digits[1] + 16, genN).ptr - digits[1]);
    if (Word() != objText || Get() != ' ' || Word() != genText || Get() != ' ' || Word() != "obj")
        return -1;
    if (!IsEol(Peek()))
        return -1;
    SkipWhite();
    if (Peek() == '%')
        return -1;
    TTop top;
    FTop = &top;
    TItem content{};
    const bool ok = Token(0, content, nullptr);
    FTop = nullptr;
    // A bare "R" has no numbers; a number may start a reference the reader merges; with no
    // white space before "endobj" the writer adds a line break.
    if (!ok || content.Kind == kRef || content.After == 0)
        return -1;
    std::string_view w = Word();
    if (w == "stream") {
        if (content.Kind != kContainer || !FLastWasDict || top.Lengths != 1 || top.Length < 0 ||
            top.BadType)
            return -1;
        while (Peek() == ' ')
            Get();
        if (Peek() == '\r')
            Get();
        if (Peek() == '\n')
            Get();
        const std::int64_t start = Pos();
        // A length that does not end at "endstream" is corrected by the writer.
        if (top.Length > FSize - start)
            return -1;
        Seek(start + top.Length);
        SkipWhite();
        if (Word() != "endstream" || SkipAfter() == 0)
            return -1;
        w = Word();
    }
    if (w != "endobj")
        return -1;
    FNewLineAfter = SkipAfter() == 0;
    return Pos();
}
