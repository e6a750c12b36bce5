// DocMDP and FieldMDP transform digests over the parsed objects of a document.

#include "pdf/PDFSignTransform.h"

#include <algorithm>
#include <unordered_set>

#include "pdf/SecurityCrypto.h"

namespace {

// Turns the parsed objects of a document into one hash for a certification or field-locking
// reference. ReadTransformReference reads the inputs from a reference dictionary, and Compute
// picks the DocMDP or FieldMDP walk. Both walks feed values through OD, which hashes containers in
// nested THash objects and passes the finished digests up. They share the algorithm, a cache of
// finished digests and a stack of objects still being walked; Compute clears cache and stack when
// it ends. Feeding order is part of the result, so moving a step changes the digest.
std::string BE32(std::uint32_t v) {
    std::string out(4, '\0');
    out[0] = static_cast<char>(v >> 24);
    out[1] = static_cast<char>(v >> 16);
    out[2] = static_cast<char>(v >> 8);
    out[3] = static_cast<char>(v);
    return out;
}

// Takes the place of the contents of a dictionary or array that is already being walked.
const std::string kCycleMarker("\xFF\xFF\xFF\xFF", 4);
// The bytes OD feeds for the integer 0: type code 0x01 and four zero bytes. An annotation without
// /F therefore hashes like one with /F 0. The explicit length is needed because a plain C string
// would end at the first zero byte.
const std::string kMissingAnnotFlags("\x01\x00\x00\x00\x00", 5);
// A name as OD feeds it: type code 0x04, the length 6, then the text. The text is a separate
// literal because its D would otherwise be read as a hex digit of the escape.
const std::string kDocMDPName = std::string("\x04\x00\x00\x00\x06", 5) + "DocMDP";

TPDFDictionary* AsDict(TPDFObject* obj) {
    return dynamic_cast<TPDFDictionary*>(obj);
}

TPDFArray* AsArray(TPDFObject* obj) {
    if (obj == nullptr || dynamic_cast<TPDFDictionary*>(obj) != nullptr ||
        dynamic_cast<TPDFRefSortedArray*>(obj) != nullptr) {
        return nullptr;
    }
    return dynamic_cast<TPDFArray*>(obj);
}

TPDFDictionary* ResolveDict(TPDFObject* obj) {
    return obj ? AsDict(PDFResolve(obj)) : nullptr;
}

// The value under key in dict or, when inherited, in the nearest dictionary up its /Parent chain.
TPDFObject* Lookup(TPDFDictionary* dict, const std::string& key, bool inherited) {
    // A /Parent chain that loops ends at the first dictionary seen twice, and the lookup then
    // reports nothing found.
    std::unordered_set<const TPDFDictionary*> seen;
    while (dict != nullptr && seen.insert(dict).second) {
        if (TPDFObject* v = dict->GetItemByName(key)) {
            return v;
        }
        if (!inherited) {
            break;
        }
        dict = ResolveDict(dict->GetItemByName("Parent"));
    }
    return nullptr;
}

std::string ByteKeyOf(TPDFObject* obj) {
    auto* s = dynamic_cast<TPDFString*>(obj ? PDFResolve(obj) : nullptr);
    return s ? s->Str() : std::string();
}

// A field's or locked field's name as text.
std::string FieldNameOf(TPDFString* s) {
    if (!s->OrigStr().empty()) {
        return s->OrigStr();
    }
    return PDFDecodeTextString(s->Str());
}

}  // namespace

// ---------------------------------------------------------------------------------------------

class TPDFTransformDigest::THash {
  public:
    explicit THash(int algorithm) : hash_(algorithm) {}
    void Feed(const std::string& bytes) { hash_.Update(bytes); }
    void FeedByte(unsigned char b) { hash_.Update(&b, 1); }
    std::string Digest() { return hash_.Finish(); }

  private:
    THashFunction hash_;
};

