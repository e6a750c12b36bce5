// Tokenizer and loading: cross-reference tables and streams, object streams, lazy loading,
// the marks that call for a full rewrite, the rebuild by scanning, and malformed input.

#include <gtest/gtest.h>

#include "PDFCoreUnitSupport.h"
#include "pdf/PDFCore.h"
#include "pdf/PDFCoreParser.h"

using namespace coretest;

namespace {

// Counts the bytes read, to show what loading does not read.
class CountingStream : public TMemoryStream {
  public:
    using TMemoryStream::TMemoryStream;
    // Adds what the base class delivered, not what was asked for, so a short read near the end is
    // not overcounted.
    std::size_t Read(void* buffer, std::size_t count) override {
        std::size_t n = TMemoryStream::Read(buffer, count);
        bytesRead += n;
        return n;
    }
    // The total is never reset; to measure one step, take the difference between two readings.
    std::size_t bytesRead = 0;
};

// The file keeps a pointer to the stream beside it, so the order of the members matters and a
// copied or moved object would point at the old stream.
struct Loaded {
    TMemoryStream stream;
    TPDFFile file{&stream};
    // Loading happens in the constructor, so an error in Load leaves no object behind; tests that
    // expect one call Load themselves.
    explicit Loaded(const std::string& bytes) : stream(bytes) { file.Load(); }
};

TEST(Tokenizer, ValuesKeepTheirBytesAndSpacing) {
    // The input has doubled spaces, a comment and a line break inside the array, to show which of
    // these survive in Data.
    TMemoryStream s("<< /A [1  0  R 2 (x) %c\n /N] /B <</C 5>>\n>> ");
    TPDFFile f(&s);
    TPDFParser p(&f, &s);
    auto* d = dynamic_cast<TPDFDictionary*>(p.ParseValue());
    ASSERT_NE(d, nullptr);
    // Comments dropped, references normalised, key and value separated by one space.
    EXPECT_EQ(d->Data(), "<< /A [1 0 R 2 (x) /N] /B <</C 5>>\n>>");
    EXPECT_EQ(d->After(), " ");
    auto* a = PDFGetArray(d, "A");
    // The reference counts as one item although it is written as three tokens; the others are 2,
    // (x) and /N.
    ASSERT_EQ(a->Count(), 4);
    auto* ref = dynamic_cast<TPDFRef*>(a->getItems(0));
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->ObjNumber(), 1);
    // The position is counted in the original input, where the digit 1 stands at byte 7, not in
    // the normalised text.
    EXPECT_EQ(ref->OrigOffset(), 7);
}

TEST(Tokenizer, ErrorsCarryTheirCodes) {
    struct Case {
        const char* input;
        // Different faults can share a code: a key without a value, a key that is no name, a wrong
        // closing bracket and a lone > all give 0xB000D. Input that ends inside an array or a hex
        // string gives 0xB000F, but an open literal string has a code of its own.
        int code;
    } cases[] = {
        {"(unterminated", 0xB0011}, {"<< /A >>", 0xB000D}, {"[1 R]", 0xB0004},
        {"<< 5 6 >>", 0xB000D},     {"[1 2 >>", 0xB000D},  {"foo", 0xB0010},
        {"[1 2", 0xB000F},          {"> ", 0xB000D},       {"[1 0 obj 2 endobj]", 0xB0006},
        {"<41", 0xB000F},
    };
    for (auto& c : cases) {
        // Each case gets its own stream and file, so no state carries over from the one before.
        TMemoryStream s(c.input);
        TPDFFile f(&s);
        TPDFParser p(&f, &s);
        try {
            p.ParseValue();
            ADD_FAILURE() << c.input;
        } catch (const EPDFParseError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << c.input << ": " << e.what();
        }
    }
}

