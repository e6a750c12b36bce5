// What keeps the engine's memory flat: the compact object index, transient reads that free what
// they loaded, and a page list that keeps numbers and boxes instead of page dictionaries.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "PDFCoreUnitSupport.h"
#include "pdf/PDFSign.h"

using namespace coretest;

namespace {

struct Loaded {
    TMemoryStream stream;
    TPDFFile file{&stream};
    explicit Loaded(const std::string& bytes) : stream(bytes) { file.Load(); }
};

TPDFDictionary* DictOf(TPDFIndirect* ind) {
    return ind ? dynamic_cast<TPDFDictionary*>(ind->Obj()) : nullptr;
}

}  // namespace

// Entries arrive in any order (older sections, a scan); the index stays sorted by generation,
// then number, finds every entry, and keeps the first one of a number unless told otherwise.
TEST(ObjectIndex, OutOfOrderEntriesAreSortedFoundAndRemoved) {
    TMemoryStream s;
    TPDFFile f(&s);
    TPDFXRefs& x = f.XRefs();
    std::vector<std::int32_t> numbers;
    for (std::int32_t n = 1; n <= 5000; ++n)
        numbers.push_back(n);
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
    for (std::int32_t n : numbers)
        x.AddXRef(n, n % 7 == 0 ? 1 : 0, false, false, std::int64_t{n} * 10);
    x.AddXRef(4242, 77, 3, false, false);  // object-stream entry

    x.AddXRef(5, 0, false, false, 999);
    EXPECT_EQ(x.Find(5, 0)->Ofs, 50);
    x.AddXRef(5, 0, true, false, 999);
    EXPECT_EQ(x.Find(5, 0)->Ofs, 999);
    try {
        x.AddXRef(6, 0, false, true, 1);
        ADD_FAILURE() << "no error for an existing entry";
    } catch (const EPDFError& e) {
        EXPECT_EQ(e.ErrorCode(), 0xB001B);
    }
    EXPECT_EQ(x.Find(7, 0), nullptr);
    ASSERT_NE(x.Find(7, 1), nullptr);
    EXPECT_EQ(x.Find(7, 1)->Ofs, 70);
    EXPECT_EQ(x.Find(4242, 0)->EntryType(), etObjStream);
    EXPECT_EQ(x.Find(4242, 0)->FStreamObj, 77);

    x.RemoveXRef(numbers.front(), numbers.front() % 7 == 0 ? 1 : 0);
    x.RemoveXRef(numbers.back(), numbers.back() % 7 == 0 ? 1 : 0);
    EXPECT_EQ(x.Find(numbers.front(), numbers.front() % 7 == 0 ? 1 : 0), nullptr);
    ASSERT_EQ(x.Count(), 5000 - 2 + 1);
    for (std::int64_t i = 1; i < x.Count(); ++i) {
        const TPDFXrefEntry* a = x.GetXRef(i - 1);
        const TPDFXrefEntry* b = x.GetXRef(i);
        EXPECT_LT(std::tie(a->GenN, a->ObjN), std::tie(b->GenN, b->ObjN)) << i;
    }
    std::int64_t found = 0;
    for (std::int32_t n : numbers) {
        const TPDFXrefEntry* e = x.Find(n, n % 7 == 0 ? 1 : 0);
        if (e != nullptr) {
            ++found;
            EXPECT_EQ(e->Ofs, n == 5 ? 999 : std::int64_t{n} * 10);
        }
    }
    EXPECT_EQ(found, 5000 - 2);
}

// The root list gives every indexed object in file order and by number, and makes reference
// objects only for what is asked for.
TEST(ObjectIndex, RootListMakesReferencesOnDemand) {
    ClassicPdf pdf;
    pdf.objects = MinimalObjects();
    Loaded l(pdf.Build());
    TPDFRefSortedArray* root = l.file.Root();
    ASSERT_EQ(root->Count(), 4);
    EXPECT_EQ(root->MadeRef(3, 0), nullptr);
    EXPECT_TRUE(root->Contains(3, 0));
    EXPECT_FALSE(root->Contains(9, 0));
    EXPECT_EQ(root->Find(9, 0), nullptr);
    TPDFRef* three = root->Find(3, 0);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(root->Find(3, 0), three);
    EXPECT_EQ(root->RefAt(2), three);
    for (std::int64_t i = 0; i < root->Count(); ++i)
        EXPECT_EQ(root->RefAt(i)->ObjNumber(), i + 1);

    auto* added = new TPDFIndirect(&l.file, 9, 0);
    l.file.Add(added);
    EXPECT_EQ(root->Count(), 5);
    EXPECT_EQ(root->Find(9, 0)->Obj(), added);
    EXPECT_EQ(root->MaxObjNumber(), 9);
    root->Remove(root->Find(9, 0));
    EXPECT_FALSE(root->Contains(9, 0));
    EXPECT_EQ(root->Count(), 4);
}