TPDFTransformReference ReadTransformReference(const TPDFDictionary* reference) {
    TPDFTransformReference out;
    const std::string method = PDFGetName(reference, "TransformMethod");
    if (method == "DocMDP") {
        out.TransformMethod = tmDocMDP;
    } else if (method == "FieldMDP") {
        out.TransformMethod = tmFieldMDP;
    } else if (method == "UR") {
        out.TransformMethod = tmUR;
    } else if (method == "UR3") {
        out.TransformMethod = tmUR3;
    } else if (method == "Identity") {
        out.TransformMethod = tmIdentity;
    }
    const std::string digest = PDFGetName(reference, "DigestMethod");
    // Any other name still gets dmMD5 as its method, so DigestMethodKnown has to be tested before
    // DigestMethod is used, as Compute does.
    out.DigestMethodKnown = digest == "MD5" || digest == "SHA1";
    out.DigestMethod = digest == "SHA1" ? dmSHA1 : dmMD5;
    if (TPDFDictionary* params = PDFGetDictionary(reference, "TransformParams")) {
        out.FP = static_cast<int>(PDFGetInt(params, "P", 2));
        if (TPDFArray* fields = PDFGetArray(params, "Fields")) {
            for (std::int64_t i = 0; i < fields->Count(); ++i) {
                if (auto* s = dynamic_cast<TPDFString*>(PDFResolve(fields->Items(i)))) {
                    out.FieldMDPFields.push_back(PDFDecodeTextString(s->Str()));
                }
            }
        }
    }
    return out;
}

std::string TPDFTransformDigest::Compute(const TPDFTransformReference& reference) {
    if (!reference.DigestMethodKnown) {
        throw EPDFSecurityHandlerError(pdfcode::UnsupportedDigestAlgorithm,
                                       "Unsupported digest algorithm");
    }
    algorithm_ = reference.DigestMethod == dmSHA1 ? ZS_ALGORITHM_DGST_SHA1 : ZS_ALGORITHM_DGST_MD5;
    // The cache belongs to this computation only, also when it fails.
    struct Cleanup {
        TPDFTransformDigest* self;
        ~Cleanup() {
            self->FHashedObjects.clear();
            self->stack_.clear();
        }
    } cleanup{this};

    switch (reference.TransformMethod) {
        case tmDocMDP:
            // Level 3 permits comments, so annotations other than widgets are left out and adding
            // one to a page does not by itself change the digest. With 1 or 2 they are hashed.
            FHashAnnots = reference.FP != 3;
            return DocMDPDigest();
        case tmFieldMDP:
            return FieldMDPDigest(reference.FieldMDPFields);
        default:
            return {};
    }
}

std::string TPDFTransformDigest::ObjectDigest(TPDFObject* obj, TPDFDigestMethod method) {
    algorithm_ = method == dmSHA1 ? ZS_ALGORITHM_DGST_SHA1 : ZS_ALGORITHM_DGST_MD5;
    FHashedObjects.clear();
    stack_.clear();
    THash h(algorithm_);
    OD(h, obj, false);
    FHashedObjects.clear();
    return h.Digest();
}

bool TPDFTransformDigest::OnStack(const TPDFObject* obj) const {
    return std::find(stack_.begin(), stack_.end(), obj) != stack_.end();
}

// Once this returns, the trailer is known to be non-null, which DocMDPDigest relies on when it
// reads /Info.
TPDFDictionary* TPDFTransformDigest::Catalog() const {
    TPDFDictionary* trailer = file_ ? file_->Trailer() : nullptr;
    TPDFDictionary* catalog = trailer ? ResolveDict(trailer->GetItemByName("Root")) : nullptr;
    if (catalog == nullptr) {
        throw EPDFDocumentError(pdfcode::InvalidDocument,
                                "Invalid document (Bad document catalog)");
    }
    return catalog;
}

// The hash of no input at all, fed by the transform walks as a fixed element after some sections.
std::string TPDFTransformDigest::EmptyDigest() const {
    return THash(algorithm_).Digest();
}

// An absent key leaves no trace unless nullMark is set; then the byte for a null object is fed, so
// absent and null hash alike.
void TPDFTransformDigest::FeedValue(THash& h, TPDFDictionary* dict, const char* key, bool strip,
                                    bool nullMark) {
    TPDFObject* v = dict ? dict->GetItemByName(key) : nullptr;
    if (v != nullptr) {
        OD(h, v, strip);
    } else if (nullMark) {
        h.FeedByte(0x00);
    }
}

