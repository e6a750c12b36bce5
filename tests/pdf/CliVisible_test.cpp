// zeltasign-cli's visible and certification options: what they accept, and files signed with a
// SoftHSM2 token that pass the validators and show the stamp where it was asked for, upright.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "CliSign.h"
#include "CliVisible.h"
#include "SignedPdfCheck.h"
#include "SoftHsmToken.h"

using namespace signcheck;
using namespace zscli;

namespace {

// Drives the command line program inside the test process and checks what it leaves on disk. The
// option tests stop at ParseArguments. The others use the CliVisible fixture, which supplies a
// token module, a PIN file and a temporary folder: Input copies a document there, Sign puts the
// arguments together and Cli runs CliMain with string streams. The signed file then goes through
// CheckSignedPdf, and its text or a rendering made by Render shows where the stamp ended up.
std::string Data(const std::string& path) {
    return std::string(ZS_TEST_DATA_DIR) + "/pdf/" + path;
}

struct TRun {
    // Stays -1 until CliMain has returned, so a run that never finished cannot pass for a success
    // with status 0.
    int Status = -1;
    std::string Out;
    std::string Err;
};

TRun Cli(const std::vector<std::string>& args) {
    // Standard input is empty, so a command that tried to ask for something would meet the end of
    // input at once and not wait.
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    TRun r;
    r.Status = CliMain(args, in, out, err);
    r.Out = out.str();
    r.Err = err.str();
    return r;
}

// A page rendered at 72 dpi as it is shown (turned by its /Rotate).
struct Shown {
    int width = 0;
    int height = 0;
    std::string rgb;
    const unsigned char* At(int col, int row) const {
        // Pixels are stored row by row from the top, three bytes each. At a width of 612, column
        // 100 of row 95 starts at 3 * (95 * 612 + 100) = 174720. The position is not checked, so
        // callers must stay within width and height.
        return reinterpret_cast<const unsigned char*>(rgb.data()) +
               3 * (static_cast<std::size_t>(row) * width + col);
    }
    bool Red(int col, int row) const {
        const auto* p = At(col, row);
        // Limits in place of exact values, because JPEG compression and rendering shift colours a
        // little. White paper fails through its high green and blue.
        return p[0] > 170 && p[1] < 90 && p[2] < 90;
    }
    bool Blue(int col, int row) const {
        const auto* p = At(col, row);
        return p[2] > 170 && p[0] < 90;
    }
};

Shown Render(const std::string& pdf, int page, const std::string& base) {
    // With -singlefile pdftoppm writes exactly base.ppm, without a page number in the name. At 72
    // dpi one pixel is one point, so page coordinates can be used as pixel positions.
    const auto r = Run("pdftoppm -r 72 -f " + std::to_string(page) + " -l " + std::to_string(page) +
                       " -singlefile " + Quote(pdf) + " " + Quote(base));
    EXPECT_EQ(r.Status, 0) << r.Output;
    std::ifstream in(base + ".ppm", std::ios::binary);
    Shown s;
    std::string magic;
    int maxval = 0;
    in >> magic >> s.width >> s.height >> maxval;
    // Exactly one whitespace byte separates the header from the pixels. Formatted reading leaves
    // it in the stream, and skipping more than one could swallow pixel data.
    in.get();
    s.rgb.resize(static_cast<std::size_t>(s.width) * s.height * 3);
    in.read(s.rgb.data(), static_cast<std::streamsize>(s.rgb.size()));
    return s;
}

std::string LastRect(const std::string& pdf) {
    // Signing appends to the file, so the last /Rect is taken as that of the new signature field.
    // A file without one gives an empty string, which fails the comparison.
    const auto at = pdf.rfind("/Rect [");
    return at == std::string::npos ? "" : pdf.substr(at, pdf.find(']', at) - at + 1);
}

class CliVisible : public ::testing::Test {
  protected:
    void SetUp() override {
        const SoftHsmToken& token = SoftHsmToken::Get();
        module = token.ModulePath();
        pinFile = dir.File("pin.txt");
        WriteFile(pinFile, token.Pin() + "\n");
    }
    std::string Input(const std::string& fixture) {
        const std::string path = dir.File(std::filesystem::path(fixture).filename().string());
        // Works on a copy, so signing never touches the shared fixture and the output lands in the
        // same temporary folder.
        WriteFile(path, ReadFile(Data(fixture)));
        return path;
    }
    TRun Sign(const std::string& input, const std::string& output, std::vector<std::string> extra) {
        std::vector<std::string> args = {"sign",  "--module", module, "--pin-file",
                                         pinFile, "--out",    output};
        // The options of a test go between the fixed ones and the input path, which comes last as
        // the only argument without an option name.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(input);
        return Cli(args);
    }

