// The engine's reading and writing checked from the outside: hand-made fixtures whose bytes
// are the point, byte-exact layouts of appended updates, and every file we write handed to
// qpdf, which must accept it and read our changes back.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PDFCoreTestTools.h"
#include "pdf/PDFCore.h"

using namespace zstest;

namespace {

// A file loaded from an in-memory copy of some bytes; saving writes into that copy.
struct Loaded {
    // Declared before file, so it is built first and destroyed last. The TPDFFile holds a raw
    // pointer to this stream and reads from it on demand, so the stream has to outlive it.
    std::unique_ptr<TMemoryStream> stream;
    std::unique_ptr<TPDFFile> file;

    // Throws whatever Load throws, so a Loaded that exists has been indexed. Tests that expect
    // Load to fail build the stream and file by hand instead.
    explicit Loaded(const std::string& bytes)
        : stream(std::make_unique<TMemoryStream>(bytes)),
          file(std::make_unique<TPDFFile>(stream.get())) {
        file->Load();
    }
    const std::string& Bytes() const { return stream->Bytes(); }
};

// Returning by value is fine although file points at stream: both sit behind unique_ptr, so their
// addresses stay the same even if the struct is moved.
Loaded LoadFixture(const std::string& name) {
    return Loaded(ReadFileBytes(FixturePath(name)));
}

// Null covers two cases: the index has no such number and generation, or it has one but the object
// cannot be resolved. Tests use the null result to show that an object is gone.
TPDFIndirect* Indirect(TPDFFile& f, int num, int gen = 0) {
    TPDFRef* ref = f.FindObj(num, gen);
    return ref ? ref->Obj() : nullptr;
}

// The dynamic_cast also gives null when the object exists but is not a dictionary, so a non-null
// result proves both existence and type.
TPDFDictionary* DictOf(TPDFFile& f, int num) {
    TPDFIndirect* ind = Indirect(f, num);
    return ind ? dynamic_cast<TPDFDictionary*>(ind->Obj()) : nullptr;
}

// Follows the trailer's /Root through PDFResolve. A missing or non-dictionary root comes out as
// null, which ExpectPageTree checks first.
TPDFDictionary* Catalog(TPDFFile& f) {
    return dynamic_cast<TPDFDictionary*>(PDFResolve(f.Trailer()->GetItemByName("Root")));
}

// Takes the number from the unresolved /Root reference, since the dictionary returned by Catalog
// does not tell which object holds it. Gives -1 when /Root is not a reference.
int CatalogNumber(TPDFFile& f) {
    auto* ref = dynamic_cast<TPDFRef*>(f.Trailer()->GetItemByName("Root"));
    return ref ? ref->ObjNumber() : -1;
}

// A full rewrite of bytes (at the given version when not negative).
std::string Rewrite(const std::string& bytes, int version = -1);

// Writes bytes to a temporary file and asks qpdf about it.
struct QpdfView {
    // The initializer list builds path from dir, and members are initialized in declaration order,
    // so dir has to stay above path.
    TTempDir dir;
    std::filesystem::path path;
    ToolResult check;

