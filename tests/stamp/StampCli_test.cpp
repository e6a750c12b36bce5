// The stamp on a signed PDF: composed here (or by --stamp-auto), embedded by zeltasign-cli with
// a SoftHSM2 token, checked by the validators, rendered by pdftoppm and read by zbarimg.
#include <gtest/gtest.h>

#include <filesystem>

#include "SignedPdfCheck.h"
#include "SoftHsmToken.h"
#include "StampTestSupport.h"
#include "app/GlobalDefinitions.h"
#include "stamp/CostruisciEvidenzaGraficaPAdES.h"

namespace fs = std::filesystem;

namespace {

class StampCli : public StampTest {
  protected:
    void SetUp() override {
        SoftHsmToken::Get();  // made in the binary's own temporary folder, kept to the end
        StampTest::SetUp();
    }
    // Signs input into output; returns the exit status, fills the output text.
    int Sign(const std::string& input, const std::string& output,
             const std::vector<std::string>& stampOptions, std::string& text) {
        const SoftHsmToken& token = SoftHsmToken::Get();
        const std::string pin = (files_ / "pin.txt").string();
        signcheck::WriteFile(pin, token.Pin() + "\n");
        std::vector<std::string> args = {ZS_CLI_PATH,  "sign", "--module", token.ModulePath(),
                                         "--pin-file", pin,    "--out",    output,
                                         "--visible"};
        args.insert(args.end(), stampOptions.begin(), stampOptions.end());
        args.push_back(input);
        return RunCommand(args, text);
    }
    // Page 1 rendered at 150 dpi as PNG.
    std::string Render(const std::string& pdf) {
        const std::string base = (files_ / "page").string();
        std::string out;
        EXPECT_EQ(RunCommand({"pdftoppm", "-r", "150", "-f", "1", "-l", "1", "-singlefile", "-png",
                              pdf, base},
                             out),
                  0);
        return base + ".png";
    }
};

TEST_F(StampCli, QRStampOnTheSignedPageReadsBack) {
    const std::string input = (files_ / "lettera.pdf").string();
    fs::copy_file(SamplePdfPath("lettera.pdf"), input);
    std::string text, digest, time;
    std::array<std::uint8_t, 32> key{};
    ASSERT_TRUE(CostrisciDatiPerQR_Code(input, text, digest, key, time));
    TStampRequest r;
    r.SealPath = FactorySealPath();
    r.SignatureMode = 0;
    r.QRText = text;
    r.OutputPath = SigningStampPath();
    r.Signer.CommonName = "ROSSI MARIO";
    r.Signer.DataFirma = FormatDataFirma();
    ComponiTimbro(r);

    const std::string output = (files_ / "signed.pdf").string();
    std::string out;
    ASSERT_EQ(Sign(input, output, {"--stamp", r.OutputPath, "--rect", "100,100,400"}, out), 0)
        << out;
    EXPECT_EQ(signcheck::CheckSignedPdf(output), "");
    const auto decoded = DecodeQR(Render(output));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], text);
    EXPECT_EQ(Sha256sum(input), digest);  // the source is untouched
}

TEST_F(StampCli, StampAutoDrawsTheSignerWithoutQR) {
    const std::string input = (files_ / "modulo.pdf").string();
    fs::copy_file(SamplePdfPath("modulo.pdf"), input);
    const std::string output = (files_ / "auto.pdf").string();
    std::string out;
    ASSERT_EQ(Sign(input, output, {"--stamp-auto", "--rect", "100,100,300"}, out), 0) << out;
    EXPECT_EQ(signcheck::CheckSignedPdf(output), "");
    const std::string page = Render(output);
    EXPECT_TRUE(DecodeQR(page).empty());
    // 300 x 136 points at 150 dpi: the stamp's proportions, text in its lower left part.
    const QImage shown(QString::fromStdString(page));
    const double px = 150.0 / 72.0;
    const int top = shown.height() - static_cast<int>((100 + 136) * px);
    const QRect textArea(static_cast<int>(100 * px), top + static_cast<int>(136 * px * 0.45),
                         static_cast<int>(150 * px), static_cast<int>(136 * px * 0.3));
    EXPECT_GT(DarkPixels(shown, textArea), 100);
    EXPECT_NE(signcheck::ReadFile(output).find("/Rect [100 100 400 236]"), std::string::npos);

    // --stamp and --stamp-auto together are refused.
    EXPECT_EQ(Sign(input, (files_ / "no.pdf").string(),
                   {"--stamp-auto", "--stamp", "x.jpg", "--rect", "1,2,30"}, out),
              2);
    EXPECT_FALSE(fs::exists(files_ / "no.pdf"));
}

}  // namespace