// A full rewrite holds one object at a time: what it read only to copy goes again, reference
// included, and is read afterwards from where the copy put it; what was loaded before stays.
TEST(ObjectIndex, RewriteReleasesWhatItCopiedAndFindsItInTheCopy) {
    ClassicPdf pdf;
    pdf.header += "% a comment the rewrite drops, so every object moves\n";
    pdf.objects = MinimalObjects();
    Loaded l(pdf.Build());
    TPDFIndirect* catalog = l.file.FindObj(1, 0)->Obj();
    ASSERT_NE(catalog, nullptr);
    l.file.SetAssembleType(atReassemble);
    l.file.Save();

    const std::string out = Bytes(l.stream);
    for (std::int32_t n : {2, 3, 4})
        EXPECT_EQ(l.file.Root()->MadeRef(n, 0), nullptr) << n;
    EXPECT_EQ(l.file.FindObj(1, 0)->Obj(), catalog);
    for (std::int32_t n : {2, 3, 4}) {
        const std::string head = std::to_string(n) + " 0 obj";
        ASSERT_NE(l.file.GetXRefEntry(n, 0), nullptr) << n;
        EXPECT_EQ(l.file.GetXRefEntry(n, 0)->Ofs, static_cast<std::int64_t>(out.find(head))) << n;
    }
    TPDFDictionary* page = DictOf(l.file.FindObj(3, 0)->Obj());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(PDFGetName(page, "Type"), "Page");
    auto* content = dynamic_cast<TPDFStream*>(l.file.FindObj(4, 0)->Obj()->Obj());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->Stream(), "BT ET q");
}

// Objects read while transient reads are open are freed at the end; references kept by objects
// loaded before find them again, read anew.
TEST(TransientReads, WhatWasReadIsFreedAndFoundAgain) {
    ClassicPdf pdf;
    pdf.objects = MinimalObjects();
    Loaded l(pdf.Build());
    TPDFDictionary* catalog = DictOf(l.file.FindObj(1, 0)->Obj());
    ASSERT_NE(catalog, nullptr);
    auto* pagesRef = dynamic_cast<TPDFRef*>(catalog->GetItemByName("Pages"));
    ASSERT_NE(pagesRef, nullptr);
    {
        TPDFTransientReads reads(l.file);
        TPDFDictionary* pages = DictOf(pagesRef->Obj());
        ASSERT_NE(pages, nullptr);
        auto* kid = dynamic_cast<TPDFRef*>(PDFGetArray(pages, "Kids")->Items(0));
        ASSERT_NE(DictOf(kid->Obj()), nullptr);
        EXPECT_TRUE(l.file.FindObj(2, 0)->Loaded());
        EXPECT_GT(l.file.TransientObjectCount(), 0u);
    }
    EXPECT_EQ(l.file.TransientObjectCount(), 0u);
    EXPECT_EQ(l.file.Root()->MadeRef(3, 0), nullptr);
    EXPECT_FALSE(l.file.FindObj(2, 0)->Loaded());
    EXPECT_TRUE(l.file.FindObj(1, 0)->Loaded());
    TPDFDictionary* pages = DictOf(pagesRef->Obj());
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(PDFGetName(pages, "Type"), "Pages");
    EXPECT_EQ(PDFGetInt(pages, "Count", 0), 1);
}

// A change made while the reads are open keeps everything: the changed object must be written.
TEST(TransientReads, AChangeKeepsWhatWasRead) {
    ClassicPdf pdf;
    pdf.objects = MinimalObjects();
    Loaded l(pdf.Build());
    {
        TPDFTransientReads reads(l.file);
        TPDFIndirect* page = l.file.FindObj(3, 0)->Obj();
        ASSERT_NE(page, nullptr);
        DictOf(page)->AddInt("Rotate", 90, true);
        page->XrefAdd();
        reads.ReleaseIfLarge();
        l.file.ReleaseTransientReads();
    }
    ASSERT_TRUE(l.file.FindObj(3, 0)->Loaded());
    EXPECT_EQ(PDFGetInt(DictOf(l.file.FindObj(3, 0)->Obj()), "Rotate", 0), 90);
    l.file.Save();
    Loaded again(l.stream.Bytes());
    EXPECT_EQ(PDFGetInt(DictOf(again.file.FindObj(3, 0)->Obj()), "Rotate", 0), 90);
}

