// What a new signature adds to the document before its update is written: the AcroForm with its
// field list and flags, the merged field and widget on its page, and the signature dictionary
// with the /Contents window and the fixed-width /ByteRange placeholder.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "pdf/PAdES.h"
#include "pdf/PDFSign.h"
#include "pdf/PDFSignInternal.h"

using namespace pdfsign;

namespace {

// Selects the font resource Helv at size 0, which in PDF means the viewer picks the size, and
// paints in black. The name Helv must resolve through the form's DR fonts; step 6 of
// PrepareSignature adds it there when asked to.
const char* const kDefaultAppearance = "/Helv 0 Tf 0 g ";

TPDFDictionary* NewDict(TPDFFile* file) {
    auto* d = new TPDFDictionary(file);
    d->SetRender(true);
    return d;
}

TPDFArray* NewArray(TPDFFile* file) {
    auto* a = new TPDFArray(file);
    a->SetRender(true);
    return a;
}

// Looks at the direct parent only. A value nested inside another dictionary or array gives null,
// which callers take to mean that the page cannot be written as an object of its own. The argument
// itself must not be null.
TPDFIndirect* HolderOf(TPDFObject* obj) {
    return dynamic_cast<TPDFIndirect*>(obj->Parent());
}

// The indirect object a value lives in, however deep.
TPDFIndirect* EnclosingIndirect(TPDFObject* obj) {
    // The walk starts at the value itself, so an indirect object returns itself, and a null
    // argument returns null.
    for (TPDFObject* p = obj; p; p = p->Parent()) {
        if (auto* ind = dynamic_cast<TPDFIndirect*>(p)) {
            return ind;
        }
    }
    return nullptr;
}

// Builds the annotation's F value, one bit for each property. Print and Locked together give 4 |
// 128 = 132; with no property set the result is 0.
int AnnotationFlags(const TPDFSignatureWidgetProps& w) {
    return (w.Print ? 4 : 0) | (w.NoZoom ? 8 : 0) | (w.NoRotate ? 16 : 0) | (w.NoView ? 32 : 0) |
           (w.ReadOnly ? 64 : 0) | (w.Locked ? 128 : 0) | (w.ToggleNoView ? 256 : 0) |
           (w.LockedContents ? 512 : 0);
}

// "[x1 y1 x2 y2]" on one line.
void AddCompactRect(TPDFDictionary* dict, int x1, int y1, int x2, int y2) {
    auto* rect = NewArray(dict->File());
    rect->SetBefore("");
    for (int v : {x1, y1, x2, y2}) {
        // Clearing the text after each number overrides the CR LF that new values otherwise get,
        // which keeps the four numbers on one line. The line break comes once, after the whole
        // array.
        PDFAddInt(rect, "", v)->SetAfter("");
    }
    rect->SetAfter(dict->File()->NewLine());
    dict->Add("Rect", rect);
}

// Compares object and generation numbers, not pointers, because each page holds its own reference
// object to a shared list. A null on either side never matches, so two pages without Annots do not
// count as sharing.
bool SameTarget(TPDFRef* a, TPDFRef* b) {
    return a && b && a->ObjNumber() == b->ObjNumber() && a->GenNumber() == b->GenNumber();
}

}  // namespace

// Returns the lowest free number: with Signature1 and Signature3 in use it gives Signature2. The
// name is not reserved here; the caller must add it to FUsedSignatureNames, or the next call
// returns the same one.
std::string TPDFDocument::NextSignatureName() const {
    for (int n = 1;; ++n) {
        std::string name = "Signature" + std::to_string(n);
        if (std::find(FUsedSignatureNames.begin(), FUsedSignatureNames.end(), name) ==
            FUsedSignatureNames.end()) {
            return name;
        }
    }
}