    explicit QpdfView(const std::string& bytes) : path(dir / "out.pdf") {
        WriteFileBytes(path, bytes);
        // The check runs once, here, and its result is kept. Callers assert on check.exitCode
        // themselves, so they can add their own message.
        check = QpdfCheck(path);
    }
    // Asks qpdf for one object as it sees it. A failing exit code marks the test as failed but
    // does not stop it; the output is returned either way.
    std::string Show(int num, int gen = 0) const {
        ToolResult r = QpdfShowObject(path, num, gen);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    }
};

// what names the case in the failure message, which matters where a test calls this in a loop.
void ExpectQpdfClean(const std::string& bytes, const std::string& what) {
    QpdfView q(bytes);
    EXPECT_EQ(q.check.exitCode, 0) << what << "\n" << q.check.output;
}

// Builds the ten-digit offset field of a classic table line: 1234 becomes 0000001234. The value
// must be non-negative and have at most ten digits, because 10 - s.size() is unsigned and would
// wrap.
std::string Pad10(std::int64_t v) {
    std::string s = std::to_string(v);
    return std::string(10 - s.size(), '0') + s;
}

// Position of the keyword of a classic table ("xref" at the start of a line, not "startxref").
std::size_t FindTable(const std::string& bytes, std::size_t from = 0) {
    // The search also hits the tail of "startxref\r\n", where the byte before the match is a 't'.
    // Such hits are skipped by moving on one byte and searching again.
    for (std::size_t at = bytes.find("xref\r\n", from); at != std::string::npos;
         at = bytes.find("xref\r\n", at + 1)) {
        // Position 0 counts as a line start, which also lets the function work on a tail cut out
        // of a larger file. Positions returned are relative to the string passed in.
        if (at == 0 || bytes[at - 1] == '\n' || bytes[at - 1] == '\r') {
            return at;
        }
    }
    return std::string::npos;
}

// Walks forward with FindTable instead of using rfind, so the line-start rule applies to the last
// match too and the closing "startxref" is not taken for a table.
std::size_t FindLastTable(const std::string& bytes) {
    std::size_t last = std::string::npos;
    for (std::size_t at = FindTable(bytes); at != std::string::npos;
         at = FindTable(bytes, at + 1)) {
        last = at;
    }
    return last;
}

// Reads the offset a reader would start from: the number behind the last startxref, with line ends
// or blanks between the two skipped.
std::int64_t LastStartXref(const std::string& bytes) {
    std::size_t at = bytes.rfind("startxref");
    EXPECT_NE(at, std::string::npos);
    // Steps over the nine characters of "startxref" to reach the separator.
    at += 9;
    while (at < bytes.size() && (bytes[at] == '\r' || bytes[at] == '\n' || bytes[at] == ' ')) {
        ++at;
    }
    // Twenty characters are more than an offset needs. stoll stops at the first non-digit, so the
    // line end and %%EOF caught in the slice do no harm.
    return std::stoll(bytes.substr(at, 20));
}

// Everything a reader needs to walk the catalog and the page tree.
void ExpectPageTree(TPDFFile& f, std::int64_t pages) {
    // The ASSERT macros return from this helper, not from the calling test. They guard the
    // dereferences below; the caller carries on with its own checks after a failure here.
    TPDFDictionary* cat = Catalog(f);
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(PDFGetName(cat, "Type"), "Catalog");
    TPDFDictionary* tree = PDFGetDictionary(cat, "Pages");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(PDFGetName(tree, "Type"), "Pages");
    EXPECT_EQ(PDFGetInt(tree, "Count"), pages);
    TPDFArray* kids = PDFGetArray(tree, "Kids");
    ASSERT_NE(kids, nullptr);
    // Fatal, because the loop below indexes Kids up to pages. Together with the /Type check on
    // each kid it also demands a flat tree: an intermediate Pages node would fail.
    ASSERT_EQ(kids->Count(), pages);
    for (std::int64_t i = 0; i < pages; ++i) {
        auto* page = dynamic_cast<TPDFDictionary*>(PDFResolve(kids->Items(i)));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(PDFGetName(page, "Type"), "Page");
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

struct FixtureCase {
    const char* file;
    // Ten times the two-digit version, so 140 is PDF 1.4 and 150 is 1.5. The bad-version fixture
    // expects 0, meaning that no usable version was found in the header.
    int version;
    int pages;
    int objects;  // indexed objects that resolve
    // The file loads, but is marked as needing a full rewrite rather than an appended update. A
    // rebuilt index implies it in this table, while the reverse does not hold: xref-space-lf.pdf
    // is marked without a rebuild.
    bool promptReassemble;
    bool rebuilt;
    bool xrefStreams;
    bool objectStreams;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// FixtureCase. Without it, failure messages would show the parameter as raw bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.file;
}

class FixtureLoad : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureLoad, IndexesResolvesAndMarks) {
    const FixtureCase& c = GetParam();
    Loaded l = LoadFixture(c.file);
    TPDFFile& f = *l.file;
    EXPECT_EQ(f.Version(), c.version);
    ExpectPageTree(f, c.pages);
    int resolved = 0;
    // Asking every indexed reference for its object forces each one to be parsed. Entries that
    // lead nowhere give null and are not counted, so the total differs from Count() when the index
    // names objects that cannot be read.
    for (std::int64_t i = 0; i < f.Root()->Count(); ++i) {
        if (f.Root()->RefAt(i)->Obj() != nullptr) {
            ++resolved;
        }
    }
    EXPECT_EQ(resolved, c.objects);
    // Some marks only appear once the offending object is parsed, so they are read last.
    EXPECT_EQ(f.PromptReassemble(), c.promptReassemble);
    EXPECT_EQ(f.XRefRebuilded(), c.rebuilt);
    EXPECT_EQ(f.XRefStreamsUsed(), c.xrefStreams);
    EXPECT_EQ(f.ContainsObjectStreams(), c.objectStreams);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FixtureLoad,
    ::testing::Values(
        // file, version, pages, objects, prompt, rebuilt, xref streams, object streams
        FixtureCase{"classic.pdf", 140, 2, 11, false, false, false, false},
        FixtureCase{"eof-padding.pdf", 140, 2, 11, false, false, false, false},
        FixtureCase{"startxref-same-line.pdf", 140, 2, 11, false, false, false, false},
        FixtureCase{"updated.pdf", 140, 2, 12, false, false, false, false},
        FixtureCase{"short-length.pdf", 140, 2, 12, false, false, false, false},
        FixtureCase{"shared-offset.pdf", 140, 2, 12, false, false, false, false},
        FixtureCase{"xref-offset-wrong.pdf", 140, 2, 11, true, true, false, false},
        FixtureCase{"prev-cycle.pdf", 140, 2, 11, true, true, false, false},
        FixtureCase{"xref-space-lf.pdf", 140, 2, 11, true, false, false, false},
        FixtureCase{"no-binary-line.pdf", 140, 2, 11, true, false, false, false},
        FixtureCase{"bad-version.pdf", 0, 2, 11, true, false, false, false},
        FixtureCase{"enbobj.pdf", 140, 2, 12, true, false, false, false},
        FixtureCase{"obj-same-line.pdf", 140, 2, 12, true, false, false, false},
        FixtureCase{"xref-stream.pdf", 150, 1, 6, false, false, true, false},
        FixtureCase{"xref-stream-plain.pdf", 150, 1, 6, false, false, true, false},
        FixtureCase{"object-streams.pdf", 150, 1, 7, false, false, true, true},
        // Only the stream found by the scan knows the compressed objects.
        FixtureCase{"object-streams-offset-wrong.pdf", 150, 1, 7, true, true, true, true},
        // Object 5 is known only to the /XRefStm stream; the catalog refers to it.
        FixtureCase{"hybrid.pdf", 150, 1, 7, false, false, false, true}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in parameter names, so
        // "eof-padding.pdf" becomes "eof_padding_pdf". Names within one suite must also be unique,
        // so two fixtures must not differ in punctuation alone.
        std::string n = info.param.file;
        for (char& ch : n) {
            // The cast matters because isalnum is undefined for negative values, which a plain
            // char can hold.
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return n;
    });

TEST(CoreRead, EndMarkerFarFromTheEndIsFoundAcrossWindows) {
    Loaded l = LoadFixture("eof-padding.pdf");
    std::int64_t xref = static_cast<std::int64_t>(FindLastTable(l.Bytes()));
    EXPECT_EQ(l.file->LastXrefPos(), xref);
    // Makes sure the fixture still tests what it is for: with more than 5000 bytes after the
    // table, the end marker search cannot succeed in a small block at the end of the file.
    EXPECT_GT(static_cast<std::int64_t>(l.Bytes().size()) - xref, 5000);
}

TEST(CoreRead, StreamShorterThanItsLengthIsReadUpToEndstream) {
    Loaded l = LoadFixture("short-length.pdf");
    auto* s = dynamic_cast<TPDFStream*>(Indirect(*l.file, 12)->Obj());
    ASSERT_NE(s, nullptr);
    // The expected text ends exactly where endstream begins, so neither the keyword nor the line
    // end before it may leak into the content.
    EXPECT_EQ(s->Stream(), "q 1 0 0 1 0 0 cm 0 0 m 100 100 l S Q % ten more bytes at the end");
    // Stream bytes stay in the source until asked for.
    auto* other = dynamic_cast<TPDFStream*>(Indirect(*l.file, 4)->Obj());
    ASSERT_NE(other, nullptr);
    // Has to come before the Stream() call on the next line, which is what brings the bytes in.
    EXPECT_FALSE(other->StreamLoaded());
    EXPECT_EQ(other->Stream(), "BT /F1 24 Tf 72 720 Td (Page one) Tj ET");
}

TEST(CoreRead, IndirectLengthIsFollowed) {
    Loaded l = LoadFixture("classic.pdf");
    auto* s = dynamic_cast<TPDFStream*>(Indirect(*l.file, 8)->Obj());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Stream(), "BT /F1 24 Tf 72 720 Td (Page two) Tj ET");
}

TEST(CoreRead, SharedOffsetKeepsOnlyTheObjectFoundThere) {
    Loaded l = LoadFixture("shared-offset.pdf");
    // Two numbers are indexed at one offset. The object header found there says 13, so 12 must
    // vanish from lookup instead of returning another object's content.
    EXPECT_EQ(l.file->FindObj(12, 0), nullptr);
    TPDFDictionary* d = DictOf(*l.file, 13);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(PDFGetInt(d, "Owner"), 13);
}

TEST(CoreRead, NewestSectionWins) {
    Loaded l = LoadFixture("updated.pdf");
    // The catalog comes from the appended section, while object 5, read on the next line, still
    // resolves. Older sections are therefore merged in behind the newest one and not discarded.
    EXPECT_EQ(PDFGetString(Catalog(*l.file), "Updated"), "added by the update");
    EXPECT_EQ(PDFGetString(DictOf(*l.file, 5), "Title"), "Classic");
}

TEST(CoreRead, PngPredictedStreamIndexPointsAtEveryObject) {
    // Rows of the index use each PNG filter in turn; a wrong decode shifts the offsets.
    Loaded l = LoadFixture("xref-stream.pdf");
    for (int n = 1; n <= 5; ++n) {
        TPDFXrefEntry* e = l.file->GetXRefEntry(n, 0);
        ASSERT_NE(e, nullptr) << n;
        std::string head = std::to_string(n) + " 0 obj";
        // Compares the bytes at the decoded offset with the object's own header, such as "3 0
        // obj". An offset beyond the end of the file makes compare throw, which fails the test as
        // well.
        EXPECT_EQ(l.Bytes().compare(static_cast<std::size_t>(e->Ofs), head.size(), head), 0) << n;
    }
    EXPECT_EQ(PDFGetString(DictOf(*l.file, 5), "Producer"), "cross-reference stream fixture");
    ASSERT_NE(l.file->XRefStreamObj(), nullptr);
    EXPECT_EQ(l.file->XRefStreamObj()->ObjNumber(), 7);
}

TEST(CoreRead, ObjectStreamEntryResolvesOnlyThroughItsStream) {
    {
        Loaded l = LoadFixture("object-streams.pdf");
        TPDFIndirect* cat = Indirect(*l.file, 1);
        ASSERT_NE(cat, nullptr);
        EXPECT_TRUE(cat->Compressed());
        // The catalog is stored inside object 6, an object stream, so it has no header of its own
        // at a file offset.
        EXPECT_EQ(cat->StreamObjNumber(), 6);
        // The stale plain copy earlier in the file is not what the index names.
        EXPECT_EQ(cat->Obj()->Data().find("Stale"), std::string::npos);
        EXPECT_EQ(PDFGetString(DictOf(*l.file, 5), "Producer"), "object stream fixture");
    }
    {
        Loaded l = LoadFixture("object-streams.pdf");
        // Set after Load and still expected to work, because compressed objects are unpacked when
        // first asked for. Object 1 lives in the object stream and becomes unreachable; object 4
        // is a plain object and still resolves.
        l.file->SetSkipObjLoadingFromObjStream(true);
        EXPECT_EQ(Indirect(*l.file, 1), nullptr);
        EXPECT_NE(Indirect(*l.file, 4), nullptr);
    }
}

// Office suites write hybrid files whose compressed objects only the /XRefStm stream lists.
// Indexing the classic table alone leaves them unresolvable, and a full rewrite then drops them
// while the catalog still refers to them: data lost without a word.
TEST(CoreRead, HybridFileKeepsObjectsOnlyItsStreamLists) {
    Loaded l = LoadFixture("hybrid.pdf");
    ASSERT_NE(l.file->XRefStreamObj(), nullptr);
    EXPECT_EQ(l.file->XRefStreamObj()->ObjNumber(), 7);
    EXPECT_TRUE(PDFGetBoolean(PDFGetDictionary(Catalog(*l.file), "Extra"), "InObjectStream"));

    // The second half of the risk: the rewrite must carry the compressed object over as well, so
    // the same lookup is repeated on the rewritten file.
    Loaded rewritten(Rewrite(l.Bytes()));
    EXPECT_TRUE(
        PDFGetBoolean(PDFGetDictionary(Catalog(*rewritten.file), "Extra"), "InObjectStream"));
}

TEST(CoreRead, UnindexableInputRaisesAnEngineError) {
    const std::string classic = ReadFileBytes(FixturePath("classic.pdf"));
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"text", ReadFileBytes(FixturePath("not-a-pdf.pdf"))},
        {"cut after the first objects", ReadFileBytes(FixturePath("truncated.pdf"))},
        {"header only", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"},
        {"trailer without root",
         "%PDF-1.4\n1 0 obj\n<< >>\nendobj\ntrailer\n<< /Size 2 >>\nstartxref\n0\n%%EOF"},
    };
    // Each input must end in the engine's own exception type and leave the source bytes as they
    // were. The stream is kept in a local variable so that it can be inspected after the throw.
    for (const auto& [what, bytes] : cases) {
        TMemoryStream s(bytes);
        TPDFFile f(&s);
        EXPECT_THROW(f.Load(), EPDFError) << what;
        EXPECT_EQ(s.Bytes(), bytes) << what;
    }
}

// A stream that counts the bytes read through it.
class CountingStream : public TStream {
  public:
    // Forwards everything to an in-memory stream, so the engine behaves as usual and only the
    // amount read is observed. Seeking and writing are not counted.
    explicit CountingStream(std::string bytes) : inner_(std::move(bytes)) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        std::size_t n = inner_.Read(buffer, count);
        // Adds what was really delivered, not what was asked for, so a request that runs past the
        // end counts only the bytes it got.
        read_ += n;
        return n;
    }
    void Write(const void* buffer, std::size_t count) override { inner_.Write(buffer, count); }
    std::int64_t Position() const override { return inner_.Position(); }
    void SetPosition(std::int64_t pos) override { inner_.SetPosition(pos); }
    std::int64_t Size() const override { return inner_.Size(); }
    void SetSize(std::int64_t size) override { inner_.SetSize(size); }
    std::size_t BytesRead() const { return read_; }
    const std::string& Bytes() const { return inner_.Bytes(); }

