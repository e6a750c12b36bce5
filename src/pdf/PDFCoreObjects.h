#pragma once
// Object model of the PDF engine. Every object keeps its serialised bytes (Data) as read and is
// re-serialised (assembled) only when changed, so unchanged objects are written back byte for
// byte. All objects belong to a TPDFFile, which frees them; containers only point at children.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf/PDFCoreErrors.h"
#include "pdf/PDFCoreStream.h"

class TPDFFile;
class TPDFIndirect;
class TPDFDictionary;

enum TPDFStringEncoding { seBinary, seHexadecimal, seOctal };

class TPDFObject {
  public:
    explicit TPDFObject(TPDFFile* owner);
    virtual ~TPDFObject() = default;
    TPDFObject(const TPDFObject&) = delete;
    TPDFObject& operator=(const TPDFObject&) = delete;

    virtual const char* ClassName() const { return "TPDFObject"; }

    virtual const std::string& GetData() const { return FData; }
    virtual void SetData(const std::string& data);
    // Rebuilds Data from the content; nothing to do for values that are their data.
    virtual void Assemble() {}
    // Deep copy into a new object of the same class and file.
    virtual TPDFObject* CreateCopy();
    // Writes Data (assembled first when asked) and After; records Offset and Size.
    virtual void Write(TStream& s, bool assemble);

    const std::string& Data() const { return GetData(); }
    TPDFFile* File() const { return FFile; }
    TPDFObject* Parent() const { return FParent; }
    void SetParent(TPDFObject* parent) { FParent = parent; }
    const std::string& After() const { return sp_after; }
    void SetAfter(const std::string& s) { sp_after = s; }
    const std::string& Between() const { return sp_between; }
    void SetBetween(const std::string& s) { sp_between = s; }
    bool TypeErr() const { return ftypeerr; }
    std::int64_t Offset() const { return FOffset; }
    void SetOffset(std::int64_t ofs) { FOffset = ofs; }
    std::int64_t Size() const { return FSize; }
    std::int64_t OrigOffset() const { return FOrigOffset; }
    void SetOrigOffset(std::int64_t ofs) { FOrigOffset = ofs; }
    void* Tag() const { return FTag; }
    void SetTag(void* tag) { FTag = tag; }

    // Re-assembles the chain of containers above this object after a change of its value.
    void ParentChanged();
    // Copies After, Between, TypeErr and Tag (used by CreateCopy).
    void CopyCommon(const TPDFObject& src);

  protected:
    friend class TPDFFile;
    friend class TPDFParser;

    TPDFFile* FFile;
    TPDFObject* FParent = nullptr;
    std::string FData;
    std::string sp_after;
    std::string sp_between;
    bool ftypeerr = false;
    std::int64_t FOffset = 0;
    std::int64_t FSize = 0;
    std::int64_t FOrigOffset = 0;
    void* FTag = nullptr;
    std::size_t FOwnedIndex = 0;  // slot in the owner's list, for freeing parser temporaries
};

class TPDFNull : public TPDFObject {
  public:
    explicit TPDFNull(TPDFFile* owner);
    const char* ClassName() const override { return "TPDFNull"; }
    TPDFObject* CreateCopy() override;
};

class TPDFBoolean : public TPDFObject {
  public:
    explicit TPDFBoolean(TPDFFile* owner, bool value = false);
    const char* ClassName() const override { return "TPDFBoolean"; }
    TPDFObject* CreateCopy() override;
    bool Bool() const { return FData == "true"; }
    void SetBool(bool v);
};

// Every number, integer or not.
class TPDFReal : public TPDFObject {
  public:
    explicit TPDFReal(TPDFFile* owner);
    const char* ClassName() const override { return "TPDFReal"; }
    void SetData(const std::string& data) override;
    TPDFObject* CreateCopy() override;

    long double RealValue() const;
    void SetRealValue(long double v);
    std::int64_t IntValue() const;
    void SetIntValue(std::int64_t v);
    bool IsInt() const;
};

class TPDFString : public TPDFObject {
  public:
    explicit TPDFString(TPDFFile* owner, TPDFStringEncoding enc = seBinary);
    const char* ClassName() const override { return "TPDFString"; }
    void SetData(const std::string& data) override;
    TPDFObject* CreateCopy() override;

