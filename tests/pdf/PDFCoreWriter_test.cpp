// Writer: incremental updates with a classic table, a cross-reference stream or both, and the
// full rewrite. Results are read back by the engine and checked by qpdf.

#include <cstring>

#include <gtest/gtest.h>

#include "PDFCoreUnitSupport.h"
#include "pdf/PDFCore.h"

using namespace coretest;

namespace {

std::string Tail(const std::string& all, std::size_t from) {
    return all.substr(from);
}

std::int64_t StartXref(const std::string& bytes) {
    std::size_t p = bytes.rfind("startxref");
    return std::stoll(bytes.substr(p + 9));
}

TPDFIndirect* NewObject(TPDFFile& f, int n, TPDFObject* content) {
    auto* ind = new TPDFIndirect(&f, n, 0);
    f.Add(ind);
    ind->SetObj(content);
    return ind;
}

void ExpectQpdfClean(const std::string& bytes) {
    std::string out;
    int rc = QpdfCheck(bytes, &out);
    if (rc == -1 || rc == 127)
        GTEST_SKIP() << "qpdf not available";
    EXPECT_EQ(rc, 0) << out;
}

ClassicPdf FiveObjects() {
    ClassicPdf pdf;
    pdf.objects = MinimalObjects();
    pdf.objects.push_back({5, "<< /Producer (x) >>"});
    pdf.trailerExtra = " /Info 5 0 R";
    return pdf;
}

TEST(IncrementalUpdate, ClassicTableLayoutAndOffsets) {
    ClassicPdf pdf = FiveObjects();
    pdf.tail = "";  // "%%EOF" without a line end
    std::string original = pdf.Build();
    TMemoryStream s(original);
    TPDFFile f(&s);
    f.Load();
    f.SetNewLine("\r\n");

    TPDFDictionary* cat = Dict(f, 1);
    cat->AddName("PageMode", "UseNone", false);
    f.FindObj(1, 0)->Obj()->XrefAdd();
    PDFGetDictionary(f.Trailer(), "Info")->AddString("Producer", "ZS", seBinary, true);
    f.FindObj(5, 0)->Obj()->XrefAdd();
    auto* sig = new TPDFDictionary(&f);
    sig->SetRender(true);
    sig->AddName("Type", "Sig", false);
    sig->AddString("Contents", std::string(8, '\0'), seHexadecimal, false);
    TPDFIndirect* created = NewObject(f, 12, sig);
    f.Trailer()->AddInt("Size", 13, true);
    f.Save();

    std::string all = Bytes(s);
    ASSERT_EQ(all.compare(0, original.size(), original), 0);  // earlier bytes untouched
    std::string tail = Tail(all, original.size());
    EXPECT_EQ(tail.substr(0, 3), "\r\r\n");
    EXPECT_NE(tail.find("12 0 obj\r\n<<\r\n/Type /Sig\r\n/Contents <0000000000000000>\r\n>>\r\n"
                        "endobj\r\n"),
              std::string::npos);

    char e1[24], e5[24], e12[24];
    std::snprintf(e1, sizeof e1, "%010lld 00000 n\r\n",
                  static_cast<long long>(f.FindObj(1, 0)->Obj()->Offset()));
    std::snprintf(e5, sizeof e5, "%010lld 00000 n\r\n",
                  static_cast<long long>(f.FindObj(5, 0)->Obj()->Offset()));
    std::snprintf(e12, sizeof e12, "%010lld 00000 n\r\n",
                  static_cast<long long>(created->Offset()));
    std::string table = std::string("xref\r\n0 2\r\n0000000000 65535 f\r\n") + e1 + "5 1\r\n" + e5 +
                        "12 1\r\n" + e12 + "trailer\r\n";
    std::size_t xref = all.find(table, original.size());
    ASSERT_NE(xref, std::string::npos) << tail;
    EXPECT_EQ(StartXref(all), static_cast<std::int64_t>(xref));
    EXPECT_NE(tail.find("/Prev " + std::to_string(pdf.xrefPos)), std::string::npos);
    EXPECT_EQ(all.substr(all.size() - 7), "%%EOF\r\n");

    // Offsets recorded while writing locate the bytes: object, and a value inside it.
    EXPECT_EQ(all.substr(static_cast<std::size_t>(created->Offset()), 8), "12 0 obj");
    TPDFObject* contents = sig->GetItemByName("Contents");
    std::int64_t c = created->Offset() + sig->Offset() + contents->Offset();
    EXPECT_EQ(all.substr(static_cast<std::size_t>(c), static_cast<std::size_t>(contents->Size())),
              "<0000000000000000>");

    ExpectQpdfClean(all);
    TMemoryStream again(all);
    TPDFFile g(&again);
    g.Load();
    EXPECT_FALSE(g.XRefRebuilded());
    EXPECT_EQ(PDFGetName(Dict(g, 1), "PageMode"), "UseNone");
    EXPECT_EQ(PDFGetString(Dict(g, 5), "Producer"), "ZS");
    EXPECT_EQ(PDFGetName(Dict(g, 12), "Type"), "Sig");
    EXPECT_EQ(PDFGetName(Dict(g, 3), "Type"), "Page");
}

TEST(IncrementalUpdate, NoExtraCarriageReturnAfterALineEnd) {
    ClassicPdf pdf = FiveObjects();
    std::string original = pdf.Build();  // ends with "%%EOF\n"
    TMemoryStream s(original);
    TPDFFile f(&s);
    f.Load();
    f.SetNewLine("\r\n");
    f.Save();  // nothing touched: an empty section
    std::string tail = Tail(Bytes(s), original.size());
    EXPECT_EQ(tail.substr(0, 8), "\r\nxref\r\n");
    EXPECT_NE(tail.find("xref\r\n0 0\r\ntrailer\r\n"), std::string::npos);
    ExpectQpdfClean(Bytes(s));
}

TEST(IncrementalUpdate, CrossReferenceStreamForStreamFiles) {
    std::size_t oldX = 0;
    std::string original = XRefStreamPdf(&oldX);
    TMemoryStream s(original);
    TPDFFile f(&s);
    f.Load();
    f.SetNewLine("\r\n");
    TPDFIndirect* page = f.FindObj(3, 0)->Obj();  // held in the object stream
    static_cast<TPDFDictionary*>(page->Obj())->AddInt("Rotate", 90, false);
    page->XrefAdd();
    Dict(f, 1)->AddName("PageLayout", "SinglePage", false);
    f.FindObj(1, 0)->Obj()->XrefAdd();
    f.Save();

    std::string all = Bytes(s);
    std::string tail = Tail(all, original.size());
    EXPECT_EQ(tail.find("\nxref\r\n"), std::string::npos);
    std::size_t own = tail.find("7 0 obj\r\n");
    ASSERT_NE(own, std::string::npos) << tail;
    EXPECT_EQ(StartXref(all), static_cast<std::int64_t>(original.size() + own));
    for (const char* part : {"/W [1 4 1]", "/Index [1 1 3 1 7 1]", "/Type /XRef", "/Size 8"})
        EXPECT_NE(tail.find(part), std::string::npos) << part << "\n" << tail;
    EXPECT_NE(tail.find("/Prev " + std::to_string(oldX)), std::string::npos);
    EXPECT_EQ(tail.find("/DecodeParms"), std::string::npos);

    ExpectQpdfClean(all);
    TMemoryStream again(all);
    TPDFFile g(&again);
    g.Load();
    EXPECT_FALSE(g.XRefRebuilded());
    EXPECT_TRUE(g.XRefStreamsUsed());
    EXPECT_EQ(g.GetXRefEntry(3, 0)->EntryType(), etGeneric);
    EXPECT_EQ(PDFGetInt(Dict(g, 3), "Rotate"), 90);
    EXPECT_EQ(PDFGetName(Dict(g, 1), "PageLayout"), "SinglePage");
    EXPECT_EQ(PDFGetInt(Dict(g, 2), "Count"), 1);  // still read from the object stream
}

TEST(IncrementalUpdate, HybridFileGetsStreamAndTables) {
    ClassicPdf pdf = FiveObjects();
    pdf.Build();
    char rec[6] = {1, 0, 0, 0, 0, 0};
    std::size_t o2 = pdf.offsets[2];
    rec[3] = static_cast<char>((o2 >> 8) & 0xFF);
    rec[4] = static_cast<char>(o2 & 0xFF);
    pdf.objects.push_back({6,
                           "<< /Type /XRef /Size 7 /W [1 4 1] /Index [2 1] /Length 6 >>\n"
                           "stream\n" +
                               std::string(rec, 6) + "\nendstream"});
    pdf.Build();
    pdf.trailerExtra += " /XRefStm " + std::to_string(pdf.offsets[6]);
    std::string original = pdf.Build();
    TMemoryStream s(original);
    TPDFFile f(&s);
    f.Load();
    ASSERT_NE(f.XRefStreamObj(), nullptr);
    f.SetNewLine("\r\n");
    Dict(f, 1)->AddName("PageMode", "UseOutlines", false);
    f.FindObj(1, 0)->Obj()->XrefAdd();
    f.Save();

    std::string all = Bytes(s);
    std::string tail = Tail(all, original.size());
    std::size_t stm = tail.find("7 0 obj\r\n");
    ASSERT_NE(stm, std::string::npos) << tail;
    EXPECT_NE(tail.find("/XRefStm " + std::to_string(original.size() + stm)), std::string::npos);
    EXPECT_NE(tail.find("7 1\r\n0000000000 65535 f\r\n"), std::string::npos) << tail;
    EXPECT_NE(tail.find("xref\r\n0 0\r\ntrailer"), std::string::npos);
    std::string out;
    int rc = QpdfCheck(all, &out);
    if (rc != -1 && rc != 127) {
        EXPECT_NE(rc, 2) << out;
    }

    TMemoryStream again(all);
    TPDFFile g(&again);
    g.Load();
    EXPECT_FALSE(g.XRefRebuilded());
    EXPECT_EQ(PDFGetName(Dict(g, 1), "PageMode"), "UseOutlines");
    EXPECT_EQ(PDFGetName(Dict(g, 3), "Type"), "Page");
}

TEST(IncrementalUpdate, Errors) {
    ClassicPdf pdf = FiveObjects();
    TMemoryStream s(pdf.Build());
    TPDFFile f(&s);
    f.Load();
    f.XrefAdd(40, 0);
    try {
        f.Save();
        ADD_FAILURE();
    } catch (const EPDFError& e) {
        EXPECT_STREQ(e.what(), "Invalid object or generation number");
        EXPECT_EQ(e.ErrorCode(), 0xB0008);
    }

    TMemoryStream s2(pdf.Build());
    TPDFFile g(&s2);
    g.Load();
    g.OnProgress = [](TPDFFile*, int pct, bool& cancel) { cancel = pct == 100; };
    EXPECT_THROW(g.Save(), EPDFError);
}

TEST(FullRewrite, HeaderTableAndReload) {
    ClassicPdf pdf = FiveObjects();
    pdf.header = "%XYZ\n";  // version unknown, marked for a rewrite
    std::string original = pdf.Build();
    TMemoryStream s(original);
    TPDFFile f(&s);
    f.Load();
    ASSERT_TRUE(f.PromptReassemble());
    EXPECT_EQ(f.Version(), 0);
    f.XrefFree(5, 0);
    f.Trailer()->RemoveItemByName("Info");
    f.SetAssembleType(atReassemble);
    f.Save();

    std::string all = Bytes(s);
    EXPECT_EQ(all.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    EXPECT_EQ(s.Position(), s.Size());
    // Object 5 was freed and is not written; the table ends with object 4.
    std::size_t xref = all.rfind("xref\r\n0 5\r\n0000000000 65535 f\r\n");
    ASSERT_NE(xref, std::string::npos) << all;
    EXPECT_EQ(StartXref(all), static_cast<std::int64_t>(xref));
    EXPECT_EQ(all.find("/Producer"), std::string::npos);
    ExpectQpdfClean(all);

    TMemoryStream again(all);
    TPDFFile g(&again);
    g.Load();
    EXPECT_FALSE(g.PromptReassemble());
    EXPECT_EQ(g.Version(), 140);
    EXPECT_EQ(dynamic_cast<TPDFStream*>(g.FindObj(4, 0)->Obj()->Obj())->Stream(), "BT ET q");
}

TEST(FullRewrite, ObjectStreamsAreUnpackedIntoAClassicFile) {
    TMemoryStream s(XRefStreamPdf());
    TPDFFile f(&s);
    f.Load();
    TMemoryStream scratch;
    bool asked = false;
    f.OnCreateTemporaryStream = [&](TPDFFile*, TStream*& st, bool& freeOnClose) {
        asked = true;
        st = &scratch;
        freeOnClose = false;
    };
    f.SetAssembleType(atReassemble);
    f.Save();
    EXPECT_TRUE(asked);
    std::string all = Bytes(s);
    EXPECT_EQ(all, scratch.Bytes());
    EXPECT_EQ(all.substr(0, 9), "%PDF-1.7\n");
    EXPECT_EQ(all.find("/ObjStm"), std::string::npos);
    EXPECT_EQ(all.find("/XRef"), std::string::npos);
    ExpectQpdfClean(all);

    TMemoryStream again(all);
    TPDFFile g(&again);
    g.Load();
    EXPECT_FALSE(g.XRefStreamsUsed());
    EXPECT_FALSE(g.PromptReassemble());
    EXPECT_EQ(g.GetXRefEntry(3, 0)->EntryType(), etGeneric);
    EXPECT_EQ(PDFGetName(Dict(g, 3), "Type"), "Page");
}

TEST(FullRewrite, StreamLengthFoundBySearchIsCorrected) {
    ClassicPdf pdf = FiveObjects();
    pdf.objects[3].second = "<< /Length 99 >>\nstream\nBT ET q\nendstream";
    TMemoryStream s(pdf.Build());
    TPDFFile f(&s);
    f.Load();
    f.SetAssembleType(atReassemble);
    f.Save();
    std::string all = Bytes(s);
    EXPECT_NE(all.find("<< /Length 7 >>\nstream\nBT ET q\nendstream"), std::string::npos) << all;
    ExpectQpdfClean(all);
}

// The rewrite holds one object at a time: what it reads only to copy is released once written,
// while objects the caller holds stay loaded and valid, changes included.
TEST(FullRewrite, ObjectsReadOnlyForTheCopyAreReleased) {
    ClassicPdf pdf = FiveObjects();
    pdf.objects.push_back({6, "<< /Length 5 0 R >>\nstream\nq Q\nendstream"});
    pdf.objects[4].second = "4";  // object 5: the indirect length of object 6
    pdf.trailerExtra = "";
    TMemoryStream s(pdf.Build());
    TPDFFile f(&s);
    f.Load();
    TPDFDictionary* page = Dict(f, 3);
    page->AddName("Held", "Yes", false);
    f.FindObj(3, 0)->Obj()->XrefAdd();
    f.SetAssembleType(atReassemble);
    f.Save();

    EXPECT_EQ(Dict(f, 3), page);
    EXPECT_TRUE(f.FindObj(3, 0)->Loaded());
    for (int n : {2, 4, 6})
        EXPECT_FALSE(f.FindObj(n, 0)->Loaded()) << n;
    const std::string all = Bytes(s);
    EXPECT_NE(all.find("/Held /Yes"), std::string::npos);
    EXPECT_NE(all.find("6 0 obj\n<< /Length 5 0 R >>\nstream\nq Q\nendstream"), std::string::npos)
        << all;
    ExpectQpdfClean(all);
    // Released objects load again from the rewritten file.
    EXPECT_EQ(PDFGetName(Dict(f, 2), "Type"), "Pages");
}

TEST(FileStream, LoadAndAppendOnDisk) {
    char path[] = "/tmp/zs_core_fileXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ClassicPdf pdf = FiveObjects();
    std::string original = pdf.Build();
    {
        TFileStream out(path, TFileStream::fmCreate);
        out.WriteString(original);
    }
    {
        TFileStream io(path, TFileStream::fmOpenReadWrite);
        TPDFFile f(&io);
        f.Load();
        Dict(f, 1)->AddName("Lang", "it", false);
        f.FindObj(1, 0)->Obj()->XrefAdd();
        f.Save();
    }
    TFileStream in(path, TFileStream::fmOpenRead);
    TPDFFile g(&in);
    g.Load();
    EXPECT_EQ(PDFGetName(Dict(g, 1), "Lang"), "it");
    EXPECT_GT(in.Size(), static_cast<std::int64_t>(original.size()));
    std::remove(path);
    EXPECT_THROW(TFileStream("/nonexistent/dir/x.pdf", TFileStream::fmOpenRead), EPDFError);
}

}  // namespace

// The full rewrite of a file, with every object read first or with none read.
static std::string FullRewrite(const std::string& source, bool readFirst) {
    TMemoryStream s(source);
    TPDFFile f(&s);
    f.Load();
    if (readFirst)
        for (std::int64_t i = 0; i < f.Root()->Count(); ++i)
            f.Root()->RefAt(i)->Obj();
    f.SetAssembleType(atReassemble);
    f.Save();
    return Bytes(s);
}

// An object no one has read is copied from its source text when that text is already what
// reading and writing it gives. Every spelling the reader or writer normalises must still come
// out as it does when the object is read first: the two rewrites are compared byte for byte.
TEST(FullRewrite, CopiedObjectsMatchTheReadAndWrittenForm) {
    struct Case {
        const char* afterObj;
        const char* body;
    };
    const Case cases[] = {
        {"\n", "<< /Producer (x) >>"},
        {"\r\n", "<</A<</B 1>>/C[1 2]/D(x)/E<41>>>"},
        {"\n", "<< /Count  6 /Last 8 0 R >>"},  // two spaces after a key
        {"\n", "<< /Filter/FlateDecode >>"},    // none after a key
        {"\n", "<< /XX#43#75 1 /V /A#20B >>"},  // escaped key, escaped value
        {"\n", "[(a)1 (b)(c)2 true/N]"},        // items the writer separates
        {"\n", "[1  0 R 2 0\nR 3 0 R]"},        // references it respells
        {"\n", "[01 0 R +2 0 R]"},              // numbers it respells
        {"\n", "<< /A 1 % note\n/B 2 >>"},      // a comment it drops
        {"\n", "<< /H <41 4\n2> >>"},           // hex digits only are kept
        {"\n", "(a \\) b ( c ) \\\\)"},         // escapes and nesting
        {"\n", "5 0 R"},                        // a bare reference
        {"\n", "-.5"},
        {"\n", "null"},
        {" ", "<< /A 1 >>"},  // no line break after "obj"
        {"\n", "[[[[[1]]]] [] <<>>]"},
        {"\n", "<< /Length 3 >>\nstream\nabc\nendstream"},
        {"\n", "<< /Length 3 >>\r\nstream\r\nabc\r\nendstream"},
        {"\n", "<< /Length 9 >>\nstream\nabc\nendstream"},  // a length the writer corrects
        {"\n", "<< /Length 5 0 R >>\nstream\nabc\nendstream"},
        {"\n", "<< /Length 3 /Length 3 >>\nstream\nabc\nendstream"},
        {"\n", "<< /LengthX 3 >>\nstream\nabc\nendstream"},  // no length, a key like one
        {"\n", "<< /Type /ObjStm /N 0 /First 0 /Length 3 >>\nstream\nabc\nendstream"},
        {"\n", "<< /Type /XObject /Length 3 >>stream\nabc endstream"},
        // Left out of the copy however their type is spelled.
        {"\n", "<< /Type /X#52ef /Length 3 >>\nstream\nabc\nendstream"},
        {"\n", "<< /Type /Obj#53tm /N 0 /First 0 /Length 3 >>\nstream\nabc\nendstream"},
    };
    for (const Case& c : cases) {
        ClassicPdf pdf = FiveObjects();
        pdf.afterObj = c.afterObj;
        pdf.objects[4].second = c.body;
        pdf.trailerExtra = "";
        pdf.objects.push_back({6, "3"});
        const std::string source = pdf.Build();
        EXPECT_EQ(FullRewrite(source, false), FullRewrite(source, true)) << c.body;
    }
}

// The copy reads the source through a 64 KiB window. Every token of an object is made to
// cross the window's end in turn: a word put together wrongly there would let a spelling the
// writer changes through (a number it respells, an escaped key, a wrong stream length), and
// the two rewrites would differ.
TEST(FullRewrite, TokensAcrossTheReadWindowEdge) {
    constexpr std::size_t kWindow = 1 << 16;
    const char* const bodies[] = {
        "<< /Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources << /P 7 0 R >> "
        "/Length 10 >>\nstream\n0123456789\nendstream",
        "<< /Kids [12 0 R 013 0 R] /Count 2 >>",
        "<< /Name /B /AB#43DEF 1 >>",
        "<< /Length 100 >>\nstream\n0123456789\nendstream",
        "[(a \\) b) <41 42> /N 1.50 +3]",
    };
    // Object 4's stream is longer than the window: the scan skips it and starts a new window
    // right at its end. Object 5 is padding whose length moves object 6 against that edge.
    const std::string big(kWindow + 100, 'x');
    const std::string bigHead =
        "4 0 obj\n<< /Length " + std::to_string(big.size()) + " >>\nstream\n";
    auto build = [&](const char* body, std::size_t pad, std::size_t* edgeInto6) {
        ClassicPdf pdf;
        pdf.objects = MinimalObjects();
        pdf.objects[3].second =
            "<< /Length " + std::to_string(big.size()) + " >>\nstream\n" + big + "\nendstream";
        pdf.objects.push_back({5, "<< /Length " + std::to_string(pad) + " >>\nstream\n" +
                                      std::string(pad, 'y') + "\nendstream"});
        pdf.objects.push_back({6, body});
        const std::string out = pdf.Build();
        const std::size_t edge = pdf.offsets[4] + bigHead.size() + big.size() + kWindow;
        *edgeInto6 = edge - pdf.offsets[6];
        return out;
    };
    for (const char* body : bodies) {
        const std::size_t span = std::string("6 0 obj\n").size() + std::strlen(body) + 9;
        std::size_t at = 0;
        build(body, 60000, &at);  // the padding's digits stay five whatever it is below
        for (std::size_t into = 0; into <= span; ++into) {
            const std::size_t pad = 60000 + at - into;
            std::size_t check = 0;
            const std::string source = build(body, pad, &check);
            ASSERT_EQ(check, into);
            EXPECT_EQ(FullRewrite(source, false), FullRewrite(source, true))
                << body << " / window edge " << into << " bytes into the object";
        }
    }
}

// A cross-reference stream can give a generation beyond 31 bits, which the index holds as a
// negative number; the reader refuses a header spelled with a sign, so such an object is not
// copied either, and the rewrite is the one made from the rebuilt index.
TEST(FullRewrite, ObjectTheReaderRefusesIsNotCopied) {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::string rows(9, '\0');
    auto row = [&](std::uint32_t f2, std::uint32_t f3) {
        rows += '\x01';
        for (std::uint32_t v : {f2, f3})
            for (int shift = 24; shift >= 0; shift -= 8)
                rows += static_cast<char>((v >> shift) & 0xFF);
    };
    std::vector<std::pair<int, std::string>> objects = MinimalObjects();
    objects.push_back({5, "<< /A 1 >>"});
    for (auto& [n, body] : objects) {
        row(static_cast<std::uint32_t>(out.size()), n == 5 ? 0xFFFFFFFFu : 0);
        out += std::to_string(n) + (n == 5 ? " -1" : " 0") + " obj\n" + body + "\nendobj\n";
    }
    const std::size_t xpos = out.size();
    row(static_cast<std::uint32_t>(xpos), 0);
    out += "6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 4] /Root 1 0 R /Length " +
           std::to_string(rows.size()) + " >>\nstream\n" + rows +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(xpos) + "\n%%EOF\n";

    const std::string copied = FullRewrite(out, false);
    EXPECT_EQ(copied.find("5 -1 obj"), std::string::npos);
    EXPECT_EQ(copied.find("/A 1"), std::string::npos);
    EXPECT_EQ(copied, FullRewrite(out, true));
    TMemoryStream back(copied);
    TPDFFile g(&back);
    g.Load();
    EXPECT_NE(g.FindObj(4, 0), nullptr);
}
