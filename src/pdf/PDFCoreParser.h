#pragma once
// Tokenizer of the engine: reads one object per call from a stream through a small window, so
// files are never read whole. Internal to the engine core.

#include <cstdint>
#include <string>

#include "pdf/PDFCoreObjects.h"

class TPDFParser {
  public:
    TPDFParser(TPDFFile* file, TStream* source);

    void Seek(std::int64_t pos);
    std::int64_t Pos() const { return FBufStart + static_cast<std::int64_t>(FBufPos); }
    std::int64_t SourceSize() const { return FSize; }

    // One token: a value, a comment, a marker (end of array, dictionary, object), a reference
    // without numbers ("R"), an indirect object without numbers ("obj") or a cross-reference
    // section. White space after it is stored in its After.
    TPDFObject* NextToken();
    // A value, skipping comments; "n g R" becomes a reference.
    TPDFObject* ParseValue();
    // Reads "n g obj ..." at the current position; numbers are filled in.
    TPDFIndirect* ParseIndirect();
    // Skips white space and comments, then reads a non-negative integer word.
    bool ReadUInt(std::int64_t& v);
    // The word of regular bytes at the current position (empty at a delimiter).
    std::string ReadWord();
    void SkipWhite();
    void SkipWhiteAndComments();
    // Reads the rest of the line including its end (CR, LF or CR LF); false at end of data.
    bool ReadLine(std::string& line);
    int Peek();
    int Get();

    // Bytes of the word that failed the last "Unexpected character" error.
    const std::string& FailedWord() const { return FFailedWord; }
    // While set, "stream" contents are loaded at once (the source is a temporary buffer).
    bool LoadStreamsNow = false;

  private:
    bool Fill();
    TPDFObject* ParseContainer(bool dict, std::int64_t start);
    TPDFObject* ParseIndirectBody(std::int64_t start, const std::string& afterObj);
    void ReadStreamBody(TPDFStream* st);
    bool FindEndstream(std::int64_t from, std::int64_t to, std::int64_t& pos);
    bool FindEndstreamToEnd(std::int64_t from, std::int64_t& pos);
    bool MatchAt(std::int64_t pos, const char* word);
    void ReadAfter(TPDFObject* obj);
    TPDFObject* MergeRefs(TPDFObject* first);
    [[noreturn]] void Fail(int code, const std::string& message);

    TPDFFile* FFile;
    TStream* FSource;
    std::int64_t FSize;
    std::string FBuf;
    std::int64_t FBufStart = 0;
    std::size_t FBufPos = 0;
    int FDepth = 0;
    std::string FFailedWord;
};
