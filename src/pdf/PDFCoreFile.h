#pragma once
// A PDF file bound to a seekable stream: loads its cross-reference index (objects are parsed
// only when a reference is resolved) and saves changes as an incremental update or a rewrite.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf/PDFCoreObjects.h"

enum TPDFAssembleType { atAppendChanges = 0, atReassemble = 1 };
enum TPDFXrefEntryType : std::uint8_t { etGeneric, etObjStream };

class TPDFXRefs;

// One of these exists for every object of a document: the fields are ordered so that it packs
// into 32 bytes (the index it belongs to is known to whoever reads it).
struct TPDFXrefEntry {
    // 0 means free; in the touched list it is the in-use mark until the entry is written.
    std::int64_t Ofs = 0;
    std::int32_t ObjN = 0;
    std::int32_t GenN = 0;
    std::int32_t FStreamObj = 0;
    std::int32_t FStreamIndex = 0;
    TPDFXrefEntryType FEntryType = etGeneric;

    TPDFXrefEntryType EntryType() const { return FEntryType; }
};

// Object index: entries sorted by generation, then object number. Pointers it returns stay
// valid until the next entry is added or removed.
class TPDFXRefs {
  public:
    explicit TPDFXRefs(TPDFFile* owner) : FOwner(owner) {}

    // Adds a generic entry; an existing one raises (errorIfExists), is updated (overwrite) or
    // is kept unchanged.
    TPDFXrefEntry* AddXRef(std::int32_t objNumber, std::int32_t genNumber, bool overwrite,
                           bool errorIfExists, std::int64_t offset);
    // Adds an object-stream entry (generation 0).
    TPDFXrefEntry* AddXRef(std::int32_t objNumber, std::int32_t streamObj, std::int32_t streamIndex,
                           bool overwrite, bool errorIfExists);
    TPDFXrefEntry* Find(std::int32_t objNumber, std::int32_t genNumber) const;
    void RemoveXRef(std::int32_t objNumber, std::int32_t genNumber);
    void Clear();
    std::int64_t Count() const {
        return static_cast<std::int64_t>(FEntries.size() + FPending.size());
    }
    TPDFXrefEntry* GetXRef(std::int64_t index) const;
    TPDFFile* Owner() const { return FOwner; }
    // Room for the entries the first section announces (bounded by the caller).
    void Reserve(std::int64_t count);

  private:
    TPDFXrefEntry* Insert(std::int32_t objNumber, std::int32_t genNumber, bool overwrite,
                          bool errorIfExists, bool& existed);
    void MergePending() const;

    // A flat sorted array: one table section arrives in ascending order and is appended. What
    // arrives out of order (older sections, a rebuild's scan) waits in FPending, found through
    // a hash, and is merged in one pass once it grows or the ordered view is read, so every
    // addition stays cheap without a tree node per object.
    mutable std::vector<TPDFXrefEntry> FEntries;
    mutable std::vector<TPDFXrefEntry> FPending;
    mutable std::unordered_map<std::uint64_t, std::size_t> FPendingIndex;
    TPDFFile* FOwner;
};

class TPDFParser;

class TPDFFile {
  public:
    // (Sender, Percent, var Cancel)
    using TProgressEvent = std::function<void(TPDFFile* sender, int percent, bool& cancel)>;
    // (Sender, var Stream, var FreeOnClose): supplies the scratch stream of a full rewrite.
    using TCreateTemporaryStreamEvent =
        std::function<void(TPDFFile* sender, TStream*& stream, bool& freeOnClose)>;
    // Delivers the decrypted content of a stream.
    using TDecryptStreamEvent = std::function<std::string(TPDFStream* obj)>;

    explicit TPDFFile(TStream* aStream);
    ~TPDFFile();
    TPDFFile(const TPDFFile&) = delete;
    TPDFFile& operator=(const TPDFFile&) = delete;

    // Reads the header and the cross-reference index; raises when the file cannot be indexed.
    void Load();
    // Writes the changes (atAppendChanges) or the whole file (atReassemble) to Stream.
    void Save();
    void Clear(bool aDestroyOwnedObjects);

