#pragma once
// Signing a PDF file into its signed copy: the one path the desktop program and zeltasign-cli
// share. The source is only ever opened for reading; the engine's working copy is an unnamed
// private file; the signed copy is written to an unnamed file in the target folder (a name
// created exclusively where the file system has no unnamed files) and linked into place without
// replacing anything, so neither a failure nor a crash leaves a half-written copy or a temporary
// file, and a file that appeared meanwhile is never clobbered.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class TPDFDocument;
class TPDFSignature;
class TPDFSecurityHandler;
class TPDFAdvancedPublicKeySecurityHandler;
class TCertificateStorage;

// The handler settings made before each signing: SHA-256, PAdES enhanced, /Filter
// Adobe.PPKLite, signing-certificate-v2, no revocation collection, chain errors ignored, local
// signing with the certificates of storage.
void ConfigureSigningHandler(TPDFAdvancedPublicKeySecurityHandler& handler,
                             TCertificateStorage* storage);

// The signed copy's name: in the source's folder, base name + "_Signed" + extension, or with
// "_Signed" followed by 1, 2, ... when that name is taken.
std::string SignedCopyPath(const std::string& source);

// For a program's handler of the signals that end it (SIGINT, SIGTERM, SIGHUP, SIGQUIT): removes
// the named temporary file of the signing in progress, where the file system has no unnamed ones,
// so that a signing cut short leaves nothing behind there either. Async-signal-safe. When several
// signings run at once, only the latest one's file is known; signals are held back while such a
// file is created, renamed or removed, so that it is never there unknown.
void RemoveUnfinishedSignedCopy() noexcept;

// For a program's main(), before it opens anything: each standard descriptor the caller left
// closed (a daemon, `2>&-`) is opened on /dev/null. Otherwise the next file opened, a signed
// copy among them, takes its number, and a library's warning or a report line meant for the
// terminal is written into that file. Standard output is opened read-only, so that writing to
// it still fails. Returns false, with errno set, when /dev/null cannot be opened there.
bool ReserveStandardDescriptors() noexcept;

// rename(2) that never replaces an existing file (errno EEXIST then); falls back to a hard link
// on file systems without renameat2.
bool RenameNoReplace(const std::string& from, const std::string& to);

enum class TSignFileStage {
    None,     // signed
    Prepare,  // the source could not be opened or the temporary file not created
    Sign,     // the engine failed while opening or signing
    Save,     // the signed copy could not be put in place
};

struct TSignFileRequest {
    TPDFSecurityHandler* Handler = nullptr;
    // Folder for the engine's unnamed working copies; empty: the target's folder.
    std::string WorkFolder;
    // Signing time written into the signature; now when not set.
    std::optional<std::chrono::system_clock::time_point> SigningTime;
    // Told the temporary file's name once it exists (for an unnamed one, the signed copy it is
    // to become).
    std::function<void(const std::string& tempPath)> OnTemporaryCreated;
    // After the document is opened: false refuses it (nothing is written). May throw.
    std::function<bool(TPDFDocument&)> CheckDocument;
    // After the new signature got its defaults (invisible approval signature, empty author and
    // reason, the signing time): false stops without signing. May throw.
    std::function<bool(TPDFDocument&, TPDFSignature&)> Customize;
    // After the engine wrote the signed copy, before it is put in place: false discards it.
    std::function<bool()> BeforeCommit;
    // When the target appears while signing: true takes the next free "_SignedN" name, false
    // fails. An existing target is never replaced either way.
    bool NextFreeName = true;
    // An explicit target named by the user replaces a file of that name (zeltasign-cli --out).
    bool ReplaceTarget = false;
};

struct TSignFileResult {
    bool Ok = false;
    // Stopped on purpose by CheckDocument, Customize or BeforeCommit (not an error).
    bool Declined = false;
    TSignFileStage FailedAt = TSignFileStage::None;
    std::string Output;  // the signed copy when Ok
    // The temporary file used (already removed); for an unnamed one, the signed copy it was to
    // become.
    std::string TempPath;
    std::string ErrorClass;  // exception class, for the log
    std::string Reason;      // why it failed
};

// Signs source into target (SignedCopyPath(source) when empty).
TSignFileResult SignPdfFile(const std::string& source, const std::string& target,
                            const TSignFileRequest& request);
