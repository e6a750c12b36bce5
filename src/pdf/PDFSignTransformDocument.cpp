// What a certification or field-locking signature adds to the document: the field's lock, the
// signature references with their digest placeholders, the catalog's /Perms /DocMDP and the
// names of signature widgets, and the digests written into the placeholders once the update is
// on disk.

#include <cstdio>
#include <unordered_set>

#include "pdf/PDFSign.h"
#include "pdf/PDFSignInternal.h"
#include "pdf/PDFSignTransform.h"
#include "pdf/SecurityCrypto.h"

namespace {

// Prepares a certification or field-locking signature in two phases. Before the update is written,
// PDFSignBuildLock gives the field its lock and PDFSignWriteReferences adds references whose
// digest entries are placeholders of fixed width. Afterwards PDFSignFillTransformDigests reads
// those references back, computes the digests and writes them and their positions into the working
// stream. Nothing may move in the second phase, so each text has to fit its placeholder, and
// Overwrite throws if it does not. Signature types other than stMDP and stDocument pass through
// unchanged.
constexpr std::size_t kDigestLocationPadding = 20;

const char* ActionName(TPDFFieldMDPAction action) {
    switch (action) {
        case fmaAll:
            return "All";
        case fmaInclude:
            return "Include";
        case fmaExclude:
            return "Exclude";
        default:
            return "";
    }
}

// The widest permission decides: comments give 3 even when form filling is also listed, and an
// empty set gives 1.
int PermissionLevel(const TPDFSignatureAllowedChanges& changes) {
    if (changes.count(sacComment) != 0) {
        return 3;
    }
    return changes.count(sacFillInForms) != 0 ? 2 : 1;
}

TPDFDictionary* NewDict(TPDFFile* file) {
    auto* dict = new TPDFDictionary(file);
    dict->SetAfter(file->NewLine());
    dict->SetRender(true);
    return dict;
}

// [(name) (name) ...] of field names as text strings.
TPDFArray* FieldNameArray(TPDFFile* file, const std::vector<std::string>& names) {
    auto* arr = new TPDFArray(file);
    arr->SetBefore("");
    for (const auto& name : names) {
        PDFAddString(arr, "", PDFEncodeTextString(name))->SetAfter("");
    }
    arr->SetAfter(file->NewLine());
    arr->SetRender(true);
    return arr;
}

// The indirect object an object is written in, to mark it changed.
TPDFIndirect* EnclosingIndirect(TPDFObject* obj) {
    for (TPDFObject* o = obj; o != nullptr; o = o->Parent()) {
        if (auto* ind = dynamic_cast<TPDFIndirect*>(o)) {
            return ind;
        }
    }
    return nullptr;
}

// Sixteen random bytes become 32 hex digits, cut as 8-4-4-4-12; with braces and hyphens the text
// has 38 characters.
std::string NewGuidText() {
    const std::string b = RandomBytes(16);
    const std::string hex = pdfsign::HexUpper(b);
    return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20, 12) + "}";
}

bool IsSignatureWidget(TPDFDictionary* annot) {
    if (PDFGetName(annot, "Subtype") != "Widget") {
        return false;
    }
    std::unordered_set<const TPDFDictionary*> seen;
    // The nearest /FT on the way up decides, since a widget can inherit its field type. A looping
    // chain without one ends as not a signature.
    for (TPDFDictionary* d = annot; d != nullptr && seen.insert(d).second;
         d = PDFGetDictionary(d, "Parent")) {
        if (d->GetItemByName("FT") != nullptr) {
            return PDFGetName(d, "FT") == "Sig";
        }
    }
    return false;
}

