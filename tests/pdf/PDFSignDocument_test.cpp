// Signing documents end to end with a key in memory: every output is checked by pdfsig, qpdf and
// openssl, and the update's objects are checked where their bytes matter.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>

#include "SignTestPdf.h"
#include "SignTestSupport.h"
#include "SignedPdfCheck.h"
#include "pdf/PDFSign.h"

using namespace signcheck;
using namespace signtest;

namespace {

std::string Fixture(const std::string& name) {
    return ReadFile(std::string(ZS_TEST_DATA_DIR) + "/pdf/document/" + name);
}

bool Contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// The text of object num in bytes (from its header to its "endobj").
std::string ObjectText(const std::string& bytes, int num) {
    const std::string head = std::to_string(num) + " 0 obj";
    auto pos = bytes.rfind("\n" + head);
    if (pos == std::string::npos)
        return "";
    const auto end = bytes.find("endobj", pos);
    return bytes.substr(pos + 1, end - pos - 1);
}

template <typename Fn>
int ErrorCode(Fn&& fn) {
    try {
        fn();
    } catch (const ESecurityError& e) {
        return e.ErrorCode();
    }
    return 0;
}

class DocumentSigning : public ::testing::Test {
  protected:
    void SetUp() override {
        storage.Add(*TestKey().Cert);
        ConfigureHandler(handler, &storage);
    }

    // Signs, writes the result to a file and runs every validator on it.
    std::string SignAndCheck(const std::string& input, const TTweak& tweak = {},
                             int expectedSignatures = 1) {
        const std::string out = SignBytes(input, handler, tweak);
        const std::string path = dir.File("signed-" + std::to_string(++count) + ".pdf");
        WriteFile(path, out);
        TCheckOptions options;
        options.ExpectedSignatures = expectedSignatures;
        EXPECT_EQ(CheckSignedPdf(path, options), "");
        return out;
    }

    TMemoryCertStorage storage;
    TPDFAdvancedPublicKeySecurityHandler handler;
    TTempDir dir;
    int count = 0;
};

TEST_F(DocumentSigning, InvisibleSignatureOnDocumentWithoutForm) {
    const std::string original = Fixture("plain.pdf");
    const std::string out = SignAndCheck(original);
    ASSERT_EQ(out.compare(0, original.size(), original), 0) << "original bytes must be a prefix";
    const std::string update = Appended(out, original);

    // catalog; AcroForm, field list, encoding, two fonts, field/widget (new); page; signature.
    EXPECT_EQ(ObjectOrder(update), (std::vector<int>{1, 6, 7, 8, 9, 10, 11, 4, 12}));
    const std::string acroForm = ObjectText(update, 6);
    EXPECT_TRUE(Contains(acroForm, "/SigFlags 3")) << acroForm;
    EXPECT_TRUE(Contains(acroForm, "/DA (/Helv 0 Tf 0 g )")) << acroForm;
    EXPECT_TRUE(Contains(acroForm, "/Fields 7 0 R")) << acroForm;
    EXPECT_TRUE(Contains(acroForm, "/Helv 9 0 R")) << acroForm;
    EXPECT_TRUE(Contains(acroForm, "/ZaDb 10 0 R")) << acroForm;
    EXPECT_TRUE(Contains(acroForm, "/PDFDocEncoding 8 0 R")) << acroForm;
    EXPECT_TRUE(Contains(ObjectText(update, 7), "11 0 R"));

    const std::string widget = ObjectText(update, 11);
    for (const char* entry : {"/FT /Sig", "/T (Signature1)", "/Type /Annot", "/Subtype /Widget",
                              "/F 132", "/P 4 0 R", "/Rect [0 0 0 0]", "/V 12 0 R"}) {
        EXPECT_TRUE(Contains(widget, entry)) << entry << " missing in\n" << widget;
    }
    // An invisible signature is not listed among the page's annotations.
    EXPECT_FALSE(Contains(ObjectText(update, 4), "Annots"));

    const std::string sig = ObjectText(update, 12);
    for (const char* entry : {"/SubFilter /ETSI.CAdES.detached", "/Filter /Adobe.PPKLite",
                              "/Type /Sig", "/Name (Not specified)", "/M (D:20260314092600Z)"}) {
        EXPECT_TRUE(Contains(sig, entry)) << entry << " missing in\n" << sig;
    }
    EXPECT_LT(sig.find("/SubFilter"), sig.find("/Filter /Adobe"));
    EXPECT_LT(sig.find("/Contents"), sig.find("/ByteRange"));

    // The window is exactly what the handler asked for; the byte range text fills its 46 bytes.
    const auto sigs = ExtractSignatures(out);
    ASSERT_EQ(sigs.size(), 1u);
    EXPECT_EQ(sigs[0].WindowBytes, handler.EstimateSignatureSize(false));
    const auto br = out.find("/ByteRange ");
    ASSERT_NE(br, std::string::npos);
    const std::string rangeText = out.substr(br + 11, 46);
    EXPECT_EQ(rangeText.front(), '[');
    EXPECT_EQ(rangeText.find_last_not_of(' '), rangeText.find(']')) << rangeText;
    EXPECT_EQ(out.substr(br + 11 + 46, 2), "\r\n");
}

struct FixtureCase {
    const char* file;
    bool appended;         // original bytes stay a prefix
    const char* inUpdate;  // text the signed output must contain after the original bytes
};

void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.file;
}