// Simple values go straight into r as a type code and their bytes, while dictionaries, arrays and
// streams are hashed on their own and only their digest goes into r. The codes are 0 null, 1
// integer, 2 real, 3 boolean, 4 name, 5 string, 6 dictionary, 7 array and 8 stream.
void TPDFTransformDigest::OD(THash& r, TPDFObject* obj, bool strip) {
    if (obj == nullptr) {
        return;
    }
    // References are followed before anything is fed, so a value hashes the same written in place
    // or as an object of its own. One that resolves to nothing feeds nothing.
    if (dynamic_cast<TPDFRef*>(obj) != nullptr || dynamic_cast<TPDFIndirect*>(obj) != nullptr) {
        obj = PDFResolve(obj);
        if (obj == nullptr) {
            return;
        }
    }
    // Only finished dictionaries and pages are in the cache. It is searched with the resolved
    // address, so references from several places find the same entry.
    if (auto it = FHashedObjects.find(obj); it != FHashedObjects.end()) {
        r.Feed(it->second);
        return;
    }

    if (auto* dict = AsDict(obj)) {
        // A page gets the fixed selection of PageDigest instead of all its keys, so a destination
        // naming a page does not drag in /Parent and the page tree with it.
        if (PDFGetName(dict, "Type") == "Page") {
            PageDigest(r, dict);
            return;
        }
        THash d(algorithm_);
        d.FeedByte(0x06);
        // The marker digest is fed but not cached: the outer walk of the same dictionary is still
        // running and stores the real digest when it ends.
        if (OnStack(dict)) {
            d.Feed(kCycleMarker);
            r.Feed(d.Digest());
            return;
        }
        stack_.push_back(dict);
        std::vector<std::string> keys;
        for (std::int64_t i = 0; i < dict->Count(); ++i) {
            keys.push_back(dict->getNames(i));
        }
        // Sorting makes the digest independent of the key order in the file, and a name that
        // occurs twice is counted and hashed once. << /B 1 /A 2 >> gives the count 2 and the pairs
        // A 2, B 1.
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        d.Feed(BE32(static_cast<std::uint32_t>(keys.size())));
        THash k(algorithm_);
        for (const auto& key : keys) {
            k.FeedByte(0x04);
            k.Feed(BE32(static_cast<std::uint32_t>(key.size())));
            k.Feed(key);
            OD(k, dict->GetItemByName(key), false);
        }
        d.Feed(k.Digest());
        stack_.pop_back();
        const std::string digest = d.Digest();
        r.Feed(digest);
        // Stored only now that the keys are walked; an entry made earlier would bypass the cycle
        // check above, as the cache is searched first.
        FHashedObjects[dict] = digest;
        return;
    }
    if (auto* arr = AsArray(obj)) {
        THash a(algorithm_);
        a.FeedByte(0x07);
        if (OnStack(arr)) {
            a.Feed(kCycleMarker);
        } else {
            // The count includes items that feed nothing, such as empty strings, so [()] and []
            // still differ.
            a.Feed(BE32(static_cast<std::uint32_t>(arr->Count())));
            stack_.push_back(arr);
            THash items(algorithm_);
            for (std::int64_t i = 0; i < arr->Count(); ++i) {
                OD(items, arr->Items(i), false);
            }
            a.Feed(items.Digest());
            stack_.pop_back();
        }
        r.Feed(a.Digest());
        return;
    }
    if (auto* stream = dynamic_cast<TPDFStream*>(obj)) {
        THash t(algorithm_);
        t.FeedByte(0x08);
        // A stream met inside itself is cut to the bare type code, without the marker, and its
        // /Resources are skipped as well.
        const bool again = OnStack(stream);
        TPDFDictionary* sdict = stream->Dict();
        if (!again) {
            stack_.push_back(stream);
            THash e(algorithm_);
            std::uint32_t present = 0;
            // The four keys are already in byte order, like the sorted keys of a dictionary. Of
            // the other keys only /Resources is hashed, further down.
            for (const char* key : {"F", "FFilter", "Filter", "Length"}) {
                TPDFObject* v = sdict ? sdict->GetItemByName(key) : nullptr;
                if (v == nullptr) {
                    continue;
                }
                ++present;
                const std::string name(key);
                e.FeedByte(0x04);
                e.Feed(BE32(static_cast<std::uint32_t>(name.size())));
                e.Feed(name);
                OD(e, v, false);
            }
            t.Feed(BE32(present));
            t.Feed(e.Digest());
            const std::string content =
                stream->OrigStream().empty() ? stream->Stream() : stream->OrigStream();
            t.Feed(BE32(static_cast<std::uint32_t>(content.size())));
            t.Feed(content);
            stack_.pop_back();
        }
        r.Feed(t.Digest());
        // Resources go into r beside the stream's digest, not into it. The stream has left the
        // stack by now, so a form using itself through its resources is stopped when the
        // /Resources dictionary comes round again.
        if (!again && sdict != nullptr) {
            if (TPDFObject* res = sdict->GetItemByName("Resources")) {
                OD(r, res, false);
            }
        }
        return;
    }
    if (dynamic_cast<TPDFNull*>(obj) != nullptr) {
        r.FeedByte(0x00);
    } else if (auto* num = dynamic_cast<TPDFReal*>(obj)) {
        // Only IntValue enters the digest, cut to 32 bits, so -1 feeds FF FF FF FF. The type code
        // keeps integers apart from reals.
        r.FeedByte(num->IsInt() ? 0x01 : 0x02);
        r.Feed(BE32(static_cast<std::uint32_t>(num->IntValue())));
    } else if (auto* b = dynamic_cast<TPDFBoolean*>(obj)) {
        r.FeedByte(0x03);
        r.FeedByte(b->Bool() ? 0x01 : 0x00);
    } else if (auto* name = dynamic_cast<TPDFName*>(obj)) {
        const std::string n = name->Name();
        r.FeedByte(0x04);
        r.Feed(BE32(static_cast<std::uint32_t>(n.size())));
        r.Feed(n);
    } else if (auto* str = dynamic_cast<TPDFString*>(obj)) {
        std::string s = str->OrigStr().empty() ? str->Str() : str->OrigStr();
        // Used for the document information strings: "My Doc" is hashed as MyDoc with length 5.
        if (strip) {
            std::erase_if(s,
                          [](char c) { return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20; });
        }
        // An empty string, or one that stripping emptied, leaves no trace, not even its type code.
        if (!s.empty()) {
            r.FeedByte(0x05);
            r.Feed(BE32(static_cast<std::uint32_t>(s.size())));
            r.Feed(s);
        }
    }
}