// One /SigRef dictionary with its digest placeholders.
TPDFDictionary* NewReference(TPDFDocument& doc, TPDFSignature& sig, TPDFTransformMethod method,
                             TPDFFieldMDPAction action, const std::vector<std::string>& fields,
                             TPDFObject* dataTarget) {
    TPDFFile* file = doc.PDFFile();
    TPDFDictionary* ref = NewDict(file);
    PDFAddName(ref, "Type", "SigRef");
    PDFAddName(ref, "TransformMethod", method == tmDocMDP ? "DocMDP" : "FieldMDP");
    if (method == tmDocMDP) {
        TPDFDictionary* params = NewDict(file);
        PDFAddName(params, "Type", "TransformParams");
        PDFAddInt(params, "P", PermissionLevel(sig.AllowedChanges));
        PDFAddName(params, "V", "1.2");
        ref->Add("TransformParams", params);
    } else {
        TPDFDictionary* params = NewDict(file);
        PDFAddName(params, "Type", "TransformParams");
        PDFAddName(params, "V", "1.2");
        PDFAddName(params, "Action", ActionName(action));
        if (action != fmaAll) {
            params->Add("Fields", FieldNameArray(file, fields));
        }
        // The FieldMDP parameters become an object of their own, while those of DocMDP above stay
        // inside the reference.
        ref->Add("TransformParams", doc.NewRef(doc.AddNewObject(params)));
    }
    auto* location = new TPDFArray(file);
    location->SetBefore("");
    PDFAddInt(location, "", 0)->SetAfter("");
    PDFAddInt(location, "", 0)->SetAfter("");
    location->SetRender(true);
    // The spaces give the array room to grow when the zeros become real numbers: [1048576 34] is
    // seven characters longer than [0 0].
    location->SetAfter(std::string(kDigestLocationPadding, ' ') + file->NewLine());
    ref->Add("DigestLocation", location);
    // Hex needs two characters a byte, 32 for MD5 and 40 for SHA1. This size and /DigestMethod
    // have to follow the same setting, because the fill step picks its algorithm from
    // /DigestMethod.
    const std::size_t digestSize = sig.MDPHashAlgorithm == dmSHA1 ? 20 : 16;
    PDFAddString(ref, "DigestValue", std::string(2 * digestSize, ' '), seHexadecimal);
    PDFAddName(ref, "DigestMethod", sig.MDPHashAlgorithm == dmSHA1 ? "SHA1" : "MD5");
    ref->Add("Data", dataTarget);
    return ref;
}

TPDFObject* CatalogRef(TPDFDocument& doc) {
    TPDFRef* root = dynamic_cast<TPDFRef*>(doc.PDFFile()->Trailer()->GetItemByName("Root"));
    if (root == nullptr || root->Obj() == nullptr) {
        throw EPDFDocumentError(pdfcode::InvalidRootEntry, "Invalid ROOT entry");
    }
    return doc.NewRef(root->Obj());
}

// Writes text over the placeholder of `size` bytes at `offset`, padded with spaces.
void Overwrite(TStream& working, std::int64_t offset, std::int64_t size, const std::string& text) {
    // Longer text would run over the bytes that follow, so it is refused before anything is
    // written.
    if (static_cast<std::int64_t>(text.size()) > size) {
        throw EPDFDocumentError(pdfcode::InternalError,
                                "Internal error PDFDocument.InsertTransformDigest");
    }
    std::string padded = text;
    // Spaces cover what is left of the placeholder; <AA> in a slot of 34 bytes is followed by 30
    // of them.
    padded.resize(static_cast<std::size_t>(size), ' ');
    const std::int64_t keep = working.Position();
    working.SetPosition(offset);
    working.WriteString(padded);
    working.SetPosition(keep);
}

}  // namespace

void PDFSignBuildLock(TPDFDocument& doc, TPDFSignature& sig, TPDFDictionary* field) {
    const bool mdp = sig.SignatureType == stMDP;
    if (!mdp && !(sig.SignatureType == stDocument && sig.LockAction != fmaUnknown)) {
        return;
    }
    TPDFFile* file = doc.PDFFile();
    TPDFDictionary* lock = NewDict(file);
    PDFAddName(lock, "Type", "SigFieldLock");
    // A certification of one explicit element locks all fields at level 1, and one without a lock
    // action locks just its own field. Otherwise the chosen action applies, with /P added only for
    // a document signature.
    if (mdp && sig.ExplicitElementSignature) {
        PDFAddName(lock, "Action", "All");
        PDFAddInt(lock, "P", 1);
    } else if (mdp && sig.LockAction == fmaUnknown) {
        PDFAddName(lock, "Action", "Include");
        lock->Add("Fields", FieldNameArray(file, {sig.SignatureName}));
    } else {
        PDFAddName(lock, "Action", ActionName(sig.LockAction));
        if (sig.LockAction != fmaAll) {
            lock->Add("Fields", FieldNameArray(file, sig.LockFields));
        }
        if (!mdp) {
            PDFAddInt(lock, "P", PermissionLevel(sig.LockAllowedChanges));
        }
    }
    // Loops because a dictionary can hold the same key more than once, and a leftover entry could
    // be found instead of the new lock.
    while (field->GetItemByName("Lock") != nullptr) {
        field->RemoveItemByName("Lock");
    }
    field->Add("Lock", doc.NewRef(doc.AddNewObject(lock)));
}

