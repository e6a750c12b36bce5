/*
 * Manages the cross-reference entries of a PDF file and the lifetime of its objects. Entries live
 * in a sorted vector plus an unordered pending part with a hash index; the two are merged when the
 * pending part grows large or an entry is read by position. Objects are owned through numbered
 * slots, and freed slots are reused. Between BeginTransientReads and the matching outermost
 * EndTransientReads, newly loaded objects are noted and then released, unless a change to the file
 * calls KeepTransientReads first.
 */
#include "pdf/PDFCoreFile.h"

#include <algorithm>
#include <typeinfo>

#include "pdf/PDFCoreHelpers.h"

// ---------------------------------------------------------------- TPDFXRefs

namespace {

// Orders like the pair (generation, object number) of signed numbers.
std::uint64_t XrefKey(std::int32_t objN, std::int32_t genN) {
    // Flipping the sign bit makes unsigned comparison follow signed order: -1 becomes 0x7FFFFFFF
    // and 0 becomes 0x80000000. The generation fills the high half, so object 5, generation 0
    // gives 0x8000000080000005 and sorts before every entry of generation 1.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(genN) ^ 0x80000000u) << 32) |
           (static_cast<std::uint32_t>(objN) ^ 0x80000000u);
}
std::uint64_t XrefKey(const TPDFXrefEntry& e) {
    return XrefKey(e.ObjN, e.GenN);
}

}  // namespace

// Runs from const readers too, yet it moves entries in memory, so pointers obtained from Find or
// AddXRef must not be kept across it.
void TPDFXRefs::MergePending() const {
    if (FPending.empty())
        return;
    std::sort(FPending.begin(), FPending.end(), [](const TPDFXrefEntry& a, const TPDFXrefEntry& b) {
        return XrefKey(a) < XrefKey(b);
    });
    // The boundary is kept as an index because the insert may reallocate and invalidate iterators.
    // inplace_merge needs both halves sorted, hence the sort above.
    const std::size_t mid = FEntries.size();
    FEntries.insert(FEntries.end(), FPending.begin(), FPending.end());
    std::inplace_merge(
        FEntries.begin(), FEntries.begin() + static_cast<std::ptrdiff_t>(mid), FEntries.end(),
        [](const TPDFXrefEntry& a, const TPDFXrefEntry& b) { return XrefKey(a) < XrefKey(b); });
    FPending.clear();
    FPending.shrink_to_fit();
    FPendingIndex.clear();
    FPendingIndex.rehash(0);
}

void TPDFXRefs::Reserve(std::int64_t count) {
    // Only the newest section, read first, is worth it: older ones mostly repeat its numbers.
    if (count > 0 && FEntries.empty() && FPending.empty())
        FEntries.reserve(static_cast<std::size_t>(count));
}

// Finds or creates the entry and reports through existed which of the two happened; the AddXRef
// overloads then decide whether to fill in its data. The pointer leads into a vector, so a later
// insertion, merge or removal can invalidate it.
TPDFXrefEntry* TPDFXRefs::Insert(std::int32_t objNumber, std::int32_t genNumber, bool overwrite,
                                 bool errorIfExists, bool& existed) {
    (void)overwrite;
    if (TPDFXrefEntry* e = Find(objNumber, genNumber)) {
        if (errorIfExists)
            throw EPDFError(pdfcode::ObjectExists, "Object [" + std::to_string(objNumber) + ", " +
                                                       std::to_string(genNumber) +
                                                       "] already exists");
        existed = true;
        return e;
    }
    existed = false;
    TPDFXrefEntry e;
    e.ObjN = objNumber;
    e.GenN = genNumber;
    const std::uint64_t key = XrefKey(e);
    // Keys that arrive in ascending order, such as objects 1, 2, 3 of generation 0, are appended
    // directly and keep FEntries sorted without a merge.
    if (FPending.empty() && (FEntries.empty() || XrefKey(FEntries.back()) < key)) {
        FEntries.push_back(e);
        return &FEntries.back();
    }
    // Merging costs a pass over everything: wait until the pending part is a fair share of it.
    if (FPending.size() >= 1024 && FPending.size() >= FEntries.size() / 4) {
        // With 100000 sorted entries the merge waits for 25000 pending ones; with 2000 the floor
        // of 1024 applies. The merge empties FPending, so the repeated call cannot come back here
        // and recursion stops after one level.
        MergePending();
        return Insert(objNumber, genNumber, overwrite, errorIfExists, existed);
    }
    FPendingIndex.emplace(key, FPending.size());
    FPending.push_back(e);
    return &FPending.back();
}