    // Registers a new indirect object in the root list (only TPDFIndirect is accepted).
    void Add(TPDFObject* v);
    TPDFRef* FindObj(std::int32_t objNumber, std::int32_t genNumber) const;
    TPDFXrefEntry* GetXRefEntry(std::int32_t objNumber, std::int32_t genNumber) const;
    std::int32_t GetLastObjectNum() const;
    std::int64_t GetRootObjectIndex(const TPDFObject* obj);
    bool Encrypted();
    // Position just after the last line reading "%%EOF" or "%%" before lastPosition, or the
    // stream size when there is none.
    static std::int64_t SearchForEOFOffset(TStream& f, std::int64_t lastPosition);

    // Loads an indexed object from the source; none when it cannot be loaded.
    TPDFIndirect* LoadObject(std::int32_t objNumber, std::int32_t genNumber);

    // Touched list (objects written by the next incremental update).
    void XrefAdd(std::int32_t objNumber, std::int32_t genNumber);
    void XrefFree(std::int32_t objNumber, std::int32_t genNumber);
    const std::vector<TPDFXrefEntry>& Touched() const { return fTouched; }

    // Destroys an object this file owns that nothing points at (parser temporaries).
    void FreeObject(TPDFObject* obj);

    // Transient reads: objects loaded from the source while they are open are freed again at
    // ReleaseTransientReads and when the outermost EndTransientReads closes them, so a walk
    // over every page keeps only what it wrote down. Nothing may hold a pointer to such an
    // object across a release (references look their target up again by themselves). A change
    // to the file meanwhile (an object touched, freed or added, the index rebuilt) keeps
    // everything loaded until the reads end, since a changed object must be written.
    void BeginTransientReads();
    void ReleaseTransientReads();
    void EndTransientReads();
    // Keeps everything loaded until the reads end (a reader holds on to an object).
    void KeepTransientReads();
    // Objects loaded since the last release.
    std::size_t TransientObjectCount() const { return FTransientSlots.size(); }
    // Grows at every release of transient reads.
    std::uint32_t ReleaseEpoch() const { return FReleaseEpoch; }
    // Told by the root list when it makes the reference of an entry.
    void NoteRootRefMade(std::int32_t objNumber, std::int32_t genNumber);

    int Version() const { return fVersion; }
    void SetVersion(int v);
    TStream* Stream() const { return fStream; }
    void SetStream(TStream* s) { fStream = s; }
    TPDFRefSortedArray* Root() const { return fRoot; }
    TPDFAssembleType AssembleType() const { return fAssembleType; }
    void SetAssembleType(TPDFAssembleType t) { fAssembleType = t; }
    TPDFDictionary* Trailer() const { return fTrailer; }
    void SetTrailer(TPDFDictionary* t) { fTrailer = t; }
    TPDFXRefs& XRefs() { return *FXrefs; }
    std::int64_t LastXrefPos() const { return fLastXrefPos; }
    bool PromptReassemble() const { return FPromptReassemble; }
    void SetPromptReassemble(bool v) { FPromptReassemble = v; }
    bool XRefRebuilded() const { return FXRefRebuilded; }
    bool XRefStreamsUsed() const { return FXRefStreamsUsed; }
    TPDFIndirect* XRefStreamObj() const { return FXRefStreamObj; }
    const std::string& NewLine() const { return FNewLine; }
    void SetNewLine(const std::string& nl) { FNewLine = nl; }
    bool ContainsObjectStreams() const { return FContainsObjectStreams; }
    bool SkipObjLoadingFromObjStream() const { return FSkipObjLoadingFromObjStream; }
    void SetSkipObjLoadingFromObjStream(bool v) { FSkipObjLoadingFromObjStream = v; }

    TProgressEvent OnProgress;
    TCreateTemporaryStreamEvent OnCreateTemporaryStream;
    TDecryptStreamEvent OnDecryptStream;

  private:
    friend class TPDFObject;
    friend class TPDFParser;

    void RegisterOwned(TPDFObject* obj);
    void DestroyOwned();
    void Progress(int percent);