    TTempDir dir;
    std::string module;
    std::string pinFile;
};

}  // namespace

TEST(CliVisibleOptions, AcceptedAndRefusedForms) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    };
    const Case cases[] = {
        {{"--visible", "--stamp", "s.jpg", "--rect", "10,20,144"}, true},
        {{"--visible", "--stamp=s.jpg", "--rect=10,20,144,60", "--page=0"}, true},
        {{"--certify"}, true},
        {{"--visible", "--rect", "10,20,144"}, false},     // no stamp
        {{"--visible", "--stamp", "s.jpg"}, false},        // no rectangle
        {{"--stamp", "s.jpg", "--rect", "1,2,3"}, false},  // not visible
        {{"--visible", "--stamp", "s.jpg", "--rect", "10,20"}, false},
        {{"--visible", "--stamp", "s.jpg", "--rect", "10,20,0"}, false},
        {{"--visible", "--stamp", "s.jpg", "--rect", "10,20,5,0"}, false},
        {{"--visible", "--stamp", "s.jpg", "--rect", "-1,20,5"}, false},
        {{"--visible", "--stamp", "s.jpg", "--rect", "1,2,3,4,5"}, false},
        {{"--visible", "--stamp", "s.jpg", "--rect", "1,2,3", "--page", "-1"}, false},
        {{"--visible", "--stamp", "s.jpg", "--rect", "1,2,3", "--page", "x"}, false},
        {{"--visible", "--stamp", "s.jpg", "--rect"}, false},
        {{"--certify-level", "1"}, true},
        {{"--certify-level=3"}, true},
        {{"--certify-level", "0"}, false},
        {{"--certify-level", "4"}, false},
        {{"--certify-level", "x"}, false},
        {{"--certify-level"}, false},
    };
    for (const Case& c : cases) {
        // These five arguments are valid by themselves, so a refusal is due to the case's own
        // options. They also make args[5] the first option of the case, which names it in a
        // failure message.
        std::vector<std::string> args = {"sign", "--module", "m.so", "--pin-file", "p"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("in.pdf");
        const TParseResult r = ParseArguments(args);
        EXPECT_EQ(r.Status == TParseStatus::Ok, c.ok) << args[5] << " " << r.Error;
    }
    const TParseResult r =
        ParseArguments({"sign", "--module", "m.so", "--pin-file", "p", "--visible", "--stamp",
                        "s.jpg", "--rect", "10,20,144,60", "--page", "3", "--certify", "in.pdf"});
    ASSERT_EQ(r.Status, TParseStatus::Ok) << r.Error;
    const TVisibleOptions& v = r.Options.Visible;
    EXPECT_TRUE(v.Visible && v.Certify && v.HasRect);
    EXPECT_EQ(v.Stamp, "s.jpg");
    EXPECT_EQ(v.Page, 3);
    EXPECT_EQ(std::vector<int>({v.X, v.Y, v.Width, v.Height}), std::vector<int>({10, 20, 144, 60}));
    EXPECT_NE(UsageText().find("--rect X,Y,W[,H]"), std::string::npos);
}

TEST_F(CliVisible, StampOnATurnedPageReadsUpright) {
    const std::string input = Input("document/two-pages.pdf");
    const std::string output = dir.File("out.pdf");
    const TRun r = Sign(input, output,
                        {"--visible", "--stamp", Data("visible/stamp-red-blue-600x273.jpg"),
                         "--page", "2", "--rect", "50,60,200"});
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    EXPECT_EQ(CheckSignedPdf(output), "");
    // 200 x 90 points as shown (200 / (600 / 273 in single precision), truncated); on the page
    // turned by 90 degrees that is 90 x 200 in its own coordinates.
    EXPECT_EQ(LastRect(ReadFile(output)), "/Rect [50 60 140 260]");

    // Shown turned, page coordinate x runs down and y runs right: the stamp spans columns 60 to
    // 260 and rows 50 to 140, red on the left half and blue on the right.
    const Shown page = Render(output, 2, dir.File("page"));
    // Column 100 lies in the left half of the stamp (60 to 160), column 220 in the right half (160
    // to 260). Row 200 is below its lower edge at 140. A stamp turned the wrong way would swap or
    // lose the colours.
    EXPECT_TRUE(page.Red(100, 95));
    EXPECT_TRUE(page.Blue(220, 95));
    EXPECT_FALSE(page.Red(100, 200));
    const Shown first = Render(output, 1, dir.File("first"));
    // The first page must stay untouched when page 2 is asked for. Every fourth pixel in both
    // directions is enough, as a stamp of 200 by 90 cannot fit between the samples.
    for (int row = 0; row < first.height; row += 4) {
        for (int col = 0; col < first.width; col += 4) {
            ASSERT_FALSE(first.Red(col, row) || first.Blue(col, row)) << col << "," << row;
        }
    }
}