void PDFSignWriteReferences(TPDFDocument& doc, TPDFSignature& sig, TPDFDictionary* sigDict,
                            TPDFIndirect* sigObject) {
    TPDFFile* file = doc.PDFFile();
    std::vector<TPDFDictionary*> refs;
    if (sig.SignatureType == stMDP) {
        if (sig.ExplicitElementSignature) {
            // The reference points at the object holding the element, or at the catalog when there
            // is no element or nothing encloses it.
            TPDFIndirect* element = EnclosingIndirect(sig.ExplicitElement);
            TPDFObject* data = element ? doc.NewRef(element) : CatalogRef(doc);
            refs.push_back(NewReference(doc, sig, tmFieldMDP, fmaAll, {}, data));
        } else {
            refs.push_back(NewReference(doc, sig, tmDocMDP, fmaUnknown, {}, CatalogRef(doc)));
            refs.push_back(NewReference(doc, sig, tmFieldMDP, fmaInclude, {sig.SignatureName},
                                        CatalogRef(doc)));
        }
    } else if (sig.SignatureType == stDocument && sig.LockAction != fmaUnknown) {
        refs.push_back(
            NewReference(doc, sig, tmFieldMDP, sig.LockAction, sig.LockFields, CatalogRef(doc)));
    }
    if (!refs.empty()) {
        auto* arr = new TPDFArray(file);
        arr->SetAfter(file->NewLine());
        for (TPDFDictionary* r : refs) {
            arr->Add(r);
        }
        arr->SetRender(true);
        sigDict->Add("Reference", arr);
    }
    if (sig.SignatureType != stMDP) {
        return;
    }

    // The certification is found through the catalog's permissions.
    TPDFDictionary* catalog = doc.DocumentCatalog();
    TPDFObject* permsObj = catalog->GetItemByName("Perms");
    TPDFDictionary* perms =
        permsObj ? dynamic_cast<TPDFDictionary*>(PDFResolve(permsObj)) : nullptr;
    // A /Perms that does not resolve to a dictionary is removed, repeated entries included, before
    // a new one is added.
    if (perms == nullptr) {
        while (catalog->GetItemByName("Perms") != nullptr) {
            catalog->RemoveItemByName("Perms");
        }
        perms = NewDict(file);
        catalog->Add("Perms", perms);
    } else if (TPDFIndirect* holder = EnclosingIndirect(perms); holder != nullptr) {
        // The existing dictionary may sit in an object of its own, so it is that object which is
        // marked as changed.
        holder->XrefAdd();
    }
    perms->SetItemByName("DocMDP", doc.NewRef(sigObject));

    // Signature widgets get a unique /NM, so the digest orders them the same way every time.
    // The pages that have one without it are found without keeping every page loaded.
    std::vector<int> pages;
    {
        // Only page numbers leave this scan. Objects it loaded may be released between pages, so
        // the second loop looks them up again and makes its changes after this scope has ended.
        TPDFTransientReads reads(*file);
        for (int i = 0; i < doc.PageInfoCount(); ++i) {
            TPDFDictionary* page = doc.GetPageInfo(i).PageObject();
            TPDFArray* annots = page ? PDFGetArray(page, "Annots") : nullptr;
            for (std::int64_t k = 0; annots != nullptr && k < annots->Count(); ++k) {
                auto* annot = dynamic_cast<TPDFDictionary*>(PDFResolve(annots->Items(k)));
                if (annot != nullptr && annot->GetItemByName("NM") == nullptr &&
                    IsSignatureWidget(annot)) {
                    pages.push_back(i);
                    break;
                }
            }
            reads.ReleaseIfLarge();
        }
    }
    for (int i : pages) {
        TPDFDictionary* page = doc.GetPageInfo(i).PageObject();
        TPDFArray* annots = page ? PDFGetArray(page, "Annots") : nullptr;
        if (annots == nullptr) {
            continue;
        }
        for (std::int64_t k = 0; k < annots->Count(); ++k) {
            auto* annot = dynamic_cast<TPDFDictionary*>(PDFResolve(annots->Items(k)));
            if (annot == nullptr || annot->GetItemByName("NM") != nullptr ||
                !IsSignatureWidget(annot)) {
                continue;
            }
            // An existing /NM is kept. A widget listed on two pages gets one name only, since the
            // second visit finds it set.
            PDFAddString(annot, "NM", NewGuidText());
            if (TPDFIndirect* holder = EnclosingIndirect(annot)) {
                holder->XrefAdd();
            }
        }
    }
}

