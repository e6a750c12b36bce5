#pragma once
// Full rewrite without reading objects: an object that was never read is copied from its
// source text when a scan proves that reading and writing it would give exactly those bytes.
// Anything the reader would normalise (white space it drops, escaped keys, a stream length it
// corrects, references it respells, comments) refuses the copy, and the object goes the long way.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/PDFCoreStream.h"

class TPDFVerbatimScanner {
  public:
    explicit TPDFVerbatimScanner(TStream& source);

    // The end of the bytes to copy for object objN genN at ofs (through the white space after
    // "endobj"), or -1 when the object must be read and written instead. NewLineAfter tells
    // that the writer would add a line break after them (nothing followed "endobj").
    std::int64_t Span(std::int64_t ofs, std::int32_t objN, std::int32_t genN);
    bool NewLineAfter() const { return FNewLineAfter; }
    // The bytes [from, to) when they are still in the window the scan read; empty otherwise.
    std::string_view Window(std::int64_t from, std::int64_t to) const;

  private:
    enum TKind { kName, kInt, kNumber, kString, kHex, kContainer, kRef, kOther };
    struct TItem {
        TKind Kind;
        std::uint8_t After;  // 0: no white space after, 1: one space, 2: anything else
        bool PlainKey;       // a name without escapes
    };
    struct TTop {  // what the stream writer looks at in the outermost dictionary
        int Lengths = 0;
        std::int64_t Length = -1;
        bool BadType = false;
    };

    // Most bytes are looked at once: the window is read in place, and only the step past its
    // end leaves the inline path.
    int Peek() {
        return FBufPos < FBufLen ? static_cast<unsigned char>(FBuf[FBufPos]) : PeekRefill();
    }
    int Get() {
        const int c = Peek();
        if (c >= 0)
            ++FBufPos;
        return c;
    }
    int PeekRefill();
    std::int64_t Pos() const { return FBufStart + static_cast<std::int64_t>(FBufPos); }
    void Seek(std::int64_t pos);
    bool Fill();
    // The run of regular bytes at the position, with the back bytes just read before it. The
    // view is good until the scan moves on: it points into the window, or into FWord when the
    // run crosses the window's end.
    std::string_view Word(std::size_t back = 0);
    std::uint8_t SkipAfter();
    void SkipWhite();
    bool Token(int depth, TItem& item, std::string* text);
    bool Container(bool dict, int depth);

    TStream& FSource;
    std::int64_t FSize;
    std::unique_ptr<char[]> FBuf;  // not zero-filled: every block is read over at once
    std::size_t FBufLen = 0;
    std::int64_t FBufStart = 0;
    std::size_t FBufPos = 0;
    std::string FWord;
    // Items of the containers being read, one list per depth, kept between objects so a scan
    // allocates nothing once warm.
    std::vector<std::vector<TItem>> FItems;
    struct TValue {  // of /Length or /Type in the outermost dictionary
        std::size_t Slot;
        bool Length;
        std::string Text;
    };
    std::vector<TValue> FValues;
    bool FNewLineAfter = false;
    bool FLastWasDict = false;    // of the last container closed
    std::uint8_t FLastAfter = 0;  // the white space after it, as SkipAfter tells it
    TTop* FTop = nullptr;         // set while the outermost dictionary is read
};
