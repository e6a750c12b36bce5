#pragma once
// Digests of the objects a certification signature's references protect (the DocMDP and
// FieldMDP transforms). The digest walks the parsed objects with fixed type codes, so it does not
// depend on how the objects are serialised; shared dictionaries are walked once and cycles are
// cut with a marker.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf/PAdES.h"
#include "pdf/PDFCore.h"
#include "pdf/PDFSign.h"

namespace pdfcode {
inline constexpr int BadInformationDictionary = 0xB004E;
inline constexpr int InvalidAnnotation = 0xB0052;
inline constexpr int UnsupportedDigestAlgorithm = 0xB0106;
}  // namespace pdfcode

// What a reference dictionary asks to be digested. A digest method that is neither MD5 nor
// SHA1 is kept as unknown so the computation can refuse it.
struct TPDFTransformReference {
    TPDFTransformMethod TransformMethod = tmUnknown;
    TPDFDigestMethod DigestMethod = dmMD5;
    bool DigestMethodKnown = true;
    int FP = 2;                               // /P of a DocMDP reference
    std::vector<std::string> FieldMDPFields;  // decoded /Fields of a FieldMDP reference
};

// Reads a /Reference entry (/Type /SigRef dictionary) back into its digest inputs.
TPDFTransformReference ReadTransformReference(const TPDFDictionary* reference);

// One digest computation over a file's current objects. Cached object digests live for one
// Compute call only.
class TPDFTransformDigest {
  public:
    explicit TPDFTransformDigest(TPDFFile* file) : file_(file) {}

    // The digest bytes; empty for a transform other than DocMDP and FieldMDP, and for a
    // FieldMDP digest of a document whose /AcroForm or /Fields is not where it must be.
    std::string Compute(const TPDFTransformReference& reference);
    // The digest of one object as the transforms see it (a fresh hash fed that object).
    std::string ObjectDigest(TPDFObject* obj, TPDFDigestMethod method = dmMD5);

  private:
    class THash;
    struct TInherited;

    void OD(THash& r, TPDFObject* obj, bool strip);
    void FeedValue(THash& h, TPDFDictionary* dict, const char* key, bool strip = false,
                   bool nullMark = false);
    void PageDigest(THash& r, TPDFDictionary* page);
    void AnnotationsOfPage(THash& r, TPDFDictionary* page);
    void FieldDigest(THash& r, TPDFDictionary* field);
    void AnnotationDigest(THash& r, TPDFDictionary* annot);
    void ActionDigest(THash& r, TPDFDictionary* action);
    std::string DocMDPDigest();
    std::string FieldMDPDigest(const std::vector<std::string>& fields);

    bool OnStack(const TPDFObject* obj) const;
    TPDFDictionary* Catalog() const;
    std::string EmptyDigest() const;

    TPDFFile* file_;
    int algorithm_ = 0;
    bool FHashAnnots = true;
    // Digest of every dictionary and page walked so far in this computation.
    std::unordered_map<const TPDFObject*, std::string> FHashedObjects;
    std::vector<const TPDFObject*> stack_;
};

// Absolute position in the file of an object written inside an indirect object: its offset
// plus the offsets of the containers above it.
std::int64_t PDFAbsoluteOffset(const TPDFObject* obj);
