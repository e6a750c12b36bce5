// Opening a document onto its working copy, what it holds (pages, signatures, empty fields), and
// the signing sequence run by Close.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_set>
#include <vector>

#include "pdf/PAdES.h"
#include "pdf/PDFSign.h"
#include "pdf/PDFSignInternal.h"

using namespace pdfsign;

namespace {

// New objects are numbered from the larger of the trailer's /Size - 1 and the highest indexed
// number. A /Size beyond what an object number can hold is damage, not a count: it is ignored
// like one that is not a number, rather than wrapping to a negative number.
std::int32_t HighestObjectNumber(TPDFFile& file) {
    // For example, a /Size of 120 gives 119; if the index holds an object 130, the result is 130
    // and the next new object becomes 131.
    auto* size = dynamic_cast<TPDFReal*>(PDFResolve(file.Trailer()->GetItemByName("Size")));
    std::int64_t fromSize = size ? size->IntValue() - 1 : 0;
    if (fromSize > INT32_MAX) {
        fromSize = 0;
    }
    return static_cast<std::int32_t>(
        std::max<std::int64_t>({fromSize, file.GetLastObjectNum(), 0}));
}

}  // namespace

TPDFDocument::TPDFDocument() = default;

// Closing without saving discards signatures that were added but not yet written. Signing takes an
// explicit Close(true), where a failure can still reach the caller.
TPDFDocument::~TPDFDocument() {
    try {
        Close(false);
    } catch (...) {  // nothing useful can be done with a failure while destroying
    }
}

void TPDFDocument::DropWorkingStream() {
    // The objects of the file may still point at the working stream: free them first.
    FPDFFile.reset();
    // This is empty when the working stream belongs to someone else, as in OpenInPlace or when the
    // handler cleared its free flag. Such a stream stays alive and is merely forgotten below.
    FOwnedStream.reset();
    FStream = nullptr;
    FRealStream = nullptr;
    // Pointers into the freed objects would dangle.
    FInlinePages.clear();
    FEmptySigFields.clear();
    // The signature entries outlive the file, so their names, types and byte ranges can still be
    // read after Close. What has to go are their pointers into the object tree.
    for (auto& sig : FSignatureEntries) {
        sig->FObject = nullptr;
        sig->FContentsObj = nullptr;
        sig->FByteRangeObj = nullptr;
        sig->FSigIndirect = nullptr;
    }
    FOpened = false;
}

// Close does nothing on a document that is not open, and it keeps the signature and page lists of
// one that is. They are therefore cleared here, before the next document is loaded.
void TPDFDocument::Reset() {
    Close(false);
    FSignatureEntries.clear();
    FRemovedSignatures.clear();
    FUsedSignatureNames.clear();
    FPages.clear();
    FPageBoxes.clear();
    FInlinePages.clear();
    FEmptySigFields.clear();
    FLinearized = false;
    FEncrypted = false;
    FDecrypted = false;
    FSignatureUpdatePerformed = false;
    FLastObjectNum = 0;
}

// Work happens on a copy, so the caller's stream is read here and written again at the end of a
// successful Close(true). It must stay alive until then, because FRealStream is a plain pointer to
// it.
void TPDFDocument::Open(TStream& stream) {
    Reset();

    TStream* working = nullptr;
    bool freeOnClose = true;
    // The handler may supply the working stream. If it leaves the pointer null, a memory stream is
    // used; if it leaves the flag true, the document takes ownership of the stream it was given.
    if (OnCreateTemporaryStream) {
        OnCreateTemporaryStream(this, working, freeOnClose);
    }
    if (working == nullptr) {
        FOwnedStream = std::make_unique<TMemoryStream>();
        working = FOwnedStream.get();
    } else if (freeOnClose) {
        FOwnedStream.reset(working);
    }
    FStream = working;

    // FOpened is still false at this point, so a later Close would return at once and free
    // nothing. A failed copy has to be cleaned up right here.
    try {
        FStream->SetSize(0);
        FStream->SetPosition(0);
        FStream->CopyFrom(stream, -1);
    } catch (...) {
        DropWorkingStream();
        throw;
    }
    LoadWorkingStream();
    FRealStream = &stream;
}

// Both stream pointers end up equal, which tells Close that there is nothing to copy back. Signing
// writes straight into the caller's stream, so a failure halfway can leave a partial update in it.
void TPDFDocument::OpenInPlace(TStream& stream) {
    Reset();
    FStream = &stream;
    LoadWorkingStream();
    FRealStream = &stream;
}

// Expects FStream to be set and builds everything else from it: the parsed file, the page list and
// the signatures. On failure it drops the stream and the lists before rethrowing. FOpened is set
// last, so a document that failed to load never counts as open.
void TPDFDocument::LoadWorkingStream() {
    try {
        FStream->SetPosition(0);

        FPDFFile = std::make_unique<TPDFFile>(FStream);
        // The callbacks are attached before Load so that they already work during parsing.
        // Capturing this is sound because the document owns the file object and frees it first.
        FPDFFile->OnProgress = [this](TPDFFile*, int percent, bool& cancel) {
            if (OnProgress) {
                OnProgress(this, percent, cancel);
            }
        };
        if (OnCreateTemporaryStream) {
            FPDFFile->OnCreateTemporaryStream = [this](TPDFFile*, TStream*& s, bool& free) {
                OnCreateTemporaryStream(this, s, free);
            };
        }
        FPDFFile->Load();

        // Without a decryption step of our own, an encrypted file with object streams cannot
        // be enumerated at all; it is only reported as encrypted.
        if (FPDFFile->Encrypted() && FPDFFile->ContainsObjectStreams()) {
            FEncrypted = true;
            if (OnDecryptionInfoNeeded) {
                OnDecryptionInfoNeeded(this);
            }
            CheckLinearization();
            FLastObjectNum = HighestObjectNumber(*FPDFFile);
        } else {
            Enumerate();
            // PDF encryption covers strings and streams but not numbers and names, so the page
            // tree of such a file can still be walked. Its signatures are not listed.
            FEncrypted = FPDFFile->Encrypted();
            if (!FEncrypted) {
                EnumerateSignatures();
            }
        }
    } catch (...) {
        FSignatureEntries.clear();
        DropWorkingStream();
        FPages.clear();
        FPageBoxes.clear();
        throw;
    }
    FOpened = true;
}