void TPDFTransformDigest::PageDigest(THash& r, TPDFDictionary* page) {
    if (auto it = FHashedObjects.find(page); it != FHashedObjects.end()) {
        r.Feed(it->second);
        return;
    }
    if (OnStack(page)) {
        // A page reached from inside its own digest counts like a dictionary cycle.
        THash d(algorithm_);
        d.FeedByte(0x06);
        d.Feed(kCycleMarker);
        r.Feed(d.Digest());
        return;
    }
    stack_.push_back(page);
    THash g(algorithm_);
    TPDFObject* media = Lookup(page, "MediaBox", true);
    OD(g, media, false);
    // The crop box defaults to the media box, so a page without /CropBox hashes like one whose
    // /CropBox equals its /MediaBox.
    if (TPDFObject* crop = Lookup(page, "CropBox", true)) {
        OD(g, crop, false);
    } else {
        OD(g, media, false);
    }
    TPDFObject* ownResources = page->GetItemByName("Resources");
    TPDFObject* resources = Lookup(page, "Resources", true);
    // Inherited resources are represented by a run of zero bytes and are not walked. A page's own
    // are hashed in full, and none at all gives one zero byte.
    if (ownResources == nullptr && resources != nullptr) {
        g.Feed(std::string(HashSize(algorithm_), '\0'));
    } else if (resources != nullptr) {
        OD(g, resources, false);
    } else {
        g.FeedByte(0x00);
    }
    FeedValue(g, page, "Contents", false, true);
    if (TPDFObject* rotate = Lookup(page, "Rotate", true)) {
        OD(g, rotate, false);
    } else {
        g.FeedByte(0x00);
    }
    FeedValue(g, page, "AA");
    const std::string digest = g.Digest();
    r.Feed(digest);
    FHashedObjects[page] = digest;
    stack_.pop_back();
}

