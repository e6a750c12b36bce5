// The QR text of a document and the symbol that carries it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>

#include "StampTestSupport.h"
#include "app/GlobalDefinitions.h"
#include "stamp/CostruisciEvidenzaGraficaPAdES.h"

namespace fs = std::filesystem;

namespace {

// Keeps the piece after the last ';' even when it is empty, so "a;b;" gives "a", "b" and "". There
// is no escaping: a ';' inside a file name would count as a separator.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t semi; (semi = text.find(';', start)) != std::string::npos; start = semi + 1) {
        parts.push_back(text.substr(start, semi - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::string WriteBytes(const fs::path& path, const std::string& bytes) {
    // The unnamed stream is destroyed at the end of this statement, which closes the file before a
    // caller reads it by path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

using QRData = StampTest;

TEST_F(QRData, OneByteFileGivesTheFieldsInOrder) {
    const std::string path = WriteBytes(files_ / "a.pdf", "x");
    std::string text, digest, time;
    std::array<std::uint8_t, 32> key{};
    ASSERT_TRUE(CostrisciDatiPerQR_Code(path, text, digest, key, time));

    const std::string header =
        std::string(
            "MEBKM:TITLE:Per la verifica del contrassegno elettronico e l'accesso al "
            "documento firmato, utilizzare l'App gratuita Verisca;URL:") +
        kVeriscaInfoUrl + ";;SQ:0306;";
    // The header holds semicolons of its own, so it is cut off before Split. A mismatch must stop
    // the test here, since substr throws when the text is shorter than the header.
    ASSERT_EQ(text.substr(0, header.size()), header);
    const auto fields = Split(text.substr(header.size()));
    ASSERT_EQ(fields.size(), 5u) << text;  // four fields and the empty rest after the last ";"
    EXPECT_EQ(fields[0], Sha256sum(path));
    EXPECT_EQ(fields[0], digest);
    // 32 bytes make ten groups of three, giving 40 characters, and the two bytes left over give
    // three characters and one '=': 44 in all.
    EXPECT_EQ(fields[1].size(), 44u);
    EXPECT_EQ(fields[1].back(), '=');
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(fields[1])),
              QByteArray(reinterpret_cast<const char*>(key.data()), 32));
    EXPECT_EQ(fields[2], "a.pdf");
    EXPECT_EQ(fields[3], time);
    EXPECT_EQ(time.size(), 14u);
    EXPECT_EQ(time.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(fields[4], "");
}

TEST_F(QRData, SameFileSameDigestFreshKeyEachCall) {
    const std::string path = SamplePdfPath("contratto.pdf");
    std::string t1, d1, h1, t2, d2, h2;
    std::array<std::uint8_t, 32> k1{}, k2{};
    ASSERT_TRUE(CostrisciDatiPerQR_Code(path, t1, d1, k1, h1));
    ASSERT_TRUE(CostrisciDatiPerQR_Code(path, t2, d2, k2, h2));
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(d1, Sha256sum(path));
    // Path and content are the same in both calls, so a key derived from them alone would be equal
    // here.
    EXPECT_NE(k1, k2);
}

TEST_F(QRData, UnreadableFileLeavesOutputsAsTheyWere) {
    // Recognisable starting values: a failed call that cleared or overwrote one of these strings
    // would show up below.
    std::string text = "t", digest = "d", time = "h";
    std::array<std::uint8_t, 32> key{};
    key.fill(7);
    // A FIFO is refused without waiting for a writer. Should the call block, a writer comes
    // after five seconds, so the test fails instead of hanging.
    const fs::path fifo = files_ / "tubo.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    // Until the join, checks are EXPECT and not ASSERT: an early return would destroy a joinable
    // std::thread, which ends the whole program through std::terminate.
    std::thread unblock([&] {
        for (int i = 0; i < 100 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!done) {
            // With O_NONBLOCK this open fails at once when nobody is reading, so the helper thread
            // cannot hang itself. If a reader is waiting, the open releases it and the close gives
            // it end of file.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    });
    for (const fs::path& path : {files_ / "missing.pdf", files_, fifo}) {  // absent, folder, FIFO
        SCOPED_TRACE(path);
        EXPECT_FALSE(CostrisciDatiPerQR_Code(path.string(), text, digest, key, time));
        EXPECT_EQ(text, "t");
        EXPECT_EQ(digest, "d");
        EXPECT_EQ(time, "h");
        EXPECT_EQ(key[0], 7);
    }
    done = true;
    unblock.join();
    EXPECT_TRUE(prompts_.messages.empty());  // shown only with Debug on
    GD_Debug = true;
    EXPECT_FALSE(
        CostrisciDatiPerQR_Code((files_ / "missing.pdf").string(), text, digest, key, time));
    // Set back before the ASSERT below, which may leave the test early.
    GD_Debug = false;
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_EQ(prompts_.messages[0],
              "Errore in CostrisciDatiPerQR_Code, Source := TFileStream.Create");
    EXPECT_EQ(prompts_.types[0], mtWarning);
}

TEST_F(QRData, SymbolDecodesToTheExactTextWithAccentedName) {
    const std::string path = WriteBytes(files_ / "Perché è così.pdf", "%PDF-1.4\n");
    std::string text, digest, time;
    std::array<std::uint8_t, 32> key{};
    ASSERT_TRUE(CostrisciDatiPerQR_Code(path, text, digest, key, time));
    // The ';' in the search shows that the name is complete up to its separator, accents and
    // spaces included.
    ASSERT_NE(text.find("Perché è così.pdf;"), std::string::npos);
    const std::string jpeg = (files_ / "qr.jpg").string();
    GeneraQRCode(text, jpeg);
    const auto decoded = DecodeQR(jpeg);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], text);
}

}  // namespace
