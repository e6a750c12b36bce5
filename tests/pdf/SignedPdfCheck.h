#pragma once
// Checks a signed PDF the way a relying party would, with validators this project did not write:
// pdfsig, qpdf --check and openssl cms -verify over the signed byte ranges.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestDigest.h"

namespace signcheck {

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

struct TCommandResult {
    int Status = -1;
    std::string Output;  // standard output and error
};
TCommandResult Run(const std::string& command);
// Quotes a path for the shell.
std::string Quote(const std::string& s);

struct TSignatureBytes {
    std::array<std::int64_t, 4> Range{};
    std::string Cms;  // DER, without the window's zero padding
    std::int64_t WindowBytes = 0;
};
// Every patched /ByteRange of the file with its /Contents, in file order.
std::vector<TSignatureBytes> ExtractSignatures(const std::string& pdf);

// Dotted OIDs of the signed attributes of the first signer, in encoded order.
std::vector<std::string> SignedAttributeOids(const std::string& cmsDer);

struct TCheckOptions {
    int ExpectedSignatures = 1;
    // qpdf's warnings (exit status 3) are accepted, e.g. for inputs qpdf already warns about.
    bool AllowQpdfWarnings = false;
    // qpdf's errors are accepted too: the input already had them.
    bool AllowQpdfErrors = false;
    // Signatures that were in the input before and are not checked by openssl (they may be
    // broken already); -1 in ExpectedValid means every signature must be valid in pdfsig.
    int PriorSignatures = 0;
    int ExpectedValid = -1;
    // Signatures carrying revocation data have Adobe's revocation attribute among their signed
    // attributes too.
    bool AllowAdobeRevocationAttribute = false;
};
// Runs every check on a signed file; returns "" when all pass, else what failed.
std::string CheckSignedPdf(const std::string& path, const TCheckOptions& options = {});

}  // namespace signcheck