TEST_F(CliVisible, GivenHeightAndCertification) {
    const std::string input = Input("document/plain.pdf");
    const std::string output = dir.File("cert.pdf");
    const TRun r = Sign(input, output,
                        {"--visible", "--stamp", Data("visible/stamp-600x273.jpg"), "--rect",
                         "100,100,144,30", "--certify"});
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    EXPECT_EQ(CheckSignedPdf(output), "");
    const std::string signedPdf = ReadFile(output);
    // The option gives a corner and a size, the file two corners: 100 + 144 = 244 and 100 + 30 =
    // 130.
    EXPECT_EQ(LastRect(signedPdf), "/Rect [100 100 244 130]");
    EXPECT_NE(signedPdf.find("/DocMDP"), std::string::npos);
    EXPECT_NE(signedPdf.find("/TransformMethod /DocMDP"), std::string::npos);
}

// What a certification allows afterwards, as its DocMDP /P tells a viewer: --certify keeps form
// filling and signing allowed, as its help says.
TEST_F(CliVisible, CertificationLevels) {
    struct Case {
        std::vector<std::string> args;
        int p;
    } cases[] = {{{"--certify"}, 2},
                 {{"--certify-level", "1"}, 1},
                 {{"--certify-level=2"}, 2},
                 {{"--certify-level", "3"}, 3}};
    const std::string input = Input("document/plain.pdf");
    int n = 0;
    for (const auto& c : cases) {
        const std::string output = dir.File("level" + std::to_string(++n) + ".pdf");
        const TRun r = Sign(input, output, c.args);
        ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
        EXPECT_EQ(CheckSignedPdf(output), "") << c.args[0];
        // Looks only at what signing appended, so nothing in the original document can satisfy the
        // search.
        const std::string update = ReadFile(output).substr(ReadFile(input).size());
        EXPECT_NE(update.find("/TransformMethod /DocMDP"), std::string::npos);
        // Tolerates any spacing between the tokens but requires /P right after the type, so a /P
        // from another dictionary is not picked up.
        const std::regex level("/Type\\s*/TransformParams\\s*/P\\s*(\\d+)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(update, m, level)) << c.args[0];
        EXPECT_EQ(m[1].str(), std::to_string(c.p)) << c.args[0];
    }
    const std::string usage = UsageText();
    EXPECT_NE(usage.find("--certify-level N"), std::string::npos);
    EXPECT_EQ(usage.find("none allowed"), std::string::npos);
}

TEST_F(CliVisible, UnreadableStampFailsTheFileAndLeavesNothing) {
    const std::string input = Input("document/plain.pdf");
    const std::string before = ReadFile(input);
    const std::string bad = dir.File("bad.jpg");
    WriteFile(bad, "not a jpeg");
    // One stamp file does not exist and the other exists but is no JPEG, so both reading and
    // decoding are covered.
    for (const std::string& stamp : {dir.File("missing.jpg"), bad}) {
        const std::string output = dir.File("never.pdf");
        const TRun r = Sign(input, output, {"--visible", "--stamp", stamp, "--rect", "1,2,30"});
        EXPECT_EQ(r.Status, 1) << r.Out;
        // The reason is given in the per-file report on standard output, not on the error stream.
        EXPECT_NE(r.Out.find("failed: "), std::string::npos) << r.Out;
        EXPECT_FALSE(std::filesystem::exists(output));
    }
    EXPECT_EQ(ReadFile(input), before);
    // The output is absent, but a working file could still be lying next to it, so the folder is
    // searched for names with that marker.
    for (const auto& name : dir.List()) {
        EXPECT_EQ(name.find(".zeltasign-"), std::string::npos) << name;
    }
}