    // Decoded bytes; sets TypeErr when Data is not a string.
    std::string Str();
    void SetStr(const std::string& bytes);
    TPDFStringEncoding Encoding() const { return FEncoding; }
    void SetEncoding(TPDFStringEncoding e) { FEncoding = e; }
    const std::string& OrigStr() const { return FOrigStr; }
    void SetOrigStr(const std::string& s) { FOrigStr = s; }

  protected:
    TPDFStringEncoding FEncoding;
    std::string FOrigStr;
};

class TPDFComment final : public TPDFObject {
  public:
    explicit TPDFComment(TPDFFile* owner);
    const char* ClassName() const override { return "TPDFComment"; }
    TPDFObject* CreateCopy() override;
    // The comment text: Data without "%" and without the line end.
    std::string Comment() const;
    void SetComment(const std::string& text);
};

class TPDFName : public TPDFObject {
  public:
    explicit TPDFName(TPDFFile* owner);
    const char* ClassName() const override { return "TPDFName"; }
    void SetData(const std::string& data) override;
    TPDFObject* CreateCopy() override;
    // The name without "/", unescaped; empty (and TypeErr set) when Data is not a valid name.
    std::string Name();
    void SetName(const std::string& name);
};

class TPDFRef final : public TPDFObject {
  public:
    explicit TPDFRef(TPDFFile* owner);
    TPDFRef(TPDFFile* owner, std::int32_t objN, std::int32_t genN);
    const char* ClassName() const override { return "TPDFRef"; }
    TPDFObject* CreateCopy() override;

    std::int32_t ObjNumber() const { return fObjN; }
    void SetObjNumber(std::int32_t n);
    std::int32_t GenNumber() const { return fGenN; }
    void SetGenNumber(std::int32_t n);
    void SetNumbers(std::int32_t objN, std::int32_t genN);
    // The referenced indirect object, loaded on first use; none when it cannot be loaded.
    TPDFIndirect* Obj();
    // Points the reference at an indirect object without loading (used for new objects).
    void SetObj(TPDFIndirect* obj);
    bool Loaded() const { return fLoaded; }
    void SetLoaded(bool v) { fLoaded = v; }
    bool Artificial() const { return fArtifical; }
    void SetArtificial(bool v) { fArtifical = v; }

  protected:
    friend class TPDFFile;
    std::int32_t fObjN = 0;
    std::int32_t fGenN = 0;
    TPDFIndirect* fObj = nullptr;
    bool fArtifical = false;
    bool fLoaded = false;
    // The target was taken from the file's list, at the file's release count fEpoch: once
    // the file has released objects since, it is looked up again.
    bool fBorrowed = false;
    std::uint32_t fEpoch = 0;
};

// Markers the parser returns for "]", ">>" and "endobj".
class TPDFEndA final : public TPDFObject {
  public:
    using TPDFObject::TPDFObject;
    const char* ClassName() const override { return "TPDFEndA"; }
};
class TPDFEndD final : public TPDFObject {
  public:
    using TPDFObject::TPDFObject;
    const char* ClassName() const override { return "TPDFEndD"; }
};
class TPDFEndObj final : public TPDFObject {
  public:
    using TPDFObject::TPDFObject;
    const char* ClassName() const override { return "TPDFEndObj"; }
};

// Object with an opening token followed by a separator (Before).
class TPDFCpxObj : public TPDFObject {
  public:
    explicit TPDFCpxObj(TPDFFile* owner);
    const char* ClassName() const override { return "TPDFCpxObj"; }
    const std::string& Before() const { return sp_before; }
    void SetBefore(const std::string& s) { sp_before = s; }

  protected:
    friend class TPDFParser;
    friend class TPDFFile;
    std::string sp_before;
};

struct TPDFArrayItem {
    std::string Name;  // key of a dictionary item; empty in arrays
    TPDFObject* Obj = nullptr;
};

class TPDFArray : public TPDFCpxObj {
  public:
    explicit TPDFArray(TPDFFile* owner);
    const char* ClassName() const override { return "TPDFArray"; }
    void Assemble() override;
    TPDFObject* CreateCopy() override;

    virtual TPDFObject* getItems(std::int64_t index) const;
    virtual void setItems(std::int64_t index, TPDFObject* v);
    virtual void SetRender(bool value);
    virtual void Add(TPDFObject* v);
    virtual void Insert(TPDFObject* v, std::int64_t position);
    virtual void Remove(TPDFObject* v);
    virtual void Clear();

    std::int64_t Count() const { return static_cast<std::int64_t>(flist.size()); }
    TPDFObject* Items(std::int64_t index) const { return getItems(index); }
    bool Render() const { return fRender; }
    std::int64_t IndexOf(const TPDFObject* v) const;

