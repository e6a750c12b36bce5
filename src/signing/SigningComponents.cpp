/*
 * Holds the single set of signing components and the registered helpers that the signing code
 * reaches through global accessors. The components are created on first request and torn down by
 * ReleaseSigningComponents, which closes the token first. The helpers are plain pointers that
 * start as null; whoever registers one keeps it alive while it is registered and sets null before
 * destroying it.
 */
#include "signing/SigningComponents.h"

#include <openssl/crypto.h>

#include <memory>

#include "signing/FirmaPadesSeams.h"
#include "signing/SigningPrompts.h"

namespace {

std::unique_ptr<TSigningComponents>& Instance() {
    static std::unique_ptr<TSigningComponents> instance;
    return instance;
}

TSigningPrompts* gSigningPrompts = nullptr;
TQRCodeDataSource* gQRCodeDataSource = nullptr;
TVisibleStampProvider* gVisibleStampProvider = nullptr;
TArchiveUploader* gArchiveUploader = nullptr;
TRemoteSigningSession* gRemoteSigningSession = nullptr;
TCertificateDataSource* gCertificateDataSource = nullptr;

}  // namespace

// The order matters: the handler lets go of the store before the store is emptied, and the store
// gives up its certificates before the session behind their keys closes. PKCS11Session is only
// borrowed from PKCS11CertStorage, so it is set to null before Close.
void TSigningComponents::CloseToken() noexcept {
    AdvancedPublicKeySecurityHandler.CertStorage = nullptr;
    CertStorage.Clear();
    PKCS11Session = nullptr;
    PKCS11CertStorage.Close();
}

TSigningComponents& SigningComponents() {
    auto& instance = Instance();
    if (!instance) {
        instance = std::make_unique<TSigningComponents>();
    }
    return *instance;
}

void ReleaseSigningComponents() noexcept {
    auto& instance = Instance();
    // Tests the pointer directly instead of calling SigningComponents(), which would create the
    // components just to destroy them.
    if (instance) {
        instance->CloseToken();
        instance.reset();
    }
}

void TSecretText::Wipe() noexcept {
    if (!value_.empty()) {
        // clear() only resets the length and may leave the characters in memory, so they are
        // overwritten first, while size() still covers them.
        OPENSSL_cleanse(value_.data(), value_.size());
    }
    value_.clear();
}

void SetSigningPrompts(TSigningPrompts* prompts) {
    gSigningPrompts = prompts;
}
TSigningPrompts* InstalledSigningPrompts() {
    return gSigningPrompts;
}
void SetQRCodeDataSource(TQRCodeDataSource* source) {
    gQRCodeDataSource = source;
}
TQRCodeDataSource* QRCodeDataSource() {
    return gQRCodeDataSource;
}
void SetVisibleStampProvider(TVisibleStampProvider* provider) {
    gVisibleStampProvider = provider;
}
TVisibleStampProvider* VisibleStampProvider() {
    return gVisibleStampProvider;
}
void SetArchiveUploader(TArchiveUploader* uploader) {
    gArchiveUploader = uploader;
}
TArchiveUploader* ArchiveUploader() {
    return gArchiveUploader;
}
void SetRemoteSigningSession(TRemoteSigningSession* session) {
    gRemoteSigningSession = session;
}
TRemoteSigningSession* RemoteSigningSession() {
    return gRemoteSigningSession;
}
void SetCertificateDataSource(TCertificateDataSource* source) {
    gCertificateDataSource = source;
}
TCertificateDataSource* CertificateDataSource() {
    return gCertificateDataSource;
}
