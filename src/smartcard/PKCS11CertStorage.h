#pragma once
// Certificates and keys of a PKCS#11 token: the driver library is loaded with dlopen, its
// slots and tokens are listed, a session is opened and logged in, and the token's
// certificates come out as TX509Certificate objects whose private keys stay on the token
// and sign there. Plain C++ (no Qt): the signing session, the configuration dialog and the
// certificate reader all use it.

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "pdf/Security.h"

// An error reported by the driver (ErrorCode() is the CK_RV: 160 = CKR_PIN_INCORRECT) or
// met while loading it.
class EPKCS11Error : public ESecurityError {
  public:
    using ESecurityError::ESecurityError;
    const char* ClassName() const noexcept override { return "EPKCS11Error"; }
};

// Code used when the driver library itself cannot be loaded or lacks its entry point.
inline constexpr int ZS_PKCS11_ERROR_LOAD_FAILED = 0x7100;

enum TPKCS11UserType { utSecurityOfficer = 0, utUser = 1, utContextSpecific = 2 };
enum TPKCS11TokenAccessMode { tamCompatible, tamReadOnly, tamReadWrite };
enum TPKCS11CertStorageOption : unsigned {
    pcsoCreatePublicKeyObjects = 0,
    pcsoUniqueIDs = 1,
};

// Name of a return value ("CKR_PIN_INCORRECT"), or its hexadecimal form when unknown.
std::string PKCS11ErrorName(CK_RV rv);

namespace pkcs11detail {
struct Library;
struct SessionState;
}  // namespace pkcs11detail

// One slot as the driver described it when the module was opened (Refresh re-reads it).
class TPKCS11SlotInfo {
  public:
    CK_SLOT_ID SlotID = 0;
    std::string SlotDescription;  // blank padding removed
    std::string ManufacturerID;
    CK_FLAGS SlotFlags = 0;
    bool TokenPresent = false;
    bool RemovableDevice = false;
    bool HardwareSlot = false;
    // Token data (meaningful when TokenPresent).
    std::string TokenLabel;
    std::string TokenManufacturerID;
    std::string TokenModel;
    std::string TokenSerial;
    CK_FLAGS TokenFlags = 0;
    bool ReadOnly = false;  // the token is write-protected
    bool TokenInitialized = false;
    bool ProtectedAuthenticationPath = false;

    // True when a login is required before the token's private objects can be used.
    bool PinNeeded() const noexcept { return (TokenFlags & CKF_LOGIN_REQUIRED) != 0; }
    void Refresh();

  private:
    friend class TPKCS11Module;
    std::shared_ptr<pkcs11detail::Library> lib_;
};

// The loaded driver and its slots.
class TPKCS11Module {
  public:
    std::size_t SlotCount() const noexcept { return slots_.size(); }
    TPKCS11SlotInfo& Slot(std::size_t index);
    const std::string& LibraryDescription() const noexcept { return description_; }
    const std::string& ManufacturerID() const noexcept { return manufacturer_; }
    // Re-reads the slot list (readers or tokens may have come and gone).
    void RefreshSlots();

  private:
    friend class TPKCS11CertStorage;
    explicit TPKCS11Module(std::shared_ptr<pkcs11detail::Library> lib);
    std::shared_ptr<pkcs11detail::Library> lib_;
    std::vector<TPKCS11SlotInfo> slots_;
    std::string description_;
    std::string manufacturer_;
};

// An open session on one slot.
class TPKCS11SessionInfo {
  public:
    ~TPKCS11SessionInfo();
    TPKCS11SessionInfo(const TPKCS11SessionInfo&) = delete;
    TPKCS11SessionInfo& operator=(const TPKCS11SessionInfo&) = delete;

    // Logs in; the user's PIN is kept in memory only while the session is open (keys that
    // ask for it on every signature reuse it) and wiped when it closes. The token always
    // checks the PIN, even when another session already logged it in (that login is then
    // renewed with this PIN). Raises EPKCS11Error (ErrorCode() 160 for a wrong PIN), and a
    // PIN the token refused is never kept nor tried again.
    void Login(TPKCS11UserType userType, const std::string& pin);
    void Logout();
    bool LoggedIn() const noexcept;
    std::size_t SlotIndex() const noexcept { return slotIndex_; }
    CK_SESSION_HANDLE Handle() const noexcept;
    bool ReadOnly() const noexcept { return readOnly_; }

  private:
    friend class TPKCS11CertStorage;
    TPKCS11SessionInfo(std::shared_ptr<pkcs11detail::SessionState> state, std::size_t slotIndex,
                       bool readOnly);
    void Close() noexcept;
    std::shared_ptr<pkcs11detail::SessionState> state_;
    std::size_t slotIndex_;
    bool readOnly_;
    // Bumped on login and logout so the storage re-reads what the session can see.
    unsigned generation_ = 0;
};

class TPKCS11CertStorage : public TCertificateStorage {
  public:
    TPKCS11CertStorage() = default;
    ~TPKCS11CertStorage() override;
    TPKCS11CertStorage(const TPKCS11CertStorage&) = delete;
    TPKCS11CertStorage& operator=(const TPKCS11CertStorage&) = delete;

    // Settings kept for the callers that set them. Calls into one driver are serialized
    // across every storage and key of the process, so they may come from any thread.
    bool TrySingleThreadedMode = true;
    bool MonitorSlotEvents = false;
    std::uint32_t PKCS11Options = (1u << pcsoCreatePublicKeyObjects) | (1u << pcsoUniqueIDs);
    TPKCS11TokenAccessMode TokenAccessMode = tamCompatible;

    void SetDLLName(const std::string& path) { dllName_ = path; }
    const std::string& DLLName() const noexcept { return dllName_; }

    // Loads and initializes the driver; raises EPKCS11Error on a missing or unusable library.
    void Open();
    // Closes the session and releases the driver; safe to call at any time.
    void Close() noexcept;
    bool Opened() const noexcept { return module_ != nullptr; }
    TPKCS11Module* Module() noexcept { return module_.get(); }

    // Opens a session on a slot, closing any session opened before. The storage keeps
    // ownership; the pointer stays valid until the next OpenSession, CloseSession or Close.
    TPKCS11SessionInfo* OpenSession(std::size_t slotIndex, bool readOnly);
    void CloseSession() noexcept;
    TPKCS11SessionInfo* Session() noexcept { return session_.get(); }

    // Certificates visible in the open session, in token order (none without a session).
    std::size_t Count() override;
    TX509CertificatePtr Certificates(std::size_t index) override;

  private:
    void LoadCertificates();

    std::string dllName_;
    std::unique_ptr<TPKCS11Module> module_;
    std::unique_ptr<TPKCS11SessionInfo> session_;
    std::vector<TX509CertificatePtr> certs_;
    bool certsLoaded_ = false;
    unsigned certsGeneration_ = 0;
};