  protected:
    // Re-assembles when Render is on.
    void Changed();

    std::vector<TPDFArrayItem> flist;
    bool fRender = false;
};

class TPDFDictionary : public TPDFArray {
  public:
    explicit TPDFDictionary(TPDFFile* owner);
    const char* ClassName() const override { return "TPDFDictionary"; }
    void Assemble() override;
    TPDFObject* CreateCopy() override;

    using TPDFArray::Add;
    // Appends even when the key exists.
    virtual void Add(const std::string& name, TPDFObject* v);

    std::string getNames(std::int64_t index) const;
    TPDFObject* GetItemByName(const std::string& name) const;
    // Replaces the value of an existing key in place, or appends the key.
    void SetItemByName(const std::string& name, TPDFObject* v);
    void RemoveItemByName(const std::string& name);
    std::int64_t IndexOfName(const std::string& name) const;

    // Typed setters: with overwrite, an existing value of the right class (also through a
    // reference) is changed in place; otherwise a new object is appended.
    void AddString(const std::string& name, const std::string& data, TPDFStringEncoding enc,
                   bool overwrite);
    void AddName(const std::string& name, const std::string& data, bool overwrite);
    void AddInt(const std::string& name, std::int64_t value, bool overwrite);
    void AddBoolean(const std::string& name, bool value, bool overwrite);
    void AddReal(const std::string& name, long double value, bool overwrite);
    void AddRect(const std::string& name, long double x1, long double y1, long double x2,
                 long double y2, bool overwrite);

  private:
    // The value under name, seen through a reference to an indirect object.
    TPDFObject* ResolvedItem(const std::string& name) const;
};

class TPDFRef;

// The file's list of every indexed indirect object, in file order, with a sorted view. A
// document may hold millions of objects and a signature looks at a handful: the list keeps
// their numbers, and the reference object of an entry is made the first time it is asked for.
class TPDFRefSortedArray : public TPDFArray {
  public:
    explicit TPDFRefSortedArray(TPDFFile* owner);
    const char* ClassName() const override { return "TPDFRefSortedArray"; }
    TPDFObject* CreateCopy() override;
    TPDFObject* getItems(std::int64_t index) const override;
    void Add(TPDFObject* v) override;
    void Insert(TPDFObject* v, std::int64_t position) override;
    void Remove(TPDFObject* v) override;
    void Clear() override;
    void setItems(std::int64_t index, TPDFObject* v) override;

    std::int64_t Count() const { return static_cast<std::int64_t>(FOrder.size()); }
    TPDFRef* Find(std::int32_t objNumber, std::int32_t genNumber) const;
    // Whether the list holds the object, without making its reference.
    bool Contains(std::int32_t objNumber, std::int32_t genNumber) const;
    // Appends many references at once (sorted view built in one pass); duplicates raise.
    void AddAll(const std::vector<TPDFRef*>& refs);
    // The same for objects given by number, in file order; their references come on demand.
    void AddAllNumbers(std::vector<std::pair<std::int32_t, std::int32_t>> numbers);
    TPDFRef* RefAt(std::int64_t index) const { return static_cast<TPDFRef*>(getItems(index)); }
    std::int32_t MaxObjNumber() const;
    // Drops the reference made for an entry (the file has freed it); the entry stays.
    void ForgetRef(std::int32_t objNumber, std::int32_t genNumber);
    // The reference of an entry if it was made already; never makes one.
    TPDFRef* MadeRef(std::int32_t objNumber, std::int32_t genNumber) const;
    TPDFRef* MadeRefAt(std::int64_t index) const;
    // Object and generation number of an entry, without making its reference.
    std::pair<std::int32_t, std::int32_t> NumbersAt(std::int64_t index) const;

  private:
    void AddSorted(std::uint64_t key);
    TPDFRef* RefFor(std::uint64_t key) const;

    std::vector<std::uint64_t> FOrder;       // file order
    std::vector<std::uint64_t> FSortedKeys;  // by generation, then object number
    mutable std::unordered_map<std::uint64_t, TPDFRef*> FRefs;
};

// Largest output of one inflate: far above any stream the engine reads in real files (object
// and cross-reference streams), and object streams have a lower bound of their own, since
// every object in them is parsed at once.
inline constexpr std::size_t kPDFInflateLimit = std::size_t{256} << 20;
inline constexpr std::size_t kPDFObjStreamInflateLimit = std::size_t{32} << 20;

