#pragma once
// A PDF file bound to a seekable stream: loads its cross-reference index (objects are parsed
// only when a reference is resolved) and saves changes as an incremental update or a rewrite.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pdf/PDFCoreObjects.h"

enum TPDFAssembleType { atAppendChanges = 0, atReassemble = 1 };
enum TPDFXrefEntryType { etGeneric, etObjStream };

class TPDFXRefs;

struct TPDFXrefEntry {
    TPDFXRefs* FOwner = nullptr;
    std::int32_t ObjN = 0;
    std::int32_t GenN = 0;
    // 0 means free; in the touched list it is the in-use mark until the entry is written.
    std::int64_t Ofs = 0;
    TPDFXrefEntryType FEntryType = etGeneric;
    std::int32_t FStreamObj = 0;
    std::int32_t FStreamIndex = 0;

    TPDFXrefEntryType EntryType() const { return FEntryType; }
};

// Object index: entries sorted by generation, then object number.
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
    std::int64_t Count() const { return static_cast<std::int64_t>(FEntries.size()); }
    TPDFXrefEntry* GetXRef(std::int64_t index) const;
    TPDFFile* Owner() const { return FOwner; }

  private:
    TPDFXrefEntry* Insert(std::int32_t objNumber, std::int32_t genNumber, bool overwrite,
                          bool errorIfExists, bool& existed);

    // Keyed by (generation, object number). A damaged file's rebuild and a long chain of
    // sections add entries out of order; a tree keeps each addition logarithmic, and the
    // positional view is rebuilt only when read after a change.
    std::map<std::pair<std::int32_t, std::int32_t>, std::unique_ptr<TPDFXrefEntry>> FEntries;
    mutable std::vector<TPDFXrefEntry*> FOrdered;
    mutable bool FOrderedValid = true;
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
};