void TPDFTransformDigest::AnnotationsOfPage(THash& r, TPDFDictionary* page) {
    TPDFObject* annotsObj = page->GetItemByName("Annots");
    if (annotsObj == nullptr) {
        return;
    }
    const auto invalid = [] {
        return EPDFSecurityHandlerError(pdfcode::InvalidAnnotation,
                                        "Invalid document (Invalid annotation)");
    };
    TPDFArray* annots = AsArray(PDFResolve(annotsObj));
    if (annots == nullptr) {
        throw invalid();
    }
    struct Entry {
        TPDFDictionary* dict;
        std::string key;
        bool hasNM;
        std::string nm;
    };
    std::vector<Entry> entries;
    for (std::int64_t i = 0; i < annots->Count(); ++i) {
        TPDFDictionary* annot = ResolveDict(annots->Items(i));
        if (annot == nullptr) {
            throw invalid();
        }
        Entry e{annot, {}, false, {}};
        // For a widget with /T (city) below a parent with /T (address), the key ends up as
        // address. Without any name on the chain it stays empty.
        std::unordered_set<const TPDFDictionary*> seen;
        for (TPDFDictionary* d = annot; d != nullptr && seen.insert(d).second;
             d = ResolveDict(d->GetItemByName("Parent"))) {
            const std::string t = ByteKeyOf(d->GetItemByName("T"));
            if (!t.empty()) {
                e.key = t;  // the outermost one wins
            }
        }
        if (auto* nm = dynamic_cast<TPDFString*>(PDFResolve(annot->GetItemByName("NM")))) {
            e.hasNM = true;
            e.nm = nm->Str();
        }
        entries.push_back(std::move(e));
    }
    if (entries.size() > 1) {
        // Entries with equal keys are ordered by /NM, those without one last. Entries still equal
        // keep their order in /Annots, so unique /NM values make the digest independent of that
        // order.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.key != b.key) {
                return a.key < b.key;
            }
            if (a.hasNM != b.hasNM) {
                return a.hasNM;
            }
            return a.hasNM && a.nm < b.nm;
        });
    }
    for (const Entry& e : entries) {
        if (PDFGetName(e.dict, "Subtype") == "Widget") {
            FieldDigest(r, e.dict);
        } else if (FHashAnnots) {
            AnnotationDigest(r, e.dict);
        }
    }
}

// Covers what defines a field rather than what is typed into it, so filling in a text field does
// not change the result. Unlike dictionaries in OD, the outcome is not cached.
void TPDFTransformDigest::FieldDigest(THash& r, TPDFDictionary* field) {
    THash h(algorithm_);
    TPDFObject* t = Lookup(field, "T", true);
    if (t != nullptr && dynamic_cast<TPDFString*>(PDFResolve(t)) != nullptr) {
        OD(h, t, false);
    }
    TPDFObject* ft = Lookup(field, "FT", true);
    if (ft != nullptr && dynamic_cast<TPDFName*>(PDFResolve(ft)) != nullptr) {
        OD(h, ft, false);
    }
    if (TPDFObject* dv = Lookup(field, "DV", true)) {
        OD(h, dv, false);
    } else {
        h.FeedByte(0x00);
    }
    if (field->GetItemByName("Lock") == nullptr) {
        TPDFDictionary* ownV = ResolveDict(field->GetItemByName("V"));
        // The value counts only for a field without /Lock whose own /V is a dictionary holding /P
        // 1. A string value does not qualify, nor does a dictionary without /P, which reads as 2.
        if (ownV != nullptr && PDFGetInt(ownV, "P", 2) == 1) {
            TPDFObject* v = Lookup(field, "V", true);
            if (v == nullptr || PDFResolve(v) == nullptr) {
                v = Lookup(field, "AS", true);
            }
            if (v != nullptr) {
                OD(h, v, false);
            } else {
                h.FeedByte(0x00);
            }
        }
    }
    if (TPDFDictionary* action = ResolveDict(Lookup(field, "A", true))) {
        ActionDigest(h, action);
    }
    // References are not followed here, so a flag stored as a separate object counts as 0.
    const auto directInt = [](TPDFObject* v) -> std::int64_t {
        auto* n = dynamic_cast<TPDFReal*>(v);
        return n ? n->IntValue() : 0;
    };
    // Bit 0 is the read-only flag, so switching it leaves the digest alone: 3 hashes as 2, and 1
    // as 0.
    const std::int64_t ff = directInt(Lookup(field, "Ff", true)) & ~std::int64_t{1};
    h.FeedByte(0x01);
    h.Feed(BE32(static_cast<std::uint32_t>(ff)));
    // Keeps the low seven bits: 132, which is 128 + 4, hashes as 4.
    const std::int64_t flags = directInt(field->GetItemByName("F")) & 127;
    h.FeedByte(0x01);
    h.Feed(BE32(static_cast<std::uint32_t>(flags)));
    if (TPDFDictionary* lock = ResolveDict(field->GetItemByName("Lock"))) {
        OD(h, lock, false);
    }
    r.Feed(h.Digest());
}

