// DocMDP and FieldMDP transform digests over small hand-written documents; expected digests are
// built here byte by byte from the encoding rules. An object's digest is a fresh hash fed that
// object, so a container contributes the digest of its own hash.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "SignTestPdf.h"
#include "pdf/PDFCore.h"
#include "pdf/PDFSignTransform.h"
#include "pdf/SecurityCrypto.h"

namespace {

// Expected digests are assembled from small encoders: a tag byte, a big-endian number where one is
// needed, then the content, with nested containers hashed first and their 16-byte MD5 results put
// in place. OnePage and BuildPdf turn object bodies into file bytes, Doc loads them, and
// TPDFTransformDigest computes the value to compare. Object numbers follow from the position in
// the list of bodies, so the references inside a test depend on that order. Some tests compare two
// documents with each other instead of spelling out a digest.
std::string H(const std::string& bytes) {
    return THashFunction::Hash(ZS_ALGORITHM_DGST_MD5, bytes);
}

// Most significant byte first, so 3 becomes 00 00 00 03; negative values are passed in their two's
// complement form.
std::string BE(std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Takes ints so that values above 127, such as 0xFF, can be listed without a narrowing error where
// char is signed.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) {
        s += static_cast<char>(b);
    }
    return s;
}

// The digest of no input at all, 16 bytes long. It differs from an empty result string, which
// means that no digest exists.
const std::string Z = H("");
std::string Int(std::uint32_t v) {
    return B({1}) + BE(v);
}
// Names and dictionary keys share tag 4. The length counts the bytes after #xx escapes are
// decoded, so /Ab#20c is fed as the four bytes "Ab c".
std::string Key(const std::string& k) {
    return B({4}) + BE(static_cast<std::uint32_t>(k.size())) + k;
}
std::string Str(const std::string& s) {
    return B({5}) + BE(static_cast<std::uint32_t>(s.size())) + s;
}

using signtest::BuildPdf;

// Loading happens in the constructor, so a document that cannot be parsed throws before any digest
// is asked for. The file works on a pointer to the stream, hence the stream has to be declared
// first: members are built in declaration order and destroyed in reverse.
struct Doc {
    explicit Doc(const std::string& bytes) : stream(bytes), file(&stream) { file.Load(); }
    TPDFObject* Obj(int n) { return PDFResolve(file.FindObj(n, 0)); }
    // A new digest object for each call, so nothing cached by an earlier computation can influence
    // the next one.
    std::string Digest(const TPDFTransformReference& ref) {
        return TPDFTransformDigest(&file).Compute(ref);
    }
    TMemoryStream stream;
    TPDFFile file;
};

// FP carries the permission level; 2 is also what ReadTransformReference yields for a DocMDP
// dictionary without parameters.
TPDFTransformReference DocMDP(int p = 2) {
    TPDFTransformReference r;
    r.TransformMethod = tmDocMDP;
    r.FP = p;
    return r;
}

TPDFTransformReference FieldMDP(std::vector<std::string> fields) {
    TPDFTransformReference r;
    r.TransformMethod = tmFieldMDP;
    r.FieldMDPFields = std::move(fields);
    return r;
}

// One page under a /Pages node that holds the media box; extra keys go into the page, and
// further objects (from 5 on) may be given.
std::string OnePage(const std::string& pageExtra, std::vector<std::string> more = {},
                    const std::string& trailerExtra = "", const std::string& catalogExtra = "") {
    // Bodies are numbered from 1: catalog, page tree, page, contents. The first entry of more is
    // therefore object 5, which is what the tests refer to.
    std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 10 20] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + pageExtra + " >>",
        "<< /Length 2 >>\nstream\nqQ\nendstream",
    };
    bodies.insert(bodies.end(), more.begin(), more.end());
    return BuildPdf(bodies, trailerExtra);
}

// Gives 0 when nothing was thrown. Exceptions of other types pass through and fail the calling
// test.
int ErrorCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const EPDFError& e) {
        return e.ErrorCode();
    }
    return 0;
}

}  // namespace