  private:
    TMemoryStream inner_;
    // Grows for the life of the stream and is not reset. Tests take the value before a step and
    // subtract it afterwards.
    std::size_t read_ = 0;
};

// 1 catalog, 2 page tree, then per page a page and a content stream of streamBytes bytes.
std::string DocumentWithLargeStreams(int pages, std::size_t streamBytes) {
    std::string out = "%PDF-1.4\r\n%\xE2\xE3\xCF\xD3\r\n";
    // Numbers run from 0 to 2 + 2 * pages, so 40 pages need 83 slots for objects 1 to 82. Slot 0
    // belongs to the head of the free list and stays unused.
    std::vector<std::size_t> offsets(static_cast<std::size_t>(3 + 2 * pages), 0);
    auto obj = [&](int n, const std::string& body) {
        // The offset is taken before the header is appended, so it points at the first digit of
        // the object number, as a classic table requires.
        offsets[static_cast<std::size_t>(n)] = out.size();
        out += std::to_string(n) + " 0 obj\r\n" + body + "\r\nendobj\r\n";
    };
    obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        // Page i is object 3 + 2 * i and its content the number after it, so the third page (i =
        // 2) is object 7 with content 8. The same formula is used below when the objects are
        // written.
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    }
    obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    std::string line = "0 0 m 595 842 l S\n";
    std::string content;
    // Adds whole lines only, so the content may fall short of streamBytes. The line has 18 bytes:
    // a request for 100000 gives 5555 lines, or 99990 bytes.
    while (content.size() + line.size() <= streamBytes) {
        content += line;
    }
    for (int i = 0; i < pages; ++i) {
        const int p = 3 + 2 * i;
        obj(p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
                   std::to_string(p + 1) + " 0 R >>");
        // /Length counts the content alone. The line end in front of endstream is not part of it.
        obj(p + 1, "<< /Length " + std::to_string(content.size()) + " >>\r\nstream\r\n" + content +
                       "\r\nendstream");
    }
    // Recorded before the keyword is written, since startxref must point at the "x" of xref.
    const std::size_t xref = out.size();
    // Each line is exactly 20 bytes including CR LF: ten digits, a blank, five digits, a blank, a
    // letter and the line end. Readers compute entry positions from that width.
    out += "xref\r\n0 " + std::to_string(offsets.size()) + "\r\n0000000000 65535 f\r\n";
    for (std::size_t n = 1; n < offsets.size(); ++n) {
        out += Pad10(static_cast<std::int64_t>(offsets[n])) + " 00000 n\r\n";
    }
    out += "trailer\r\n<< /Size " + std::to_string(offsets.size()) +
           " /Root 1 0 R >>\r\nstartxref\r\n" + std::to_string(xref) + "\r\n%%EOF\r\n";
    return out;
}