void TPDFTransformDigest::AnnotationDigest(THash& r, TPDFDictionary* annot) {
    // Put on the stack so that an action or other value pointing back at this annotation does not
    // walk it again from inside.
    stack_.push_back(annot);
    THash h(algorithm_);
    FeedValue(h, annot, "T");
    if (TPDFObject* f = annot->GetItemByName("F")) {
        OD(h, f, false);
    } else {
        h.Feed(kMissingAnnotFlags);
    }
    if (TPDFDictionary* a = ResolveDict(annot->GetItemByName("A"))) {
        ActionDigest(h, a);
    }
    if (TPDFDictionary* aa = ResolveDict(annot->GetItemByName("AA"))) {
        ActionDigest(h, aa);
    }
    for (const char* key : {"Dest", "QuadPoints", "InkList", "Name", "FS", "Sound", "AP"}) {
        FeedValue(h, annot, key);
    }
    r.Feed(h.Digest());
    stack_.pop_back();
}

// Values are fed in this fixed order without their key names, and absent ones leave no trace. Keys
// outside the list, such as /Next, are not hashed.
void TPDFTransformDigest::ActionDigest(THash& r, TPDFDictionary* action) {
    THash h(algorithm_);
    for (const char* key : {"S", "D", "F", "NewWindow", "O", "P", "B", "Base", "Sound", "Vol",
                            "Annot", "T", "H", "N", "JS", "URI"}) {
        FeedValue(h, action, key);
    }
    r.Feed(h.Digest());
}

std::string TPDFTransformDigest::DocMDPDigest() {
    TPDFDictionary* catalog = Catalog();
    THash r(algorithm_);

    // The catalog part, document information, pages and embedded files go into r in that order,
    // with empty digests between and after them. Without /Info or embedded files a digest is still
    // fed in their place.
    THash c(algorithm_);
    FeedValue(c, catalog, "AA");
    FeedValue(c, catalog, "Legal");
    c.Feed(kDocMDPName);
    r.Feed(c.Digest());

    THash info(algorithm_);
    if (TPDFObject* infoObj = file_->Trailer()->GetItemByName("Info")) {
        TPDFDictionary* dict = ResolveDict(infoObj);
        if (dict == nullptr) {
            throw EPDFDocumentError(pdfcode::BadInformationDictionary,
                                    "Invalid document (Bad information dictionary)");
        }
        for (const char* key : {"Title", "Author", "Keywords", "Subject"}) {
            FeedValue(info, dict, key, true);
        }
    }
    r.Feed(info.Digest());
    r.Feed(EmptyDigest());

    // Pages in document order: the first /Pages node is replaced by its kids until none is left.
    std::vector<TPDFDictionary*> nodes;
    if (TPDFDictionary* root = ResolveDict(catalog->GetItemByName("Pages"))) {
        nodes.push_back(root);
    }
    std::unordered_set<const TPDFDictionary*> expanded;
    while (true) {
        // With root R holding P and c, and P holding a and b, the list goes from R to P c to a b
        // c. A node without /Type /Pages counts as a page.
        auto it = std::find_if(nodes.begin(), nodes.end(),
                               [](TPDFDictionary* d) { return PDFGetName(d, "Type") == "Pages"; });
        if (it == nodes.end()) {
            break;
        }
        TPDFDictionary* node = *it;
        std::vector<TPDFDictionary*> kids;
        // A page tree that loops back on itself is expanded once.
        if (expanded.insert(node).second) {
            if (TPDFArray* arr = PDFGetArray(node, "Kids")) {
                for (std::int64_t i = 0; i < arr->Count(); ++i) {
                    if (TPDFDictionary* kid = ResolveDict(arr->Items(i))) {
                        kids.push_back(kid);
                    }
                }
            }
        }
        // The kids take the exact place of their parent, which keeps document order.
        it = nodes.erase(it);
        nodes.insert(it, kids.begin(), kids.end());
    }
    for (TPDFDictionary* page : nodes) {
        PageDigest(r, page);
        AnnotationsOfPage(r, page);
    }
    r.Feed(EmptyDigest());

    // Embedded files, sorted by name.
    THash e(algorithm_);
    TPDFDictionary* names = ResolveDict(catalog->GetItemByName("Names"));
    TPDFDictionary* files = names ? ResolveDict(names->GetItemByName("EmbeddedFiles")) : nullptr;
    if (files != nullptr) {
        struct Pair {
            std::string text;
            TPDFObject* key;
            TPDFObject* value;
        };
        std::vector<Pair> pairs;
        std::vector<TPDFDictionary*> todo{files};
        std::unordered_set<const TPDFDictionary*> seen;
        while (!todo.empty()) {
            TPDFDictionary* node = todo.back();
            todo.pop_back();
            if (!seen.insert(node).second) {
                continue;
            }
            if (TPDFArray* arr = PDFGetArray(node, "Names")) {
                // Names come in key and value pairs, so a last key without a value is ignored.
                for (std::int64_t i = 0; i + 1 < arr->Count(); i += 2) {
                    if (auto* key = dynamic_cast<TPDFString*>(PDFResolve(arr->Items(i)))) {
                        pairs.push_back(
                            {PDFDecodeTextString(key->Str()), arr->Items(i), arr->Items(i + 1)});
                    }
                }
            }
            if (TPDFArray* kids = PDFGetArray(node, "Kids")) {
                // Pre-order: the first kid's subtree comes next.
                for (std::int64_t i = kids->Count() - 1; i >= 0; --i) {
                    if (TPDFDictionary* kid = ResolveDict(kids->Items(i))) {
                        todo.push_back(kid);
                    }
                }
            }
        }
        // Stable, so equal names keep their order in the tree.
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const Pair& a, const Pair& b) { return a.text < b.text; });
        for (const Pair& p : pairs) {
            if (ResolveDict(p.value) == nullptr) {
                continue;
            }
            THash ph(algorithm_);
            OD(ph, p.key, false);
            OD(ph, p.value, false);
            e.Feed(ph.Digest());
        }
    }
    r.Feed(e.Digest());
    r.Feed(EmptyDigest());
    return r.Digest();
}

