#pragma once
// The document a signature is put on: it opens a PDF onto a private working copy, lists its
// pages and signatures, and on Close signs every new signature as an incremental update whose
// /ByteRange and /Contents are patched in place once the update is on disk.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pdf/PDFCore.h"
#include "pdf/PDFSignAppearance.h"

class TPDFSecurityHandler;
class TPDFDocument;

namespace pdfcode {
inline constexpr int UnsupportedDocumentFormat = 0xB0048;
inline constexpr int InvalidAcroForm = 0xB0049;
inline constexpr int InvalidRootEntry = 0xB004A;
inline constexpr int InvalidLinearization = 0xB004B;
inline constexpr int InvalidDocument = 0xB004D;
inline constexpr int HandlerNotAssigned = 0xB0105;
inline constexpr int HandlerNotForSigning = 0xB010A;
inline constexpr int CannotSignEncrypted = 0xB0111;
inline constexpr int InvalidDecryptionMode = 0xB0115;
inline constexpr int CannotSignEncryptedMode = 0xB0116;
inline constexpr int ModifiedAfterUpdate = 0xB0117;
inline constexpr int SignatureReloadFailed = 0xB011B;
inline constexpr int SignatureTooLarge = 0xB011C;
inline constexpr int OnlyOneMDPSignature = 0xB011D;
inline constexpr int MDPCompatibility = 0xB011E;
}  // namespace pdfcode

class EPDFDocumentError : public EPDFError {
  public:
    EPDFDocumentError(int code, const std::string& message) : EPDFError(code, message) {}
    const char* ClassName() const noexcept override { return "EPDFDocumentError"; }
};

class EPDFSignatureError : public EPDFError {
  public:
    EPDFSignatureError(int code, const std::string& message) : EPDFError(code, message) {}
    const char* ClassName() const noexcept override { return "EPDFSignatureError"; }
};

enum TPDFSignatureType { stDocument, stMDP, stUsageRights, stObject, stUnknown };
enum TPDFSignatureAllowedChange { sacFillInForms, sacComment };
using TPDFSignatureAllowedChanges = std::set<TPDFSignatureAllowedChange>;
enum TPDFDigestMethod { dmMD5, dmSHA1 };
enum TPDFTransformMethod { tmDocMDP, tmUR, tmUR3, tmFieldMDP, tmIdentity, tmObject, tmUnknown };
enum TPDFFieldMDPAction { fmaAll, fmaInclude, fmaExclude, fmaUnknown };
enum TPDFSignatureOption { psoSuppressEmptyAuthorName, psoAddAnnotationForInvisibleSignature };
enum TPDFAssemblyOption { aoAcrobatFriendlyAcroForm, aoAdjustTimesToUTC };
enum TPDFDecryptionMode { dmFull, dmOnDemand, dmSign };
enum TPDFAsyncSignMethod { asmPKCS1, asmPKCS7 };

// One page in document order; sizes come from the nearest /MediaBox up the page tree. The
// document keeps far less per page than this (the boxes are shared, the dictionary is found
// again by its number): GetPageInfo makes one on request.
struct TPDFPageInfo {
    int FWidth = 0;
    int FHeight = 0;
    int FRotate = 0;
    long double FCropLLX = 0, FCropLLY = 0, FCropURX = 0, FCropURY = 0;
    long double FMediaLLX = 0, FMediaLLY = 0, FMediaURX = 0, FMediaURY = 0;
    // A page written inside its parent's /Kids has no number; it is held here instead.
    TPDFDictionary* FPageObj = nullptr;
    std::int32_t FPageObjNum = 0;
    std::int32_t FPageGenNum = 0;
    TPDFFile* FFile = nullptr;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Rotate() const { return FRotate; }
    // The page dictionary, loaded when needed; none once the document is closed.
    TPDFDictionary* PageObject() const;
    bool CropBoxEmpty() const {
        return FCropLLX == 0 && FCropLLY == 0 && FCropURX == 0 && FCropURY == 0;
    }
};

// A signature reference of a certification or a field lock.
struct TPDFSigRefEntry {
    int FDocMDPAccessPermissions = 0;
    TPDFDictionary* FProperties = nullptr;
    TPDFDigestMethod FDigestMethod = dmMD5;
    TPDFTransformMethod FTransformMethod = tmUnknown;
    bool FValid = false;
    TPDFObject* FData = nullptr;
    std::string FDigestValue;
    std::int64_t FDigestOffset = 0;
    std::int64_t FDigestSize = 0;
    int FP = 0;
    std::string FV = "1.2";
    TPDFFieldMDPAction FAction = fmaUnknown;
    std::vector<std::string> FFields;
};

// An existing signature field without a value.
struct TPDFSignatureInfo {
    std::string FieldName;
    TPDFDictionary* FieldObject = nullptr;
};

class TPDFSignature {
  public:
    explicit TPDFSignature(TPDFDocument* owner);
    ~TPDFSignature();
    TPDFSignature(const TPDFSignature&) = delete;
    TPDFSignature& operator=(const TPDFSignature&) = delete;