TEST(SignTransform, ObjectsAreEncodedWithTheirTypeCodes) {
    struct Case {
        const char* body;
        std::string expected;
    };
    // Halves round upwards: 2.5 gives 3, and -2.5 gives -2, which is 0xFFFFFFFE. An empty string
    // feeds nothing, not even its tag and a zero length. For a repeated key the first value wins,
    // so /b counts as 1. Of the stream's own entries /Length is counted and /Foo is not, which
    // makes the entry count 1.
    const Case cases[] = {
        {"null", H(B({0}))},
        {"5", H(Int(5))},
        {"2.5", H(B({2}) + BE(3))},
        {"-2.5", H(B({2}) + BE(0xFFFFFFFEu))},
        {"true", H(B({3, 1}))},
        {"false", H(B({3, 0}))},
        {"/Ab#20c", H(Key("Ab c"))},
        {"(a b)", H(Str("a b"))},
        {"<4142>", H(Str("AB"))},
        {"()", Z},
        {"[1 null]", H(H(B({7}) + BE(2) + H(Int(1) + B({0}))))},
        // Keys sorted, a repeated key counted once.
        {"<< /b 1 /a (x) /b 2 >>",
         H(H(B({6}) + BE(2) + H(Key("a") + Str("x") + Key("b") + Int(1))))},
        {"<< /Length 3 /Foo 1 >>\nstream\nabc\nendstream",
         H(H(B({8}) + BE(1) + H(Key("Length") + Int(3)) + BE(3) + "abc"))},
        // A stream's resources follow its own digest directly.
        {"<< /Resources << /X 1 >> /Length 3 >>\nstream\nabc\nendstream",
         H(H(B({8}) + BE(1) + H(Key("Length") + Int(3)) + BE(3) + "abc") +
           H(B({6}) + BE(1) + H(Key("X") + Int(1))))},
    };
    // The catalog takes number 1, so case i becomes object i + 2 in the loop below.
    std::vector<std::string> bodies = {"<< /Type /Catalog >>"};
    for (const Case& c : cases) {
        bodies.push_back(c.body);
    }
    Doc doc(BuildPdf(bodies));
    TPDFTransformDigest digest(&doc.file);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(digest.ObjectDigest(doc.Obj(static_cast<int>(i) + 2)), cases[i].expected)
            << cases[i].body;
    }
}