std::string TPDFTransformDigest::FieldMDPDigest(const std::vector<std::string>& fields) {
    TPDFDictionary* catalog = Catalog();
    TPDFObject* acroObj = catalog->GetItemByName("AcroForm");
    // A form that is missing or not given by reference, or a /Fields that is no array, yields an
    // empty string. A form in which no name matches still yields a full digest.
    if (dynamic_cast<TPDFRef*>(acroObj) == nullptr) {
        return {};
    }
    TPDFDictionary* acroForm = ResolveDict(acroObj);
    if (acroForm == nullptr) {
        return {};
    }
    TPDFObject* fieldsObj = acroForm->GetItemByName("Fields");
    TPDFArray* top = nullptr;
    if (dynamic_cast<TPDFRef*>(fieldsObj) != nullptr) {
        top = AsArray(PDFResolve(fieldsObj));
    } else {
        top = AsArray(fieldsObj);
    }
    if (top == nullptr) {
        return {};
    }
    THash r(algorithm_);
    // Fields are fed in the order of the locked names, not of the form. Only top-level entries
    // given by reference are compared, and a name held by two of them feeds both.
    for (const std::string& locked : fields) {
        for (std::int64_t i = 0; i < top->Count(); ++i) {
            TPDFObject* item = top->Items(i);
            if (dynamic_cast<TPDFRef*>(item) == nullptr) {
                continue;
            }
            TPDFDictionary* field = ResolveDict(item);
            auto* t =
                field ? dynamic_cast<TPDFString*>(PDFResolve(field->GetItemByName("T"))) : nullptr;
            if (t != nullptr && FieldNameOf(t) == locked) {
                FieldDigest(r, field);
            }
        }
    }
    r.Feed(EmptyDigest());
    return r.Digest();
}

std::int64_t PDFAbsoluteOffset(const TPDFObject* obj) {
    std::int64_t offset = 0;
    for (const TPDFObject* o = obj; o != nullptr; o = o->Parent()) {
        // The indirect object's own offset is added before the loop stops. A string at 40 in a
        // dictionary at 12 in an object at 1000 gives 1052.
        offset += o->Offset();
        if (dynamic_cast<const TPDFIndirect*>(o) != nullptr) {
            break;
        }
    }
    return offset;
}