TEST(Tokenizer, IndirectObjectClosings) {
    struct Case {
        const char* input;
        // Whether the object is accepted at all. A missing endobj is tolerated when another object
        // header or xref follows, but not when a stray string does.
        bool ok;
        // Expected rewrite mark, independent of ok: the stray string raises the mark and fails,
        // while the stream keyword after a number fails without it.
        bool prompt;
    } cases[] = {
        {"1 0 obj\n5\nendobj\n", true, false},
        {"1 0 obj 5 endobj", true, true},      // "obj" not followed by a line end
        {"1 0 obj\n5\nenbobj\n", true, true},  // misspelt
        {"1 0 obj\n5\nendobjx", true, false},  // cut to "endobj"
        {"1 0 obj\n5\n2 0 obj\n6\nendobj", true, true},
        {"1 0 obj\n<<>>\n>>\nendobj", true, true},
        {"1 0 obj\n5\nxref\n", true, true},
        {"1 0 obj\n5\n(junk)", false, true},
        {"1 0 obj\n7 stream\nx\nendstream\nendobj", false, false},
    };
    for (auto& c : cases) {
        TMemoryStream s(c.input);
        TPDFFile f(&s);
        TPDFParser p(&f, &s);
        try {
            TPDFIndirect* ind = p.ParseIndirect();
            EXPECT_TRUE(c.ok) << c.input;
            EXPECT_EQ(ind->ObjNumber(), 1);
        } catch (const EPDFParseError&) {
            EXPECT_FALSE(c.ok) << c.input;
        }
        // Placed after the try block so that the mark is checked for rejected input too.
        EXPECT_EQ(f.PromptReassemble(), c.prompt) << c.input;
    }
}

TEST(Load, ClassicFileIsIndexedButNotRead) {
    ClassicPdf pdf;
    pdf.objects = MinimalObjects();
    std::string big(4 << 20, 'x');
    pdf.objects.push_back(
        {5, "<< /Length " + std::to_string(big.size()) + " >>\nstream\n" + big + "\nendstream"});
    // Build must run before the checks below, which read the cross-reference position it records
    // in pdf.
    CountingStream s(pdf.Build());
    TPDFFile f(&s);
    f.Load();
    EXPECT_LT(s.bytesRead, 200u * 1024);  // the 4 MB stream stays in the file
    // The version is held as a hundredfold integer, so 1.7 is 170.
    EXPECT_EQ(f.Version(), 170);
    EXPECT_FALSE(f.PromptReassemble());
    EXPECT_FALSE(f.XRefRebuilded());
    EXPECT_EQ(f.LastXrefPos(), static_cast<std::int64_t>(pdf.xrefPos));
    EXPECT_EQ(f.Root()->Count(), 5);
    EXPECT_EQ(f.GetLastObjectNum(), 5);
    // Finding an object does not load it; it stays an index entry until something asks for its
    // content, as the Dict call below does.
    EXPECT_FALSE(f.FindObj(1, 0)->Loaded());

    TPDFDictionary* cat = Dict(f, 1);
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(PDFGetName(cat, "Type"), "Catalog");
    EXPECT_TRUE(f.FindObj(1, 0)->Loaded());
    EXPECT_EQ(PDFGetInt(PDFGetDictionary(cat, "Pages"), "Count"), 1);

    // Parsing the object reads its dictionary but leaves the content in the file; the call to
    // Stream fetches it.
    auto* st = dynamic_cast<TPDFStream*>(f.FindObj(5, 0)->Obj()->Obj());
    ASSERT_NE(st, nullptr);
    EXPECT_FALSE(st->StreamLoaded());
    // Snapshot of the running total, so that the difference covers the content read alone.
    std::size_t before = s.bytesRead;
    EXPECT_EQ(st->Stream().size(), big.size());
    EXPECT_GE(s.bytesRead - before, big.size());
    EXPECT_EQ(dynamic_cast<TPDFStream*>(f.FindObj(4, 0)->Obj()->Obj())->Stream(), "BT ET q");
    EXPECT_FALSE(f.Encrypted());
}

TEST(Load, RewriteMarks) {
    struct Case {
        const char* what;
        // A lambda without captures converts to this plain function pointer. It edits the
        // description before Build writes the bytes, so offsets match the changed file.
        void (*change)(ClassicPdf&);
        bool prompt;
    } cases[] = {
        {"regular file", [](ClassicPdf&) {}, false},
        {"no binary comment", [](ClassicPdf& p) { p.header = "%PDF-1.4\n"; }, true},
        {"short binary comment", [](ClassicPdf& p) { p.header = "%PDF-1.4\n%\xE2\xE3\n"; }, true},
        {"entries ending in space LF", [](ClassicPdf& p) { p.entryEnd = " \n"; }, true},
        {"obj followed by a space", [](ClassicPdf& p) { p.afterObj = " "; }, true},
        {"version without number", [](ClassicPdf& p) { p.header = "%PDF-x\n%\xE2\xE3\xCF\xD3\n"; },
         true},
        {"no header", [](ClassicPdf& p) { p.header = "%XYZ\n%\xE2\xE3\xCF\xD3\n"; }, true},
    };
    for (auto& c : cases) {
        ClassicPdf pdf;
        pdf.objects = MinimalObjects();
        c.change(pdf);
        Loaded l(pdf.Build());
        // Objects are parsed on demand, so their marks appear once they are read.
        EXPECT_NE(Dict(l.file, 3), nullptr) << c.what;
        EXPECT_EQ(l.file.PromptReassemble(), c.prompt) << c.what;
    }
    ClassicPdf pdf;
    pdf.objects = MinimalObjects();
    // The digits after the point are read as a decimal fraction: 1.10 gives 110, below the 170 of
    // version 1.7. A lone 2 gives 200.
    pdf.header = "%PDF-1.10\n%\xE2\xE3\xCF\xD3\n";
    EXPECT_EQ(Loaded(pdf.Build()).file.Version(), 110);
    pdf.header = "%PDF-2\n%\xE2\xE3\xCF\xD3\n";
    EXPECT_EQ(Loaded(pdf.Build()).file.Version(), 200);
}