void PDFSignFillTransformDigests(TPDFDocument& doc, TPDFSignature& sig, TStream& working) {
    if (sig.SignatureType != stMDP && sig.SignatureType != stDocument) {
        return;
    }
    TPDFIndirect* sigObject = sig.SignatureIndirect();
    auto* sigDict = sigObject ? dynamic_cast<TPDFDictionary*>(sigObject->Obj()) : nullptr;
    TPDFArray* refs = sigDict ? PDFGetArray(sigDict, "Reference") : nullptr;
    // PDFSignWriteReferences adds one or two references or no array at all; anything else is left
    // untouched.
    if (refs == nullptr || refs->Count() < 1 || refs->Count() > 2) {
        return;
    }
    // Emptied first so that a second call does not add the same entries again.
    sig.SigRefEntries().clear();
    for (std::int64_t i = 0; i < refs->Count(); ++i) {
        auto* ref = dynamic_cast<TPDFDictionary*>(PDFResolve(refs->Items(i)));
        if (ref == nullptr) {
            continue;
        }
        // The inputs come from the reference dictionary, not from sig, so the digest follows the
        // method, level and names that a reader of the file will find.
        const TPDFTransformReference input = ReadTransformReference(ref);
        std::string digest;
        if ((input.TransformMethod == tmDocMDP && sig.DisableDocMDPTransformDigestValue) ||
            (input.TransformMethod == tmFieldMDP && sig.DisableFieldMDPTransformDigestValue)) {
            // A disabled digest is written as the single byte AA, which gives <AA> and spaces.
            digest = "\xAA";
        } else {
            digest = TPDFTransformDigest(doc.PDFFile()).Compute(input);
        }
        auto* value = dynamic_cast<TPDFString*>(ref->GetItemByName("DigestValue"));
        auto* location = dynamic_cast<TPDFArray*>(ref->GetItemByName("DigestLocation"));
        if (value == nullptr || location == nullptr) {
            continue;
        }
        // Offsets and sizes hold only once the update has been written, which is why this step
        // runs after it. With its brackets an MD5 digest needs 34 characters, a SHA1 digest 42.
        const std::int64_t valueOffset = PDFAbsoluteOffset(value);
        const std::int64_t valueSize = value->Size();
        Overwrite(working, valueOffset, valueSize, "<" + pdfsign::HexUpper(digest) + ">");

        // Counts the spaces NewReference put after the array, so they can be written over while
        // the line end behind them stays.
        std::size_t pad = 0;
        while (pad < location->After().size() && location->After()[pad] == ' ') {
            ++pad;
        }
        // The size recorded here is that of the whole placeholder, not the length of the hex text
        // in it.
        Overwrite(working, PDFAbsoluteOffset(location),
                  location->Size() + static_cast<std::int64_t>(pad),
                  "[" + std::to_string(valueOffset) + " " + std::to_string(valueSize) + "]");

        TPDFSigRefEntry entry;
        entry.FTransformMethod = input.TransformMethod;
        entry.FDigestMethod = input.DigestMethod;
        entry.FP = input.FP;
        entry.FFields = input.FieldMDPFields;
        // Holds the raw digest bytes, not the hex text that went into the file.
        entry.FDigestValue = digest;
        entry.FDigestOffset = valueOffset;
        entry.FDigestSize = valueSize;
        entry.FProperties = ref;
        sig.SigRefEntries().push_back(std::move(entry));
    }
}