// A linearized file starts with a parameter dictionary, which is found by position and not by
// number. An absent dictionary just leaves the flag false, but one that is present and malformed
// throws, and that makes the whole opening fail.
void TPDFDocument::CheckLinearization() {
    FLinearized = false;
    // The first indirect object of the file is the one at the lowest offset.
    TPDFXRefs& xrefs = FPDFFile->XRefs();
    const TPDFXrefEntry* first = nullptr;
    // The index is not sorted by offset, so it is scanned in full. With objects at 5000, 17 and
    // 900, the one at 17 is examined. Entries of another type than etGeneric are passed over, as
    // are those without a positive offset.
    for (std::int64_t i = 0; i < xrefs.Count(); ++i) {
        const TPDFXrefEntry* e = xrefs.GetXRef(i);
        if (e->FEntryType == etGeneric && e->Ofs > 0 && (!first || e->Ofs < first->Ofs)) {
            first = e;
        }
    }
    if (!first) {
        return;
    }
    TPDFRef* ref = FPDFFile->FindObj(first->ObjN, first->GenN);
    TPDFIndirect* ind = ref ? ref->Obj() : nullptr;
    TPDFDictionary* dict = ind ? AsDict(ind->Obj()) : nullptr;
    if (!dict || !dict->GetItemByName("Linearized")) {
        return;
    }
    if (PDFGetNumber(dict, "Linearized", 0) != 1) {
        return;
    }
    for (const char* key : {"L", "O", "E", "N", "T"}) {
        auto* num = dynamic_cast<TPDFReal*>(PDFResolve(dict->GetItemByName(key)));
        if (!num || !num->IsInt()) {
            throw EPDFDocumentError(pdfcode::InvalidLinearization,
                                    "Invalid linearization dictionary");
        }
    }
    if (!AsArray(PDFResolve(dict->GetItemByName("H")))) {
        throw EPDFDocumentError(pdfcode::InvalidLinearization, "Invalid linearization dictionary");
    }
    FLinearized = true;
}

void TPDFDocument::Enumerate() {
    CheckLinearization();
    FLastObjectNum = HighestObjectNumber(*FPDFFile);
    BuildPageList();
}

// Throws instead of returning null, also when no file is loaded, so callers use the result
// unchecked. The dictionary belongs to the file and is gone after a close or reload.
TPDFDictionary* TPDFDocument::DocumentCatalog() const {
    TPDFDictionary* catalog =
        FPDFFile ? AsDict(PDFResolve(FPDFFile->Trailer()->GetItemByName("Root"))) : nullptr;
    if (!catalog) {
        throw EPDFDocumentError(pdfcode::InvalidDocument,
                                "Invalid document (Bad document catalog)");
    }
    return catalog;
}

int TPDFDocument::DocumentVersion() const {
    return FPDFFile ? FPDFFile->Version() : 0;
}

namespace {

bool IsPagesNode(TPDFDictionary* node) {
    const std::string type = PDFGetName(node, "Type");
    // Damaged files may lack /Type; then an array under /Kids decides. An explicit type wins, so a
    // node marked as a page stays a page even if it has /Kids.
    return type == "Pages" || (type.empty() && AsArray(PDFResolve(node->GetItemByName("Kids"))));
}

// Four numbers of a box array, or nothing.
bool ReadBox(TPDFDictionary* node, const char* key, long double (&v)[4]) {
    TPDFArray* box = AsArray(PDFResolve(node->GetItemByName(key)));
    if (!box || box->Count() != 4) {
        return false;
    }
    // A failure at a later element leaves the earlier ones already written to v, so callers must
    // use v only after a true result.
    for (int i = 0; i < 4; ++i) {
        auto* num = dynamic_cast<TPDFReal*>(PDFResolve(box->Items(i)));
        if (!num || num->TypeErr()) {
            return false;
        }
        v[i] = num->RealValue();
    }
    return true;
}

// The nearest node from the page up through /Parent that holds key; the walk stops at a node
// that is not part of the page tree.
TPDFDictionary* InheritedHolder(TPDFDictionary* page, const char* key) {
    TPDFDictionary* node = page;
    // The bound ends the walk when damaged /Parent links form a loop.
    for (int depth = 0; node && depth < 256; ++depth) {
        if (node->GetItemByName(key)) {
            return node;
        }
        const std::string type = PDFGetName(node, "Type");
        if (!type.empty() && type != "Page" && type != "Pages") {
            return nullptr;
        }
        node = AsDict(PDFResolve(node->GetItemByName("Parent")));
    }
    return nullptr;
}

// Object numbers already met in a walk: a bit per number for the usual dense numbering, a set
// for the rest.
class TSeenObjects {
  public:
    bool Insert(std::int32_t objN, std::int32_t genN) {
        // The limit keeps one absurdly high number in a damaged file from growing the bit array to
        // match it; such numbers go to the set. Below the limit the array at least doubles when it
        // grows, so ascending numbers do not cause a resize each time.
        if (genN == 0 && objN >= 0 && objN < (1 << 24)) {
            const auto i = static_cast<std::size_t>(objN);
            if (i >= FBits.size()) {
                FBits.resize(std::max(i + 1, FBits.size() * 2));
            }
            if (FBits[i]) {
                return false;
            }
            FBits[i] = true;
            return true;
        }
        // The generation fills the upper 32 bits and the number the lower ones: object 5 of
        // generation 1 becomes 4294967301. Converting to unsigned first keeps a negative number
        // from spilling into the upper half.
        return FOther.insert((std::uint64_t(std::uint32_t(genN)) << 32) | std::uint32_t(objN))
            .second;
    }