TEST(Load, EndOfFileSearch) {
    ClassicPdf pdf;
    pdf.objects = MinimalObjects();
    pdf.tail = "\n" + std::string(5000, '\0');  // crosses several 1024-byte windows
    Loaded a(pdf.Build());
    EXPECT_FALSE(a.file.XRefRebuilded());
    EXPECT_EQ(a.file.LastXrefPos(), static_cast<std::int64_t>(pdf.xrefPos));

    std::string one = pdf.Build();
    // Both strings are ten bytes long, so no offset moves; only the line end after the keyword
    // becomes a space.
    one.replace(one.find("startxref\n"), 10, "startxref ");
    Loaded b(one);
    EXPECT_FALSE(b.file.XRefRebuilded());
    EXPECT_EQ(b.file.LastXrefPos(), static_cast<std::int64_t>(pdf.xrefPos));

    TMemoryStream s("1 0 obj\n%%EOF\r\ntrailing\n%%\nx");
    // The result lies just past the last marker line: the bare %% takes bytes 24 and 25 and its
    // line feed byte 26, which gives 27. The earlier %%EOF would have given 15.
    EXPECT_EQ(TPDFFile::SearchForEOFOffset(s, s.Size()), 27);
    TMemoryStream none("no marker");
    // Without a marker the search falls back to the full size, here 9 bytes.
    EXPECT_EQ(TPDFFile::SearchForEOFOffset(none, none.Size()), 9);
}

TEST(Load, BrokenIndexIsRebuiltByScanning) {
    ClassicPdf pdf;
    pdf.objects = MinimalObjects();
    std::string bytes = pdf.Build();
    // startxref pointing into the middle of object 2
    std::string wrong = bytes;
    // Searches from the end to hit the number after startxref. It stands behind the objects and
    // the table, so a change in its length moves no offset.
    wrong.replace(wrong.rfind(std::to_string(pdf.xrefPos)), std::to_string(pdf.xrefPos).size(),
                  std::to_string(pdf.offsets[2] + 4));
    Loaded a(wrong);
    EXPECT_TRUE(a.file.XRefRebuilded());
    EXPECT_TRUE(a.file.PromptReassemble());
    EXPECT_NE(Dict(a.file, 3), nullptr);

    // A table whose entry for object 3 points at object 2: found while loading, then rebuilt.
    std::string shifted = bytes;
    char e3[20], e4[20];
    // Ten digits, five digits, one letter and two spaces make 18 characters, the length replaced
    // below; the buffer also has room for the final NUL.
    std::snprintf(e3, sizeof e3, "%010zu 00000 n", pdf.offsets[3]);
    std::snprintf(e4, sizeof e4, "%010zu 00000 n", pdf.offsets[4]);
    // Both positions are taken before either entry is changed, because after the first replacement
    // the text of entry 4 would occur twice.
    std::size_t at3 = shifted.find(e3), at4 = shifted.find(e4);
    shifted.replace(at3, 18, e4);
    shifted.replace(at4, 18, e3);
    Loaded b(shifted);
    // Loading alone does not notice the swap. It shows when object 3 is read and a different
    // number stands at its offset, and the rebuild then happens inside that lookup.
    EXPECT_FALSE(b.file.XRefRebuilded());
    EXPECT_EQ(PDFGetName(Dict(b.file, 3), "Type"), "Page");
    EXPECT_TRUE(b.file.XRefRebuilded());

    // Junk before the header moves every offset: the scan starts at the header.
    Loaded junk("SomeData\n" + bytes);
    EXPECT_TRUE(junk.file.XRefRebuilded());
    EXPECT_EQ(PDFGetName(Dict(junk.file, 3), "Type"), "Page");

    // No cross-reference at all: the scan finds the objects and the trailer.
    std::string noXref = bytes.substr(0, pdf.xrefPos) + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
    Loaded c(noXref);
    EXPECT_TRUE(c.file.XRefRebuilded());
    EXPECT_EQ(PDFGetName(Dict(c.file, 1), "Type"), "Catalog");
}