TPDFXrefEntry* TPDFXRefs::AddXRef(std::int32_t objNumber, std::int32_t genNumber, bool overwrite,
                                  bool errorIfExists, std::int64_t offset) {
    bool existed = false;
    TPDFXrefEntry* e = Insert(objNumber, genNumber, overwrite, errorIfExists, existed);
    // Without overwrite an existing entry keeps its data, so when the newest section is read
    // first, older sections cannot replace what it said.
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
    // Objects inside object streams have generation 0 by definition in PDF, so the caller passes
    // none.
    TPDFXrefEntry* e = Insert(objNumber, 0, overwrite, errorIfExists, existed);
    if (!existed || overwrite) {
        e->Ofs = 0;
        e->FEntryType = etObjStream;
        e->FStreamObj = streamObj;
        e->FStreamIndex = streamIndex;
    }
    return e;
}

// Binary search in the sorted part, then a hash lookup in the pending part. It does not merge, so
// a lookup leaves earlier entry pointers valid.
TPDFXrefEntry* TPDFXRefs::Find(std::int32_t objNumber, std::int32_t genNumber) const {
    const std::uint64_t key = XrefKey(objNumber, genNumber);
    auto it =
        std::lower_bound(FEntries.begin(), FEntries.end(), key,
                         [](const TPDFXrefEntry& e, std::uint64_t k) { return XrefKey(e) < k; });
    if (it != FEntries.end() && XrefKey(*it) == key)
        return &*it;
    if (FPending.empty())
        return nullptr;
    auto p = FPendingIndex.find(key);
    return p == FPendingIndex.end() ? nullptr : &FPending[p->second];
}

void TPDFXRefs::RemoveXRef(std::int32_t objNumber, std::int32_t genNumber) {
    const std::uint64_t key = XrefKey(objNumber, genNumber);
    if (auto p = FPendingIndex.find(key); p != FPendingIndex.end()) {
        const std::size_t i = p->second;
        FPendingIndex.erase(p);
        // The last pending entry fills the gap, which is allowed because order there does not
        // matter until the merge. Removing position 1 of 4 moves the entry at 3 to 1, and its
        // index must follow or Find would return the wrong one.
        if (i + 1 != FPending.size()) {
            FPending[i] = FPending.back();
            FPendingIndex[XrefKey(FPending[i])] = i;
        }
        FPending.pop_back();
        return;
    }
    auto it =
        std::lower_bound(FEntries.begin(), FEntries.end(), key,
                         [](const TPDFXrefEntry& e, std::uint64_t k) { return XrefKey(e) < k; });
    if (it != FEntries.end() && XrefKey(*it) == key)
        FEntries.erase(it);
}

void TPDFXRefs::Clear() {
    FEntries.clear();
    FEntries.shrink_to_fit();
    FPending.clear();
    FPendingIndex.clear();
}

