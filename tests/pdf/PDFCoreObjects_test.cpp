// Object model: serialisation and decoding of values, container assembly, typed helpers.

#include <gtest/gtest.h>

#include "PDFCoreUnitSupport.h"
#include "pdf/PDFCore.h"

namespace {

// Checks the object model on a file object over an empty memory stream, so nothing is loaded and
// the values are built in memory. The first tests set the raw text or the decoded form of a value
// and compare the other side; the container tests then watch arrays and dictionaries assemble
// their text from their items once rendering is on. Later tests cover copies, reference lists,
// stream content and typed lookups. Objects made in one test share the fixture's file, while the
// text string and date suites at the end need no fixture and call free functions.
class ObjectsTest : public ::testing::Test {
  protected:
    // Declared before the file because members are built in this order and the file takes the
    // stream's address; on destruction the file goes first.
    TMemoryStream stream;
    TPDFFile file{&stream};

    // Takes raw text as it stands, so callers can pass malformed numbers such as "+-1" and ask the
    // object for its verdict.
    TPDFReal* Num(const std::string& data) {
        auto* r = new TPDFReal(&file);
        r->SetData(data);
        return r;
    }
};

TEST_F(ObjectsTest, NamesEscapeAndDecode) {
    auto* n = new TPDFName(&file);
    n->SetData("/A#20B");
    EXPECT_EQ(n->Name(), "A B");
    // Writing the decoded name back must restore the escape: the space becomes #20 again.
    n->SetName(n->Name());
    EXPECT_EQ(n->Data(), "/A#20B");

    // Parentheses and the number sign are escaped as 28, 29 and 23 in hex, while byte E9 stays
    // raw.
    n->SetName("caf\xE9(x)#");
    EXPECT_EQ(n->Data(), "/caf\xE9#28x#29#23");
    EXPECT_EQ(n->Name(), "caf\xE9(x)#");

    // G is no hex digit, #2 lacks its second digit, and the last has no leading slash. Each reads
    // as an empty name and sets the error flag instead of throwing.
    for (const char* bad : {"/A#G1", "/A#2", "A"}) {
        n->SetData(bad);
        EXPECT_EQ(n->Name(), "") << bad;
        EXPECT_TRUE(n->TypeErr()) << bad;
    }
}

TEST_F(ObjectsTest, LiteralAndHexStringsDecode) {
    // An octal escape takes at most three digits, so \0612 is the character 1 followed by a plain
    // 2. A backslash before a line end removes both, a raw CR or CRLF becomes one LF, an unknown
    // escape loses only its backslash, and an odd last hex digit is padded with zero, so <4142F>
    // ends in F0.
    struct Case {
        std::string data, bytes;
        // An error does not always mean empty bytes: "(open" still yields "open", but "<4142"
        // yields nothing.
        bool err;
    } cases[] = {
        {"(a\\)b)", "a)b", false},
        {"(x(y)z)", "x(y)z", false},
        {"(\\n\\r\\t\\b\\f\\\\)", "\n\r\t\b\f\\", false},
        {"(\\101\\0612\\7)", std::string("A12\x07", 4), false},
        {"(ab\\\r\ncd\\\nef)", "abcdef", false},
        {"(a\r\nb\rc\nd)", "a\nb\nc\nd", false},
        {"(\\q)", "q", false},
        {"<4142F>", "AB\xF0", false},
        {"<41 42>", "AB", false},
        {"(open", "open", true},
        {"<4142", "", true},
        {"x", "", true},
    };
    for (auto& c : cases) {
        auto* s = new TPDFString(&file);
        s->SetData(c.data);
        EXPECT_EQ(s->Str(), c.bytes) << c.data;
        EXPECT_EQ(s->TypeErr(), c.err) << c.data;
    }
    auto* h = new TPDFString(&file);
    // The angle brackets alone switch the encoding to hexadecimal; no SetEncoding call comes
    // before.
    h->SetData("<00ff>");
    EXPECT_EQ(h->Encoding(), seHexadecimal);
}

TEST_F(ObjectsTest, StringsEncodePerEncoding) {
    auto* s = new TPDFString(&file);
    // In the default form the parentheses, the backslash and the newline are escaped, while bytes
    // 01 and E9 go through unchanged.
    s->SetStr("a)b(\\\n\x01\xE9");
    EXPECT_EQ(s->Data(), "(a\\)b\\(\\\\\\n\x01\xE9)");
    // The octal form also escapes bytes outside printable ASCII: E9 is 351 in octal, and z stays
    // readable.
    s->SetEncoding(seOctal);
    s->SetStr("\x01\xE9z");
    EXPECT_EQ(s->Data(), "(\\001\\351z)");
    s->SetEncoding(seHexadecimal);
    // The explicit length is needed because the first byte is NUL, which would end a plain C
    // string at once.
    s->SetStr(std::string("\x00\xAB", 2));
    EXPECT_EQ(s->Data(), "<00AB>");
    // Round trip of every byte in both literal forms.
    std::string all;
    // The CR in this range matters: a raw CR inside a literal string decodes as LF, so the binary
    // form passes only if it escapes it.
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    for (auto enc : {seBinary, seOctal, seHexadecimal}) {
        s->SetEncoding(enc);
        s->SetStr(all);
        EXPECT_EQ(s->Str(), all);
    }
}

TEST_F(ObjectsTest, NumbersIntRoundingAndIsInt) {
    struct Case {
        const char* data;
        // Halves round towards positive infinity, as floor(x + 0.5) does: 2.5 gives 3, but -2.5
        // gives floor(-2.0), which is -2.
        std::int64_t intValue;
    } rounding[] = {{"2.5", 3}, {"-2.5", -2}, {"1.4", 1}, {"-1.6", -2}, {".5", 1}, {"7", 7}};
    for (auto& c : rounding)
        EXPECT_EQ(Num(c.data)->IntValue(), c.intValue) << c.data;
    // Text the number cannot accept reads as 0 with the error flag set, so a caller that sees 0
    // has to ask TypeErr to tell the two apart.
    EXPECT_EQ(Num("1e400")->IntValue(), 0);
    EXPECT_TRUE(Num("1e400")->TypeErr());

    struct IntCase {
        const char* data;
        // The written form decides, not just the value: 1.0 is no integer because of its point,
        // while spaces around 42 do no harm.
        bool isInt;
    } ints[] = {{"12345678901", true}, {"+-1", false},        {"2147483647", true},
                {"2147483648", false}, {"-2147483648", true}, {"-2147483649", false},
                {"1.0", false},        {" 42 ", true},        {"", false}};
    for (auto& c : ints)
        EXPECT_EQ(Num(c.data)->IsInt(), c.isInt) << c.data;
}

TEST_F(ObjectsTest, RealValuesAreWrittenWithoutExponentOrLocale) {
    auto* r = new TPDFReal(&file);
    // PDF has no exponent notation, so 1e-7 must be spelled out with its zeros, and 595.276 must
    // not grow a tail of binary rounding digits.
    struct Case {
        long double v;
        const char* text;
    } cases[] = {{0.5L, "0.5"},
                 {595.276L, "595.276"},
                 {-12, "-12"},
                 {1e-7L, "0.0000001"},
                 {2500000, "2500000"}};
    for (auto& c : cases) {
        r->SetRealValue(c.v);
        EXPECT_EQ(r->Data(), c.text);
    }
    r->SetIntValue(-9);
    EXPECT_EQ(r->Data(), "-9");
    EXPECT_TRUE(r->IsInt());
}

TEST_F(ObjectsTest, NewArraysAssembleWithSeparators) {
    auto* a = new TPDFArray(&file);
    // With rendering on from the start, each added item shows up in Data without a call to
    // Assemble.
    a->SetRender(true);
    PDFAddInt(a, "", 0);
    PDFAddInt(a, "", 1);
    EXPECT_EQ(a->Data(), "[\n0\n1\n]");
    // Items end in a line feed by default. With that emptied, 0 and 1 would merge into 01, so
    // assembling puts one space between them and nothing after the last.
    a->getItems(0)->SetAfter("");
    a->getItems(1)->SetAfter("");
    a->Assemble();
    EXPECT_EQ(a->Data(), "[\n0 1]");

    auto* b = new TPDFArray(&file);
    b->SetBefore("");
    for (const char* d : {"5", "/N", "<41>", "(s)"}) {
        TPDFObject* o;
        // The first character picks the class, since each class decodes only its own syntax.
        if (d[0] == '/') {
            o = new TPDFName(&file);
        } else if (d[0] == '<' || d[0] == '(') {
            o = new TPDFString(&file);
        } else {
            o = new TPDFReal(&file);
        }
        o->SetData(d);
        // Drops the default line feed, so any gap in the result comes from the array's own
        // separator rule.
        o->SetAfter("");
        b->Add(o);
    }
    // Rendering is switched on only after the items are in, and the text must still include all
    // four.
    b->SetRender(true);
    // No space before a name, next to a hex string; one between other values.
    EXPECT_EQ(b->Data(), "[5/N<41>(s)]");

    // Not rendered: changes leave the data as it was.
    b->SetRender(false);
    PDFAddInt(b, "", 9);
    EXPECT_EQ(b->Data(), "[5/N<41>(s)]");
}

TEST_F(ObjectsTest, DictionariesAssembleAndTrackChildOffsets) {
    auto* d = new TPDFDictionary(&file);
    d->SetRender(true);
    d->AddName("Type", "Sig", false);
    auto* inner = new TPDFDictionary(&file);
    // Before is the text that follows the opening brackets; emptied here, it puts /P directly
    // after <<, while the outer dictionary keeps its line feed.
    inner->SetBefore("");
    inner->AddInt("P", 2, false);
    inner->SetRender(true);
    // A dictionary has no trailing line feed by default, unlike the name and the string here, so
    // /Contents follows the inner >> directly.
    d->Add("Ref", inner);
    d->AddString("Contents", "AB", seHexadecimal, false);
    EXPECT_EQ(d->Data(), "<<\n/Type /Sig\n/Ref <</P 2\n>>/Contents <4142>\n>>");
    // The child's offset is relative to the dictionary's data.
    auto* contents = d->GetItemByName("Contents");
    EXPECT_EQ(d->Data().substr(static_cast<std::size_t>(contents->Offset()), 6), "<4142>");
    // The size counts the delimiters too: four hex digits and two brackets.
    EXPECT_EQ(contents->Size(), 6);

    // Changing a value re-assembles the containers above it.
    static_cast<TPDFReal*>(inner->GetItemByName("P"))->SetIntValue(3);
    EXPECT_NE(d->Data().find("/P 3"), std::string::npos);
}

TEST_F(ObjectsTest, TypedAddersOverwriteOrAppend) {
    auto* d = new TPDFDictionary(&file);
    d->SetRender(true);
    d->AddInt("N", 1, false);
    // The last argument asks for overwriting. With false a second /N is appended although the key
    // exists; with true the first /N takes the new value and the count stays at 2.
    d->AddInt("N", 2, false);
    EXPECT_EQ(d->Count(), 2);
    d->AddInt("N", 7, true);
    EXPECT_EQ(d->Count(), 2);
    EXPECT_EQ(static_cast<TPDFReal*>(d->getItems(0))->IntValue(), 7);

    // Overwrite through a reference changes the indirect object's value.
    auto* ind = new TPDFIndirect(&file, 9, 0);
    auto* v = new TPDFString(&file);
    v->SetStr("old");
    ind->SetObj(v);
    // The reference knows its target only by number, so object 9 0 must be in the file for the
    // overwrite to reach it.
    file.Add(ind);
    d->Add("S", new TPDFRef(&file, 9, 0));
    d->AddString("S", "new", seBinary, true);
    // The string object itself is kept and changed, so the pointer v still sees the new value.
    EXPECT_EQ(v->Str(), "new");
    EXPECT_EQ(PDFGetString(d, "S"), "new");

    // A rectangle that is not four numbers is rebuilt.
    auto* bad = new TPDFArray(&file);
    bad->SetRender(true);
    PDFAddName(bad, "", "x");
    d->Add("Rect", bad);
    d->AddRect("Rect", 1, 2, 3, 4.5L, true);
    EXPECT_EQ(PDFGetArray(d, "Rect")->Count(), 4);
    EXPECT_EQ(PDFGetArray(d, "Rect")->getItems(3)->Data(), "4.5");
    d->AddBoolean("B", true, false);
    EXPECT_TRUE(PDFGetBoolean(d, "B"));
}

TEST_F(ObjectsTest, CopiesAreDeepAndStreamsRefuse) {
    auto* d = new TPDFDictionary(&file);
    d->AddInt("A", 1, false);
    auto* arr = new TPDFArray(&file);
    PDFAddInt(arr, "", 5);
    arr->SetRender(true);
    d->Add("K", arr);
    d->SetRender(true);
    d->SetAfter(" ");
    // The copy takes over the trailing text and the render flag as well as the items.
    auto* c = static_cast<TPDFDictionary*>(d->CreateCopy());
    EXPECT_EQ(c->Data(), d->Data());
    EXPECT_EQ(c->After(), " ");
    EXPECT_TRUE(c->Render());
    // Changes the array nested in the copy; the original still holding 5 shows that the nesting
    // was copied too.
    static_cast<TPDFReal*>(PDFGetArray(c, "K")->getItems(0))->SetIntValue(6);
    EXPECT_EQ(PDFGetInt(static_cast<TPDFDictionary*>(d), "A"), 1);
    EXPECT_EQ(static_cast<TPDFReal*>(arr->getItems(0))->IntValue(), 5);

    auto* ref = new TPDFRef(&file, 4, 2);
    auto* rc = static_cast<TPDFRef*>(ref->CreateCopy());
    EXPECT_EQ(rc->Data(), "4 2 R");

    TPDFObject* refusing[] = {new TPDFStream(&file), new TPDFIndirect(&file),
                              new TPDFRefSortedArray(&file)};
    for (TPDFObject* o : refusing) {
        // The line after CreateCopy runs only if no exception came, and then names the class that
        // let itself be copied.
        try {
            o->CreateCopy();
            ADD_FAILURE() << o->ClassName();
        } catch (const EPDFError& e) {
            EXPECT_STREQ(e.what(), "Failed to clone object");
            EXPECT_EQ(e.ErrorCode(), 0xB0001);
        }
    }
}

TEST_F(ObjectsTest, RootListAcceptsOnlyUniqueReferences) {
    auto* list = new TPDFRefSortedArray(&file);
    list->Add(new TPDFRef(&file, 3, 0));
    list->Add(new TPDFRef(&file, 1, 0));
    list->Add(new TPDFRef(&file, 2, 1));
    EXPECT_EQ(list->Find(1, 0)->ObjNumber(), 1);
    EXPECT_EQ(list->Find(2, 1)->GenNumber(), 1);
    // The generation is part of the key: object 2 was added with generation 1, so 2 0 finds
    // nothing.
    EXPECT_EQ(list->Find(2, 0), nullptr);
    EXPECT_EQ(list->RefAt(0)->ObjNumber(), 3);  // file order kept
    try {
        list->Add(new TPDFName(&file));
        ADD_FAILURE();
    } catch (const EPDFTypeError& e) {
        EXPECT_STREQ(e.what(), "Invalid type TPDFName in Root object list");
        EXPECT_EQ(e.ErrorCode(), 0xB0009);
    }
    // Number 1 with generation 0 is already listed, and a duplicate is refused with the same
    // exception type as a wrong class.
    EXPECT_THROW(list->Add(new TPDFRef(&file, 1, 0)), EPDFTypeError);
    EXPECT_THROW(file.Add(new TPDFName(&file)), EPDFTypeError);
}

TEST_F(ObjectsTest, StreamContentLengthAndCompression) {
    auto* st = new TPDFStream(&file);
    st->SetStream("hello");
    EXPECT_EQ(st->Data(), "stream\nhello\nendstream");
    EXPECT_EQ(PDFGetInt(st->Dict(), "Length"), 5);
    EXPECT_EQ(st->Stream(), "hello");

    std::string text(5000, 'x');
    st->SetStream(text);
    st->Compress(true);
    EXPECT_EQ(PDFGetName(st->Dict(), "Filter"), "FlateDecode");
    EXPECT_LT(st->Stream().size(), 100u);
    // Compressing adds a line end to the content first, so 5000 characters come back as 5002
    // bytes.
    EXPECT_EQ(st->DecompressedStream(), text + "\r\n");
    // /Length counts the stored, compressed bytes, not the 5002 that come out.
    EXPECT_EQ(PDFGetInt(st->Dict(), "Length"), static_cast<std::int64_t>(st->Stream().size()));

    // /Length held by another object is updated there, and that object is touched.
    auto* lenObj = new TPDFIndirect(&file, 7, 0);
    lenObj->SetObj(new TPDFReal(&file));
    file.Add(lenObj);
    auto* st2 = new TPDFStream(&file);
    st2->SetDict(new TPDFDictionary(&file));
    st2->Dict()->Add("Length", new TPDFRef(&file, 7, 0));
    st2->SetStream("abc");
    EXPECT_EQ(static_cast<TPDFReal*>(lenObj->Obj())->IntValue(), 3);
    // A name cannot hold a number, so the new length has nowhere to go and SetStream throws.
    st2->Dict()->SetItemByName("Length", new TPDFName(&file));
    EXPECT_THROW(st2->SetStream("x"), EPDFError);
}

TEST_F(ObjectsTest, PngPredictorsAndErrors) {
    auto* parms = new TPDFDictionary(&file);
    // With three columns of one byte each, a row is four bytes: a filter tag and three data bytes.
    // Five rows of input therefore give 15 bytes of output.
    parms->AddInt("Predictor", 12, false);
    parms->AddInt("Columns", 3, false);
    // Rows: none, sub, up, average, paeth.
    std::string data = std::string("\x00\x01\x02\x03", 4) + std::string("\x01\x01\x01\x01", 4) +
                       std::string("\x02\x01\x01\x01", 4) + std::string("\x03\x00\x00\x00", 4) +
                       std::string("\x04\x00\x00\x00", 4);
    // The tag in each row picks its filter. Sub adds the left neighbour, so 1 1 1 becomes 1 2 3;
    // up adds the row above and gives 2 3 4. In the average row the zeros become half the sum of
    // left and above: (0+2)/2=1, (1+3)/2=2, (2+4)/2=3. The last row picks the value above each
    // time.
    std::string out = PDFUnpredict(data, parms);
    EXPECT_EQ(out, std::string("\x01\x02\x03"
                               "\x01\x02\x03"
                               "\x02\x03\x04"
                               "\x01\x02\x03"
                               "\x01\x02\x03",
                               15));

    struct Bad {
        int predictor;
        std::string data;
        // Expected code, one for each cause: an unknown row tag 5, a row one byte short, and a
        // predictor that is not handled.
        int code;
    } bad[] = {{12, std::string("\x05\x00\x00\x00", 4), 0xB001E},
               {12, std::string("\x00\x00\x00", 3), 0xB001D},
               {2, "abc", 0xB001F}};
    for (auto& b : bad) {
        parms->AddInt("Predictor", b.predictor, true);
        try {
            PDFUnpredict(b.data, parms);
            ADD_FAILURE() << b.code;
        } catch (const EPDFError& e) {
            EXPECT_EQ(e.ErrorCode(), b.code);
        }
    }
    try {
        PDFInflate("not zlib data");
        ADD_FAILURE();
    } catch (const EPDFError& e) {
        EXPECT_EQ(e.ErrorCode(), 0xB001C);
        // Searching backwards from position 0 only tests the prefix, which leaves the rest of the
        // message open.
        EXPECT_EQ(std::string(e.what()).rfind("Decompression error: ", 0), 0u);
    }
}

TEST_F(ObjectsTest, RequiredLookupsRaiseSilentError) {
    auto* d = new TPDFDictionary(&file);
    d->AddName("T", "X", false);
    // /T exists but is a name, so an optional integer lookup falls back to the given default, 42.
    EXPECT_EQ(PDFGetInt(d, "T", 42), 42);
    // The last argument makes the entry required; a value of the wrong type then throws just as a
    // missing key does.
    EXPECT_THROW(PDFGetInt(d, "T", 0, true), EPDFSilentError);
    EXPECT_THROW(PDFGetDictionary(d, "Missing", true), EPDFSilentError);
    EXPECT_EQ(PDFGetName(d, "T", "", true), "X");
    try {
        PDFGetArray(d, "T", true);
    } catch (const EPDFSilentError& e) {
        EXPECT_EQ(e.ErrorCode(), 0xB0006);
        EXPECT_STREQ(e.what(), "");
    }
}

TEST(TextStrings, EncodeAndDecode) {
    EXPECT_EQ(PDFEncodeTextString("Mario Rossi"), "Mario Rossi");
    // One character outside ASCII turns the whole string into big-endian UTF-16 after the mark FE
    // FF: 2 bytes plus five characters of 2 make 12. The literal is split because C would
    // otherwise be read as part of the hex escape before it.
    EXPECT_EQ(PDFEncodeTextString("Citt\xC3\xA0"), std::string("\xFE\xFF\x00"
                                                               "C\x00i\x00t\x00t\x00\xE0",
                                                               12));
    // The third string lies beyond the 16-bit range and needs a surrogate pair, so both halves
    // must be joined again.
    for (const char* s : {"Citt\xC3\xA0", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80", "plain"})
        EXPECT_EQ(PDFDecodeTextString(PDFEncodeTextString(s)), s);
    // Bytes without the mark are one character each.
    EXPECT_EQ(PDFDecodeTextString("\xE9"), "\xC3\xA9");
    // A mark followed by a single byte holds no full UTF-16 unit, so all three bytes are read as
    // one character each: two of two bytes in UTF-8 and one NUL.
    EXPECT_EQ(PDFDecodeTextString(std::string("\xFE\xFF\x00", 3)),
              std::string("\xC3\xBE\xC3\xBF\x00", 5));
}

TEST(Dates, WriteAndRead) {
    using namespace std::chrono;
    TPDFDateTime t = sys_days(year(2024) / 3 / 9) + hours(14) + minutes(5) + seconds(7);
    EXPECT_EQ(PDFDateToString(t), "D:20240309140507Z");
    std::string local = PDFDateToString(t, true);
    // The prefix and 14 digits take 16 characters, so 17 means that at least a zone sign follows.
    ASSERT_GE(local.size(), 17u);
    EXPECT_EQ(PDFStringToDate(local), t);  // the local form denotes the same instant

    struct Case {
        const char* text;
        // The offset is removed to reach UTC: 16:05:07 at +02'00' and 09:35:07 at -04'30' are both
        // 14:05:07. The prefix is optional, and a missing or zero month or day counts as 1.
        TPDFDateTime expected;
    } cases[] = {
        {"D:20240309140507Z", t},
        {"D:20240309160507+02'00'", t},
        {"20240309093507-04'30'", t},
        {"D:2024", sys_days(year(2024) / 1 / 1)},
        {"D:20240000", sys_days(year(2024) / 1 / 1)},
    };
    for (auto& c : cases)
        EXPECT_EQ(PDFStringToDate(c.text), c.expected) << c.text;
    // The last two have only digits but name no real day: month 13 and 30 February.
    for (const char* bad : {"", "D:", "D:20x4", "D:20241341", "D:20240230"})
        EXPECT_FALSE(PDFStringToDate(bad).has_value()) << bad;
}

}  // namespace
