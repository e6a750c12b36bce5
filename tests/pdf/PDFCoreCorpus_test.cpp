// Every file of the corpus of irregular PDFs (tests/data/corpus), one test each (so a crash or a
// hang names its file and the files run in parallel): the engine either indexes it or refuses it
// with one of its own error classes; a file it indexes survives a full rewrite and an incremental
// update of its catalog, and qpdf judges both no worse than the file they were made from. The
// corpus is only ever read.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "PDFCoreTestTools.h"
#include "pdf/PDFCore.h"

using namespace zstest;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(ZS_CORPUS_DIR, ec)) {
        if (e.is_regular_file() && e.path().extension() == ".pdf") {
            names.push_back(e.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct Loaded {
    std::unique_ptr<TMemoryStream> stream;
    std::unique_ptr<TPDFFile> file;
    explicit Loaded(const std::string& bytes)
        : stream(std::make_unique<TMemoryStream>(bytes)),
          file(std::make_unique<TPDFFile>(stream.get())) {
        file->Load();
    }
};

TPDFRef* RootRef(TPDFFile& f) {
    return dynamic_cast<TPDFRef*>(f.Trailer()->GetItemByName("Root"));
}

TPDFDictionary* Catalog(TPDFFile& f) {
    TPDFRef* ref = RootRef(f);
    TPDFIndirect* ind = ref ? ref->Obj() : nullptr;
    return ind ? dynamic_cast<TPDFDictionary*>(ind->Obj()) : nullptr;
}

// The qpdf verdict on some bytes, written to a file of the test's own temporary folder.
int Severity(const TTempDir& dir, const std::string& name, const std::string& bytes,
             std::string* output = nullptr) {
    WriteFileBytes(dir / name, bytes);
    ToolResult r = QpdfCheck(dir / name);
    if (output) {
        *output = r.output;
    }
    return QpdfSeverity(r.exitCode);
}

const char* Verdict(int severity) {
    static const char* names[] = {"clean", "warnings", "errors"};
    return names[severity];
}

// Without it every test below would quietly vanish.
TEST(CorpusFolder, HoldsFiles) {
    EXPECT_FALSE(CorpusFiles().empty()) << "no .pdf files in " << ZS_CORPUS_DIR;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, LoadsOrRefusesAndWritesNoWorseThanItRead) {
    const fs::path path = fs::path(ZS_CORPUS_DIR) / GetParam();
    const std::string original = ReadFileBytes(path);
    const int originalSeverity = QpdfSeverity(QpdfCheck(path).exitCode);
    TTempDir dir;

    // 1. Index, or refuse with an engine error.
    bool prompt = false;
    try {
        Loaded l(original);
        prompt = l.file->PromptReassemble();
        // Walk what a signature needs: catalog, page tree, every indexed object.
        if (TPDFDictionary* cat = Catalog(*l.file)) {
            PDFGetDictionary(cat, "Pages");
        }
        for (std::int64_t i = 0; i < l.file->Root()->Count(); ++i) {
            l.file->Root()->RefAt(i)->Obj();
        }
    } catch (const EPDFError& e) {
        // Refusing is allowed, with the engine's own error; said aloud so that a refusal of a
        // file other readers take shows in the log.
        std::cout << "refused (qpdf: " << Verdict(originalSeverity) << "): " << e.ClassName() << " "
                  << std::hex << e.ErrorCode() << std::dec << " " << e.what() << "\n";
        RecordProperty("refused", std::string(e.ClassName()) + ": " + e.what());
        EXPECT_EQ(ReadFileBytes(path), original);
        return;
    }

    // 2. Full rewrite.
    std::string rewritten;
    {
        Loaded l(original);
        l.file->SetAssembleType(atReassemble);
        l.file->Save();
        rewritten = l.stream->Bytes();
    }
    std::string report;
    const int rewriteSeverity = Severity(dir, "rewrite.pdf", rewritten, &report);
    EXPECT_LE(rewriteSeverity, originalSeverity)
        << "rewrite is " << Verdict(rewriteSeverity) << ", original " << Verdict(originalSeverity)
        << "\n"
        << report;

    // 3. Incremental update of the catalog, on the file a signature would start from: the
    // rewrite when the engine asked for one, the original otherwise.
    const std::string& base = prompt ? rewritten : original;
    const int baseSeverity = prompt ? rewriteSeverity : originalSeverity;
    Loaded l(base);
    TPDFDictionary* cat = Catalog(*l.file);
    if (cat == nullptr) {
        // Nothing to sign without a catalog; the document layer refuses such a file.
        EXPECT_GT(originalSeverity, 0) << "catalog not found in a file qpdf finds clean";
        return;
    }
    // The document layer refuses encrypted files, and qpdf would decrypt our plain string.
    const bool encrypted = l.file->Encrypted();
    const int catNum = RootRef(*l.file)->ObjNumber();
    const int catGen = RootRef(*l.file)->GenNumber();
    l.file->SetNewLine("\r\n");
    cat->AddString("ZsCorpus", "marked", seBinary, true);
    RootRef(*l.file)->Obj()->XrefAdd();
    l.file->Save();
    const std::string& updated = l.stream->Bytes();
    ASSERT_EQ(updated.compare(0, base.size(), base), 0) << "update changed existing bytes";
    const int updateSeverity = Severity(dir, "update.pdf", updated, &report);
    EXPECT_LE(updateSeverity, baseSeverity)
        << "update is " << Verdict(updateSeverity) << ", its base " << Verdict(baseSeverity)
        << (prompt ? " (rewrite)" : " (original)") << "\n"
        << report;
    if (updateSeverity < 2 && !encrypted) {
        ToolResult shown = QpdfShowObject(dir / "update.pdf", catNum, catGen);
        EXPECT_NE(shown.output.find("/ZsCorpus (marked)"), std::string::npos) << shown.output;
    }

    EXPECT_EQ(ReadFileBytes(path), original) << "the corpus file was modified";
}

INSTANTIATE_TEST_SUITE_P(Verapdf, Corpus, ::testing::ValuesIn(CorpusFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string n = info.param.substr(0, info.param.size() - 4);
                             for (char& ch : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return "f" + std::to_string(info.index) + "_" + n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Corpus);

}  // namespace