class DocumentFixtures : public DocumentSigning,
                         public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(DocumentFixtures, SignsValidly) {
    const FixtureCase& c = GetParam();
    const std::string original = Fixture(c.file);
    const std::string out = SignAndCheck(original);
    if (c.appended) {
        ASSERT_EQ(out.compare(0, original.size(), original), 0);
        EXPECT_TRUE(Contains(Appended(out, original), c.inUpdate));
    } else {
        EXPECT_NE(out.compare(0, original.size(), original), 0);
        EXPECT_TRUE(Contains(out, c.inUpdate));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, DocumentFixtures,
    ::testing::Values(
        FixtureCase{"two-pages.pdf", true, "/T (Signature1)"},
        // The newest section is a cross-reference stream, so the update writes one too.
        FixtureCase{"xref-stream.pdf", true, "/Type /XRef"},
        // Without the binary comment line the file is rewritten once, then signed.
        FixtureCase{"no-binary-line.pdf", false, "%PDF-1.7"},
        // Signature1 and Signature3 exist: the new field takes the smallest free number.
        FixtureCase{"acroform.pdf", true, "/T (Signature2)"}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) {
        std::string name = info.param.file;
        name = name.substr(0, name.find('.'));
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

TEST_F(DocumentSigning, ExistingFormIsUpdatedInPlace) {
    const std::string original = Fixture("acroform.pdf");
    const std::string update = Appended(SignAndCheck(original), original);
    const std::string acroForm = ObjectText(update, 20);
    EXPECT_TRUE(Contains(acroForm, "/SigFlags 3")) << acroForm;
    EXPECT_FALSE(Contains(acroForm, "/SigFlags 1")) << acroForm;
    EXPECT_TRUE(Contains(acroForm, "22 0 R 27 0 R")) << acroForm;
    // The page held its annotations by reference; it now holds its own direct copy.
    const std::string page = ObjectText(update, 4);
    EXPECT_TRUE(Contains(page, "/Annots [")) << page;
    EXPECT_FALSE(Contains(page, "/Annots 23 0 R")) << page;
}

TEST_F(DocumentSigning, SignedCountsOnlyFieldsWithValue) {
    TMemoryStream form(Fixture("acroform.pdf"));
    TPDFDocument doc;
    doc.Open(form);
    EXPECT_FALSE(doc.Signed());
    EXPECT_EQ(doc.EmptySignatureFields().size(), 2u);
    doc.Close(false);

    TMemoryStream signedStream(SignBytes(Fixture("acroform.pdf"), handler));
    doc.Open(signedStream);
    EXPECT_TRUE(doc.Signed());
    ASSERT_EQ(doc.SignatureCount(), 1);
    EXPECT_EQ(doc.GetSignatureEntry(0)->SignatureName, "Signature2");
    EXPECT_TRUE(doc.GetSignatureEntry(0)->Calculated());
}

TEST_F(DocumentSigning, SigningASignedOutputKeepsBothSignaturesValid) {
    const std::string once = SignBytes(Fixture("plain.pdf"), handler);
    const std::string twice = SignAndCheck(once, {}, 2);
    ASSERT_EQ(twice.compare(0, once.size(), once), 0) << "a signed file is only appended to";
    EXPECT_TRUE(Contains(Appended(twice, once), "/T (Signature2)"));
    const auto sigs = ExtractSignatures(twice);
    ASSERT_EQ(sigs.size(), 2u);
    EXPECT_EQ(sigs[0].Range[2] + sigs[0].Range[3], static_cast<std::int64_t>(once.size()));
}

TEST_F(DocumentSigning, TwoNewSignaturesInOneClose) {
    const std::string original = Fixture("acroform.pdf");
    const std::string out = SignAndCheck(
        original,
        [this](TPDFDocument& doc, TPDFSignature&) {
            TPDFSignature* second = doc.GetSignatureEntry(doc.AddSignature());
            second->Invisible = true;
            second->SetHandler(&handler);
        },
        2);
    ASSERT_EQ(out.compare(0, original.size(), original), 0);
    // The second update sees the first one's field name.
    EXPECT_TRUE(Contains(out, "/T (Signature2)"));
    EXPECT_TRUE(Contains(out, "/T (Signature4)"));
}

TEST_F(DocumentSigning, PageListInheritsBoxesAndRotation) {
    TMemoryStream s(Fixture("two-pages.pdf"));
    TPDFDocument doc;
    doc.Open(s);
    ASSERT_EQ(doc.PageInfoCount(), 2);
    EXPECT_EQ(doc.GetPageInfo(0).Width(), 595);
    EXPECT_EQ(doc.GetPageInfo(0).Height(), 842);
    EXPECT_EQ(doc.GetPageInfo(0).Rotate(), 0);
    // The media box comes from the page tree node, the page turns itself.
    EXPECT_EQ(doc.GetPageInfo(1).Rotate(), 90);
    EXPECT_TRUE(doc.GetPageInfo(1).CropBoxEmpty());
    EXPECT_EQ(ErrorCode([&] { doc.GetPageInfo(2); }), 0xB0003);
}

TEST_F(DocumentSigning, CloseWithoutSavingLeavesCallerBytesUntouched) {
    const std::string original = Fixture("plain.pdf");
    TMemoryStream s(original);
    TPDFDocument doc;
    doc.Open(s);
    doc.GetSignatureEntry(doc.AddSignature())->SetHandler(&handler);
    doc.Close(false);
    EXPECT_EQ(s.Bytes(), original);
    EXPECT_FALSE(doc.Opened());
}

// A document working in the caller's own stream never frees it (the streams here live on the
// stack, so a free would abort): not when closed without saving, opened again, destroyed while
// open or failing to load, nor when its temporary-stream handler hands out that very stream for
// the scratch copy of a full rewrite. Signed in place, the bytes are those of a working copy.
TEST_F(DocumentSigning, InPlaceStreamStaysTheCallers) {
    const std::string original = Fixture("plain.pdf");
    TMemoryStream s(original);
    {
        TPDFDocument doc;
        doc.OpenInPlace(s);
        EXPECT_EQ(doc.WorkingStream(), &s);
        doc.GetSignatureEntry(doc.AddSignature())->SetHandler(&handler);
        doc.Close(false);
        EXPECT_FALSE(doc.Opened());
        doc.OpenInPlace(s);
        TMemoryStream other(original);
        doc.Open(other);
        EXPECT_NE(doc.WorkingStream(), &s);
        doc.OpenInPlace(s);
    }
    EXPECT_EQ(s.Bytes(), original);

    TPDFDocument doc;
    TMemoryStream broken("%PDF-1.4\nthis is not a PDF at all\n");
    EXPECT_THROW(doc.OpenInPlace(broken), ESecurityError);
    EXPECT_FALSE(doc.Opened());

    const std::string rewritten = Fixture("no-binary-line.pdf");
    TMemoryStream only(rewritten);
    doc.OnCreateTemporaryStream = [&only](TPDFDocument*, TStream*& stream, bool& freeOnClose) {
        stream = &only;
        freeOnClose = true;
    };
    doc.OpenInPlace(only);
    TPDFSignature* sig = doc.GetSignatureEntry(doc.AddSignature());
    sig->Invisible = true;
    sig->SigningTime = std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} +
                       std::chrono::hours{9} + std::chrono::minutes{26};
    sig->SetHandler(&handler);
    doc.Close(true);
    EXPECT_NE(only.Bytes().compare(0, rewritten.size(), rewritten), 0) << "rewritten in full";
    EXPECT_TRUE(only.Bytes() == SignBytes(rewritten, handler));
    const std::string path = dir.File("in-place.pdf");
    WriteFile(path, only.Bytes());
    EXPECT_EQ(CheckSignedPdf(path), "");
}

TEST_F(DocumentSigning, StreamOpenedMidwaySignsTheRestAndWritesFromTheStart) {
    const std::string original = Fixture("plain.pdf");
    const std::string junk(37, 'x');
    TMemoryStream s(junk + original);
    s.SetPosition(static_cast<std::int64_t>(junk.size()));
    TPDFDocument doc;
    doc.Open(s);
    TPDFSignature* sig = doc.GetSignatureEntry(doc.AddSignature());
    sig->Invisible = true;
    sig->SetHandler(&handler);
    doc.Close(true);
    ASSERT_EQ(s.Bytes().compare(0, original.size(), original), 0);
    const std::string path = dir.File("midway.pdf");
    WriteFile(path, s.Bytes());
    EXPECT_EQ(CheckSignedPdf(path), "");
}

TEST_F(DocumentSigning, EncryptedDocumentIsRefused) {
    const std::string original = Fixture("encrypted.pdf");
    TMemoryStream s(original);
    TPDFDocument doc;
    doc.Open(s);
    EXPECT_TRUE(doc.Encrypted());
    EXPECT_EQ(ErrorCode([&] { doc.AddSignature(); }), 0xB0111);
    doc.Close(false);
    EXPECT_EQ(s.Bytes(), original);
}

TEST_F(DocumentSigning, FailuresLeaveCallerBytesUntouched) {
    const std::string original = Fixture("plain.pdf");
    TMemoryCertStorage noKey;
    noKey.Add(*TestKey().Cert, false);
    TPDFAdvancedPublicKeySecurityHandler keyless;
    ConfigureHandler(keyless, &noKey);

    struct Case {
        const char* what;
        TPDFSecurityHandler* handler;
        int code;
    } cases[] = {
        {"no handler", nullptr, 0xB0105},
        {"certificate without private key", &keyless, 0xB0131},
    };
    for (const auto& c : cases) {
        TMemoryStream s(original);
        TPDFDocument doc;
        doc.Open(s);
        TPDFSignature* sig = doc.GetSignatureEntry(doc.AddSignature());
        sig->Invisible = true;
        sig->SetHandler(c.handler);
        EXPECT_EQ(ErrorCode([&] { doc.Close(true); }), c.code) << c.what;
        EXPECT_EQ(s.Bytes(), original) << c.what;
        EXPECT_FALSE(doc.Opened()) << c.what;
    }
}

TEST_F(DocumentSigning, WindowSizeMustHoldTheSignature) {
    const std::string original = Fixture("plain.pdf");
    const auto first = ExtractSignatures(SignBytes(original, handler));
    ASSERT_EQ(first.size(), 1u);
    const auto cmsSize = static_cast<std::int64_t>(first[0].Cms.size());

    handler.SignatureSizeEstimationStrategy = psesPredefinedSize;
    handler.PredefinedSignatureSize = cmsSize - 1;
    TMemoryStream s(original);
    EXPECT_EQ(ErrorCode([&] {
                  TPDFDocument doc;
                  doc.Open(s);
                  TPDFSignature* sig = doc.GetSignatureEntry(doc.AddSignature());
                  sig->Invisible = true;
                  sig->SetHandler(&handler);
                  doc.Close(true);
              }),
              0xB011C);
    EXPECT_EQ(s.Bytes(), original);

    // Exactly the size, and one byte more, padded with a zero byte.
    for (int extra : {0, 1}) {
        handler.PredefinedSignatureSize = cmsSize + extra;
        const std::string out = SignAndCheck(original);
        const auto sigs = ExtractSignatures(out);
        ASSERT_EQ(sigs.size(), 1u);
        EXPECT_EQ(sigs[0].WindowBytes, cmsSize + extra);
        if (extra) {
            EXPECT_EQ(out.substr(static_cast<std::size_t>(sigs[0].Range[2]) - 3, 3), "00>");
        }
    }

    // ExtraSpace widens the reserved window by that many bytes.
    handler.SignatureSizeEstimationStrategy = psesSmart;
    const auto sigs = ExtractSignatures(
        SignAndCheck(original, [](TPDFDocument&, TPDFSignature& s) { s.ExtraSpace = 100; }));
    ASSERT_EQ(sigs.size(), 1u);
    EXPECT_EQ(sigs[0].WindowBytes, handler.EstimateSignatureSize(false) + 100);
}

TEST_F(DocumentSigning, RemoteSigningThroughCallback) {
    TMemoryCertStorage remoteStorage;
    remoteStorage.Add(*TestKey().Cert, false);  // the service holds the key
    TPDFAdvancedPublicKeySecurityHandler remote;
    ConfigureHandler(remote, &remoteStorage);
    remote.RemoteSigningMode = true;
    remote.SetRemoteSigningCertIndex(0);
    int calls = 0;
    remote.OnRemoteSign = [&](TPDFSecurityHandler*, const std::string& hash,
                              std::string& signedHash) {
        ++calls;
        EXPECT_EQ(hash.size(), 32u);
        signedHash = TestKey().Key->SignHash(ZS_ALGORITHM_DGST_SHA256, hash);
    };
    const std::string out = SignBytes(Fixture("plain.pdf"), remote);
    EXPECT_EQ(calls, 1);
    const std::string path = dir.File("remote.pdf");
    WriteFile(path, out);
    EXPECT_EQ(CheckSignedPdf(path), "");
}

TEST_F(DocumentSigning, ReadsSignatureTextsAsTextStrings) {
    const std::string original = Fixture("plain.pdf");
    const std::string out = SignAndCheck(original, [](TPDFDocument&, TPDFSignature& s) {
        s.AuthorName = "Niccolò";
        s.Reason = "Approvazione";
        s.SignatureName = "Firma del Direttore";
    });
    const std::string update = Appended(out, original);
    EXPECT_TRUE(Contains(update, "/T (Firma del Direttore)"));
    EXPECT_TRUE(Contains(update, "/Reason (Approvazione)"));
    // Characters above 127 make the text UTF-16BE with its mark.
    EXPECT_TRUE(Contains(update, std::string("/Name (\xFE\xFF\0N", 11)));
}

}  // namespace

namespace {

// A certification signature gives the form its own /DR when the form shares it with a page's
// /Resources (here inherited from the page tree), and leaves a /DR of its own alone.
TEST_F(DocumentSigning, CertificationSeparatesFormResourcesSharedWithAPage) {
    struct Case {
        const char* name;
        const char* drOwner;  // "5 0 R": the page tree's /Resources; "6 0 R": a separate one
        bool separated;
    };
    for (const Case& c : {Case{"shared", "5 0 R", true}, Case{"own", "6 0 R", false}}) {
        SCOPED_TRACE(c.name);
        const std::string original = signtest::BuildPdf(
            {"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
             "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 5 0 R >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
             std::string("<< /Fields [] /DR ") + c.drOwner + " >>",
             "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
             "<< /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"});
        const std::string out = SignAndCheck(
            original, [](TPDFDocument&, TPDFSignature& sig) { sig.SignatureType = stMDP; });
        TMemoryStream stream(out);
        TPDFFile file(&stream);
        file.Load();
        TPDFDictionary* form =
            PDFGetDictionary(PDFGetDictionary(file.Trailer(), "Root"), "AcroForm");
        ASSERT_NE(form, nullptr);
        auto* dr = dynamic_cast<TPDFRef*>(form->GetItemByName("DR"));
        ASSERT_NE(dr, nullptr);
        if (!c.separated) {
            EXPECT_EQ(dr->ObjNumber(), 6);
            continue;
        }
        EXPECT_GT(dr->ObjNumber(), 6);
        // The copy holds what the shared dictionary held, and the page tree keeps its own.
        ASSERT_NE(dr->Obj(), nullptr);
        EXPECT_TRUE(Contains(dr->Obj()->Obj()->GetData(), "/BaseFont /Helvetica"));
        auto* pagesRes = dynamic_cast<TPDFRef*>(
            PDFGetDictionary(PDFGetDictionary(file.Trailer(), "Root"), "Pages")
                ->GetItemByName("Resources"));
        ASSERT_NE(pagesRes, nullptr);
        EXPECT_EQ(pagesRes->ObjNumber(), 5);
    }
}

}  // namespace