TEST(CoreRead, StreamContentsStayInTheFileUntilAskedFor) {
    const std::string doc = DocumentWithLargeStreams(40, 100000);
    CountingStream s(doc);
    TPDFFile f(&s);
    f.Load();
    ExpectPageTree(f, 40);
    // Index, catalog and page tree: a small fraction of a file that is almost all content.
    EXPECT_LT(s.BytesRead(), doc.size() / 10) << "of " << doc.size();

    auto* page = dynamic_cast<TPDFDictionary*>(
        PDFResolve(PDFGetArray(PDFGetDictionary(Catalog(f), "Pages"), "Kids")->Items(7)));
    ASSERT_NE(page, nullptr);
    auto* ref = dynamic_cast<TPDFRef*>(page->GetItemByName("Contents"));
    ASSERT_NE(ref, nullptr);
    auto* content = dynamic_cast<TPDFStream*>(ref->Obj()->Obj());
    ASSERT_NE(content, nullptr);
    // Taken after the page and the content object have been resolved, so the difference below
    // covers the stream bytes alone.
    const std::size_t before = s.BytesRead();
    EXPECT_EQ(content->Stream().size(), content->StreamSize());
    // The content has 99990 bytes, so at least 99000 shows that this call did the reading. The
    // upper limit on the next line rules out reading the content twice.
    EXPECT_GE(s.BytesRead() - before, 99000u);
    EXPECT_LT(s.BytesRead() - before, 2 * 100000u);

    // An update that touches the catalog copies no content either.
    const std::size_t beforeSave = s.BytesRead();
    Catalog(f)->AddName("ZsMark", "Touched", true);
    // Changing the dictionary is not enough: XrefAdd is what enters the object in the update that
    // Save appends.
    Indirect(f, 1)->XrefAdd();
    f.Save();
    // The catalog is a few dozen bytes, so this limit leaves room for bookkeeping near the end of
    // the file but none for even one content stream.
    EXPECT_LT(s.BytesRead() - beforeSave, 4096u);
    // An appended update must leave the old file as an exact prefix. This is the basic rule that
    // the update tests below check in the same way.
    EXPECT_EQ(s.Bytes().compare(0, doc.size(), doc), 0);
    ExpectQpdfClean(s.Bytes(), "update of a large document");
}

// ---------------------------------------------------------------------------------------------
// Incremental update

// Changes the catalog (1) and the info dictionary (5) and adds object 12, as a signature does.
void TouchClassic(TPDFFile& f) {
    // Relies on the object numbers of classic.pdf: 1 is the catalog, 5 the info dictionary, and 12
    // the first unused number. It changes memory only; the caller still has to Save.
    TPDFDictionary* cat = DictOf(f, 1);
    ASSERT_NE(cat, nullptr);
    cat->AddName("ZsMark", "Touched", true);
    Indirect(f, 1)->XrefAdd();
    TPDFDictionary* info = DictOf(f, 5);
    ASSERT_NE(info, nullptr);
    info->AddString("Title", "Changed title", seBinary, true);
    Indirect(f, 5)->XrefAdd();
    // Nothing created here is deleted here: value is handed to added through SetObj, and added is
    // handed to the file through Add.
    auto* added = new TPDFIndirect(&f, 12, 0);
    auto* value = new TPDFString(&f);
    value->SetStr("new object");
    added->SetObj(value);
    // Add makes number 12 known to the file and XrefAdd marks it for writing. A number that is
    // marked but unknown makes Save throw, as TouchedObjectWithoutAReferenceIsRefused shows.
    f.Add(added);
    added->XrefAdd();
    // /Size is one more than the highest object number, so adding object 12 raises it to 13.
    f.Trailer()->AddInt("Size", 13, true);
}

TEST(CoreUpdate, ClassicUpdateLayoutIsExact) {
    const std::string original = ReadFileBytes(FixturePath("classic.pdf"));
    // The whole layout below depends on this: with no line end after %%EOF, the update starts with
    // an extra CR. A fixture saved by an editor that adds a final newline would break the test
    // here, with a clear cause.
    ASSERT_EQ(original.substr(original.size() - 5), "%%EOF");
    Loaded l(original);
    // Read before Save, because it must name the old section. The new trailer's /Prev is compared
    // with it further down.
    const std::int64_t prevXref = l.file->LastXrefPos();
    l.file->SetNewLine("\r\n");
    TouchClassic(*l.file);
    l.file->Save();
    const std::string& out = l.Bytes();

    ASSERT_GT(out.size(), original.size());
    ASSERT_EQ(out.compare(0, original.size(), original), 0) << "original bytes changed";
    const std::string tail = out.substr(original.size());
    const std::size_t base = original.size();

    // CR (the file did not end with a line end), then the newline, then the objects.
    ASSERT_EQ(tail.substr(0, 3), "\r\r\n");
    std::size_t o1 = tail.find("1 0 obj");
    std::size_t o5 = tail.find("5 0 obj");
    std::size_t o12 = tail.find("12 0 obj");
    // The three separator bytes come first, so the first object starts at index 3 of the tail.
    // Offsets in the table are the tail index plus base.
    ASSERT_EQ(o1, 3u);
    ASSERT_NE(o5, std::string::npos);
    ASSERT_NE(o12, std::string::npos);
    EXPECT_LT(o1, o5);
    EXPECT_LT(o5, o12);
    const std::string newObject = "12 0 obj\r\n(new object)\r\nendobj\r\n";
    EXPECT_EQ(tail.substr(o12, newObject.size()), newObject);

    const std::size_t x = FindTable(tail, o12);
    ASSERT_NE(x, std::string::npos);
    EXPECT_EQ(x, o12 + newObject.size());
    // Neighbouring numbers share a subsection: the free-list head 0 and object 1 form "0 2", while
    // 5 and 12 stand alone and get "5 1" and "12 1". A change in what TouchClassic touches changes
    // these headers.
    const std::string table = "xref\r\n0 2\r\n0000000000 65535 f\r\n" + Pad10(base + o1) +
                              " 00000 n\r\n5 1\r\n" + Pad10(base + o5) + " 00000 n\r\n12 1\r\n" +
                              Pad10(base + o12) + " 00000 n\r\ntrailer\r\n<<";
    EXPECT_EQ(tail.substr(x, table.size()), table);

    const std::string end = ">>\r\nstartxref\r\n" + std::to_string(base + x) + "\r\n%%EOF\r\n";
    ASSERT_GE(tail.size(), end.size());
    EXPECT_EQ(tail.substr(tail.size() - end.size()), end);

    // Steps back two bytes because table ends with the "<<" that opens the trailer dictionary, so
    // the slice begins with it.
    const std::string trailer = tail.substr(x + table.size() - 2);
    EXPECT_NE(trailer.find("/Prev " + std::to_string(prevXref)), std::string::npos) << trailer;
    EXPECT_NE(trailer.find("/Size 13"), std::string::npos) << trailer;
    EXPECT_NE(trailer.find("/ID [<00112233445566778899AABBCCDDEEFF> "
                           "<00112233445566778899AABBCCDDEEFF>]"),
              std::string::npos)
        << trailer;

    QpdfView q(out);
    EXPECT_EQ(q.check.exitCode, 0) << q.check.output;
    EXPECT_NE(q.Show(1).find("/ZsMark /Touched"), std::string::npos);
    EXPECT_NE(q.Show(5).find("(Changed title)"), std::string::npos);
    EXPECT_NE(q.Show(12).find("(new object)"), std::string::npos);

    // Loads the finished file from scratch, so the checks rest on the written bytes and not on
    // what the first TPDFFile still holds in memory.
    Loaded again(out);
    EXPECT_FALSE(again.file->PromptReassemble());
    EXPECT_EQ(again.file->LastXrefPos(), static_cast<std::int64_t>(base + x));
    EXPECT_EQ(PDFGetName(Catalog(*again.file), "ZsMark"), "Touched");
    ExpectPageTree(*again.file, 2);
}