// Brings the page's Annots entry into a form this update can change, then appends the field
// reference if addRef is set. With addRef false, a referenced list still becomes a direct copy and
// an unusable entry is still removed. The caller registers the page object with XrefAdd
// afterwards.
void TPDFDocument::AddToPageAnnots(TPDFDictionary* page, TPDFRef* fieldRef, bool addRef,
                                   std::vector<TPDFArray*>& handled) {
    TPDFFile* file = FPDFFile.get();
    TPDFObject* current = page->GetItemByName("Annots");
    TPDFArray* annots = nullptr;
    if (auto* ref = dynamic_cast<TPDFRef*>(current)) {
        TPDFIndirect* target = ref->Obj();
        if (!target) {
            // The reference leads nowhere, so the entry is dropped. Clearing current lets the
            // creation step below build a fresh list.
            page->RemoveItemByName("Annots");
            current = nullptr;
        } else {
            // The page gets its own direct copy, so the update changes only this page.
            TPDFArray* source = AsArray(target->Obj());
            // A target that is not an array is replaced by an empty list. From here on current is
            // only tested for null, so it stays set and no second list is created.
            annots = source ? static_cast<TPDFArray*>(source->CreateCopy()) : NewArray(file);
            annots->SetBetween(" ");
            page->SetItemByName("Annots", annots);
        }
    } else if ((annots = AsArray(current))) {
        annots->SetBetween(" ");
        if (addRef) {
            // A direct list is changed in place, so the object that contains it has to be part of
            // the update. Without an added reference there is nothing to write on its account.
            if (TPDFIndirect* holder = EnclosingIndirect(annots)) {
                holder->XrefAdd();
            }
        }
    } else if (current) {
        // Something that is not an annotation list: replaced by a list of our own.
        page->RemoveItemByName("Annots");
        current = nullptr;
    }
    // A page that has no usable list stays without one unless there is a reference to put in it.
    if (!current && addRef) {
        annots = NewArray(file);
        annots->SetBetween(" ");
        page->Add("Annots", annots);
    }
    // The handled vector carries over between calls for several pages. Should two pages lead to
    // the same array, the field is appended to it only once.
    if (addRef && annots && std::find(handled.begin(), handled.end(), annots) == handled.end()) {
        annots->Add(fieldRef);
        handled.push_back(annots);
    }
}

