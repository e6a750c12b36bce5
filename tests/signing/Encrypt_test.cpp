// Encryption of the archived copies: AES-256-CBC under the document key with a zero IV over 16
// random bytes and the input, checked with openssl enc; the text form through Windows-1252.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "SignedPdfCheck.h"
#include "SigningTestSupport.h"
#include "pdf/PDFCoreStream.h"
#include "pdf/Security.h"
#include "pdf/TextCodec.h"
#include "signing/FirmaPades.h"

namespace {

// Gives two lower-case digits per byte, the form openssl takes for -K. The cast to unsigned char
// is needed because a plain char may be signed: byte 0xA7 must index 10 and 7, giving "a7", not a
// negative position.
std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += d[static_cast<unsigned char>(c) >> 4];
        out += d[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

class Encryption : public ShellTest {
  protected:
    std::string File(const std::string& name) const { return (files_ / name).string(); }
};

TEST_F(Encryption, StreamedFileDecryptsWithOpensslAndPrefixIsRandom) {
    const std::string key = RandomBytes(32);
    // Not a multiple of the block nor of the read size.
    const std::string plain = RandomBytes((1 << 20) + 3);
    signcheck::WriteFile(File("in.pdf"), plain);
    ASSERT_TRUE(Encrypt_AES256File(File("in.pdf"), File("out.pdf"), key));
    ASSERT_TRUE(Encrypt_AES256File(File("in.pdf"), File("out2.pdf"), key));

    const std::string cipher = signcheck::ReadFile(File("out.pdf"));
    // The 16 random bytes come first and the padding adds 1 to 16 bytes: 16 + 1048579 = 1048595
    // rounds down to 1048592 and gains one block, 1048608.
    EXPECT_EQ(cipher.size(), (16 + plain.size()) / 16 * 16 + 16);
    // Key, IV and input are the same in both runs, so the first cipher blocks can differ only
    // through the random prefix.
    EXPECT_NE(cipher.substr(0, 16), signcheck::ReadFile(File("out2.pdf")).substr(0, 16));

    const auto r = signcheck::Run(
        "openssl enc -d -aes-256-cbc -K " + Hex(key) + " -iv " + std::string(32, '0') + " -in " +
        signcheck::Quote(File("out.pdf")) + " -out " + signcheck::Quote(File("back")));
    ASSERT_EQ(r.Status, 0) << r.Output;
    const std::string back = signcheck::ReadFile(File("back"));
    // An ASSERT, because substr(16) below throws on a string shorter than 16 bytes.
    ASSERT_EQ(back.size(), plain.size() + 16);
    EXPECT_EQ(back.substr(16), plain);
    // Nothing else was left beside the outputs.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(files_)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"back", "in.pdf", "out.pdf", "out2.pdf"}));
}

TEST_F(Encryption, MissingInputIsReportedAndLeavesNoOutput) {
    const std::string out = (files_ / "out.pdf").string();
    EXPECT_FALSE(Encrypt_AES256File((files_ / "missing.pdf").string(), out, RandomBytes(32)));
    ASSERT_EQ(prompts_.calls.size(), 1u);
    // rfind from position 0 tests for a prefix; the detail after it is left open.
    EXPECT_EQ(prompts_.calls[0].message.rfind("Encryption error: ", 0), 0u);
    EXPECT_EQ(prompts_.calls[0].type, mtError);
    EXPECT_TRUE(std::filesystem::is_empty(files_));
}

TEST(EncryptionText, TextFormCarriesTheJsonInWindows1252) {
    const std::string key = RandomBytes(32);
    const std::string json = "{\"Subject\":\"NICCOLÒ ROSSI\",\"SignDate\":\"2026/12/14 10:00:00\"}";
    const std::string text = Encrypt_AES256Text(json, key);
    // The text is UTF-8 with one character per cipher byte, so converting it to Windows-1252 gives
    // the cipher bytes back. The JSON was encrypted in Windows-1252 as well: Ò is the single byte
    // 0xD2 there, but two bytes in UTF-8.
    const std::string plain =
        TAES256CBC::Decrypt(key, std::string(16, '\0'), Utf8ToWindows1252(text));
    EXPECT_EQ(plain.substr(16), Utf8ToWindows1252(json));
    EXPECT_EQ(Windows1252ToUtf8(plain.substr(16)), json);
}

}  // namespace
