// Damaged and hostile inputs that once crashed, hung, exhausted memory or misled the engine. The
// reader must index each one or refuse it with its own error, and the signing sequence must give
// a signature every validator accepts or refuse with an engine error, each within seconds. The
// small files are in tests/data/pdf/hostile (written by its make_hostile.py, and seeds of the
// reader's fuzzer); the large ones are built here.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "SignTestSupport.h"
#include "SignedPdfCheck.h"
#include "pdf/PDFSign.h"

using namespace signcheck;
using namespace signtest;

namespace {

std::string Hostile(const std::string& name) {
    return ReadFile(std::string(ZS_TEST_DATA_DIR) + "/pdf/hostile/" + name);
}

bool Contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// A classic file: objects given as (number, body), one subsection per object, no binary line
// unless asked (so a signature starts with a full rewrite).
std::string ClassicPdf(const std::vector<std::pair<long long, std::string>>& objects,
                       const std::string& trailer, bool binaryLine = true) {
    std::string pdf = binaryLine ? "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n" : "%PDF-1.4\n";
    std::string table = "xref\n0 1\n0000000000 65535 f\r\n";
    long long highest = 0;
    for (const auto& [num, body] : objects) {
        char line[64];
        std::snprintf(line, sizeof line, "%lld 1\n%010zu 00000 n\r\n", num, pdf.size());
        table += line;
        pdf += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
        highest = std::max(highest, num);
    }
    const std::size_t at = pdf.size();
    return pdf + table + "trailer\n<< /Size " + std::to_string(highest + 1) + " " + trailer +
           " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

const char* kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const char* kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const char* kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";

// Every stream's /Length is wrong and no "endstream" near it is followed by "endobj": the
// search for each one runs on to the one proper end near the end of the file. (They claim to
// be object streams, which a full rewrite reads but does not copy.)
std::string EndstreamFarAway() {
    constexpr int kCount = 30000;
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    auto add = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\n";
    };
    add(std::string(kCatalog) + "\nendobj");
    add(std::string(kPages) + "\nendobj");
    add(std::string(kPage) + "\nendobj");
    for (int i = 0; i < kCount; ++i) {
        add("<< /Type /ObjStm /Length 0 >>\nstream\nxx\nendstream\nXendobj");
    }
    add("<< /Type /ObjStm /Length 0 >>\nstream\nxx\nendstream\nendobj");
    const std::size_t at = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f\r\n";
    for (std::size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", off);
        pdf += line;
    }
    return pdf + "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

// Objects in descending order and no cross-reference section: the index is rebuilt by a scan
// that meets every number below the ones it already has.
std::string RebuildDescending() {
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    for (int n = 150000; n > 3; --n) {
        pdf += std::to_string(n) + " 0 obj null endobj\n";
    }
    pdf += std::string("1 0 obj\n") + kCatalog + "\nendobj\n2 0 obj\n" + kPages +
           "\nendobj\n3 0 obj\n" + kPage + "\nendobj\n";
    return pdf + "trailer\n<< /Root 1 0 R /Size 150001 >>\n%%EOF\n";
}

// Two pages share one /Annots array of many entries; signing gives the second page a copy.
std::string SharedAnnots() {
    std::string annots = "[";
    for (int i = 0; i < 40000; ++i) {
        annots += "6 0 R ";
    }
    annots += "]";
    return ClassicPdf({{1, kCatalog},
                       {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 5 0 R >>"},
                       {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 5 0 R >>"},
                       {5, annots},
                       {6, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>"}},
                      "/Root 1 0 R");
}

// A page tree nested through references rather than directly: each /Pages node holds the next
// one as its only kid, far deeper than any real tree.
std::string DeepPageTree() {
    constexpr int kDepth = 20000;
    std::vector<std::pair<long long, std::string>> objects{
        {1, "<< /Type /Catalog /Pages 2 0 R >>"}};
    for (int n = 2; n < 2 + kDepth; ++n) {
        objects.emplace_back(
            n, "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R] /Count 1 >>");
    }
    objects.emplace_back(2 + kDepth, "<< /Type /Page /MediaBox [0 0 612 792] >>");
    return ClassicPdf(objects, "/Root 1 0 R");
}

// Arrays nested through references inside the catalog, as deep as the page tree above.
std::string DeepReferencedArrays() {
    constexpr int kDepth = 20000;
    std::vector<std::pair<long long, std::string>> objects{
        {1, "<< /Type /Catalog /Pages 2 0 R /Deep 4 0 R >>"}, {2, kPages}, {3, kPage}};
    for (int n = 4; n < 4 + kDepth; ++n) {
        objects.emplace_back(n, "[" + std::to_string(n + 1) + " 0 R]");
    }
    objects.emplace_back(4 + kDepth, "null");
    return ClassicPdf(objects, "/Root 1 0 R", /*binaryLine=*/false);
}

struct HostileCase {
    const char* name;
    std::function<std::string()> input;
    // Empty: the file must be signed validly. Otherwise a part of the engine error's message;
    // none for inputs whose fault only the reader meets.
    const char* refusal;
    // Further checks of the signed output.
    std::function<void(const std::string& out)> check;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

std::function<std::string()> File(const char* name) {
    return [name] { return Hostile(name); };
}

const HostileCase kCases[] = {
    // Resolving an object of an object stream whose own entry is wrong rebuilds the index
    // under the load (it once read the freed index entry afterwards).
    {"objstm_parse_failure", File("objstm-parse-failure.pdf"), "", nullptr},
    // "obj" and "trailer" inside an object body nest without end.
    {"obj_nesting", File("obj-nesting.pdf"), "Bad object", nullptr},
    {"trailer_nesting", File("trailer-nesting.pdf"), "Bad object", nullptr},
    // The scan finds the document information first plainly, later in an object stream: the
    // rewrite before signing must carry the newer form.
    {"objstm_newer_version", File("objstm-newer-version.pdf"), "",
     [](const std::string& out) {
         EXPECT_TRUE(Contains(out, "New title"));
         EXPECT_FALSE(Contains(out, "Old title"));
     }},
    // Eight cross-reference entries whose data inflates to 64 MB; page objects in an object
    // stream padded to 48 MB.
    {"xref_stream_bomb", File("xref-stream-bomb.pdf"), "Decompression error", nullptr},
    {"objstm_bomb", File("objstm-bomb.pdf"), "Bad document catalog", nullptr},
    // One object numbered 8,000,000 in a file rewritten in full: no table of 8 million lines,
    // and the object is still there. Numbers beyond the format's limit are refused.
    {"huge_object_number", File("huge-object-number.pdf"), "",
     [](const std::string& out) {
         EXPECT_LT(out.size(), 64u * 1024);
         EXPECT_TRUE(Contains(out, "\n8000000 0 obj"));
     }},
    {"object_number_beyond_limit", File("object-number-beyond-limit.pdf"),
     "Invalid object or generation number", nullptr},
    // A trailer /Size of three billion: new objects must not get negative (or reused)
    // numbers.
    {"size_beyond_32_bits", File("size-beyond-32-bits.pdf"), "",
     [](const std::string& out) {
         EXPECT_FALSE(std::regex_search(out, std::regex("[\\r\\n]-[0-9]+ 0 obj"))) << out;
         const auto order = ObjectOrder(out);
         EXPECT_EQ(std::count(order.begin(), order.end(), 4), 1);
     }},
    // /Length 9223372036854775000: the end of the data is searched for, without overflow.
    {"huge_length", File("huge-length.pdf"), "", nullptr},
    // Work that once grew with the square of the input.
    {"endstream_far_away", EndstreamFarAway, nullptr, nullptr},
    {"rebuild_descending", RebuildDescending, "", nullptr},
    {"shared_annots", SharedAnnots, "", nullptr},
    // Nesting through references instead of directly, which the parser's depth guard does not
    // see.
    {"deep_page_tree", DeepPageTree, "", nullptr},
    {"deep_referenced_arrays", DeepReferencedArrays, "", nullptr},
    // Two cross-reference streams whose /Prev point at each other.
    {"prev_loop_xref_streams", File("prev-loop-xref-streams.pdf"), "", nullptr},
    // Object streams said to hold themselves or each other, or whose /N and /First lie; the
    // catalog is inside them.
    {"objstm_contains_itself", File("objstm-contains-itself.pdf"), "Bad document catalog", nullptr},
    {"objstm_nested", File("objstm-nested.pdf"), "Bad document catalog", nullptr},
    {"objstm_n_too_large", File("objstm-n-too-large.pdf"), "Bad document catalog", nullptr},
    {"objstm_first_beyond_data", File("objstm-first-beyond-data.pdf"), "Bad document catalog",
     nullptr},
    {"objstm_first_negative", File("objstm-first-negative.pdf"), "Bad document catalog", nullptr},
    {"root_in_broken_objstm", File("root-in-broken-objstm.pdf"), "Bad document catalog", nullptr},
    // Cross-reference streams with negative or huge /Index values, or /W of nothing, of huge
    // or negative widths.
    {"xref_index_negative", File("xref-index-negative.pdf"), "Invalid index", nullptr},
    // The same number in a file signed by an incremental update: refused like the rewrite
    // refuses it, rather than written into a section validators cannot read.
    {"beyond_limit_incremental", File("beyond-limit-xref-stream.pdf"),
     "Invalid object or generation number", nullptr},
    {"xref_index_huge", File("xref-index-huge.pdf"), "", nullptr},
    {"xref_w_zero", File("xref-w-zero.pdf"), "Invalid W entry", nullptr},
    {"xref_w_huge", File("xref-w-huge.pdf"), "Unsupported field size", nullptr},
    {"xref_w_negative", File("xref-w-negative.pdf"), "Invalid W entry", nullptr},
    // A /Length that refers to its own stream object, or to another stream.
    {"length_self_reference", File("length-self-reference.pdf"), "", nullptr},
    {"length_stream_reference", File("length-stream-reference.pdf"), "Illegal stream dictionary",
     nullptr},
};

class HostileInput : public ::testing::TestWithParam<HostileCase> {
  protected:
    void SetUp() override {
        storage.Add(*TestKey().Cert);
        ConfigureHandler(handler, &storage);
    }
    TMemoryCertStorage storage;
    TPDFAdvancedPublicKeySecurityHandler handler;
    TTempDir dir;
};

using Clock = std::chrono::steady_clock;
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kBound = std::chrono::seconds(90);
#else
constexpr auto kBound = std::chrono::seconds(20);
#endif

TEST_P(HostileInput, ReaderIndexesOrRefusesItQuickly) {
    const HostileCase& c = GetParam();
    const std::string input = c.input();
    const auto start = Clock::now();
    // What a full rewrite does: index, resolve every object, write everything anew.
    try {
        TMemoryStream stream(input);
        TPDFFile file(&stream);
        file.Load();
        for (std::int64_t i = 0; i < file.Root()->Count(); ++i) {
            file.Root()->RefAt(i)->Obj();
        }
        file.SetAssembleType(atReassemble);
        file.Save();
    } catch (const EPDFError&) {
    }
    EXPECT_LT(Clock::now() - start, kBound);
}

TEST_P(HostileInput, SignsValidlyOrRefusesWithAnEngineError) {
    const HostileCase& c = GetParam();
    if (c.refusal == nullptr) {
        GTEST_SKIP() << "an incremental signature does not read the damaged objects";
    }
    const std::string input = c.input();
    const auto start = Clock::now();
    std::string out;
    std::string error;
    try {
        out = SignBytes(input, handler);
    } catch (const EPDFError& e) {
        error = e.what();
    }
    EXPECT_LT(Clock::now() - start, kBound);
    if (*c.refusal) {
        EXPECT_TRUE(Contains(error, c.refusal)) << "error: " << error;
        return;
    }
    ASSERT_EQ(error, "");
    const std::string path = dir.File(std::string(c.name) + ".pdf");
    WriteFile(path, out);
    EXPECT_EQ(CheckSignedPdf(path), "");
    if (c.check) {
        c.check(out);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The document's temporary-stream handler is also asked for the scratch stream of the full
// rewrite; one that hands out a single stream for everything gives back the working copy.
TEST(HostileHandlers, OneTemporaryStreamForEverythingStillSignsValidly) {
    TMemoryCertStorage storage;
    storage.Add(*TestKey().Cert);
    TPDFAdvancedPublicKeySecurityHandler handler;
    ConfigureHandler(handler, &storage);
    for (const bool freeOnClose : {false, true}) {
        SCOPED_TRACE(freeOnClose ? "handler frees it" : "caller frees it");
        // No binary line: a full rewrite comes first.
        TMemoryStream input(ClassicPdf({{1, kCatalog}, {2, kPages}, {3, kPage}}, "/Root 1 0 R",
                                       /*binaryLine=*/false));
        auto only = std::make_unique<TMemoryStream>();
        TMemoryStream* onlyPtr = freeOnClose ? only.release() : only.get();
        TPDFDocument doc;
        doc.OnCreateTemporaryStream = [onlyPtr, freeOnClose](TPDFDocument*, TStream*& s,
                                                             bool& free) {
            s = onlyPtr;
            free = freeOnClose;
        };
        doc.Open(input);
        TPDFSignature* sig = doc.GetSignatureEntry(doc.AddSignature());
        sig->Invisible = true;
        sig->SetHandler(&handler);
        doc.Close(true);
        TTempDir dir;
        WriteFile(dir.File("signed.pdf"), input.Bytes());
        EXPECT_EQ(CheckSignedPdf(dir.File("signed.pdf")), "");
    }
}

}  // namespace