  private:
    std::vector<bool> FBits;
    std::unordered_set<std::uint64_t> FOther;
};

// Gives null both for an object that cannot be found and for one that is not a dictionary. The
// file owns the result; inside a TPDFTransientReads scope it may be released at the next
// ReleaseIfLarge, so it must not be kept.
TPDFDictionary* LoadDictionary(TPDFFile& file, std::int32_t objN, std::int32_t genN) {
    TPDFRef* ref = file.FindObj(objN, genN);
    TPDFIndirect* ind = ref ? ref->Obj() : nullptr;
    return ind ? AsDict(ind->Obj()) : nullptr;
}

}  // namespace

// A page written inline carries its dictionary directly, while a numbered page is looked up again
// on each call. The info holds a plain pointer to the file, so this may only be called while the
// document is open.
TPDFDictionary* TPDFPageInfo::PageObject() const {
    if (FPageObj || !FFile) {
        return FPageObj;
    }
    return LoadDictionary(*FFile, FPageObjNum, FPageGenNum);
}

TPDFDictionary* TPDFDocument::PageDictionary(int index) const {
    if (!FPDFFile || index < 0 || index >= PageInfoCount()) {
        return nullptr;
    }
    const TPageEntry& e = FPages[static_cast<std::size_t>(index)];
    // Object number 0 is reserved in PDF and never names a real object, so it can mark a page
    // written inline. Those pages are found by index in FInlinePages.
    if (e.ObjN == 0) {
        for (const auto& [i, dict] : FInlinePages) {
            if (i == index) {
                return dict;
            }
        }
        return nullptr;
    }
    return LoadDictionary(*FPDFFile, e.ObjN, e.GenN);
}

// Rebuilds the page list from the catalog, on opening and again after each Reload. The walk copies
// out the object number, rotation, boxes and an annotation flag for each page, so a large document
// need not stay in memory. A missing page tree gives an empty list, while a missing catalog
// throws.
void TPDFDocument::BuildPageList() {
    FPages.clear();
    FPageBoxes.clear();
    FInlinePages.clear();
    TPDFDictionary* catalog = DocumentCatalog();
    TPDFObject* pagesItem = catalog->GetItemByName("Pages");
    TPDFDictionary* pagesRoot = AsDict(PDFResolve(pagesItem));
    if (!pagesRoot) {
        return;
    }
    // A walk over every page keeps what it writes down here, never the dictionaries: they are
    // released as it goes. The catalog and the root of the tree were loaded before and stay.
    TPDFFile& file = *FPDFFile;
    TPDFTransientReads reads(file);
    // Pages often share the same boxes. The eight numbers, media box then crop box, serve as the
    // key, so each distinct set is stored once in FPageBoxes and pages refer to it by index.
    std::map<std::array<double, 8>, std::uint32_t> boxIndex;
    struct TNode {
        std::int32_t ObjN = 0;
        std::int32_t GenN = 0;
        TPDFDictionary* Dict = nullptr;  // set for the root and for nodes written inline
    };
    TNode rootNode;
    rootNode.Dict = pagesRoot;
    // The root's own number is recorded so that a kid pointing back to the root is recognised as
    // already seen.
    if (auto* ref = dynamic_cast<TPDFRef*>(pagesItem)) {
        rootNode.ObjN = ref->ObjNumber();
        rootNode.GenN = ref->GenNumber();
    }
    // Depth-first with an explicit stack gives the same order as expanding each /Pages node
    // into its kids in place; a node seen twice (a cycle in a damaged tree) is skipped.
    TSeenObjects seen;
    // Inline nodes have no number and are told apart by address. That works because KeepAll is
    // called before one is pushed, so its memory is not released and reused during the walk.
    std::unordered_set<TPDFDictionary*> seenInline;
    std::vector<TNode> stack{rootNode};
    while (!stack.empty()) {
        const TNode item = stack.back();
        stack.pop_back();
        const bool numbered = item.ObjN != 0 || item.GenN != 0;
        if (numbered ? !seen.Insert(item.ObjN, item.GenN) : !seenInline.insert(item.Dict).second) {
            continue;
        }
        TPDFDictionary* node = item.Dict;
        if (!node) {
            node = LoadDictionary(file, item.ObjN, item.GenN);
            if (!node) {
                continue;
            }
        }
        if (IsPagesNode(node)) {
            TPDFArray* kids = AsArray(PDFResolve(node->GetItemByName("Kids")));
            if (!kids) {
                continue;
            }
            // The stack hands back the last item first, so the kids go on in reverse: A, B, C are
            // pushed as C, B, A and come off as A, B, C. Page order depends on this.
            for (std::int64_t i = kids->Count() - 1; i >= 0; --i) {
                TPDFObject* kid = kids->Items(i);
                if (auto* ref = dynamic_cast<TPDFRef*>(kid)) {
                    stack.push_back({ref->ObjNumber(), ref->GenNumber(), nullptr});
                } else if (TPDFDictionary* dict = AsDict(kid)) {
                    // It lives inside its parent, which must stay loaded from now on.
                    reads.KeepAll();
                    stack.push_back({0, 0, dict});
                }
            }
            continue;
        }
        TPageEntry entry;
        entry.ObjN = numbered ? item.ObjN : 0;
        entry.GenN = numbered ? item.GenN : 0;
        // EnumerateSignatures uses this flag to pass over pages without annotations, which saves
        // loading them a second time.
        entry.HasAnnots = node->GetItemByName("Annots") != nullptr;
        if (!numbered) {
            reads.KeepAll();
            // The entry itself is added further down, so the current page count is exactly the
            // index this page is about to get.
            FInlinePages.emplace_back(PageInfoCount(), node);
        }
        // Starting from zeros means that an absent or unreadable crop box is stored as four zeros.
        // Without a usable media box everything stays zero, width and height included, and the
        // crop box and rotation are not looked up.
        std::array<double, 8> boxes{};
        long double media[4];
        if (TPDFDictionary* holder = InheritedHolder(node, "MediaBox");
            holder && ReadBox(holder, "MediaBox", media)) {
            for (int i = 0; i < 4; ++i) {
                boxes[i] = static_cast<double>(media[i]);
            }
            // The crop box and the rotation are inherited on their own: a page that turns
            // itself under a parent holding the media box is still turned.
            long double crop[4];
            if (TPDFDictionary* cropHolder = InheritedHolder(node, "CropBox");
                cropHolder && ReadBox(cropHolder, "CropBox", crop)) {
                for (int i = 0; i < 4; ++i) {
                    boxes[4 + i] = static_cast<double>(crop[i]);
                }
            }
            if (TPDFDictionary* rotateHolder = InheritedHolder(node, "Rotate")) {
                entry.Rotate = static_cast<int>(PDFGetInt(rotateHolder, "Rotate", 0));
            }
        }
        // The proposed index takes effect only if these boxes are new; otherwise the iterator
        // leads to the earlier entry and its index is reused.
        auto [it, added] =
            boxIndex.try_emplace(boxes, static_cast<std::uint32_t>(FPageBoxes.size()));
        if (added) {
            TPageBoxes b;
            std::copy(boxes.begin(), boxes.begin() + 4, b.Media);
            std::copy(boxes.begin() + 4, boxes.end(), b.Crop);
            // Each edge is cut to a whole number before subtracting. Edges at 0.6 and 612.5 give
            // 612 - 0 = 612, whereas cutting the difference of 611.9 would give 611.
            b.Width = static_cast<int>(std::trunc(b.Media[2]) - std::trunc(b.Media[0]));
            b.Height = static_cast<int>(std::trunc(b.Media[3]) - std::trunc(b.Media[1]));
            FPageBoxes.push_back(b);
        }
        entry.Boxes = it->second;
        FPages.push_back(entry);
        // This has to come last in the loop, because node may be freed here. Whatever the page
        // list needs has been copied by now.
        reads.ReleaseIfLarge();
    }
}

