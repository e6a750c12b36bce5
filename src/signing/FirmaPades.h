#pragma once
// Batch signing of the main window's file list (DoFirmaPAdES), signing one PDF into its signed
// copy (FirmaPAdESMultiMode), and the encryption of the archived copies (Encrypt_AES256Stream).

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

class TStream;

// What the batch needs of the window that started it: the rows of the file list, their marks,
// the status line, the progress bar, the cursor. The main window implements it; tests answer it
// without a window.
class TBatchView {
  public:
    virtual ~TBatchView() = default;
    virtual int RowCount() = 0;
    virtual std::string RowPath(int row) = 0;
    virtual void MarkRowSigned(int row) = 0;
    virtual void MarkRowFailed(int row) = 0;
    // Stores the signed and the encrypted copy of a row in its record.
    virtual void AddFilePdfSignedToArrayNomeFile(const std::string& signedCopy,
                                                 const std::string& encryptedCopy, int row) = 0;
    // Status texts: code 2 (count) files selected, code 1 (signed, count) files signed.
    virtual void Lb_ActiveStepFirmaPades(int code, const std::vector<std::string>& values) = 0;
    virtual void SetProgress(int minimum, int maximum, int value) = 0;
    virtual void ShowProgress() = 0;
    virtual void HideActivityIndicator() = 0;
    // Forces the hourglass cursor (true) or releases it.
    virtual void SetBusyCursor(bool busy) = 0;
    // Lets pending window events run (the stop button, repainting).
    virtual void ProcessMessages() = 0;
    virtual void Repaint() = 0;
};

// Signs every row of view's list with the signature mode (0 Zelta, 1 PAdES) and the device type
// (1 smart card, 2 remote signing). Everything is reported to the user.
void DoFirmaPAdES(TBatchView& view, int SignatureMode, int TipoSSCD);

// Signs source into signedCopy (the name the batch computed; it is updated when that name was
// taken meanwhile and the next free one was used). True when the signed copy was written.
bool FirmaPAdESMultiMode(int TipoSSCD, const std::string& source, std::string& signedCopy);

// Unit state shared with the remote signing session and the stamp.
// Set by the remote signing callback when the service fails; cleared before each signing.
extern bool ErroreFirmaRemota;
// Signing time of the file being signed (set once per file).
extern std::chrono::system_clock::time_point FirmaPadesSigningTime;
// The stamp picture of the file being signed.
std::string StampImagePath();

// ---- encrypted copies for the archive ----

// AES-256-CBC with PKCS#7 padding and a zero IV under key32, over 16 random bytes followed by
// the whole input, read and written in pieces. Raises on failure.
void Encrypt_AES256Stream(TStream& input, TStream& output, std::string_view key32);
// File form: the encrypted copy of inputPath is created at outputPath (replacing a file of that
// name only once it is complete). On failure logs and shows "Encryption error: ..." and leaves
// no output; returns false.
bool Encrypt_AES256File(const std::string& inputPath, const std::string& outputPath,
                        std::string_view key32);
// Text form: text (UTF-8) encoded as Windows-1252, encrypted, and the ciphertext bytes turned
// back into text the same way. On failure logs, shows the error and returns "".
std::string Encrypt_AES256Text(const std::string& text, std::string_view key32);

// The folder of the program's temporary files: private to the user (created 0700 under the
// system temporary folder, refused when someone else owns it). Raises std::runtime_error.
std::string PrivateTempFolder();