// Objects of an object stream read while transient are dropped with the stream's parsed list,
// whether the stream itself was loaded before or not.
TEST(TransientReads, ObjectStreamsAreReadAgain) {
    for (bool streamFirst : {false, true}) {
        SCOPED_TRACE(streamFirst);
        Loaded l(XRefStreamPdf());
        if (streamFirst) {
            ASSERT_NE(l.file.FindObj(5, 0)->Obj(), nullptr);
        }
        {
            TPDFTransientReads reads(l.file);
            EXPECT_EQ(PDFGetName(DictOf(l.file.FindObj(3, 0)->Obj()), "Type"), "Page");
        }
        EXPECT_FALSE(l.file.FindObj(3, 0)->Loaded());
        EXPECT_EQ(l.file.FindObj(5, 0)->Loaded(), streamFirst);
        TPDFDictionary* page = DictOf(l.file.FindObj(3, 0)->Obj());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(PDFGetName(page, "Type"), "Page");
        EXPECT_EQ(PDFGetName(DictOf(l.file.FindObj(2, 0)->Obj()), "Type"), "Pages");
    }
}

// The page list keeps sizes, rotation and numbers: the page dictionaries are not held after
// opening, yet each page's dictionary is found again, also one written inside its parent.
TEST(PageList, KeepsNumbersAndBoxesNotDictionaries) {
    ClassicPdf pdf;
    pdf.objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 4 /MediaBox [0 0 595 842] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>"},
        {6,
         "<< /Type /Pages /Parent 2 0 R /Rotate 180 /Kids [7 0 R << /Type /Page /Parent 6 0 R "
         "/MediaBox [0 0 300.5 400] /Tag /Inline >> 8 0 R] /Count 3 >>"},
        {7, "<< /Type /Page /Parent 6 0 R /CropBox [10 10 500 800] >>"},
        {8, "<< /Type /Page /Parent 6 0 R /MediaBox [0 0 612 792] /Rotate 270 >>"},
    };
    TMemoryStream source(pdf.Build());
    TPDFDocument doc;
    doc.Open(source);
    ASSERT_EQ(doc.PageInfoCount(), 4);
    struct Expected {
        int width, height, rotate;
        bool crop;
        const char* parentOrTag;
    };
    const Expected expected[] = {{595, 842, 90, false, "Parent"},
                                 {595, 842, 180, true, "Parent"},
                                 {300, 400, 180, false, "Tag"},
                                 {612, 792, 270, false, "Parent"}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const TPDFPageInfo info = doc.GetPageInfo(i);
        EXPECT_EQ(info.Width(), expected[i].width);
        EXPECT_EQ(info.Height(), expected[i].height);
        EXPECT_EQ(info.Rotate(), expected[i].rotate);
        EXPECT_EQ(info.CropBoxEmpty(), !expected[i].crop);
        TPDFDictionary* page = info.PageObject();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(PDFGetName(page, "Type"), "Page");
        EXPECT_NE(page->GetItemByName(expected[i].parentOrTag), nullptr);
    }
    EXPECT_EQ(doc.GetPageInfo(1).FCropURX, 500);
    EXPECT_EQ(doc.GetPageInfo(2).FMediaURX, 300.5);
}

// Without a page written inline, opening holds none of the pages loaded.
TEST(PageList, PagesAreNotHeldAfterOpening) {
    ClassicPdf pdf;
    pdf.objects = MinimalObjects();
    TMemoryStream source(pdf.Build());
    TPDFDocument doc;
    doc.Open(source);
    ASSERT_EQ(doc.PageInfoCount(), 1);
    EXPECT_EQ(doc.PDFFile()->Root()->MadeRef(3, 0), nullptr);
    EXPECT_EQ(doc.GetPageInfo(0).Width(), 612);
    EXPECT_EQ(PDFGetName(doc.GetPageInfo(0).PageObject(), "Type"), "Page");
    doc.Close(false);
    EXPECT_EQ(doc.GetPageInfo(0).PageObject(), nullptr);
}
