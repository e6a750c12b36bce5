#include "pdf/PDFCoreFile.h"

#include <algorithm>

#include "pdf/PDFCoreHelpers.h"

// ---------------------------------------------------------------- TPDFXRefs

TPDFXrefEntry* TPDFXRefs::Insert(std::int32_t objNumber, std::int32_t genNumber, bool overwrite,
                                 bool errorIfExists, bool& existed) {
    (void)overwrite;
    auto [it, added] = FEntries.try_emplace(std::pair(genNumber, objNumber));
    if (!added) {
        if (errorIfExists)
            throw EPDFError(pdfcode::ObjectExists, "Object [" + std::to_string(objNumber) + ", " +
                                                       std::to_string(genNumber) +
                                                       "] already exists");
        existed = true;
        return it->second.get();
    }
    existed = false;
    auto e = std::make_unique<TPDFXrefEntry>();
    e->FOwner = this;
    e->ObjN = objNumber;
    e->GenN = genNumber;
    it->second = std::move(e);
    FOrderedValid = false;
    return it->second.get();
}

TPDFXrefEntry* TPDFXRefs::AddXRef(std::int32_t objNumber, std::int32_t genNumber, bool overwrite,
                                  bool errorIfExists, std::int64_t offset) {
    bool existed = false;
    TPDFXrefEntry* e = Insert(objNumber, genNumber, overwrite, errorIfExists, existed);
    if (!existed || overwrite) {
        e->Ofs = offset;
        e->FEntryType = etGeneric;
        e->FStreamObj = 0;
        e->FStreamIndex = 0;
    }
    return e;
}

TPDFXrefEntry* TPDFXRefs::AddXRef(std::int32_t objNumber, std::int32_t streamObj,
                                  std::int32_t streamIndex, bool overwrite, bool errorIfExists) {
    bool existed = false;
    TPDFXrefEntry* e = Insert(objNumber, 0, overwrite, errorIfExists, existed);
    if (!existed || overwrite) {
        e->Ofs = 0;
        e->FEntryType = etObjStream;
        e->FStreamObj = streamObj;
        e->FStreamIndex = streamIndex;
    }
    return e;
}

TPDFXrefEntry* TPDFXRefs::Find(std::int32_t objNumber, std::int32_t genNumber) const {
    auto it = FEntries.find(std::pair(genNumber, objNumber));
    return it == FEntries.end() ? nullptr : it->second.get();
}

void TPDFXRefs::RemoveXRef(std::int32_t objNumber, std::int32_t genNumber) {
    if (FEntries.erase(std::pair(genNumber, objNumber)) > 0)
        FOrderedValid = false;
}

void TPDFXRefs::Clear() {
    FEntries.clear();
    FOrdered.clear();
    FOrderedValid = true;
}

TPDFXrefEntry* TPDFXRefs::GetXRef(std::int64_t index) const {
    if (!FOrderedValid) {
        FOrdered.clear();
        FOrdered.reserve(FEntries.size());
        for (const auto& [key, e] : FEntries)
            FOrdered.push_back(e.get());
        FOrderedValid = true;
    }
    return FOrdered[static_cast<std::size_t>(index)];
}

// ---------------------------------------------------------------- TPDFFile basics

TPDFFile::TPDFFile(TStream* aStream) : fStream(aStream) {
    FXrefs = std::make_unique<TPDFXRefs>(this);
    fRoot = new TPDFRefSortedArray(this);
}

TPDFFile::~TPDFFile() {
    if (FFreeTempStream)
        delete FTempStream;
    DestroyOwned();
}

void TPDFFile::RegisterOwned(TPDFObject* obj) {
    if (!FFreeSlots.empty()) {
        std::size_t slot = FFreeSlots.back();
        FFreeSlots.pop_back();
        FOwnedObjects[slot].reset(obj);
        obj->FOwnedIndex = slot;
        return;
    }
    obj->FOwnedIndex = FOwnedObjects.size();
    FOwnedObjects.emplace_back(obj);
}

void TPDFFile::FreeObject(TPDFObject* obj) {
    if (!obj || obj->FFile != this)
        return;
    std::size_t slot = obj->FOwnedIndex;
    if (slot < FOwnedObjects.size() && FOwnedObjects[slot].get() == obj) {
        FOwnedObjects[slot].reset();
        FFreeSlots.push_back(slot);
    }
}