// Builds everything the signature needs in dependency order: catalog, form, field, page and
// widget, then the signature dictionary. Existing objects that get changed are registered through
// XrefAdd, and new ones are made with AddNewObject. It ends by storing in sig where the Contents
// and ByteRange placeholders are.
void TPDFDocument::PrepareSignature(TPDFSignature& sig) {
    TPDFFile* file = FPDFFile.get();
    // 1. Every new value is followed by CR LF.
    file->SetNewLine("\r\n");

    // 2. Only the first approval or certification signature may certify.
    {
        // Takes the first document or MDP entry in list order; entries of other types before it
        // are passed over.
        TPDFSignature* first = nullptr;
        for (auto& s : FSignatureEntries) {
            if (s->SignatureType == stDocument || s->SignatureType == stMDP) {
                first = s.get();
                break;
            }
        }
        // Checks the whole list, not just sig. A document signature followed by an uncalculated
        // MDP entry throws, while the reverse order passes. Entries already calculated are exempt.
        for (auto& s : FSignatureEntries) {
            if (s.get() != first && s->SignatureType == stMDP && !s->FCalculated) {
                throw EPDFError(
                    pdfcode::OnlyOneMDPSignature,
                    "There is only one MDP signature allowed (it should be a first signature over "
                    "a document)");
            }
        }
    }

    // 3. Catalog.
    auto* rootRef = dynamic_cast<TPDFRef*>(file->Trailer()->GetItemByName("Root"));
    // Root has to be a reference to a dictionary. A missing entry, a direct dictionary or a
    // dangling reference all end in the exception below.
    TPDFIndirect* catalogObj = rootRef ? rootRef->Obj() : nullptr;
    TPDFDictionary* catalog = catalogObj ? AsDict(catalogObj->Obj()) : nullptr;
    if (!catalog) {
        throw EPDFDocumentError(pdfcode::InvalidRootEntry, "Invalid ROOT entry");
    }
    catalogObj->XrefAdd();
    catalog->SetRender(true);

    // 4. AcroForm.
    auto invalidAcroForm = [] {
        return EPDFDocumentError(pdfcode::InvalidAcroForm, "Invalid AcroForm entry");
    };
    TPDFDictionary* acroForm = nullptr;
    TPDFObject* af = catalog->GetItemByName("AcroForm");
    if (auto* ref = dynamic_cast<TPDFRef*>(af)) {
        TPDFIndirect* target = ref->Obj();
        if (!target) {
            // A dangling reference counts as no form at all, and a new one is created below. A
            // target that exists but is not a dictionary is an error instead.
            catalog->RemoveItemByName("AcroForm");
        } else if ((acroForm = AsDict(target->Obj()))) {
            target->XrefAdd();
        } else {
            throw invalidAcroForm();
        }
    } else if (af) {
        // A direct form lies inside the catalog, which is already registered, so it needs no
        // XrefAdd of its own.
        acroForm = AsDict(af);
        if (!acroForm) {
            throw invalidAcroForm();
        }
    }
    if (!acroForm) {
        acroForm = NewDict(file);
        TPDFIndirect* obj = AddNewObject(acroForm);
        catalog->Add("AcroForm", NewRef(obj));
    }
    acroForm->SetRender(true);

    // 5. Default appearance, field list and signature flags.
    auto ensureDA = [&](TPDFDictionary* dict) {
        TPDFObject* da = dict->GetItemByName("DA");
        // The entry is resolved first, so a DA held in another object is kept. Anything that does
        // not lead to a string is replaced.
        if (dynamic_cast<TPDFString*>(PDFResolve(da))) {
            return;
        }
        if (da) {
            dict->RemoveItemByName("DA");
        }
        PDFAddString(dict, "DA", kDefaultAppearance, seBinary);
    };
    ensureDA(acroForm);
    TPDFArray* fields = nullptr;
    TPDFObject* fieldsItem = acroForm->GetItemByName("Fields");
    if (auto* ref = dynamic_cast<TPDFRef*>(fieldsItem)) {
        TPDFIndirect* target = ref->Obj();
        // Unlike a dangling AcroForm, a Fields reference that leads nowhere or to something other
        // than an array is an error, not a reason to start a new list.
        fields = target ? AsArray(target->Obj()) : nullptr;
        if (!fields) {
            throw invalidAcroForm();
        }
        target->XrefAdd();
    } else if (fieldsItem) {
        fields = AsArray(fieldsItem);
        if (!fields) {
            throw invalidAcroForm();
        }
    } else {
        fields = NewArray(file);
        acroForm->Add("Fields", NewRef(AddNewObject(fields)));
    }
    fields->SetRender(true);
    fields->SetBetween(" ");
    // The value 3 sets both signature flags of the PDF standard: 1 says that signatures exist, 2
    // that the file should only be appended to. Any number already there is overwritten.
    if (TPDFObject* flags = acroForm->GetItemByName("SigFlags")) {
        if (auto* num = dynamic_cast<TPDFReal*>(flags)) {
            num->SetIntValue(3);
        } else if (dynamic_cast<TPDFReal*>(PDFResolve(flags))) {
            // A number held elsewhere: the form gets its own value instead of changing an object
            // other things may share.
            acroForm->RemoveItemByName("SigFlags");
            PDFAddInt(acroForm, "SigFlags", 3);
        } else {
            throw invalidAcroForm();
        }
    } else {
        PDFAddInt(acroForm, "SigFlags", 3);
    }

    // 6. Default resources a viewer expects for the form.
    if (AssemblyOptions.count(aoAcrobatFriendlyAcroForm)) {
        ensureDA(acroForm);
        // A DR that resolves to a dictionary is left exactly as it is, even if it lacks these
        // fonts. Only a missing or unusable one is built anew.
        if (!AsDict(PDFResolve(acroForm->GetItemByName("DR")))) {
            acroForm->RemoveItemByName("DR");
            TPDFDictionary* encoding = NewDict(file);
            PDFAddName(encoding, "Type", "Encoding");
            PDFAddTo(encoding, "Differences", NewArray(file));
            encoding->GetItemByName("Differences")->SetAfter(file->NewLine());
            // One encoding object is used twice: by the Helv font and under PDFDocEncoding in the
            // resources. It must exist before either reference can be made.
            TPDFIndirect* encodingObj = AddNewObject(encoding);

            TPDFDictionary* helv = NewDict(file);
            PDFAddName(helv, "Subtype", "Type1");
            PDFAddName(helv, "Name", "Helv");
            PDFAddName(helv, "BaseFont", "Helvetica");
            PDFAddName(helv, "Type", "Font");
            helv->Add("Encoding", NewRef(encodingObj));
            TPDFIndirect* helvObj = AddNewObject(helv);

            // This font gets no Encoding entry, so its built-in symbol encoding applies.
            TPDFDictionary* zadb = NewDict(file);
            PDFAddName(zadb, "Subtype", "Type1");
            PDFAddName(zadb, "Name", "ZaDb");
            PDFAddName(zadb, "BaseFont", "ZapfDingbats");
            PDFAddName(zadb, "Type", "Font");
            TPDFIndirect* zadbObj = AddNewObject(zadb);

            TPDFDictionary* fonts = NewDict(file);
            // These keys are the names appearance strings use, so Helv here has to match the one
            // in kDefaultAppearance.
            fonts->Add("Helv", NewRef(helvObj));
            fonts->Add("ZaDb", NewRef(zadbObj));
            TPDFDictionary* encodings = NewDict(file);
            encodings->Add("PDFDocEncoding", NewRef(encodingObj));
            TPDFDictionary* dr = NewDict(file);
            dr->Add("Font", fonts);
            fonts->SetAfter(file->NewLine());
            dr->Add("Encoding", encodings);
            encodings->SetAfter(file->NewLine());
            acroForm->Add("DR", dr);
            dr->SetAfter(file->NewLine());
        }
    }

    // 7. The merged field and widget dictionary.
    TPDFDictionary* field = NewDict(file);
    // The field becomes an indirect object while still empty, because the form's field list and
    // the page's annotation list both refer to it by number. Its entries are filled in afterwards.
    TPDFIndirect* fieldObj = AddNewObject(field);
    TPDFRef* fieldRefForList = NewRef(fieldObj);
    fields->Add(fieldRefForList);
    sig.FObject = field;

    // 8. The handler that will sign.
    TPDFSecurityHandler* handler = sig.FHandler;
    // An empty field is only a place to sign later, so it needs no handler. For a real signature
    // the handler is bound here, ahead of step 16, which asks it for its entries and its size.
    if (!sig.EmptyField) {
        if (!handler) {
            throw EPDFDocumentError(pdfcode::HandlerNotAssigned,
                                    "Security handler is not assigned");
        }
        if (!handler->IsSigningHandler()) {
            throw EPDFDocumentError(pdfcode::HandlerNotForSigning,
                                    "Security handler not intended for signing");
        }
        handler->BindForSigning(file);
    }

    // 9. Field entries and name.
    field->Clear();
    PDFAddName(field, "FT", "Sig");
    // A generated name is written back to sig, so the field, the lock list and the caller all see
    // the same one. Recording it below keeps later unnamed signatures from getting it again.
    if (sig.SignatureName.empty()) {
        sig.SignatureName = NextSignatureName();
    }
    FUsedSignatureNames.push_back(sig.SignatureName);
    PDFAddString(field, "T", PDFEncodeTextString(sig.SignatureName), seBinary);
    // An empty entry in the lock list stands for this signature's own field. Only the first such
    // entry is filled in. This has to come after the name is settled and before the lock
    // dictionary is built.
    for (auto& lockField : sig.LockFields) {
        if (lockField.empty()) {
            lockField = sig.SignatureName;
            break;
        }
    }

    // 10. Field lock.
    PDFSignBuildLock(*this, sig, field);

    // 11. The page the widget sits on.
    TPDFDictionary* page = nullptr;
    TPDFIndirect* pageObj = nullptr;
    int pageIndex = -1;
    if (!FPages.empty()) {
        // An out-of-range page is moved to the nearest end: in a three-page document 7 becomes 2
        // and -1 becomes 0.
        pageIndex = std::clamp(sig.Page(), 0, PageInfoCount() - 1);
        page = PageDictionary(pageIndex);
        pageObj = page ? HolderOf(page) : nullptr;
        // Without an indirect object there is nothing for the P entry to point to. Page is
        // cleared, steps 12 to 15 are skipped, and the field stays without widget entries.
        if (!pageObj) {
            page = nullptr;
        }
    }
    TPDFSignatureWidgetProps& widget = *sig.FWidgetProps;
    int flaggedPages = 0;
    for (int i = 0; i < widget.PageCount(); ++i) {
        flaggedPages += widget.GetPagesToPlaceOn(i) ? 1 : 0;
    }
    // A single flagged page does not count as placement on several pages; the widget then goes
    // only on the page chosen above.
    const bool severalPages = flaggedPages > 1;
    // If other pages refer to the same annotation list, each of them gets a separate copy as a new
    // object. This page gets its own copy later in AddToPageAnnots, so the shared array itself is
    // never appended to.
    if (page && !severalPages && sig.SignatureType != stMDP) {
        auto* shared = dynamic_cast<TPDFRef*>(page->GetItemByName("Annots"));
        TPDFIndirect* sharedObj = shared ? shared->Obj() : nullptr;
        if (sharedObj && AsArray(sharedObj->Obj())) {
            // Which pages share the list is read without keeping every page loaded; only
            // those are changed.
            std::vector<int> sharing;
            {
                TPDFTransientReads reads(*file);
                for (int i = 0; i < PageInfoCount(); ++i) {
                    TPDFDictionary* other = i == pageIndex ? nullptr : PageDictionary(i);
                    // The pointer comparison also covers a page dictionary that turns up at a
                    // second index.
                    if (other && other != page &&
                        SameTarget(shared,
                                   dynamic_cast<TPDFRef*>(other->GetItemByName("Annots")))) {
                        // Page indexes are collected, not pointers, since dictionaries loaded in
                        // this scope may be released again. The loop below fetches each page
                        // afresh once the scope has closed.
                        sharing.push_back(i);
                    }
                    reads.ReleaseIfLarge();
                }
            }
            for (int i : sharing) {
                TPDFDictionary* other = PageDictionary(i);
                if (!other) {
                    continue;
                }
                TPDFArray* source = AsArray(sharedObj->Obj());
                // Assembled once at the end: a rendered array re-assembles at every Add.
                auto* copy = new TPDFArray(file);
                for (std::int64_t k = 0; k < source->Count(); ++k) {
                    copy->Add(source->Items(k)->CreateCopy());
                }
                copy->SetRender(true);
                other->SetItemByName("Annots", NewRef(AddNewObject(copy)));
                if (TPDFIndirect* otherObj = HolderOf(other)) {
                    otherObj->XrefAdd();
                }
            }
        }
    }

    // 12. Widget entries.
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    const bool visible = !sig.Invisible;
    if (page) {
        PDFAddName(field, "Type", "Annot");
        PDFAddName(field, "Subtype", "Widget");
        int flags = AnnotationFlags(widget);
        // Applies when the document's first signature is a certifying one and this is a later one.
        // In compatibility mode a visible widget is refused, and an invisible one gets flag 128
        // (locked) alone, whatever the widget properties say.
        if (&sig != FSignatureEntries.front().get() &&
            FSignatureEntries.front()->SignatureType == stMDP) {
            if (Adobe8Compatibility) {
                if (visible) {
                    throw EPDFSignatureError(
                        pdfcode::MDPCompatibility,
                        "Current signature settings will make existent MDP signature invalid in "
                        "Adobe Acrobat 8 and lower. Please either disable compatibility mode "
                        "(Adobe8Compatibility property) or make signature invisible.");
                }
                flags = 128;
            }
        }
        PDFAddInt(field, "F", flags);
        field->Add("P", NewRef(pageObj));
        // An invisible signature gets an empty appearance dictionary, and its coordinates stay 0,
        // so step 14 writes the rectangle [0 0 0 0].
        if (!visible) {
            PDFAddTo(field, "AP", NewDict(file));
            field->GetItemByName("AP")->SetAfter(file->NewLine());
        } else {
            int w = widget.Width;
            int h = widget.Height;
            // Automatic size is a square: 70 units with automatic fonts, otherwise the height of
            // two title lines, two section titles and six text lines plus 8. Font sizes of 10, 8
            // and 6 give 20 + 16 + 36 + 8 = 80.
            if (widget.AutoSize) {
                if (widget.AutoFontSize) {
                    w = h = 70;
                } else {
                    w = h = static_cast<int>(2 * std::ceil(widget.TitleFontSize) +
                                             2 * std::ceil(widget.SectionTitleFontSize) +
                                             6 * std::ceil(widget.SectionTextFontSize) + 8);
                }
            }
            // The swap comes before placement, so the rectangle and the appearance both use the
            // turned size. It matters only for sizes set by hand, as automatic ones are square.
            if (widget.Rotate() == 90 || widget.Rotate() == 270) {
                std::swap(w, h);
            }
            if (widget.AutoPos) {
                const TPDFPageInfo info = GetPageInfo(pageIndex);
                int pw = info.FWidth;
                int ph = info.FHeight;
                // With a crop box, its upper right corner replaces the page size, so the widget is
                // placed against the cropped corner.
                if (!info.CropBoxEmpty()) {
                    pw = static_cast<int>(std::lround(info.FCropURX));
                    ph = static_cast<int>(std::lround(info.FCropURY));
                }
                // Places the widget near the top right corner, 55 units from the right and 45 from
                // the top. On a 612 by 792 page a 70 by 70 widget gets [487 677 557 747]. Each
                // coordinate is held at 0 or above on its own, so on a page 100 wide the rectangle
                // runs from 0 to 45 and is narrower than the widget.
                x1 = std::max(0, pw - w - 55);
                y1 = std::max(0, ph - h - 45);
                x2 = std::max(0, pw - 55);
                y2 = std::max(0, ph - 45);
            } else {
                x1 = widget.OffsetX;
                y1 = widget.OffsetY;
                x2 = x1 + w;
                y2 = y1 + h;
            }
            PDFSignBuildWidgetAppearance(*this, sig, field, w, h);
            PDFAddString(field, "DA", kDefaultAppearance, seBinary);
            // An MK dictionary already in the field after the appearance was built is kept.
            if (!field->GetItemByName("MK")) {
                PDFAddTo(field, "MK", NewDict(file));
                field->GetItemByName("MK")->SetAfter(file->NewLine());
            }
        }

        // 13. The page's annotation list.
        std::vector<TPDFArray*> handled;
        // A visible widget is always listed on its page; an invisible one only when the option
        // asks for it.
        const bool listed = visible || sig.Options.count(psoAddAnnotationForInvisibleSignature) > 0;
        AddToPageAnnots(page, NewRef(fieldObj), listed, handled);

        // 14. Rectangle.
        field->RemoveItemByName("Rect");
        AddCompactRect(field, x1, y1, x2, y2);

        // 15. The page, and the other pages the widget is placed on.
        pageObj->XrefAdd();
        // Each further page lists a new reference to the same field object, so one widget appears
        // on all of them at the same coordinates, while its P entry keeps naming the first page.
        // Flags beyond the document's last page are ignored.
        if (severalPages && listed) {
            for (int i = 0; i < widget.PageCount() && i < PageInfoCount(); ++i) {
                if (i == pageIndex || !widget.GetPagesToPlaceOn(i)) {
                    continue;
                }
                TPDFDictionary* other = PageDictionary(i);
                TPDFIndirect* otherObj = other ? HolderOf(other) : nullptr;
                if (!otherObj) {
                    continue;
                }
                AddToPageAnnots(other, NewRef(fieldObj), true, handled);
                otherObj->XrefAdd();
            }
        }
    }

    // 16. Signature dictionary.
    if (sig.EmptyField) {
        return;
    }
    TPDFDictionary* sigDict = NewDict(file);
    handler->SaveSignatureInfo(sigDict);
    const std::string filter =
        handler->CustomName().empty() ? handler->GetName() : handler->CustomName();
    PDFAddName(sigDict, "Filter", filter);
    // The handler has written its own entries by now, so Type is added only if it did not set one.
    if (!sigDict->GetItemByName("Type")) {
        PDFAddName(sigDict, "Type", "Sig");
    }
    // Fixes the room for the finished signature, in bytes before hex encoding. The estimate and
    // the extra space together must be positive.
    const std::int64_t window = handler->EstimateSignatureSize(false) + sig.ExtraSpace;
    if (window <= 0) {
        throw EPDFDocumentError(pdfcode::InternalError,
                                "Internal error PDFDocument.PrepareSignature.1");
    }
    // The window is filled with zero bytes and written as hex, two digits for each byte, so a
    // window of 1000 bytes takes up 2000 digits in the file.
    TPDFString* contents = PDFAddString(
        sigDict, "Contents", std::string(static_cast<std::size_t>(window), '\0'), seHexadecimal);
    TPDFArray* byteRange = NewArray(file);
    byteRange->SetBefore("");
    // Each entry is a 0 followed by ten spaces, 11 characters in all. A real offset of up to ten
    // digits can replace it with a space to spare, and nothing behind it moves.
    for (int i = 0; i < 4; ++i) {
        TPDFReal* zero = PDFAddInt(byteRange, "", 0);
        zero->SetAfter(std::string(10, ' '));
    }
    byteRange->SetAfter(file->NewLine());
    sigDict->Add("ByteRange", byteRange);

    // The choice covers the descriptive text entries below; the date is written as binary either
    // way.
    const TPDFStringEncoding textEncoding = sig.UseHexEncoding ? seHexadecimal : seBinary;
    if (!sig.AuthorName.empty()) {
        PDFAddString(sigDict, "Name", PDFEncodeTextString(sig.AuthorName), textEncoding);
    } else if (!sig.Options.count(psoSuppressEmptyAuthorName)) {
        PDFAddString(sigDict, "Name", PDFEncodeTextString("Not specified"), textEncoding);
    }
    // Without a set time the current one is used, cut down to whole seconds.
    const TPDFDateTime when = sig.SigningTime.value_or(
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    PDFAddString(sigDict, "M", PDFDateToString(when, AssemblyOptions.count(aoAdjustTimesToUTC) > 0),
                 seBinary);
    if (!sig.Location.empty()) {
        PDFAddString(sigDict, "Location", PDFEncodeTextString(sig.Location), textEncoding);
    }
    if (!sig.Reason.empty()) {
        PDFAddString(sigDict, "Reason", PDFEncodeTextString(sig.Reason), textEncoding);
    }
    if (!sig.ContactInfo.empty()) {
        PDFAddString(sigDict, "ContactInfo", PDFEncodeTextString(sig.ContactInfo), textEncoding);
    }

    // The dictionary must be an indirect object before the references are written, as that step is
    // given its object as well.
    TPDFIndirect* sigObj = AddNewObject(sigDict);
    PDFSignWriteReferences(*this, sig, sigDict, sigObj);
    if (!sig.CustomData.empty()) {
        PDFAddString(sigDict, SignatureCustomDataName, sig.CustomData, sig.CustomDataEncoding);
    }
    // This link turns the field into a signed one. It is added once the signature dictionary has
    // all its entries.
    field->Add("V", NewRef(sigObj));
    // These point into the tree just built and own nothing. With the object numbers they let the
    // placeholders be found again, so the dictionary must not be replaced before they are filled
    // in.
    sig.FContentsObj = contents;
    sig.FByteRangeObj = byteRange;
    sig.FSigIndirect = sigObj;
    sig.FSigObjNumber = sigObj->ObjNumber();
    sig.FSigGenNumber = sigObj->GenNumber();
}