namespace {

// The state of one search for form fields. The seen set holds inner nodes as well as terminal
// fields, and the later pass over page widgets shares it, so a field reached both ways is listed
// once.
struct TFieldWalk {
    std::unordered_set<TPDFDictionary*> seen;
    std::vector<TPDFDictionary*> terminals;
};

// Kids that have neither /T nor /Kids are mere widgets of the field above them. A field with two
// such kids is therefore terminal itself, while one kid with a name makes it an inner node.
bool HasFieldKids(TPDFArray* kids) {
    for (std::int64_t i = 0; i < kids->Count(); ++i) {
        TPDFDictionary* kid = AsDict(PDFResolve(kids->Items(i)));
        if (kid && (kid->GetItemByName("T") || kid->GetItemByName("Kids"))) {
            return true;
        }
    }
    return false;
}

// Collects the fields without child fields, in document order. The seen set stops loops and
// repeated references, and the depth limit keeps a damaged, deeply nested form from exhausting the
// call stack.
void CollectTerminalFields(TPDFDictionary* node, TFieldWalk& walk, int depth) {
    if (!node || depth > 64 || !walk.seen.insert(node).second) {
        return;
    }
    TPDFArray* kids = AsArray(PDFResolve(node->GetItemByName("Kids")));
    if (kids && HasFieldKids(kids)) {
        for (std::int64_t i = 0; i < kids->Count(); ++i) {
            CollectTerminalFields(AsDict(PDFResolve(kids->Items(i))), walk, depth + 1);
        }
        return;
    }
    walk.terminals.push_back(node);
}

// A value of a field, inherited from its ancestors when the field does not hold it.
TPDFObject* InheritedItem(TPDFDictionary* field, const char* key) {
    for (int depth = 0; field && depth < 64; ++depth) {
        if (TPDFObject* v = field->GetItemByName(key)) {
            return v;
        }
        field = AsDict(PDFResolve(field->GetItemByName("Parent")));
    }
    return nullptr;
}

// Works on plain ASCII without the locale, so other bytes pass through unchanged and the result is
// the same on every system.
std::string LowerAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// Whether a dictionary looks like a signature value at all.
bool LooksLikeSignature(TPDFDictionary* dict) {
    return dict->GetItemByName("Contents") || dict->GetItemByName("ByteRange") ||
           dict->GetItemByName("Filter");
}

}  // namespace

