// Every file of the shared corpus of irregular PDFs is either signed validly or refused with an
// engine error; none is modified, none crashes the engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "SignTestSupport.h"
#include "SignedPdfCheck.h"

using namespace signcheck;
using namespace signtest;

namespace {

constexpr int kShards = 4;

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(ZS_CORPUS_DIR)) {
        if (e.is_regular_file() && e.path().extension() == ".pdf") {
            files.push_back(e.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class CorpusShard : public ::testing::TestWithParam<int> {};

TEST_P(CorpusShard, SignsOrRefusesEveryFile) {
    TMemoryCertStorage storage;
    storage.Add(*TestKey().Cert);
    TPDFAdvancedPublicKeySecurityHandler handler;
    ConfigureHandler(handler, &storage);
    TTempDir dir;

    const auto files = CorpusFiles();
    ASSERT_FALSE(files.empty());
    int signedCount = 0;
    int refused = 0;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        const std::string& file = files[i];
        const std::string name = std::filesystem::path(file).filename().string();
        const std::string before = ReadFile(file);
        std::string out;
        try {
            out = SignBytes(before, handler);
        } catch (const ESecurityError& e) {
            ++refused;
            EXPECT_NE(std::string(e.what()), "") << name << ": an engine error without message";
        } catch (const std::exception& e) {
            ADD_FAILURE() << name << ": not an engine error: " << e.what();
        }
        EXPECT_EQ(Sha256Hex(ReadFile(file)), Sha256Hex(before)) << name << " was modified";
        if (out.empty()) {
            continue;
        }
        ++signedCount;
        const std::string path = dir.File(name);
        WriteFile(path, out);
        // qpdf may warn about what it already warns about in the original.
        TCheckOptions options;
        options.AllowQpdfWarnings = true;
        EXPECT_EQ(CheckSignedPdf(path, options), "") << name;
        std::filesystem::remove(path);
    }
    std::cout << "shard " << GetParam() << ": " << signedCount << " signed, " << refused
              << " refused\n";
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusShard, ::testing::Range(0, kShards));

}  // namespace
