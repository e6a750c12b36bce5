// Every file of the corpus of irregular PDFs (tests/data/corpus) is either signed validly or
// refused with an engine error; none is modified, none crashes the engine.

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
        // What was already wrong with the input is not held against the signed copy: qpdf's
        // findings, and earlier signatures that did not validate. Ours must validate and cover
        // the whole file, and every earlier signature that was valid must stay valid.
        const std::string original = dir.File("original-" + name);
        WriteFile(original, before);
        const auto qpdfBefore = signcheck::Run("qpdf --check " + Quote(original));
        const auto pdfsigBefore = signcheck::Run("pdfsig " + Quote(original));
        std::filesystem::remove(original);
        TCheckOptions options;
        options.AllowQpdfWarnings = qpdfBefore.Status != 0;
        options.AllowQpdfErrors = qpdfBefore.Status == 2;
        options.PriorSignatures = static_cast<int>(ExtractSignatures(before).size());
        options.ExpectedSignatures = options.PriorSignatures + 1;
        int validBefore = 0;
        for (auto p = pdfsigBefore.Output.find("Signature is Valid."); p != std::string::npos;
             p = pdfsigBefore.Output.find("Signature is Valid.", p + 1)) {
            ++validBefore;
        }
        options.ExpectedValid = validBefore + 1;
        EXPECT_EQ(CheckSignedPdf(path, options), "") << name;
        std::filesystem::remove(path);
    }
    std::cout << "shard " << GetParam() << ": " << signedCount << " signed, " << refused
              << " refused\n";
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusShard, ::testing::Range(0, kShards));

}  // namespace