void TPDFFile::FreeTree(TPDFObject* obj) {
    if (!obj)
        return;
    if (auto* a = dynamic_cast<TPDFArray*>(obj)) {
        if (!dynamic_cast<TPDFRefSortedArray*>(a))
            for (std::int64_t i = 0; i < a->Count(); ++i)
                FreeTree(a->getItems(i));
    } else if (auto* ind = dynamic_cast<TPDFIndirect*>(obj)) {
        FreeTree(ind->Obj());
    } else if (auto* st = dynamic_cast<TPDFStream*>(obj)) {
        FreeTree(st->Dict());
    } else if (auto* x = dynamic_cast<TPDFXRef*>(obj)) {
        FreeTree(x->Trailer());
    }
    FreeObject(obj);
}

void TPDFFile::DestroyOwned() {
    FOwnedObjects.clear();
    FFreeSlots.clear();
}

void TPDFFile::Progress(int percent) {
    if (!OnProgress)
        return;
    bool cancel = false;
    OnProgress(this, percent, cancel);
    if (cancel)
        throw EPDFError(pdfcode::Interrupted, "Operation was interrupted by user");
}

void TPDFFile::Clear(bool aDestroyOwnedObjects) {
    fRoot->Clear();
    fTrailer = nullptr;
    fTouched.clear();
    FXrefs->Clear();
    fVersion = 0;
    fLastXrefPos = 0;
    FPromptReassemble = false;
    FXRefRebuilded = false;
    FXRefStreamsUsed = false;
    FXRefStreamObj = nullptr;
    FContainsObjectStreams = false;
    FSkipObjLoadingFromObjStream = false;
    FNewLine = "\n";
    FLoading.clear();
    FEndstreamScan = {};
    if (FFreeTempStream)
        delete FTempStream;
    FTempStream = nullptr;
    FFreeTempStream = false;
    OnDecryptStream = nullptr;
    if (aDestroyOwnedObjects) {
        DestroyOwned();
        FXrefs = std::make_unique<TPDFXRefs>(this);
        fRoot = new TPDFRefSortedArray(this);
    }
}

void TPDFFile::Add(TPDFObject* v) {
    auto* ind = dynamic_cast<TPDFIndirect*>(v);
    if (!ind)
        throw EPDFTypeError(pdfcode::IndirectObjectExpected, "Only indirect objects allowed");
    auto* ref = new TPDFRef(this, ind->ObjNumber(), ind->GenNumber());
    ref->SetObj(ind);
    fRoot->Add(ref);
}

TPDFRef* TPDFFile::FindObj(std::int32_t objNumber, std::int32_t genNumber) const {
    return fRoot->Find(objNumber, genNumber);
}

TPDFXrefEntry* TPDFFile::GetXRefEntry(std::int32_t objNumber, std::int32_t genNumber) const {
    return FXrefs->Find(objNumber, genNumber);
}

std::int32_t TPDFFile::GetLastObjectNum() const {
    std::int32_t m = 0;
    for (std::int64_t i = 0; i < FXrefs->Count(); ++i)
        m = std::max(m, FXrefs->GetXRef(i)->ObjN);
    return m;
}

std::int64_t TPDFFile::GetRootObjectIndex(const TPDFObject* obj) {
    for (std::int64_t i = 0; i < fRoot->Count(); ++i) {
        auto* r = fRoot->RefAt(i);
        if (!r->Loaded() || !r->fObj)
            continue;
        if (r->fObj == obj || r->fObj->Obj() == obj)
            return i;
    }
    return -1;
}

bool TPDFFile::Encrypted() {
    if (!fTrailer)
        return false;
    TPDFObject* e = fTrailer->GetItemByName("Encrypt");
    if (dynamic_cast<TPDFDictionary*>(e))
        return true;
    if (auto* r = dynamic_cast<TPDFRef*>(e))
        return r->Obj() != nullptr;
    return false;
}

void TPDFFile::SetVersion(int v) {
    if (v != fVersion)
        FPromptReassemble = true;
    fVersion = v;
}

void TPDFFile::XrefAdd(std::int32_t objNumber, std::int32_t genNumber) {
    if (objNumber == 0 && genNumber == 0)
        return;
    for (auto& e : fTouched)
        if (e.ObjN == objNumber && e.GenN == genNumber) {
            e.Ofs = 1;
            return;
        }
    TPDFXrefEntry e;
    e.ObjN = objNumber;
    e.GenN = genNumber;
    e.Ofs = 1;
    fTouched.push_back(e);
}

void TPDFFile::XrefFree(std::int32_t objNumber, std::int32_t genNumber) {
    if (objNumber == 0 && genNumber == 0)
        return;
    for (auto& e : fTouched)
        if (e.ObjN == objNumber && e.GenN == genNumber) {
            e.Ofs = 0;
            return;
        }
    TPDFXrefEntry e;
    e.ObjN = objNumber;
    e.GenN = genNumber;
    e.Ofs = 0;
    fTouched.push_back(e);
}