    TPDFDocument* Owner() const { return FOwner; }

    // Index of the first page flagged in the widget properties, -1 when none.
    int Page() const;
    // Flags only this page; an index outside the page list raises "Index out of bounds (%d)".
    void SetPage(int index);

    TPDFSecurityHandler* Handler() const { return FHandler; }
    // The handler is not owned.
    void SetHandler(TPDFSecurityHandler* handler) { FHandler = handler; }

    TPDFSignatureWidgetProps& WidgetProps() { return *FWidgetProps; }
    // The field dictionary of a new signature once prepared; the signature dictionary of an
    // existing one.
    TPDFDictionary* PDFObject() const { return FObject; }
    bool Calculated() const { return FCalculated; }
    const std::vector<std::int64_t>& ByteRanges() const { return FByteRanges; }
    TPDFString* ContentsObject() const { return FContentsObj; }
    TPDFArray* ByteRangeObject() const { return FByteRangeObj; }
    // The indirect object holding the signature dictionary (new signatures, once prepared).
    TPDFIndirect* SignatureIndirect() const { return FSigIndirect; }
    std::vector<TPDFSigRefEntry>& SigRefEntries() { return FSigRefEntries; }

    // UTF-8 texts.
    std::string AuthorName;
    std::string ContactInfo;
    std::string Location;
    std::string Reason;
    std::string SignatureName;
    TPDFSignatureType SignatureType = stDocument;
    // Written as /M; when empty the time of the signing is used.
    std::optional<TPDFDateTime> SigningTime;
    bool Invisible = false;
    TPDFSignatureAllowedChanges AllowedChanges;
    bool UseHexEncoding = false;
    bool DisableDocMDPTransformDigestValue = false;
    bool DisableFieldMDPTransformDigestValue = false;
    TPDFDigestMethod MDPHashAlgorithm = dmMD5;
    // Bytes added to the /Contents window.
    int ExtraSpace = 0;
    // Only create an empty signature field.
    bool EmptyField = false;
    bool ExplicitElementSignature = false;
    TPDFObject* ExplicitElement = nullptr;
    std::string CustomData;
    TPDFStringEncoding CustomDataEncoding = seHexadecimal;
    std::set<TPDFSignatureOption> Options;
    TPDFFieldMDPAction LockAction = fmaUnknown;
    std::vector<std::string> LockFields;
    TPDFSignatureAllowedChanges LockAllowedChanges{sacFillInForms, sacComment};

  private:
    friend class TPDFDocument;

    TPDFDocument* FOwner;
    TPDFSecurityHandler* FHandler = nullptr;
    std::vector<TPDFSigRefEntry> FSigRefEntries;
    bool FValid = false;
    std::vector<std::int64_t> FByteRanges;
    bool FCalculated = false;
    TPDFDictionary* FObject = nullptr;
    std::unique_ptr<TPDFSignatureWidgetProps> FWidgetProps;
    TPDFString* FContentsObj = nullptr;
    TPDFArray* FByteRangeObj = nullptr;
    TPDFIndirect* FSigIndirect = nullptr;
    bool FPreserveFieldInfo = false;
    std::string FUpdatedSigValue;
    // Object number of an existing signature dictionary, to find it again after a reload.
    std::int32_t FSigObjNumber = 0;
    std::int32_t FSigGenNumber = 0;
    std::int64_t FFilePosition = 0;
};

class TPDFDocument {
  public:
    // (Sender, Percent, var Cancel)
    using TProgressEvent = std::function<void(TPDFDocument* sender, int percent, bool& cancel)>;
    // (Sender, var Stream, var FreeOnClose): supplies the working copy, e.g. a file on disk for
    // a large document; without it the working copy is kept in memory.
    using TCreateTemporaryStreamEvent =
        std::function<void(TPDFDocument* sender, TStream*& stream, bool& freeOnClose)>;
    using TBeforeSignEvent = std::function<void(TPDFDocument* sender, TPDFSignature* signature)>;
    using TDecryptionInfoNeededEvent = std::function<void(TPDFDocument* sender)>;

    TPDFDocument();
    ~TPDFDocument();
    TPDFDocument(const TPDFDocument&) = delete;
    TPDFDocument& operator=(const TPDFDocument&) = delete;

    // Copies stream from its current position to its end into the working copy and loads it.
    // The stream is not read again, and written only by Close(true).
    void Open(TStream& stream);
    // Works in stream itself, from offset 0 to its end, instead of a copy of it: for a caller
    // that already holds its own copy of the document. Close(true) leaves the result there; after
    // a failure the stream holds a partly written document the caller must discard. The stream
    // is not owned and must outlive the document's use of it.
    void OpenInPlace(TStream& stream);
    // true: signs every new signature and writes the result over the caller's stream from
    // offset 0; false: discards the working copy. Nothing happens when the document is closed.
    void Close(bool save);