TEST(SignTransform, CyclesAreMarkedAndSharedDictionariesWalkedOnce) {
    Doc doc(BuildPdf({"<< /Type /Catalog >>", "<< /Me 2 0 R >>", "<< /A 4 0 R /B 5 0 R >>",
                      "<< /Y 5 0 R >>", "<< /X 4 0 R >>"}));
    TPDFTransformDigest digest(&doc.file);
    // A dictionary met again while it is still being walked is replaced by this marker: the
    // dictionary tag with the count 0xFFFFFFFF and no entries. Without it the recursion would not
    // end.
    const std::string cycle = H(B({6, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(digest.ObjectDigest(doc.Obj(2)), H(H(B({6}) + BE(1) + H(Key("Me") + cycle))));

    // Object 5 is first reached inside the cycle through 4; its second occurrence, under /B,
    // feeds that cached digest instead of being walked again (which would reach 4's digest).
    const std::string d5 = H(B({6}) + BE(1) + H(Key("X") + cycle));
    // The walk from object 3 goes /A to 4, /Y to 5, then /X back to 4, which is still open and so
    // yields the marker. Digests are thus completed from the inside out: 5 first, then 4.
    const std::string d4 = H(B({6}) + BE(1) + H(Key("Y") + d5));
    EXPECT_EQ(digest.ObjectDigest(doc.Obj(3)),
              H(H(B({6}) + BE(2) + H(Key("A") + d4 + Key("B") + d5))));
}

TEST(SignTransform, DocMDPDigestOfAOnePageDocument) {
    Doc doc(OnePage(""));
    // The page has no box of its own; these four numbers are inherited from the /Pages node.
    const std::string media = H(B({7}) + BE(4) + H(Int(0) + Int(0) + Int(10) + Int(20)));
    const std::string contents = H(B({8}) + BE(1) + H(Key("Length") + Int(2)) + BE(2) + "qQ");
    // The box appears twice because a missing crop box falls back to the media box. The single
    // zero bytes are the encoding of null.
    const std::string page = H(media + media + B({0}) + contents + B({0}));
    // The same bytes as Key("DocMDP"), written out by hand so that the test does not lean on the
    // helper here.
    const std::string catalog = H(B({4, 0, 0, 0, 6}) + "DocMDP");
    // Parts with nothing to feed still take their place as the digest of empty input, so leaving
    // out one Z would change the result.
    EXPECT_EQ(doc.Digest(DocMDP()), H(catalog + Z + Z + page + Z + Z + Z));

    TPDFTransformReference sha1 = DocMDP();
    // Just the length is checked: SHA-1 gives 20 raw bytes where MD5 gives 16.
    sha1.DigestMethod = dmSHA1;
    EXPECT_EQ(doc.Digest(sha1).size(), 20u);
}

TEST(SignTransform, DocMDPDigestIgnoresWhatItShould) {
    struct Pair {
        const char* what;
        std::string a;
        std::string b;
        bool same;
    };
    const std::string info = "/Info 5 0 R";
    const std::string text = "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (hi) >>";
    const std::string widget = "<< /Type /Annot /Subtype /Widget /FT /Sig /T (S1) /F %F >>";
    // Puts the flags value in place of the %F mark, so two widgets differ in /F alone. With the
    // mask 127, 132 (128 + 4) becomes 4 and equals a plain 4, while 6 and 4 stay different.
    const auto withF = [&](const char* f) {
        std::string w = widget;
        w.replace(w.find("%F"), 2, f);
        return w;
    };
    const Pair pairs[] = {
        {"title white space is stripped", OnePage("", {"<< /Title ( a\tb\r\n) >>"}, info),
         OnePage("", {"<< /Title (ab) >>"}, info), true},
        {"an empty title contributes nothing", OnePage("", {"<< /Title () >>"}, info), OnePage(""),
         true},
        {"the title counts", OnePage("", {"<< /Title (ab) >>"}, info),
         OnePage("", {"<< /Title (ac) >>"}, info), false},
        {"no crop box feeds the media box twice", OnePage("/CropBox [0 0 10 20]"), OnePage(""),
         true},
        {"the crop box counts", OnePage("/CropBox [0 0 10 19]"), OnePage(""), false},
        {"the rotation counts", OnePage("/Rotate 90"), OnePage(""), false},
        {"widget flags are masked with 127", OnePage("/Annots [5 0 R]", {withF("132")}),
         OnePage("/Annots [5 0 R]", {withF("4")}), true},
        {"low widget flags count", OnePage("/Annots [5 0 R]", {withF("6")}),
         OnePage("/Annots [5 0 R]", {withF("4")}), false},
    };
    for (const Pair& p : pairs) {
        Doc a(p.a);
        Doc b(p.b);
        // Checks both directions: a pair marked false must give different digests, so a digest
        // that ignored its input would fail here.
        EXPECT_EQ(a.Digest(DocMDP()) == b.Digest(DocMDP()), p.same) << p.what;
    }

    // Level 3 leaves other annotations out; level 2 takes them in.
    Doc plain(OnePage(""));
    // Both sides of each comparison below use the same level, so the annotation is the one thing
    // that can make them differ.
    Doc annotated(OnePage("/Annots [5 0 R]", {text}));
    EXPECT_EQ(annotated.Digest(DocMDP(3)), plain.Digest(DocMDP(3)));
    EXPECT_NE(annotated.Digest(DocMDP(2)), plain.Digest(DocMDP(2)));
}

TEST(SignTransform, AnnotationsAreSortedByFieldNameThenNM) {
    // The five annotations carry different /F values, so feeding them in another order would show
    // in the digest. Only n0 has neither /T nor /NM, which leaves no tie in the sort.
    const std::string w1 = "<< /Type /Annot /Subtype /Widget /FT /Sig /T (A) /F 4 >>";
    const std::string w2 = "<< /Type /Annot /Subtype /Widget /FT /Sig /T (B) /F 2 >>";
    const std::string n1 = "<< /Type /Annot /Subtype /Text /NM (x1) /F 1 >>";
    const std::string n2 = "<< /Type /Annot /Subtype /Text /NM (x2) /F 3 >>";
    const std::string n0 = "<< /Type /Annot /Subtype /Text /F 5 >>";
    // The order in /Annots does not matter, except between annotations that cannot be told apart.
    Doc a(OnePage("/Annots [5 0 R 6 0 R 7 0 R 8 0 R 9 0 R]", {w1, w2, n1, n2, n0}));
    Doc b(OnePage("/Annots [9 0 R 8 0 R 7 0 R 6 0 R 5 0 R]", {w1, w2, n1, n2, n0}));
    EXPECT_EQ(a.Digest(DocMDP()), b.Digest(DocMDP()));
    // Here the two widgets trade object numbers while /Annots stays as it was, so sorting by
    // object number would be caught too.
    Doc swapped(OnePage("/Annots [5 0 R 6 0 R 7 0 R 8 0 R 9 0 R]", {w2, w1, n1, n2, n0}));
    EXPECT_EQ(a.Digest(DocMDP()), swapped.Digest(DocMDP()));
}

TEST(SignTransform, FieldMDPDigestsTopLevelFieldsOnly) {
    const std::vector<std::string> fields = {
        "<< /Fields [6 0 R] >>",
        "<< /T (parent) /Kids [7 0 R] >>",
        "<< /T (child) /Parent 6 0 R /FT /Sig >>",
    };
    Doc doc(OnePage("", fields, "", "/AcroForm 5 0 R"));
    // The child is reached through /Kids and not listed in /Fields, so its name matches nothing
    // and the closing Z is all that is hashed.
    EXPECT_EQ(doc.Digest(FieldMDP({"child"})), H(Z));
    // A field with almost no entries: its name, one null byte, and zero for both flag values.
    // Absent entries such as the lock add nothing.
    const std::string parent = H(Str("parent") + B({0}) + Int(0) + Int(0));
    EXPECT_EQ(doc.Digest(FieldMDP({"parent"})), H(parent + Z));
    // The list of names is not freed of duplicates; a name given twice feeds its field twice.
    EXPECT_EQ(doc.Digest(FieldMDP({"parent", "parent"})), H(parent + parent + Z));

    // A direct /AcroForm gives no digest at all.
    Doc direct(OnePage("", {"null", "<< /T (parent) >>"}, "", "/AcroForm << /Fields [6 0 R] >>"));
    EXPECT_EQ(direct.Digest(FieldMDP({"parent"})), "");
    // Other transforms have no digest.
    TPDFTransformReference identity;
    identity.TransformMethod = tmIdentity;
    EXPECT_EQ(doc.Digest(identity), "");
}

TEST(SignTransform, FieldDigestTakesInheritedEntriesAndTheLock) {
    const std::vector<std::string> fields = {
        "<< /Fields [6 0 R] >>",
        "<< /T (f) /FT /Tx /Ff 3 /DV (d) /F 255 /Lock << /Action /All >> /A << /S /JavaScript "
        "/JS (x) >> >>",
    };
    Doc doc(OnePage("", fields, "", "/AcroForm 5 0 R"));
    const std::string lock = H(B({6}) + BE(1) + H(Key("Action") + Key("All")));
    const std::string action = H(Key("JavaScript") + Str("x"));
    // Both flag values are masked: /Ff 3 is fed as 2, without its lowest bit, and /F 255 as 127.
    // The action goes in as a digest of its type and script, not as a whole dictionary.
    const std::string field =
        H(Str("f") + Key("Tx") + Str("d") + action + Int(2) + Int(127) + lock);
    EXPECT_EQ(doc.Digest(FieldMDP({"f"})), H(field + Z));
}

TEST(SignTransform, MalformedDocumentsAreRefused) {
    // The document is built inside the lambda, so an error raised while loading would be caught as
    // well as one from the digest. Here /Info leads to the number 7 where a dictionary is needed.
    EXPECT_EQ(ErrorCode([] { Doc(OnePage("", {"7"}, "/Info 5 0 R")).Digest(DocMDP()); }), 0xB004E);
    EXPECT_EQ(ErrorCode([] { Doc(OnePage("/Annots 5")).Digest(DocMDP()); }), 0xB0052);
    // The array itself is well formed, but its entry resolves to a number; that gives the same
    // code as an /Annots that is no array.
    EXPECT_EQ(ErrorCode([] { Doc(OnePage("/Annots [5 0 R]", {"12"})).Digest(DocMDP()); }), 0xB0052);
    EXPECT_EQ(ErrorCode([] {
                  TPDFTransformReference r = DocMDP();
                  // An unknown method is refused even though DigestMethod still holds a usable
                  // value, so the digest is not silently made with another algorithm.
                  r.DigestMethodKnown = false;
                  Doc(OnePage("")).Digest(r);
              }),
              0xB0106);
}

TEST(SignTransform, ReferencesAreReadBackFromTheirDictionaries) {
    Doc doc(BuildPdf({"<< /Type /Catalog >>",
                      "<< /Type /SigRef /TransformMethod /FieldMDP /TransformParams << /P 1 "
                      "/Fields [(a) <FEFF00D2>] >> /DigestMethod /SHA1 >>",
                      "<< /Type /SigRef /TransformMethod /DocMDP /DigestMethod /SHA256 >>"}));
    // The unchecked cast relies on object 2 being written as a dictionary above. The second field
    // name is UTF-16BE with a byte order mark, and U+00D2 must come back as UTF-8.
    const auto fieldMdp = ReadTransformReference(static_cast<TPDFDictionary*>(doc.Obj(2)));
    EXPECT_EQ(fieldMdp.TransformMethod, tmFieldMDP);
    EXPECT_EQ(fieldMdp.DigestMethod, dmSHA1);
    EXPECT_TRUE(fieldMdp.DigestMethodKnown);
    EXPECT_EQ(fieldMdp.FP, 1);
    EXPECT_EQ(fieldMdp.FieldMDPFields, (std::vector<std::string>{"a", "Ò"}));
    const auto docMdp = ReadTransformReference(static_cast<TPDFDictionary*>(doc.Obj(3)));
    EXPECT_EQ(docMdp.TransformMethod, tmDocMDP);
    EXPECT_EQ(docMdp.FP, 2);
    // /SHA256 is not among the methods the reader recognises; reading does not fail, but clears
    // this flag.
    EXPECT_FALSE(docMdp.DigestMethodKnown);
}