// The index counts positions in key order over all entries, so the pending ones have to be merged
// first. The caller keeps it within range.
TPDFXrefEntry* TPDFXRefs::GetXRef(std::int64_t index) const {
    MergePending();
    return &FEntries[static_cast<std::size_t>(index)];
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

// The object remembers its slot, which lets FreeObject find it without a search. While tracking is
// on, the slot is also noted for ReleaseTransientReads.
void TPDFFile::RegisterOwned(TPDFObject* obj) {
    if (!FFreeSlots.empty()) {
        std::size_t slot = FFreeSlots.back();
        FFreeSlots.pop_back();
        FOwnedObjects[slot].reset(obj);
        obj->FOwnedIndex = slot;
    } else {
        obj->FOwnedIndex = FOwnedObjects.size();
        FOwnedObjects.emplace_back(obj);
    }
    if (Tracking())
        FTransientSlots.push_back(obj->FOwnedIndex);
}

// Null and objects of another file are ignored. The object must still be alive, as its own fields
// are read to locate the slot.
void TPDFFile::FreeObject(TPDFObject* obj) {
    if (!obj || obj->FFile != this)
        return;
    std::size_t slot = obj->FOwnedIndex;
    if (slot < FOwnedObjects.size() && FOwnedObjects[slot].get() == obj) {
        FOwnedObjects[slot].reset();
        FFreeSlots.push_back(slot);
    }
}

// Children go first, since they are reached through the parent. A TPDFRef is freed without
// following it, so the object it refers to survives for other references.
void TPDFFile::FreeTree(TPDFObject* obj) {
    if (!obj)
        return;
    // The kinds of objects are a closed set: one type lookup instead of a chain of casts, which
    // cost a fifth of a rewrite that releases every object it copied. The root list is not a
    // plain array and is left alone.
    const std::type_info& type = typeid(*obj);
    if (type == typeid(TPDFArray) || type == typeid(TPDFDictionary)) {
        auto* a = static_cast<TPDFArray*>(obj);
        for (std::int64_t i = 0; i < a->Count(); ++i)
            FreeTree(a->getItems(i));
    } else if (type == typeid(TPDFIndirect)) {
        FreeTree(static_cast<TPDFIndirect*>(obj)->Obj());
    } else if (type == typeid(TPDFStream)) {
        FreeTree(static_cast<TPDFStream*>(obj)->Dict());
    } else if (type == typeid(TPDFXRef)) {
        FreeTree(static_cast<TPDFXRef*>(obj)->Trailer());
    }
    FreeObject(obj);
}

void TPDFFile::DestroyOwned() {
    // The lists below hold slot numbers or pointers into this vector's contents, so they have to
    // be emptied with it; a stale free slot would make RegisterOwned write past the end.
    FOwnedObjects.clear();
    FFreeSlots.clear();
    FTransientSlots.clear();
    FTransientLoads.clear();
    FTransientRefs.clear();
    FTransientObjStreams.clear();
}

// ---------------------------------------------------------------- transient reads

void TPDFFile::BeginTransientReads() {
    ++FTransientDepth;
}

void TPDFFile::EndTransientReads() {
    if (FTransientDepth == 0)
        return;
    // The release has to come before the decrement, because ReleaseTransientReads works only at
    // depth 1.
    if (FTransientDepth == 1)
        ReleaseTransientReads();
    if (--FTransientDepth == 0)
        FTransientKeep = false;
}

// Makes everything loaded so far permanent by forgetting what was noted. The flag stays set until
// the outermost EndTransientReads, even when called from a nested level.
void TPDFFile::KeepTransientReads() {
    if (FTransientDepth == 0)
        return;
    FTransientKeep = true;
    FTransientSlots.clear();
    FTransientLoads.clear();
    FTransientRefs.clear();
    FTransientObjStreams.clear();
}

void TPDFFile::NoteRootRefMade(std::int32_t objNumber, std::int32_t genNumber) {
    if (Tracking())
        FTransientRefs.emplace_back(objNumber, genNumber);
}

void TPDFFile::ReleaseTransientReads() {
    // Only the outermost reader knows that nobody holds a pointer into what was loaded.
    if (FTransientDepth != 1 || !Tracking())
        return;
    // Stream caches are reset before any slot is freed, in case a stream is itself among the
    // objects destroyed below.
    for (TPDFStream* st : FTransientObjStreams) {
        st->FObjsLoaded = false;
        st->FObjNumbers = {};
        st->FObjOffsets = {};
        st->FObjs = {};
        st->FDecompressed = {};
        st->FHasDecompressed = false;
    }
    for (const auto& [objN, genN] : FTransientLoads) {
        if (TPDFRef* r = fRoot->MadeRef(objN, genN)) {
            // The reference outlives the loaded object, so it goes back to the unloaded state
            // instead of keeping a dangling pointer.
            r->fObj = nullptr;
            r->fLoaded = false;
        }
    }
    for (const auto& [objN, genN] : FTransientRefs)
        fRoot->ForgetRef(objN, genN);
    for (std::size_t slot : FTransientSlots) {
        // A slot may already have been emptied by FreeObject, or be listed twice after reuse.
        // Without the second test it would enter FFreeSlots twice and later be given to two
        // objects.
        if (slot < FOwnedObjects.size() && FOwnedObjects[slot]) {
            FOwnedObjects[slot].reset();
            FFreeSlots.push_back(slot);
        }
    }
    FTransientSlots = {};
    FTransientLoads = {};
    FTransientRefs = {};
    FTransientObjStreams = {};
    ++FReleaseEpoch;
}

// Cancelling surfaces as an exception, so the running operation is abandoned at the point where it
// reported progress.
void TPDFFile::Progress(int percent) {
    if (!OnProgress)
        return;
    bool cancel = false;
    OnProgress(this, percent, cancel);
    if (cancel)
        throw EPDFError(pdfcode::Interrupted, "Operation was interrupted by user");
}

void TPDFFile::Clear(bool aDestroyOwnedObjects) {
    // Comes first so that no noted slot or stream pointer remains when the objects go.
    KeepTransientReads();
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
    FObjStreamNewLines.clear();
    FLoading.clear();
    FEndstreamScan = {};
    if (FFreeTempStream)
        delete FTempStream;
    FTempStream = nullptr;
    FFreeTempStream = false;
    OnDecryptStream = nullptr;
    // When this is false, the old objects stay owned by the file and alive, although the root list
    // no longer leads to them.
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
    // The object is now part of the file, so a surrounding transient read must not release it.
    KeepTransientReads();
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

// Scans all entries because they are sorted by generation first: object 9, generation 0 comes
// before object 2, generation 1. Gives 0 for an empty table.
std::int32_t TPDFFile::GetLastObjectNum() const {
    std::int32_t m = 0;
    for (std::int64_t i = 0; i < FXrefs->Count(); ++i)
        m = std::max(m, FXrefs->GetXRef(i)->ObjN);
    return m;
}

// Accepts either the indirect object or the value inside it. References not yet loaded are
// skipped, so the search itself loads nothing; -1 means not found.
std::int64_t TPDFFile::GetRootObjectIndex(const TPDFObject* obj) {
    for (std::int64_t i = 0; i < fRoot->Count(); ++i) {
        // Only a reference already made can hold a loaded object.
        auto* r = fRoot->MadeRefAt(i);
        if (!r || !r->Loaded() || !r->fObj)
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
    // A reference counts only when it leads to an object.
    if (auto* r = dynamic_cast<TPDFRef*>(e))
        return r->Obj() != nullptr;
    return false;
}

void TPDFFile::SetVersion(int v) {
    if (v != fVersion)
        FPromptReassemble = true;
    fVersion = v;
}

// In fTouched, Ofs serves as a flag rather than a position: 1 for in use, 0 for freed. Each number
// pair has one entry and the last call wins, so XrefAdd(7, 0) followed by XrefFree(7, 0) leaves a
// single entry with 0. The pair 0, 0 is skipped.
void TPDFFile::XrefAdd(std::int32_t objNumber, std::int32_t genNumber) {
    if (objNumber == 0 && genNumber == 0)
        return;
    KeepTransientReads();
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
    // Like XrefAdd, this records a change to the file, so objects loaded so far are kept.
    KeepTransientReads();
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