    bool Opened() const { return FOpened; }
    bool Encrypted() const { return FEncrypted; }
    bool Signed() const { return !FSignatureEntries.empty(); }
    int SignatureCount() const { return static_cast<int>(FSignatureEntries.size()); }
    TPDFSignature* GetSignatureEntry(int index) const;
    int PageInfoCount() const { return static_cast<int>(FPages.size()); }
    TPDFPageInfo GetPageInfo(int index) const;
    const std::vector<TPDFSignatureInfo>& EmptySignatureFields() const { return FEmptySigFields; }
    // Appends a new signature with its defaults and returns its index.
    int AddSignature();

    // The trailer's /Root dictionary; anything else raises "Invalid document (Bad document
    // catalog)".
    TPDFDictionary* DocumentCatalog() const;
    int DocumentVersion() const;
    TPDFFile* PDFFile() const { return FPDFFile.get(); }
    TStream* WorkingStream() const { return FStream; }

    // Makes content a new indirect object numbered after every object in use, registers it in
    // the file and the touched list and keeps the trailer's /Size ahead of it.
    TPDFIndirect* AddNewObject(TPDFObject* content);
    // A new reference to an indirect object.
    TPDFRef* NewRef(TPDFIndirect* target);
    std::int32_t LastObjectNum() const { return FLastObjectNum; }

    bool ActivateSecurityHandlers = true;
    bool Compress = false;
    std::set<TPDFAssemblyOption> AssemblyOptions{aoAcrobatFriendlyAcroForm};
    bool Adobe8Compatibility = true;
    bool ExtractSignaturesFromPages = true;
    TPDFDecryptionMode DecryptionMode = dmFull;
    std::string SignatureCustomDataName = "ZeltaSign.AttachedData";

    TProgressEvent OnProgress;
    TCreateTemporaryStreamEvent OnCreateTemporaryStream;
    TDecryptionInfoNeededEvent OnDecryptionInfoNeeded;
    TBeforeSignEvent OnBeforeSign;

  private:
    void Reset();
    void DropWorkingStream();
    void LoadWorkingStream();
    void Enumerate();
    void CheckLinearization();
    void BuildPageList();
    void EnumerateSignatures();
    void Reload();
    // A certification signature: the form's /DR gets its own copy when it is one object with
    // some page's /Resources.
    void SeparateSharedFormResources();
    void PrepareSignature(TPDFSignature& sig);
    void InsertActualSignature(TPDFSignature& sig);
    std::string NextSignatureName() const;
    void AddToPageAnnots(TPDFDictionary* page, TPDFRef* fieldRef, bool addRef,
                         std::vector<TPDFArray*>& handled);

    std::unique_ptr<TPDFFile> FPDFFile;
    std::vector<std::unique_ptr<TPDFSignature>> FSignatureEntries;
    std::vector<std::unique_ptr<TPDFSignature>> FRemovedSignatures;
    TStream* FStream = nullptr;
    std::unique_ptr<TStream> FOwnedStream;
    TStream* FRealStream = nullptr;
    std::int32_t FLastObjectNum = 0;
    std::vector<std::string> FUsedSignatureNames;
    bool FLinearized = false;
    bool FEncrypted = false;
    bool FDecrypted = false;
    bool FOpened = false;
    bool FSignatureUpdatePerformed = false;
    // What the page list keeps: per page its number, rotation and an index into the boxes,
    // which pages share.
    struct TPageEntry {
        std::int32_t ObjN = 0;
        std::int32_t GenN = 0;
        std::uint32_t Boxes = 0;
        std::int32_t Rotate = 0;
        bool HasAnnots = false;  // only such pages can hold a signature widget
    };
    struct TPageBoxes {
        double Media[4] = {0, 0, 0, 0};
        double Crop[4] = {0, 0, 0, 0};
        int Width = 0;
        int Height = 0;
    };
    TPDFDictionary* PageDictionary(int index) const;
    std::vector<TPageEntry> FPages;
    std::vector<TPageBoxes> FPageBoxes;
    std::vector<std::pair<int, TPDFDictionary*>> FInlinePages;  // by page index
    std::vector<TPDFSignatureInfo> FEmptySigFields;
};

// Work a visible or certification signature needs from the appearance and transform units.
// The document calls them at the points named; each does nothing a plain invisible approval
// signature would need.

// Builds the appearance of a visible widget of size width x height and sets its /AP.
void PDFSignBuildWidgetAppearance(TPDFDocument& doc, TPDFSignature& sig, TPDFDictionary* widget,
                                  int width, int height);
// Writes the /Lock dictionary of the field when the signature asks for one.
void PDFSignBuildLock(TPDFDocument& doc, TPDFSignature& sig, TPDFDictionary* field);
// Writes /Reference into the signature dictionary and, for a certification, /Perms /DocMDP and
// the /NM of signature widgets.
void PDFSignWriteReferences(TPDFDocument& doc, TPDFSignature& sig, TPDFDictionary* sigDict,
                            TPDFIndirect* sigObject);
// Fills the /DigestValue and /DigestLocation placeholders of the references in the working
// stream, after the update is written and before the document digest is taken.
void PDFSignFillTransformDigests(TPDFDocument& doc, TPDFSignature& sig, TStream& working);