TEST(CoreUpdate, SeparatorBeforeTheUpdateDependsOnHowTheFileEnds) {
    const std::string classic = ReadFileBytes(FixturePath("classic.pdf"));
    // The extra CR appears only when the file ends in neither CR nor LF. In the other three cases
    // the configured newline follows directly.
    const std::pair<std::string, std::string> cases[] = {
        {"", "\r\r\n"}, {"\n", "\r\n"}, {"\r\n", "\r\n"}, {"\r", "\r\n"}};
    for (const auto& [ending, separator] : cases) {
        const std::string original = classic + ending;
        Loaded l(original);
        l.file->SetNewLine("\r\n");
        TPDFDictionary* cat = Catalog(*l.file);
        cat->AddBoolean("ZsFlag", true, true);
        Indirect(*l.file, 1)->XrefAdd();
        l.file->Save();
        EXPECT_EQ(l.Bytes().compare(0, original.size(), original), 0);
        // The 7 is the length of "1 0 obj", so the comparison also proves that no further bytes
        // stand between separator and object.
        EXPECT_EQ(l.Bytes().substr(original.size(), separator.size() + 7), separator + "1 0 obj")
            << "ending of " << ending.size() << " bytes";
        ExpectQpdfClean(l.Bytes(), "ending of " + std::to_string(ending.size()) + " bytes");
    }
}

TEST(CoreUpdate, NewArraysAndDictionariesAreAssembledWithTheNewline) {
    Loaded l = LoadFixture("classic.pdf");
    TPDFFile& f = *l.file;
    f.SetNewLine("\r\n");
    auto* ind = new TPDFIndirect(&f, 12, 0);
    auto* dict = new TPDFDictionary(&f);
    PDFAddName(dict, "Type", "Sig");
    auto* arr = new TPDFArray(&f);
    PDFAddInt(arr, "", 0);
    PDFAddInt(arr, "", 1);
    // SetRender is switched on for each new container separately: the array, the inner dictionary
    // and the outer one. The expected text depends on it at all three levels.
    arr->SetRender(true);
    dict->Add("ByteRange", arr);
    auto* inner = new TPDFDictionary(&f);
    PDFAddName(inner, "S", "Off");
    inner->SetRender(true);
    dict->Add("Inner", inner);
    PDFAddInt(dict, "Last", 7);
    dict->SetRender(true);
    ind->SetObj(dict);
    f.Add(ind);
    ind->XrefAdd();
    f.Trailer()->AddInt("Size", 13, true);
    f.Save();

    // Simple values are followed by the newline, but a nested array or dictionary ends at its
    // closing bracket. That is why /Inner and /Last follow "]" and ">>" on the same line, while
    // "7" is followed by CR LF.
    const std::string expected =
        "12 0 obj\r\n<<\r\n/Type /Sig\r\n/ByteRange [\r\n0\r\n1\r\n]/Inner <<\r\n/S /Off\r\n>>"
        "/Last 7\r\n>>";
    const std::string& out = l.Bytes();
    // The search runs from the end, because the newest copy of an object is the one appended last.
    std::size_t at = out.rfind("12 0 obj");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.substr(at, expected.size()), expected);

    QpdfView q(out);
    EXPECT_EQ(q.check.exitCode, 0) << q.check.output;
    const std::string shown = q.Show(12);
    EXPECT_NE(shown.find("/ByteRange [ 0 1 ]"), std::string::npos) << shown;
    EXPECT_NE(shown.find("/Inner << /S /Off >>"), std::string::npos) << shown;
}

