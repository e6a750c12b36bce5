#pragma once
// Full rewrite without reading objects: an object that was never read is copied from its
// source text when a scan proves that reading and writing it would give exactly those bytes.
// Anything the reader would normalise (white space it drops, escaped keys, a stream length it
// corrects, references it respells, comments) refuses the copy, and the object goes the long way.

#include <cstdint>
#include <string>
#include <string_view>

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

    int Peek();
    int Get();
    std::int64_t Pos() const { return FBufStart + static_cast<std::int64_t>(FBufPos); }
    void Seek(std::int64_t pos);
    bool Fill();
    std::string Word();
    std::uint8_t SkipAfter();
    bool Token(int depth, TItem& item, std::string* text);
    bool Container(bool dict, int depth);

    TStream& FSource;
    std::int64_t FSize;
    std::string FBuf;
    std::int64_t FBufStart = 0;
    std::size_t FBufPos = 0;
    bool FNewLineAfter = false;
    bool FLastWasDict = false;    // of the last container closed
    std::uint8_t FLastAfter = 0;  // the white space after it, as SkipAfter tells it
    TTop* FTop = nullptr;         // set while the outermost dictionary is read
};
