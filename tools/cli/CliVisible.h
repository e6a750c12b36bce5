#pragma once
// Options of zeltasign-cli for a visible signature (the stamp picture placed on a page) and for a
// certification signature, and the signature settings they stand for.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class TPDFDocument;
class TPDFSignature;
class TX509Certificate;

namespace zscli {

struct TVisibleOptions {
    bool Visible = false;
    std::string Stamp;       // JPEG file
    bool StampAuto = false;  // the program's own stamp from the seal and the signer's data
    int Page = 1;            // 1-based; 0 or past the end: the last page
    bool HasRect = false;
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;  // 0: from the picture's proportions
    bool Certify = false;
    // Changes a certification allows afterwards: 1 none, 2 form filling and signing, 3 also
    // comments (the /P value of the DocMDP transform).
    int CertifyLevel = 2;
};

enum class TOptionMatch { NotMine, Taken, Error };

// An option as "--name=value" or "--name value".
struct TOptionWord {
    std::string Name;
    std::string Value;
    bool Inline = false;  // the value came after "="
};
TOptionWord SplitOption(const std::string& arg);
// A value not given inline is the next argument, which it consumes (advancing i); false, with
// error set, when there is none.
bool TakeOptionValue(const std::vector<std::string>& args, std::size_t& i, TOptionWord& word,
                     std::string& error);

// Takes the option at args[i] when it is one of these (advancing i past its value); on Error,
// error says why.
TOptionMatch ParseVisibleOption(const std::vector<std::string>& args, std::size_t& i,
                                TVisibleOptions& options, std::string& error);
// "" when the options fit together, else what is wrong.
std::string CheckVisibleOptions(const TVisibleOptions& options);
// Lines for the usage text.
std::string VisibleUsageText();

// Composes the stamp of --stamp-auto for a signer (ComposeAutoStamp where the program has it).
using TComposeStamp = std::string (*)(const TX509Certificate& signer);

// Applies the options to a new signature of an opened document. The stamp is read here (or,
// with StampAuto, composed for the signer's certificate by compose), so a missing or broken
// picture fails the file it is used for.
void ApplyVisibleOptions(const TVisibleOptions& options, TPDFDocument& doc, TPDFSignature& sig,
                         const TX509Certificate* signer = nullptr, TComposeStamp compose = nullptr);

// The desktop program's stamp for a signer, PAdES mode (no QR code): the seal "zeltaSeal.jpg"
// of the settings folder, or the factory seal when there is none, with the signer's lines from
// the certificate. Returns the JPEG bytes.
std::string ComposeAutoStamp(const TX509Certificate& signer);

}  // namespace zscli