TEST(CoreUpdate, CrossReferenceStreamUpdateLayout) {
    const std::string original = ReadFileBytes(FixturePath("xref-stream.pdf"));
    Loaded l(original);
    TPDFFile& f = *l.file;
    const std::int64_t prevXref = f.LastXrefPos();
    f.SetNewLine("\r\n");
    Catalog(f)->AddName("ZsMark", "Touched", true);
    Indirect(f, 1)->XrefAdd();
    PDFAddInt(DictOf(f, 3), "Rotate", 90);
    Indirect(f, 3)->XrefAdd();
    f.Save();
    const std::string& out = l.Bytes();
    ASSERT_EQ(out.compare(0, original.size(), original), 0);
    const std::string tail = out.substr(original.size());
    // The update has to keep the kind of index the file already uses. FindTable ignores the
    // "startxref" at the end, which is still expected.
    EXPECT_EQ(FindTable(tail), std::string::npos) << "no classic table expected";
    EXPECT_EQ(tail.find("trailer"), std::string::npos) << "no classic table expected";

    // The trailer's /Size 8 makes the stream object 8, and its /Size 9.
    const std::size_t s = tail.find("8 0 obj\r\n");
    ASSERT_NE(s, std::string::npos);
    // s is relative to the tail, while startxref counts from the start of the file, hence the
    // added original size.
    const std::int64_t streamPos = static_cast<std::int64_t>(original.size() + s);
    EXPECT_EQ(LastStartXref(out), streamPos);
    EXPECT_EQ(tail.substr(tail.size() - 7), "%%EOF\r\n");

    Loaded again(out);
    TPDFIndirect* xs = Indirect(*again.file, 8);
    ASSERT_NE(xs, nullptr);
    auto* stream = dynamic_cast<TPDFStream*>(xs->Obj());
    ASSERT_NE(stream, nullptr);
    TPDFDictionary* d = stream->Dict();
    EXPECT_EQ(PDFGetName(d, "Type"), "XRef");
    EXPECT_EQ(PDFGetInt(d, "Size"), 9);
    // Without a filter the stream bytes are the records themselves, which is what allows the byte
    // checks further down.
    EXPECT_EQ(d->GetItemByName("Filter"), nullptr);
    EXPECT_NE(d->Data().find("/W [1 4 1]"), std::string::npos) << d->Data();
    // Pairs of first number and count: 1, 3 and 8, one entry each. The stream object 8 lists
    // itself. The field widths 1, 4 and 1 in /W give 6 bytes per record.
    EXPECT_NE(d->Data().find("/Index [1 1 3 1 8 1]"), std::string::npos) << d->Data();
    EXPECT_NE(d->GetItemByName("Root"), nullptr);
    EXPECT_NE(d->GetItemByName("Info"), nullptr);
    EXPECT_EQ(PDFGetInt(d, "Prev"), prevXref);

    // One 6-byte record per object: type 1, offset big-endian, generation 0.
    const std::string records = stream->Stream();
    // Three records of 6 bytes. Fatal, because the loop reads through a raw pointer and would run
    // past the end of a shorter string.
    ASSERT_EQ(records.size(), 18u);
    const int numbers[] = {1, 3, 8};
    for (int i = 0; i < 3; ++i) {
        const auto* r = reinterpret_cast<const unsigned char*>(records.data()) + 6 * i;
        EXPECT_EQ(r[0], 1);
        EXPECT_EQ(r[5], 0);
        // Bytes 0, 0, 4, 210 give 4 * 256 + 210 = 1234. The top byte is widened to 64 bits before
        // the shift, because a value of 128 or more shifted by 24 would not fit a 32-bit int.
        std::int64_t ofs = (std::int64_t{r[1]} << 24) | (r[2] << 16) | (r[3] << 8) | r[4];
        std::string head = std::to_string(numbers[i]) + " 0 obj";
        EXPECT_EQ(out.compare(static_cast<std::size_t>(ofs), head.size(), head), 0)
            << "record " << i;
    }
    EXPECT_EQ(PDFGetInt(DictOf(*again.file, 3), "Rotate"), 90);

    QpdfView q(out);
    EXPECT_EQ(q.check.exitCode, 0) << q.check.output;
    EXPECT_NE(q.Show(1).find("/ZsMark /Touched"), std::string::npos);
    EXPECT_NE(q.Show(3).find("/Rotate 90"), std::string::npos);
}

// Updates on the other fixtures that load without a rewrite mark: qpdf accepts the result and
// reads the change back; the original stays an exact prefix.
class UpdateOf : public ::testing::TestWithParam<const char*> {};