TEST(Load, StreamLengthsAreRecovered) {
    // The content is 30 bytes, so /Length claims 20, 40 and 100030: too short, a little too long,
    // and far too long for this small file.
    for (int delta : {-10, +10, +100000}) {
        ClassicPdf pdf;
        pdf.objects = MinimalObjects();
        std::string content = "0123456789ABCDEFGHIJ0123456789";
        // The list is indexed from zero, so entry 3 is object 4; the offsets used elsewhere are
        // indexed by object number.
        pdf.objects[3].second = "<< /Length " + std::to_string(30 + delta) + " >>\nstream\n" +
                                content + "\r\nendstream";
        Loaded l(pdf.Build());
        auto* st = dynamic_cast<TPDFStream*>(l.file.FindObj(4, 0)->Obj()->Obj());
        ASSERT_NE(st, nullptr) << delta;
        EXPECT_EQ(st->Stream(), content) << delta;
        // The line end before endstream is kept apart from the content, so it can be written back
        // without counting towards the length.
        EXPECT_EQ(st->CR2(), "\r\n");
    }
    // /Length through a reference is read at once.
    ClassicPdf pdf;
    pdf.objects = MinimalObjects();
    pdf.objects[3].second = "<< /Length 6 0 R >>\nstream\nabc\nendstream";
    // The length object comes after the stream that needs it, so it can only be reached through
    // the cross-reference table.
    pdf.objects.push_back({6, "3"});
    Loaded l(pdf.Build());
    EXPECT_EQ(dynamic_cast<TPDFStream*>(l.file.FindObj(4, 0)->Obj()->Obj())->Stream(), "abc");
}

TEST(Load, EntriesSharingAnOffsetKeepOnlyTheMatchingObject) {
    ClassicPdf pdf;
    pdf.objects = MinimalObjects();
    std::string bytes = pdf.Build();
    char o4[20], o3[20];
    std::snprintf(o4, sizeof o4, "%010zu 00000 n", pdf.offsets[4]);
    std::snprintf(o3, sizeof o3, "%010zu 00000 n", pdf.offsets[3]);
    // The header at that offset says object 3, so the entry for object 4 is dropped and the one
    // for object 3 stays.
    bytes.replace(bytes.find(o4), 18, o3);  // object 4 claims object 3's offset
    Loaded l(bytes);
    EXPECT_NE(l.file.FindObj(3, 0), nullptr);
    EXPECT_EQ(l.file.FindObj(4, 0), nullptr);
}

TEST(Load, CrossReferenceStreamWithObjectStream) {
    std::size_t xpos = 0;
    Loaded l(XRefStreamPdf(&xpos));
    EXPECT_TRUE(l.file.XRefStreamsUsed());
    EXPECT_TRUE(l.file.ContainsObjectStreams());
    EXPECT_FALSE(l.file.XRefRebuilded());
    ASSERT_NE(l.file.XRefStreamObj(), nullptr);
    EXPECT_EQ(l.file.XRefStreamObj()->ObjNumber(), 6);
    // A file indexed by a cross-reference stream has no separate trailer; the dictionary of that
    // stream serves as one.
    EXPECT_EQ(PDFGetName(l.file.Trailer(), "Type"), "XRef");
    TPDFXrefEntry* e = l.file.GetXRefEntry(3, 0);
    ASSERT_NE(e, nullptr);
    // An entry of this kind holds no file offset but the number of the containing object stream
    // and a position in it. Positions count from zero, so object 3 is the second one in stream 5.
    EXPECT_EQ(e->EntryType(), etObjStream);
    EXPECT_EQ(e->FStreamObj, 5);
    EXPECT_EQ(e->FStreamIndex, 1);

    // While the flag is set the reference gives null instead of loading. The null is not
    // remembered, so the same lookup succeeds once the flag is cleared.
    l.file.SetSkipObjLoadingFromObjStream(true);
    EXPECT_EQ(l.file.FindObj(3, 0)->Obj(), nullptr);
    l.file.SetSkipObjLoadingFromObjStream(false);
    TPDFIndirect* page = l.file.FindObj(3, 0)->Obj();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->Compressed());
    // The loaded object keeps the place it came from, matching the index entry checked above.
    EXPECT_EQ(page->StreamObjNumber(), 5);
    EXPECT_EQ(page->StreamObjIndex(), 1);
    EXPECT_EQ(PDFGetName(static_cast<TPDFDictionary*>(page->Obj()), "Type"), "Page");
    EXPECT_EQ(PDFGetInt(Dict(l.file, 2), "Count"), 1);
}