// Gathers existing signatures from the usage-rights entry, then the form's field tree, then, if
// asked, the widgets on the pages. Only after that are fields sorted into signed and empty ones,
// the certification marked and the entries put in file order. Page widgets need the page list, so
// BuildPageList must have run.
void TPDFDocument::EnumerateSignatures() {
    TPDFDictionary* catalog = DocumentCatalog();
    // One signature can be reached from several places. Referenced ones are recognised by object
    // and generation number, direct ones by the address of their dictionary.
    std::unordered_set<std::int64_t> seenSigObjects;
    std::unordered_set<TPDFDictionary*> seenDirect;

    auto makeEntry = [&](TPDFDictionary* sigDict, TPDFIndirect* holder, const std::string& name,
                         TPDFSignatureType type) {
        auto sig = std::make_unique<TPDFSignature>(this);
        // Marks the entry as a signature that is already in the file; Close signs only entries
        // where this is false.
        sig->FCalculated = true;
        sig->FObject = sigDict;
        sig->SignatureName = name;
        sig->SignatureType = type;
        if (holder) {
            sig->FSigObjNumber = holder->ObjNumber();
            sig->FSigGenNumber = holder->GenNumber();
            const TPDFXrefEntry* e =
                FPDFFile->GetXRefEntry(holder->ObjNumber(), holder->GenNumber());
            // A plain object has its file offset in the cross-reference entry. For other entries
            // the indirect object's own recorded offset is used, so that the final sort still has
            // a position.
            sig->FFilePosition = (e && e->FEntryType == etGeneric) ? e->Ofs : holder->OrigOffset();
        }
        if (TPDFArray* br = AsArray(PDFResolve(sigDict->GetItemByName("ByteRange")))) {
            for (std::int64_t i = 0; i < br->Count(); ++i) {
                if (auto* n = dynamic_cast<TPDFReal*>(PDFResolve(br->Items(i)))) {
                    sig->FByteRanges.push_back(n->IntValue());
                }
            }
        }
        FSignatureEntries.push_back(std::move(sig));
    };

    // A usage-rights signature lives under /Perms /UR3.
    if (TPDFDictionary* perms = AsDict(PDFResolve(catalog->GetItemByName("Perms")))) {
        TPDFObject* ur3 = perms->GetItemByName("UR3");
        TPDFIndirect* holder = nullptr;
        if (auto* ref = dynamic_cast<TPDFRef*>(ur3)) {
            holder = ref->Obj();
        }
        if (TPDFDictionary* d = AsDict(PDFResolve(ur3)); d && LooksLikeSignature(d)) {
            if (holder) {
                // Recording the object here keeps a form field that points to the same signature
                // from adding a second entry for it.
                seenSigObjects.insert((std::int64_t(holder->GenNumber()) << 32) |
                                      std::uint32_t(holder->ObjNumber()));
            }
            makeEntry(d, holder,
                      "UsageRightsSignature-" + PDFDecodeTextString(PDFGetString(d, "Name")),
                      stUsageRights);
        }
    }

    TFieldWalk walk;
    if (TPDFDictionary* acroForm = AsDict(PDFResolve(catalog->GetItemByName("AcroForm")))) {
        if (TPDFArray* fields = AsArray(PDFResolve(acroForm->GetItemByName("Fields")))) {
            for (std::int64_t i = 0; i < fields->Count(); ++i) {
                CollectTerminalFields(AsDict(PDFResolve(fields->Items(i))), walk, 0);
            }
        }
    }
    if (ExtractSignaturesFromPages) {
        // Every page is looked at, but only the widgets found on them are kept loaded.
        struct TFoundWidget {
            std::int32_t ObjN = 0;  // 0 0: the annotation is written inside the page's list
            std::int32_t GenN = 0;
            int Page = 0;
            std::int64_t Index = 0;
        };
        std::vector<TFoundWidget> found;
        {
            // The inner block matters: the transient scope ends before the loop below loads the
            // widgets again, so those dictionaries stay in memory and can be kept in walk and
            // FEmptySigFields.
            TPDFTransientReads reads(*FPDFFile);
            for (int i = 0; i < PageInfoCount(); ++i) {
                if (!FPages[static_cast<std::size_t>(i)].HasAnnots) {
                    continue;
                }
                TPDFDictionary* page = PageDictionary(i);
                TPDFArray* annots =
                    page ? AsArray(PDFResolve(page->GetItemByName("Annots"))) : nullptr;
                for (std::int64_t k = 0; annots && k < annots->Count(); ++k) {
                    TPDFObject* item = annots->Items(k);
                    TPDFDictionary* annot = AsDict(PDFResolve(item));
                    if (!annot || PDFGetName(annot, "Subtype") != "Widget") {
                        continue;
                    }
                    auto* ref = dynamic_cast<TPDFRef*>(item);
                    // A pointer to the annotation could be released together with its page, so its
                    // whereabouts are stored instead: the object number or, for one written
                    // inline, the page and the position in its list.
                    found.push_back({ref ? ref->ObjNumber() : 0, ref ? ref->GenNumber() : 0, i, k});
                }
                reads.ReleaseIfLarge();
            }
        }
        for (const TFoundWidget& w : found) {
            TPDFDictionary* annot = nullptr;
            if (w.ObjN != 0 || w.GenN != 0) {
                annot = LoadDictionary(*FPDFFile, w.ObjN, w.GenN);
            } else if (TPDFDictionary* page = PageDictionary(w.Page)) {
                TPDFArray* annots = AsArray(PDFResolve(page->GetItemByName("Annots")));
                annot =
                    annots && w.Index < annots->Count() ? AsDict(annots->Items(w.Index)) : nullptr;
            }
            if (!annot) {
                continue;
            }
            // A widget kid without a name of its own stands for its parent field.
            if (!annot->GetItemByName("T") && !annot->GetItemByName("FT")) {
                if (TPDFDictionary* parent = AsDict(PDFResolve(annot->GetItemByName("Parent")))) {
                    annot = parent;
                }
            }
            if (walk.seen.insert(annot).second) {
                walk.terminals.push_back(annot);
            }
        }
    }

    for (TPDFDictionary* field : walk.terminals) {
        // /FT may sit on an ancestor and is looked up through the parents. The name and the value
        // below are read from the field itself, so the recorded name is the field's own part and
        // not a full path.
        auto* ft = dynamic_cast<TPDFName*>(PDFResolve(InheritedItem(field, "FT")));
        if (!ft || LowerAscii(ft->Name()) != "sig") {
            continue;
        }
        auto* t = dynamic_cast<TPDFString*>(PDFResolve(field->GetItemByName("T")));
        const std::string name = t ? PDFDecodeTextString(t->Str()) : std::string();
        if (!name.empty()) {
            // Names are recorded for signed and empty fields alike, and before the value is
            // checked, so a field with an unusable value still counts as taking its name.
            FUsedSignatureNames.push_back(name);
        }
        TPDFObject* v = field->GetItemByName("V");
        if (!v) {
            FEmptySigFields.push_back({name, field});
            continue;
        }
        if (auto* ref = dynamic_cast<TPDFRef*>(v)) {
            TPDFIndirect* holder = ref->Obj();
            TPDFDictionary* d = holder ? AsDict(holder->Obj()) : nullptr;
            if (!d || !LooksLikeSignature(d)) {
                continue;
            }
            const std::int64_t key =
                (std::int64_t(holder->GenNumber()) << 32) | std::uint32_t(holder->ObjNumber());
            if (seenSigObjects.insert(key).second) {
                makeEntry(d, holder, name, stDocument);
            }
        } else if (TPDFDictionary* d = AsDict(v); d && LooksLikeSignature(d)) {
            // A direct value still means the field is signed.
            if (seenDirect.insert(d).second) {
                makeEntry(d, nullptr, name, stDocument);
            }
        }
    }

    // A certification is recognised by its DocMDP reference.
    if (TPDFDictionary* perms = AsDict(PDFResolve(catalog->GetItemByName("Perms")))) {
        if (auto* ref = dynamic_cast<TPDFRef*>(perms->GetItemByName("DocMDP"))) {
            for (auto& sig : FSignatureEntries) {
                if (sig->FSigObjNumber == ref->ObjNumber() &&
                    sig->FSigGenNumber == ref->GenNumber()) {
                    sig->SignatureType = stMDP;
                }
            }
        }
    }

    // Each later signature is normally appended to the file, so sorting by offset gives the
    // signing order. The stable sort keeps entries with equal positions in the order found.
    // Signatures added afterwards go to the end, so front() in Close is the earliest one.
    std::stable_sort(
        FSignatureEntries.begin(), FSignatureEntries.end(),
        [](const auto& a, const auto& b) { return a->FFilePosition < b->FFilePosition; });
}