class TPDFStream : public TPDFCpxObj {
  public:
    explicit TPDFStream(TPDFFile* owner);
    const char* ClassName() const override { return "TPDFStream"; }
    const std::string& GetData() const override;
    TPDFObject* CreateCopy() override;
    void Write(TStream& s, bool assemble) override;

    // Raw content bytes; read from the source on demand when not loaded.
    std::string Stream();
    void SetStream(const std::string& content);
    // Content with /FlateDecode (and its predictor) undone; other filters give the raw bytes.
    // maxOutput bounds the inflated size ("Decompression error" beyond it).
    const std::string& DecompressedStream(std::size_t maxOutput = kPDFInflateLimit);
    const std::string& OrigStream() const { return FOrigStream; }
    void SetOrigStream(const std::string& s) { FOrigStream = s; }
    TPDFDictionary* Dict() const { return fDict; }
    void SetDict(TPDFDictionary* d);
    const std::string& CR2() const { return fCR2; }
    void SetCR2(const std::string& s) { fCR2 = s; }
    bool StreamLoaded() const { return FStreamLoaded; }
    std::int64_t StreamOffset() const { return FStreamOffset; }
    std::int64_t StreamSize() const { return FStreamSize; }
    // Compresses the content with zlib (level 6) and adds /Filter /FlateDecode; does nothing
    // when the stream already has a /Filter. With addCRLF, CR LF is appended first.
    void Compress(bool addCRLF = false);

    // Object-stream index, filled when objects are read from this stream.
    std::vector<std::int32_t> FObjNumbers;
    std::vector<std::int64_t> FObjOffsets;
    std::vector<TPDFIndirect*> FObjs;
    bool FObjsLoaded = false;

  protected:
    friend class TPDFParser;
    friend class TPDFFile;

    std::string fCR2;
    TPDFDictionary* fDict = nullptr;
    TStream* svf = nullptr;
    std::string FDecompressed;
    bool FHasDecompressed = false;
    std::string FEndData;
    std::int64_t FStreamOffset = 0;
    std::int64_t FStreamSize = 0;
    bool FStreamLoaded = false;
    std::string FOrigStream;
    bool FDecryptingStream = false;
    mutable std::string FHead;  // "stream" + Before, for the unloaded form
};

class TPDFIndirect final : public TPDFCpxObj {
  public:
    explicit TPDFIndirect(TPDFFile* owner);
    TPDFIndirect(TPDFFile* owner, std::int32_t objN, std::int32_t genN);
    const char* ClassName() const override { return "TPDFIndirect"; }
    void Assemble() override;
    TPDFObject* CreateCopy() override;
    void Write(TStream& s, bool assemble) override;

    std::int32_t ObjNumber() const { return fObjN; }
    void SetObjNumber(std::int32_t n) { fObjN = n; }
    std::int32_t GenNumber() const { return fGenN; }
    void SetGenNumber(std::int32_t n) { fGenN = n; }
    TPDFObject* Obj() const { return fObj; }
    // Makes this the object's parent, assembles and marks this object touched.
    void SetObj(TPDFObject* obj);
    bool Compressed() const { return FCompressed; }
    std::int32_t StreamObjNumber() const { return FStreamObjNumber; }
    std::int32_t StreamObjIndex() const { return FStreamObjIndex; }

    // Marks the object as changed (written by the next update) or as freed.
    void XrefAdd();
    void XrefFree();

  protected:
    friend class TPDFParser;
    friend class TPDFFile;

    std::int32_t fObjN = 0;
    std::int32_t fGenN = 0;
    TPDFObject* fObj = nullptr;
    bool FCompressed = false;
    std::int32_t FStreamObjNumber = 0;
    std::int32_t FStreamObjIndex = 0;
};

// One cross-reference section: its trailer, and its stream when it was a stream.
class TPDFXRef final : public TPDFCpxObj {
  public:
    explicit TPDFXRef(TPDFFile* owner);
    const char* ClassName() const override { return "TPDFXRef"; }
    TPDFDictionary* Trailer() const { return fTrailer; }
    void SetTrailer(TPDFDictionary* t) { fTrailer = t; }
    bool StreamUsed() const { return FStreamUsed; }
    TPDFIndirect* XRefStream() const { return FStream; }

  protected:
    friend class TPDFParser;
    friend class TPDFFile;
    TPDFDictionary* fTrailer = nullptr;
    bool FStreamUsed = false;
    TPDFIndirect* FStream = nullptr;
};