TEST(Load, HybridFileTakesWhatOnlyItsStreamLists) {
    // Object 7 exists only in the /XRefStm stream; the classic table does not list it.
    ClassicPdf pdf;
    pdf.objects = MinimalObjects();
    // One record of 1 + 4 + 1 bytes, as /W states: type 1 for a plain object, offset 0 and
    // generation 0. /Index assigns it to object 7. No object stands at offset 0, so the test looks
    // up the entry but never reads the object.
    std::string records = std::string("\x01\x00\x00\x00\x00\x00", 6);
    pdf.objects.push_back({5,
                           "<< /Type /XRef /Size 8 /W [1 4 1] /Index [7 1] /Length 6 >>\n"
                           "stream\n" +
                               records + "\nendstream"});
    // The first build only serves to learn where object 5 lands. The trailer comes after the
    // objects, so the extra key added next does not move that offset in the second build.
    pdf.Build();
    pdf.trailerExtra = " /XRefStm " + std::to_string(pdf.offsets[5]);
    Loaded l(pdf.Build());
    // The main index is still the classic table; a stream named by /XRefStm only supplements it
    // and does not count as use of cross-reference streams.
    EXPECT_FALSE(l.file.XRefStreamsUsed());
    ASSERT_NE(l.file.XRefStreamObj(), nullptr);
    EXPECT_EQ(l.file.XRefStreamObj()->ObjNumber(), 5);
    EXPECT_NE(l.file.GetXRefEntry(7, 0), nullptr);
    // Objects the table itself lists keep the table's entries.
    ASSERT_NE(l.file.GetXRefEntry(1, 0), nullptr);
    EXPECT_EQ(l.file.GetXRefEntry(1, 0)->Ofs, pdf.offsets[1]);
}

TEST(Load, ChainOfSectionsNewestWins) {
    ClassicPdf pdf;
    pdf.objects = MinimalObjects();
    std::string bytes = pdf.Build();
    // The size before appending is the offset at which the new object 3 will start; the same holds
    // for x2 and the new table.
    std::size_t obj3 = bytes.size();
    bytes += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>\nendobj\n";
    std::size_t x2 = bytes.size();
    char line[32];
    // A table entry is exactly 20 bytes with its two-byte line end, so the CR is needed next to
    // the LF.
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", obj3);
    // The new table lists object 3 alone; the other objects are reached through /Prev in the older
    // table.
    bytes += std::string("xref\n3 1\n") + line + "trailer\n<< /Size 5 /Root 1 0 R /Prev " +
             std::to_string(pdf.xrefPos) + " >>\nstartxref\n" + std::to_string(x2) + "\n%%EOF\n";
    Loaded l(bytes);
    EXPECT_FALSE(l.file.XRefRebuilded());
    // The replacement page has a box of 10 by 10, so this value shows that the newer definition
    // was read.
    EXPECT_EQ(PDFGetArray(Dict(l.file, 3), "MediaBox")->getItems(2)->Data(), "10");

    // A /Prev pointing back at the newest section is a cycle: the scan takes over.
    std::string cyc = bytes;
    // The six extra characters are the key and its space. The text changed lies behind both
    // tables, so x2 still points at the newest section.
    cyc.replace(cyc.find("/Prev " + std::to_string(pdf.xrefPos)),
                6 + std::to_string(pdf.xrefPos).size(), "/Prev " + std::to_string(x2));
    Loaded c(cyc);
    EXPECT_TRUE(c.file.XRefRebuilded());
    // The scan meets two definitions of object 3, and the one later in the file wins, as it did
    // through the chain.
    EXPECT_EQ(PDFGetArray(Dict(c.file, 3), "MediaBox")->getItems(2)->Data(), "10");
}