// The document keeps ownership. The pointer survives Close but not the next opening, where Reset
// clears the list.
TPDFSignature* TPDFDocument::GetSignatureEntry(int index) const {
    if (index < 0 || index >= SignatureCount()) {
        throw EPDFError(pdfcode::IndexOutOfBounds,
                        "Index out of bounds (" + std::to_string(index) + ")");
    }
    return FSignatureEntries[index].get();
}

TPDFPageInfo TPDFDocument::GetPageInfo(int index) const {
    if (index < 0 || index >= PageInfoCount()) {
        throw EPDFError(pdfcode::IndexOutOfBounds,
                        "Index out of bounds (" + std::to_string(index) + ")");
    }
    const TPageEntry& e = FPages[static_cast<std::size_t>(index)];
    const TPageBoxes& b = FPageBoxes[e.Boxes];
    TPDFPageInfo info;
    info.FWidth = b.Width;
    info.FHeight = b.Height;
    info.FRotate = e.Rotate;
    info.FMediaLLX = b.Media[0];
    info.FMediaLLY = b.Media[1];
    info.FMediaURX = b.Media[2];
    info.FMediaURY = b.Media[3];
    info.FCropLLX = b.Crop[0];
    info.FCropLLY = b.Crop[1];
    info.FCropURX = b.Crop[2];
    info.FCropURY = b.Crop[3];
    info.FPageObjNum = e.ObjN;
    info.FPageGenNum = e.GenN;
    info.FFile = FPDFFile.get();
    // A numbered page is loaded on demand through FFile, but an inline one cannot be found by
    // number, so its dictionary is handed over now.
    if (e.ObjN == 0) {
        info.FPageObj = PageDictionary(index);
    }
    return info;
}

int TPDFDocument::AddSignature() {
    if (FEncrypted) {
        if (FDecrypted && DecryptionMode != dmSign) {
            throw EPDFDocumentError(pdfcode::CannotSignEncryptedMode,
                                    "Cannot sign encrypted document. Invalid decryption mode.");
        }
        throw EPDFDocumentError(pdfcode::CannotSignEncrypted, "Cannot sign encrypted document");
    }
    // Close sets this flag once a signature has been written, and Reset clears it. Adding another
    // signature after that requires opening the document again.
    if (FSignatureUpdatePerformed) {
        throw EPDFSignatureError(pdfcode::ModifiedAfterUpdate,
                                 "Cannot modify document after signature update");
    }
    // Nothing is written yet. The entry waits in the list until Close(true) prepares and signs it,
    // in the order of adding.
    FSignatureEntries.push_back(std::make_unique<TPDFSignature>(this));
    return SignatureCount() - 1;
}

// Wraps content in a new numbered object, hands it to the file and registers it for writing. The
// trailer's /Size must be one more than the highest number: after object 41 the new one is 42 and
// /Size becomes 43. FLastObjectNum moves along so that the next call gets a fresh number.
TPDFIndirect* TPDFDocument::AddNewObject(TPDFObject* content) {
    TPDFFile* file = FPDFFile.get();
    // One number stays free for the cross-reference stream an update may need.
    if (FLastObjectNum >= INT32_MAX - 1) {
        throw EPDFDocumentError(pdfcode::InvalidDocument,
                                "Invalid document (no object numbers left)");
    }
    const std::int32_t num = FLastObjectNum + 1;
    if (content->After().empty()) {
        content->SetAfter(file->NewLine());
    }
    auto* ind = new TPDFIndirect(file, num, 0);
    file->Add(ind);
    ind->SetObj(content);
    ind->XrefAdd();
    file->Trailer()->AddInt("Size", num + 1, true);
    FLastObjectNum = num;
    return ind;
}

TPDFRef* TPDFDocument::NewRef(TPDFIndirect* target) {
    auto* ref = new TPDFRef(FPDFFile.get(), target->ObjNumber(), target->GenNumber());
    ref->SetObj(target);
    return ref;
}

// Parses the working stream again after a save, so that the next update builds on what was
// written. Pointers into the old object tree are dropped, and signatures that are already in the
// file are found again by object number. Failing to find one aborts the signing.
void TPDFDocument::Reload() {
    FPDFFile->Clear(true);
    FPDFFile->Load();
    FPDFFile->SetAssembleType(atAppendChanges);
    FLastObjectNum = HighestObjectNumber(*FPDFFile);
    BuildPageList();
    FEmptySigFields.clear();
    for (auto& sig : FSignatureEntries) {
        sig->FContentsObj = nullptr;
        sig->FByteRangeObj = nullptr;
        sig->FSigIndirect = nullptr;
        // An entry still to be signed has no object in the file to look up; PrepareSignature deals
        // with it when its turn comes.
        if (!sig->FCalculated) {
            sig->FObject = nullptr;
            continue;
        }
        sig->FObject = nullptr;
        if (sig->FSigObjNumber == 0) {
            // A direct signature value has no number to find it by; it is not needed again.
            continue;
        }
        TPDFRef* ref = FPDFFile->FindObj(sig->FSigObjNumber, sig->FSigGenNumber);
        TPDFIndirect* ind = ref ? ref->Obj() : nullptr;
        sig->FObject = ind ? AsDict(ind->Obj()) : nullptr;
        if (!sig->FObject) {
            throw EPDFSignatureError(pdfcode::SignatureReloadFailed,
                                     "Failed to reload a signature");
        }
    }
}