TEST_P(UpdateOf, IsAcceptedAndReadBack) {
    const std::string original = ReadFileBytes(FixturePath(GetParam()));
    Loaded l(original);
    TPDFFile& f = *l.file;
    ASSERT_FALSE(f.PromptReassemble());
    f.SetNewLine("\r\n");
    // The fixtures need not share the same catalog number, so it is looked up instead of being
    // assumed to be 1.
    const int cat = CatalogNumber(f);
    Catalog(f)->AddString("ZsNote", "update of a fixture", seBinary, true);
    Indirect(f, cat)->XrefAdd();
    f.Save();
    ASSERT_EQ(l.Bytes().compare(0, original.size(), original), 0);

    QpdfView q(l.Bytes());
    EXPECT_EQ(q.check.exitCode, 0) << q.check.output;
    EXPECT_NE(q.Show(cat).find("/ZsNote (update of a fixture)"), std::string::npos);
    Loaded again(l.Bytes());
    EXPECT_EQ(PDFGetString(Catalog(*again.file), "ZsNote"), "update of a fixture");
    // The expected page count comes from the file object that was edited, so the fixtures can
    // differ in length without a table of counts.
    ExpectPageTree(*again.file, PDFGetInt(PDFGetDictionary(Catalog(f), "Pages"), "Count"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, UpdateOf,
                         ::testing::Values("updated.pdf", "startxref-same-line.pdf",
                                           "object-streams.pdf", "hybrid.pdf"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& ch : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return n;
                         });

// The chain a reader follows: startxref leads to the empty table, its /Prev to the table with the
// changed objects, and its /XRefStm to the stream for readers that understand one.
TEST(CoreUpdate, HybridUpdateKeepsBothKindsOfReader) {
    const std::string original = ReadFileBytes(FixturePath("hybrid.pdf"));
    Loaded l(original);
    l.file->SetNewLine("\r\n");
    Catalog(*l.file)->AddName("ZsMark", "Touched", true);
    Indirect(*l.file, 1)->XrefAdd();
    l.file->Save();
    const std::string tail = l.Bytes().substr(original.size());
    // A stream, a table with the objects, then an empty table whose trailer names both.
    const std::size_t first = FindTable(tail);
    // The "0 0" subsection marks the empty table and sets it apart from the first one, which lists
    // the touched objects.
    const std::size_t second = tail.find("xref\r\n0 0\r\ntrailer");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_NE(tail.find("/Type /XRef"), std::string::npos);
    EXPECT_EQ(tail.find("startxref"), tail.rfind("startxref")) << "one startxref only";
    // The last startxref must give the position of the empty table, counted from the start of the
    // file. Pointing at the first table would hide the /XRefStm entry.
    EXPECT_EQ(LastStartXref(l.Bytes()),
              static_cast<std::int64_t>(original.size() + tail.rfind("xref\r\n0 0")));
    const std::string lastTrailer = tail.substr(second);
    EXPECT_NE(lastTrailer.find("/XRefStm"), std::string::npos) << lastTrailer;
    EXPECT_NE(lastTrailer.find("/Prev " + std::to_string(original.size() + first)),
              std::string::npos)
        << lastTrailer;
}

// A freed object is gone for every reader after an update of either kind, and a rewrite leaves
// it out.
TEST(CoreUpdate, FreedObjectDisappears) {
    struct Case {
        const char* file;
        int freed;
        TPDFAssembleType type;
    };
    for (const Case& c :
         {Case{"classic.pdf", 11, atAppendChanges}, Case{"xref-stream.pdf", 5, atAppendChanges},
          Case{"classic.pdf", 11, atReassemble}}) {
        SCOPED_TRACE(std::string(c.file) + (c.type == atReassemble ? " rewrite" : " update"));
        Loaded l = LoadFixture(c.file);
        TPDFFile& f = *l.file;
        f.SetNewLine("\r\n");
        ASSERT_NE(Indirect(f, c.freed), nullptr);
        // Object 5 of xref-stream.pdf is the info dictionary, so the trailer must stop naming it
        // before it is freed. The step is the same for every case, which keeps the loop uniform.
        f.Trailer()->RemoveItemByName("Info");
        Indirect(f, c.freed)->XrefFree();
        Catalog(f)->AddName("ZsMark", "Touched", true);
        Indirect(f, 1)->XrefAdd();
        f.SetAssembleType(c.type);
        f.Save();
        const std::string& out = l.Bytes();
        if (c.type == atAppendChanges && std::string(c.file) == "classic.pdf") {
            // The freed number keeps a line in the new table, of type f with offset 0. Without
            // that line, readers would fall back to the old section and still find the object.
            EXPECT_NE(out.find("\r\n11 1\r\n0000000000 00000 f\r\n"), std::string::npos);
        }
        if (c.type == atReassemble) {
            // The leading newline ties the match to the start of a line, so a longer number that
            // ends in 11 cannot match.
            EXPECT_EQ(out.find("\n11 0 obj"), std::string::npos);
        }
        QpdfView q(out);
        EXPECT_EQ(q.check.exitCode, 0) << q.check.output;
        EXPECT_NE(q.Show(1).find("/ZsMark /Touched"), std::string::npos);
        Loaded again(out);
        EXPECT_EQ(Indirect(*again.file, c.freed), nullptr);
        ExpectPageTree(*again.file, PDFGetInt(PDFGetDictionary(Catalog(f), "Pages"), "Count"));
    }
}

TEST(CoreUpdate, TouchedObjectWithoutAReferenceIsRefused) {
    Loaded l = LoadFixture("classic.pdf");
    // Marking a number the file does not know is accepted here; the refusal comes in Save. The try
    // block is used instead of EXPECT_THROW so that both code and text can be checked.
    l.file->XrefAdd(99, 0);
    try {
        l.file->Save();
        ADD_FAILURE() << "saved an object that does not exist";
    } catch (const EPDFError& e) {
        EXPECT_EQ(e.ErrorCode(), 0xB0008);
        EXPECT_STREQ(e.what(), "Invalid object or generation number");
    }
}

TEST(CoreUpdate, UntouchedFileGetsAnEmptySection) {
    // With a line end added, the file needs no extra CR in front of the update. SetNewLine is not
    // called, and the table is expected with CR LF all the same.
    const std::string original = ReadFileBytes(FixturePath("classic.pdf")) + "\r\n";
    Loaded l(original);
    l.file->Save();
    const std::string tail = l.Bytes().substr(original.size());
    // "0 0" is a table without entries: Save still appends a valid section when nothing was
    // touched.
    EXPECT_NE(tail.find("xref\r\n0 0\r\ntrailer\r\n"), std::string::npos) << tail;
    QpdfView q(l.Bytes());
    EXPECT_EQ(q.check.exitCode, 0) << q.check.output;
}

TEST(CoreUpdate, FileStreamUpdateAppendsInPlace) {
    TTempDir dir;
    const auto path = dir / "doc.pdf";
    const std::string original = ReadFileBytes(FixturePath("classic.pdf"));
    WriteFileBytes(path, original);
    {
        // The scope ends before the file is read back, so the stream is closed by then. f is
        // declared after s and is destroyed first, while its stream still exists.
        TFileStream s(path.string(), TFileStream::fmOpenReadWrite);
        TPDFFile f(&s);
        f.Load();
        Catalog(f)->AddName("ZsMark", "OnDisk", true);
        Indirect(f, 1)->XrefAdd();
        f.Save();
        s.Flush();
    }
    const std::string out = ReadFileBytes(path);
    ASSERT_EQ(out.compare(0, original.size(), original), 0);
    ToolResult r = QpdfShowObject(path, 1);
    EXPECT_NE(r.output.find("/ZsMark /OnDisk"), std::string::npos) << r.output;
}

// ---------------------------------------------------------------------------------------------
// Full rewrite

std::string Rewrite(const std::string& bytes, int version) {
    Loaded l(bytes);
    // A negative version, the default given at the declaration near the top, keeps what Load
    // found. Zero is passed on, and HeaderFollowsTheVersion uses that.
    if (version >= 0) {
        l.file->SetVersion(version);
    }
    l.file->SetAssembleType(atReassemble);
    // Save puts the rewritten file into the same memory stream that was loaded, replacing the old
    // content, so Bytes() afterwards is the complete new file.
    l.file->Save();
    return l.Bytes();
}

TEST(CoreRewrite, HeaderFollowsTheVersion) {
    const std::pair<const char*, int> cases[] = {{"classic.pdf", -1},
                                                 {"bad-version.pdf", -1},
                                                 {"xref-stream.pdf", -1},
                                                 {"xref-stream.pdf", 0},
                                                 {"classic.pdf", 170}};
    // Matched to cases by index, so both lists must change together. A file with no usable version
    // is written as 1.4, while the file with a cross-reference stream gets 1.5 even after its
    // version was set to 0.
    const char* expected[] = {"%PDF-1.4\n", "%PDF-1.4\n", "%PDF-1.5\n", "%PDF-1.5\n", "%PDF-1.7\n"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string out =
            Rewrite(ReadFileBytes(FixturePath(cases[i].first)), cases[i].second);
        EXPECT_EQ(out.substr(0, 9), expected[i]) << cases[i].first << " " << cases[i].second;
        EXPECT_EQ(out.substr(9, 6), "%\xE2\xE3\xCF\xD3\n") << cases[i].first;
        ExpectQpdfClean(out, cases[i].first);
    }
}

TEST(CoreRewrite, OneClassicTableCoveringEveryNumber) {
    const std::string out = Rewrite(ReadFileBytes(FixturePath("object-streams.pdf")));
    const std::size_t x = FindLastTable(out);
    ASSERT_NE(x, std::string::npos);
    EXPECT_EQ(LastStartXref(out), static_cast<std::int64_t>(x));
    // Objects 1..5 survive (1, 2, 3 and 5 leave their object stream); whether the old object
    // stream and index are carried along is the writer's choice, but every number up to the
    // highest written one gets a line.
    ASSERT_EQ(out.substr(x, 8), "xref\r\n0 ");
    // The slice may run into the line end and the first entry; stoi stops at the first non-digit.
    const int count = std::stoi(out.substr(x + 8, 4));
    EXPECT_GE(count, 6);
    // Six lines cover numbers 0 to 5, eight also cover 6 and 7. The bound also keeps the count to
    // one digit, which the next step counts on.
    EXPECT_LE(count, 8);
    // Skips "xref\r\n0 " (8 bytes), the one-digit count and CR LF. With 20 bytes per line, a count
    // of 6 puts "trailer" at lines + 120.
    const std::size_t lines = x + 11;
    EXPECT_EQ(out.substr(lines + 20 * static_cast<std::size_t>(count), 9), "trailer\r\n");
    EXPECT_EQ(out.substr(lines, 20), "0000000000 65535 f\r\n");
    EXPECT_EQ(out.substr(out.size() - 7), "%%EOF\r\n");

    Loaded again(out);
    EXPECT_FALSE(again.file->PromptReassemble());
    EXPECT_FALSE(again.file->XRefStreamsUsed());
    ExpectQpdfClean(out, "rewrite");
    ExpectPageTree(*again.file, 1);
    EXPECT_EQ(PDFGetString(DictOf(*again.file, 5), "Producer"), "object stream fixture");
}

// Every fixture, damaged or not, comes out of a rewrite as a file qpdf finds clean, and an
// update appended to that rewrite is clean as well.
class RewriteOf : public ::testing::TestWithParam<const char*> {};

TEST_P(RewriteOf, IsCleanAndTakesAnUpdate) {
    const std::string rewritten = Rewrite(ReadFileBytes(FixturePath(GetParam())));
    {
        QpdfView q(rewritten);
        EXPECT_EQ(q.check.exitCode, 0) << q.check.output;
    }
    Loaded l(rewritten);
    // Several of these fixtures carry the mark when loaded. The rewrite must clear the cause,
    // otherwise the appended update below would rest on a file that still needs repair.
    EXPECT_FALSE(l.file->PromptReassemble());
    TPDFDictionary* cat = Catalog(*l.file);
    ASSERT_NE(cat, nullptr);
    // Taken from the rewritten file, so the test does not depend on the rewrite keeping the
    // catalog's number.
    const int num = CatalogNumber(*l.file);
    cat->AddName("ZsMark", "AfterRewrite", true);
    Indirect(*l.file, num)->XrefAdd();
    l.file->SetNewLine("\r\n");
    l.file->Save();
    ASSERT_EQ(l.Bytes().compare(0, rewritten.size(), rewritten), 0);
    QpdfView q(l.Bytes());
    EXPECT_EQ(q.check.exitCode, 0) << q.check.output;
    EXPECT_NE(q.Show(num).find("/ZsMark /AfterRewrite"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RewriteOf,
    ::testing::Values("classic.pdf", "eof-padding.pdf", "updated.pdf", "short-length.pdf",
                      "shared-offset.pdf", "xref-offset-wrong.pdf", "prev-cycle.pdf",
                      "xref-space-lf.pdf", "no-binary-line.pdf", "bad-version.pdf", "enbobj.pdf",
                      "obj-same-line.pdf", "xref-stream.pdf", "xref-stream-plain.pdf",
                      "object-streams.pdf", "object-streams-offset-wrong.pdf", "hybrid.pdf"),
    [](const auto& info) {
        std::string n = info.param;
        for (char& ch : n) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return n;
    });

TEST(CoreRewrite, UnchangedObjectsKeepTheirBytes) {
    const std::string original = ReadFileBytes(FixturePath("classic.pdf"));
    const std::string out = Rewrite(original);
    // Both objects are looked for byte for byte, CR LF included. Parsing and writing them anew
    // could change spacing or line ends, and these comparisons would show it. The content of
    // object 4 has exactly the 39 bytes its /Length states.
    for (const char* obj :
         {"3 0 obj\r\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
          "/Resources << /Font << /F1 6 0 R >> >> >>\r\nendobj\r\n",
          "4 0 obj\r\n<< /Length 39 >>\r\nstream\r\nBT /F1 24 Tf 72 720 Td (Page one) Tj "
          "ET\r\nendstream\r\nendobj\r\n"}) {
        EXPECT_NE(out.find(obj), std::string::npos) << obj;
    }
}

TEST(CoreRewrite, ScratchStreamComesFromTheHandler) {
    Loaded l = LoadFixture("classic.pdf");
    TMemoryStream scratch("leftover bytes that must not survive the rewrite, longer than needed");
    // Makes the scratch stream hold over 4096 bytes before the rewrite. If the engine only
    // overwrote the beginning, old bytes would remain at the end and reach the result.
    scratch.Bytes().append(4096, 'x');
    bool asked = false;
    l.file->OnCreateTemporaryStream = [&](TPDFFile*, TStream*& s, bool& freeOnClose) {
        asked = true;
        s = &scratch;
        // scratch is a local variable here, so the engine must not delete it. The handler passes a
        // stream it still owns.
        freeOnClose = false;
    };
    l.file->SetAssembleType(atReassemble);
    l.file->Save();
    EXPECT_TRUE(asked);
    // Equal in full, so the scratch stream was emptied before use and its content then copied over
    // completely.
    EXPECT_EQ(l.Bytes(), scratch.Bytes());
    EXPECT_EQ(l.Bytes().substr(0, 8), "%PDF-1.4");
    EXPECT_EQ(l.Bytes().find("leftover"), std::string::npos);
    ExpectQpdfClean(l.Bytes(), "rewrite through a scratch stream");
}

// Progress runs from 0 to 100 without going back, also when there is nothing to write.
TEST(CoreSave, ProgressRunsFromZeroToHundred) {
    // A lambda with no return value, as the ASSERT macro needs. On an empty list it leaves the
    // lambda before front() and back() are called, which would be undefined there.
    auto expectProgress = [](const std::vector<int>& seen, const char* what) {
        ASSERT_FALSE(seen.empty()) << what;
        EXPECT_EQ(seen.front(), 0) << what;
        EXPECT_EQ(seen.back(), 100) << what;
        for (std::size_t i = 1; i < seen.size(); ++i) {
            // Equal neighbours are allowed: the same percentage may be reported more than once,
            // but it must not fall.
            EXPECT_LE(seen[i - 1], seen[i]) << what;
        }
    };
    for (bool touch : {true, false}) {
        for (TPDFAssembleType type : {atAppendChanges, atReassemble}) {
            // Loaded is not used here, because OnProgress has to be set before Load for the
            // loading phase to be recorded.
            TMemoryStream s(ReadFileBytes(FixturePath("object-streams.pdf")));
            TPDFFile f(&s);
            std::vector<int> seen;
            f.OnProgress = [&](TPDFFile*, int percent, bool&) { seen.push_back(percent); };
            f.Load();
            expectProgress(seen, "load");
            if (touch) {
                Catalog(f)->AddName("ZsMark", "Touched", true);
                Indirect(f, 1)->XrefAdd();
            }
            // Load and Save each report their own run from 0 to 100. Without clearing, the drop
            // from 100 back to 0 would look like progress going backwards.
            seen.clear();
            f.SetAssembleType(type);
            f.Save();
            expectProgress(seen, type == atReassemble ? "rewrite" : "update");
            ExpectQpdfClean(s.Bytes(), type == atReassemble ? "rewrite" : "update");
        }
    }
}

TEST(CoreSave, CancelRaisesInterrupted) {
    for (TPDFAssembleType type : {atAppendChanges, atReassemble}) {
        Loaded l = LoadFixture("classic.pdf");
        Catalog(*l.file)->AddName("ZsMark", "Touched", true);
        Indirect(*l.file, 1)->XrefAdd();
        l.file->SetAssembleType(type);
        // The first report is 0 and is let through, so the save is stopped after it has begun and
        // not before. Setting cancel back to false while percent is 0 keeps that explicit.
        l.file->OnProgress = [](TPDFFile*, int percent, bool& cancel) { cancel = percent > 0; };
        try {
            l.file->Save();
            // Reached only when Save returns normally, which means the request to cancel was
            // ignored. An exception of another type is not caught here and fails the test by
            // itself.
            ADD_FAILURE() << "no cancellation for type " << type;
        } catch (const EPDFError& e) {
            EXPECT_EQ(e.ErrorCode(), 0xB0005);
            EXPECT_STREQ(e.what(), "Operation was interrupted by user");
        }
    }
}

}  // namespace