TEST(Load, UnindexableFilesRaiseEngineErrors) {
    struct Case {
        std::string bytes;
        // The empty file and the trailer without /Root end with the same code, while a word where
        // the offset should be gives the code the tokenizer uses for an unknown word.
        int code;
    } cases[] = {
        {"", 0xB000E},
        {"%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\ntrailer\n<< /Size 2 >>\n%%EOF\n",
         0xB000E},
        {"%PDF-1.4\nstartxref garbage", 0xB0010},
    };
    for (auto& c : cases) {
        TMemoryStream s(c.bytes);
        TPDFFile f(&s);
        try {
            f.Load();
            ADD_FAILURE() << c.bytes;
        } catch (const EPDFError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << c.bytes << ": " << e.what();
        }
    }
}

// Every truncation and a sweep of byte changes of valid files either loads or ends in an engine
// error; resolving everything afterwards never crashes.
TEST(Load, DamagedFilesNeverEscapeTheEngineErrors) {
    ClassicPdf pdf;
    pdf.objects = MinimalObjects();
    std::vector<std::string> sources = {pdf.Build(), XRefStreamPdf()};
    // The byte is picked by position modulo 13. Positions advance by 3, which shares no factor
    // with 13, so each of these bytes gets its turn.
    const char noise[] = {'\0', '<', '>', '(', ')', '[', ']', '/', '%', 'R', '9', '\n', '\xFF'};
    for (const std::string& src : sources) {
        std::vector<std::string> inputs;
        // Cuts at every seventh length starting from zero, so the empty file is among them.
        for (std::size_t n = 0; n < src.size(); n += 7)
            inputs.push_back(src.substr(0, n));
        for (std::size_t i = 0; i < src.size(); i += 3) {
            std::string m = src;
            m[i] = noise[i % sizeof noise];
            inputs.push_back(m);
        }
        for (const std::string& in : inputs) {
            TMemoryStream s(in);
            TPDFFile f(&s);
            // Only engine errors are swallowed. Another exception type would leave the loop and
            // fail the test, and that is what this sweep looks for.
            try {
                f.Load();
                // Reading an object can set off a rebuild, as the swapped entries above show, so
                // the count is fetched afresh on each pass.
                for (std::int64_t i = 0; i < f.Root()->Count(); ++i)
                    if (TPDFIndirect* ind = f.Root()->RefAt(i)->Obj())
                        if (auto* st = dynamic_cast<TPDFStream*>(ind->Obj()))
                            st->DecompressedStream();
            } catch (const EPDFError&) {
            }
        }
    }
}

TEST(Load, ProgressCanCancel) {
    ClassicPdf pdf;
    pdf.objects = MinimalObjects();
    TMemoryStream s(pdf.Build());
    TPDFFile f(&s);
    std::vector<int> seen;
    f.OnProgress = [&](TPDFFile*, int pct, bool& cancel) {
        seen.push_back(pct);
        // Assigned on every report, so loading goes on below 50 percent and is asked to stop at
        // the first report at or above it.
        cancel = pct >= 50;
    };
    try {
        f.Load();
        ADD_FAILURE();
    } catch (const EPDFError& e) {
        EXPECT_STREQ(e.what(), "Operation was interrupted by user");
        EXPECT_EQ(e.ErrorCode(), 0xB0005);
    }
    ASSERT_FALSE(seen.empty());
    // The first report is 0 percent, before the cancelling starts.
    EXPECT_EQ(seen.front(), 0);
}

TEST(Load, ClearResetsAndReloads) {
    ClassicPdf pdf;
    pdf.objects = MinimalObjects();
    // Without the binary comment, loading sets the rewrite mark. This gives Clear something to
    // reset and the second Load something to find again.
    pdf.header = "%PDF-1.4\n";
    TMemoryStream s(pdf.Build());
    TPDFFile f(&s);
    f.Load();
    // Loads one object, so that Clear also has parsed content to discard and not just the index.
    Dict(f, 1);
    f.SetNewLine("\r\n");
    f.Clear(true);
    EXPECT_EQ(f.Trailer(), nullptr);
    EXPECT_EQ(f.Root()->Count(), 0);
    // The line end returns to its default as well, so a caller who wants CRLF has to set it again
    // after Clear.
    EXPECT_EQ(f.NewLine(), "\n");
    EXPECT_FALSE(f.PromptReassemble());
    // No new stream is handed over: the file still reads from the one given at construction.
    f.Load();
    EXPECT_TRUE(f.PromptReassemble());
    EXPECT_NE(Dict(f, 1), nullptr);
}

}  // namespace