// Without save this just drops the working copy. With save it rewrites the file if allowed, then
// signs each new entry in its own appended update, and finally copies the result to the caller's
// stream. Either way the document is closed afterwards, also when an exception is passed on.
void TPDFDocument::Close(bool save) {
    if (!FOpened) {
        return;
    }
    if (!save) {
        DropWorkingStream();
        return;
    }
    try {
        bool hasNew = false;
        for (auto& sig : FSignatureEntries) {
            hasNew = hasNew || !sig->FCalculated;
        }
        const bool anySignature = !FSignatureEntries.empty() || !FRemovedSignatures.empty();
        // A signature covers exact byte ranges, so a file that holds one may only be appended to.
        // Where there is none to preserve, the whole file can be written anew.
        bool rewrite = !anySignature;
        if (anySignature) {
            rewrite = FPDFFile->PromptReassemble() && !FSignatureEntries.front()->FCalculated;
            if (hasNew && FSignatureEntries.front()->SignatureType == stMDP) {
                TPDFDictionary* names =
                    AsDict(PDFResolve(DocumentCatalog()->GetItemByName("Names")));
                TPDFDictionary* templates =
                    names ? AsDict(PDFResolve(names->GetItemByName("Templates"))) : nullptr;
                TPDFArray* list =
                    templates ? AsArray(PDFResolve(templates->GetItemByName("Names"))) : nullptr;
                if (list && list->Count() > 0) {
                    throw EPDFDocumentError(pdfcode::UnsupportedDocumentFormat,
                                            "Unsupported document format");
                }
            }
        }
        if (rewrite) {
            // After a full rewrite the older cross-reference sections no longer exist, and a /Prev
            // left in the trailer would point at unrelated bytes.
            FPDFFile->Trailer()->RemoveItemByName("Prev");
            FPDFFile->SetAssembleType(atReassemble);
            FPDFFile->Save();
            // The rewrite moves objects to new offsets, so the tree is read again before updates
            // are appended to it.
            Reload();
        }
        FPDFFile->SetAssembleType(atAppendChanges);
        if (hasNew && FSignatureEntries.front()->SignatureType == stMDP) {
            // Done once before the loop, so the separated resources become part of the first
            // update and are covered by the certification.
            SeparateSharedFormResources();
        }

        // Signatures are made one at a time because each covers the file as it stands, including
        // the ones before it. Preparing two and saving once would leave the first digest without
        // its final bytes.
        for (std::size_t i = 0; i < FSignatureEntries.size(); ++i) {
            TPDFSignature& sig = *FSignatureEntries[i];
            if (sig.FCalculated) {
                continue;
            }
            PrepareSignature(sig);
            // The last moment for the caller to adjust things: after Save the offsets are fixed,
            // and the signature is patched into them.
            if (OnBeforeSign) {
                OnBeforeSign(this, &sig);
            }
            FPDFFile->Save();
            // An entry marked as an empty field adds the field alone, so there is no placeholder
            // to fill.
            if (!sig.EmptyField) {
                InsertActualSignature(sig);
            }
            sig.FCalculated = true;
            FSignatureUpdatePerformed = true;
            bool more = false;
            // Reload parses the entire file, so it is skipped when no unsigned entry follows.
            for (std::size_t j = i + 1; j < FSignatureEntries.size(); ++j) {
                more = more || !FSignatureEntries[j]->FCalculated;
            }
            if (more) {
                Reload();
            }
        }

        if (FRealStream != FStream) {
            // Setting the size first cuts off leftovers if the caller's stream was longer than the
            // result.
            FRealStream->SetSize(FStream->Size());
            FRealStream->SetPosition(0);
            FStream->SetPosition(0);
            FRealStream->CopyFrom(*FStream, -1);
        }
    } catch (...) {
        // Unless the document works in place, the caller's stream has not been written; the
        // half-signed working copy is useless.
        DropWorkingStream();
        throw;
    }
    DropWorkingStream();
}

// Gives the form its own resource dictionary when a page uses the very same object. Otherwise a
// change to the form's resources would also change what that page draws with. It runs after any
// rewrite and before the first signature is prepared.
void TPDFDocument::SeparateSharedFormResources() {
    TPDFDictionary* acroForm = AsDict(PDFResolve(DocumentCatalog()->GetItemByName("AcroForm")));
    // Only a /DR stored as a reference can be shared with a page; one written inline belongs to
    // the form alone, and the function returns early.
    auto* dr = acroForm ? dynamic_cast<TPDFRef*>(acroForm->GetItemByName("DR")) : nullptr;
    TPDFIndirect* drObj = dr ? dr->Obj() : nullptr;
    TPDFDictionary* resources = drObj ? AsDict(drObj->Obj()) : nullptr;
    if (!resources) {
        return;
    }
    // Two references to one object are separate C++ objects, so they are compared by object and
    // generation number and not by address.
    auto sameAsDR = [dr](TPDFObject* obj) {
        auto* ref = dynamic_cast<TPDFRef*>(obj);
        return ref && ref->ObjNumber() == dr->ObjNumber() && ref->GenNumber() == dr->GenNumber();
    };
    bool shared = false;
    {
        TPDFTransientReads reads(*FPDFFile);
        for (int i = 0; i < PageInfoCount() && !shared; ++i) {
            // The nearest /Resources on the way up is the page's own, inherited or not; the
            // walk is bounded for page trees whose /Parent links form a loop.
            TPDFDictionary* node = PageDictionary(i);
            for (int depth = 0; node && depth < 256; ++depth) {
                if (TPDFObject* res = node->GetItemByName("Resources")) {
                    shared = sameAsDR(res);
                    break;
                }
                node = AsDict(PDFResolve(node->GetItemByName("Parent")));
            }
            reads.ReleaseIfLarge();
        }
    }
    if (!shared) {
        return;
    }
    TPDFIndirect* copy = AddNewObject(resources->CreateCopy());
    acroForm->SetItemByName("DR", NewRef(copy));
    // An inline form dictionary is not an object of its own. The climb finds the indirect object
    // that contains it, possibly the catalog, and registers that one; otherwise the appended
    // update would leave out the new /DR.
    for (TPDFObject* p = acroForm; p; p = p->Parent()) {
        if (auto* holder = dynamic_cast<TPDFIndirect*>(p)) {
            holder->XrefAdd();
            break;
        }
    }
}