    // Loading
    void CheckHeader(TPDFParser& p);
    bool FindLastXref();
    void ReadXRefChain();
    void ReadClassicSection(TPDFParser& p, TPDFXRef* section, bool& secondSubsection,
                            std::set<std::int32_t>* freedHere = nullptr);
    // With freedInSection, obj is the /XRefStm stream of a hybrid section: it fills in the
    // objects that section's table leaves free or out, and changes nothing else.
    // lastWins: the stream was found by a scan; its object-stream entries replace earlier
    // definitions.
    void ReadXRefStream(TPDFIndirect* obj, const std::set<std::int32_t>* freedInSection = nullptr,
                        bool lastWins = false);
    void ReadHybridStream(std::int64_t offset, const std::set<std::int32_t>& freedInSection);
    void RebuildXRef();
    void IndexObjects();
    void FillRoot(bool withProgress);
    void RebuildRootList();
    void FreeTree(TPDFObject* obj);
    TPDFIndirect* DoLoadObject(std::int32_t objNumber, std::int32_t genNumber);
    TPDFIndirect* LoadFromObjStream(const TPDFXrefEntry& entry);

    // Saving
    void SaveIncremental();
    void SaveReassemble();
    void WriteClassicTable(TStream& s, std::vector<TPDFXrefEntry> entries, bool withStartXref);
    std::int32_t WriteXRefStream(TStream& s, std::vector<TPDFXrefEntry> entries,
                                 bool withStartXref);

    int fVersion = 0;
    TStream* fStream;
    TPDFRefSortedArray* fRoot = nullptr;
    TPDFAssembleType fAssembleType = atAppendChanges;
    std::vector<TPDFXrefEntry> fTouched;
    TPDFDictionary* fTrailer = nullptr;
    std::unique_ptr<TPDFXRefs> FXrefs;
    std::int64_t fLastXrefPos = 0;
    TStream* FTempStream = nullptr;
    bool FFreeTempStream = false;
    std::vector<std::unique_ptr<TPDFObject>> FOwnedObjects;
    bool FPromptReassemble = false;
    bool FXRefRebuilded = false;
    bool FXRefStreamsUsed = false;
    TPDFIndirect* FXRefStreamObj = nullptr;
    std::string FNewLine = "\n";
    bool FContainsObjectStreams = false;
    bool FSkipObjLoadingFromObjStream = false;
    bool FRebuilding = false;
    std::set<std::pair<std::int32_t, std::int32_t>> FLoading;  // objects being loaded
    // The last search for "endstream" that ran to the end of the source: from where, with the
    // source at which size, and where it matched (-1: nowhere).
    struct TEndstreamScan {
        std::int64_t size = -1;
        std::int64_t from = -1;
        std::int64_t found = -1;
    };
    TEndstreamScan FEndstreamScan;
    std::vector<std::size_t> FFreeSlots;

    bool Tracking() const { return FTransientDepth > 0 && !FTransientKeep; }
    int FTransientDepth = 0;
    bool FTransientKeep = false;
    std::vector<std::size_t> FTransientSlots;  // owned objects made while transient
    std::vector<std::pair<std::int32_t, std::int32_t>> FTransientLoads;  // root entries loaded
    std::vector<std::pair<std::int32_t, std::int32_t>> FTransientRefs;   // root references made
    std::vector<TPDFStream*> FTransientObjStreams;  // object streams whose objects were read
    std::uint32_t FReleaseEpoch = 0;
    // The line break in effect when each object stream's objects were first read.
    std::unordered_map<std::int32_t, std::string> FObjStreamNewLines;
};

// Opens transient reads on a file for the lifetime of a scope.
class TPDFTransientReads {
  public:
    explicit TPDFTransientReads(TPDFFile& file) : FFile(file) { FFile.BeginTransientReads(); }
    ~TPDFTransientReads() { FFile.EndTransientReads(); }
    TPDFTransientReads(const TPDFTransientReads&) = delete;
    TPDFTransientReads& operator=(const TPDFTransientReads&) = delete;
    void KeepAll() { FFile.KeepTransientReads(); }
    // Releases what was loaded once it has grown past a few megabytes.
    void ReleaseIfLarge() {
        if (FFile.TransientObjectCount() >= 16384)
            FFile.ReleaseTransientReads();
    }

  private:
    TPDFFile& FFile;
};