// Turns the placeholders written by Save into a real signature without moving a byte. The order is
// fixed: first the transform digests and the byte range, which lie inside the signed area, then
// the digest, and last the signature value, which lies outside it. Any change to the stream
// between digest and value would make the signature invalid.
void TPDFDocument::InsertActualSignature(TPDFSignature& sig) {
    TPDFSecurityHandler* handler = sig.FHandler;
    if (!handler) {
        throw EPDFDocumentError(pdfcode::HandlerNotAssigned, "Security handler is not assigned");
    }
    PDFSignFillTransformDigests(*this, sig, *FStream);

    TPDFIndirect* ind = sig.FSigIndirect;
    TPDFDictionary* dict = ind ? AsDict(ind->Obj()) : nullptr;
    TPDFString* contents = sig.FContentsObj;
    TPDFArray* byteRange = sig.FByteRangeObj;
    auto internal = [](const char* where) {
        return EPDFDocumentError(pdfcode::InternalError, std::string("Internal error ") + where);
    };
    if (!dict || !contents || !byteRange) {
        throw internal("PDFDocument.InsertActualSignatureInformation.1");
    }
    // Offsets are relative to the enclosing object, so three are added up: a value at 40 in a
    // dictionary at 8 in an object at 1000 starts at file position 1048.
    const std::int64_t c = contents->Offset() + dict->Offset() + ind->Offset();
    const std::int64_t l = contents->Size();
    const std::int64_t b = byteRange->Offset() + dict->Offset() + ind->Offset();
    if (byteRange->Size() != kByteRangePlaceholderSize) {
        throw internal("PDFDocument.InsertActualSignatureInformation.1");
    }
    const std::int64_t f = FStream->Size();
    // The placeholders must be where the offsets say, or the patch would corrupt the file.
    FStream->SetPosition(b);
    if (FStream->ReadString(kByteRangePlaceholderSize) != ByteRangePlaceholder()) {
        throw internal("PDFDocument.InsertActualSignatureInformation.1");
    }
    FStream->SetPosition(c);
    const std::string head = FStream->ReadString(3);
    FStream->SetPosition(c + l - 1);
    const std::string tail = FStream->ReadString(1);
    if (l < 2 || head.size() < 2 || head[0] != '<' || tail != ">" || c + l > f) {
        throw internal("PDFDocument.InsertActualSignatureInformation.2");
    }

    // The signed area is the whole file except the signature value with its angle brackets. With c
    // = 1048, l = 2002 and f = 5000 this gives [0 1048 3050 1950].
    std::string ranges = "[0 " + std::to_string(c) + " " + std::to_string(c + l) + " " +
                         std::to_string(f - c - l) + "]";
    if (static_cast<std::int64_t>(ranges.size()) > kByteRangePlaceholderSize) {
        throw internal("PDFDocument.InsertActualSignatureInformation.1");
    }
    // Padding with spaces keeps the array at the placeholder's size, so the bytes behind it stay
    // where the offsets expect them.
    ranges.resize(kByteRangePlaceholderSize, ' ');
    FStream->SetPosition(b);
    FStream->WriteString(ranges);

    handler->EnableDigest();
    handler->InitDigest();
    // One pass over the document in blocks large enough that the digest, not the reads, sets
    // the pace.
    constexpr std::int64_t kDigestBlock = 1 << 20;
    std::vector<char> block(static_cast<std::size_t>(std::min<std::int64_t>(kDigestBlock, f)));
    auto feed = [&](std::int64_t from, std::int64_t to) {
        FStream->SetPosition(from);
        while (from < to) {
            const auto want = static_cast<std::size_t>(std::min(kDigestBlock, to - from));
            const std::size_t n = FStream->Read(block.data(), want);
            // A read of nothing before the end would otherwise repeat this loop forever, and a
            // digest over part of the range would not match the byte range.
            if (n == 0) {
                throw internal("PDFDocument.InsertActualSignatureInformation.2");
            }
            handler->UpdateDigest(block.data(), n);
            from += static_cast<std::int64_t>(n);
        }
    };
    feed(0, c);
    feed(c + l, f);
    const std::string digest = handler->FinishDigest();

    std::string signature = handler->Sign(digest);
    // Each signature byte takes two hex digits and the brackets take two characters, so a
    // placeholder of 2002 characters has room for 1000 bytes.
    const std::int64_t window = (l - 2) / 2;
    if (static_cast<std::int64_t>(signature.size()) > window) {
        throw EPDFDocumentError(
            pdfcode::SignatureTooLarge,
            "Signature is too large to fit in the allocated window. Please consider extending "
            "the window by assigning the number of bytes to add to the TPDFSignature.ExtraSpace "
            "property before closing the document.");
    }
    // Zero bytes fill the rest of the window, since the hex string has to cover the placeholder
    // exactly. An odd placeholder length could not be matched and ends in the check below.
    signature.resize(static_cast<std::size_t>(window), '\0');
    const std::string hex = "<" + HexUpper(signature) + ">";
    if (static_cast<std::int64_t>(hex.size()) != l) {
        throw internal("PDFDocument.InsertActualSignatureInformation.3");
    }
    FStream->SetPosition(c);
    FStream->WriteString(hex);
    sig.FByteRanges = {0, c, c + l, f - c - l};
    handler->AfterSign(ind);
}
