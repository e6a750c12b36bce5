/*
 * Loads PKCS#11 drivers, opens token sessions and turns the X.509 certificates found on a card
 * into certificate objects whose private keys sign on the token. Open obtains a counted driver and
 * lists its slots, OpenSession creates the shared session state, and Login changes a generation
 * number that makes the next certificate access read the card again. Keys share the session state
 * with the session object, so they keep the driver loaded after the storage closes, but refuse to
 * sign once the session is closed. Driver calls are serialized by the driver's own mutex, while a
 * separate registry mutex guards loading and unloading.
 */
#include "smartcard/PKCS11CertStorage.h"

#include "app/Logger.h"

#include <dlfcn.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace pkcs11detail {

// Puts the code into the exception twice, as a number and as text: a locked PIN during C_Login
// reads "C_Login failed: CKR_PIN_LOCKED".
[[noreturn]] void Fail(const char* what, CK_RV rv) {
    throw EPKCS11Error(static_cast<int>(rv), std::string(what) + " failed: " + PKCS11ErrorName(rv));
}

// Accepts CKR_OK alone. A caller that tolerates another code, such as an already initialized
// driver, has to test for it before coming here.
inline void Check(const char* what, CK_RV rv) {
    if (rv != CKR_OK) {
        Fail(what, rv);
    }
}

// A loaded and initialized driver. One per library file in the process, shared by every
// storage and every key that came from it, so that one user's C_Finalize never pulls the
// driver from under another. The driver is initialized without locking callbacks, so it may
// assume one caller at a time: every call into it holds `mu`.
struct Library {
    void* handle = nullptr;
    // This table lives inside the driver, so it is valid only until dlclose.
    CK_FUNCTION_LIST* fl = nullptr;
    // Set only when this registry's own C_Initialize succeeded; otherwise the destructor unloads
    // the library without finalizing it.
    bool finalize = false;
    // Recursive because locked methods nest: the TPKCS11Module constructor calls RefreshSlots,
    // which calls Refresh, and each of them takes the lock.
    std::recursive_mutex mu;

    std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(mu); }

    // C_Finalize must come before dlclose, which may unmap the code it runs. Acquire also relies
    // on this destructor to clean up a load that fails halfway, hence the separate tests of fl and
    // handle.
    ~Library() {
        if (fl != nullptr && finalize) {
            fl->C_Finalize(nullptr);
        }
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
};

std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}

// The loaded drivers with the number of their users. The count, not the lifetime of a
// shared pointer, decides the teardown, and the teardown runs under the registry's lock: a
// new load of the same driver waits until the old one is finalized and closed, instead of
// finding it half torn down.
struct RegistryEntry {
    std::unique_ptr<Library> lib;
    std::size_t users = 0;
};

std::map<std::string, RegistryEntry>& Registry() {
    static std::map<std::string, RegistryEntry> r;
    return r;
}

// Drops one user, and on the last one unloads the driver. It runs as the deleter of the pointers
// made by Handout.
void Release(const std::string& key) noexcept {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto it = Registry().find(key);
    // The count is decremented inside the test: going from 2 to 1 returns here, going from 1 to 0
    // continues with the teardown.
    if (it == Registry().end() || --it->second.users != 0) {
        return;
    }
    // Ownership leaves the map before the entry is erased, so the Library outlives its entry and
    // is destroyed at a chosen point below, still under the registry lock.
    std::unique_ptr<Library> lib = std::move(it->second.lib);
    Registry().erase(it);
    auto calls = lib->Lock();  // nobody holds a reference, but be sure no call is running
    // The mutex is a member of the Library about to be destroyed, so it has to be free before the
    // reset.
    calls.unlock();
    lib.reset();  // C_Finalize and dlclose
}

// The caller must hold the registry mutex, because the count is changed here without locking.
std::shared_ptr<Library> Handout(const std::string& key, RegistryEntry& entry) {
    ++entry.users;
    // Each call creates an independent pointer group that does not own the Library; its deleter
    // only gives back one use. Copies of one handed-out pointer therefore count together as a
    // single user. The key is captured by value since the entry may be gone by then.
    return std::shared_ptr<Library>(entry.lib.get(), [key](Library*) { Release(key); });
}

// Returns the driver already loaded for this file, or loads and initializes it. The registry lock
// is held throughout, so two threads asking for the same driver cannot both initialize it.
std::shared_ptr<Library> Acquire(const std::string& path) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    char resolved[4096];
    // The resolved path makes a symbolic link and its target share one entry. A name that realpath
    // cannot resolve, such as a bare file name left to the loader's search path, is used as the
    // key unchanged.
    const std::string key = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
    if (auto it = Registry().find(key); it != Registry().end()) {
        return Handout(key, it->second);
    }
    // Until it is moved into the registry, this pointer owns the partly built Library, so each
    // throw below also closes the handle.
    auto lib = std::make_unique<Library>();
    // RTLD_NOW reports unresolved symbols here rather than at a later call, and RTLD_LOCAL keeps
    // one driver's symbols from satisfying those of another.
    lib->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib->handle == nullptr) {
        const char* err = dlerror();
        throw EPKCS11Error(ZS_PKCS11_ERROR_LOAD_FAILED, "Cannot load PKCS#11 library " + path +
                                                            (err ? std::string(": ") + err : ""));
    }
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib->handle, "C_GetFunctionList"));
    if (getList == nullptr) {
        throw EPKCS11Error(ZS_PKCS11_ERROR_LOAD_FAILED,
                           "Not a PKCS#11 library (no C_GetFunctionList): " + path);
    }
    Check("C_GetFunctionList", getList(&lib->fl));
    if (lib->fl == nullptr) {
        throw EPKCS11Error(ZS_PKCS11_ERROR_LOAD_FAILED, "C_GetFunctionList returned nothing");
    }
    // No driver lock is needed for this call: the Library is not in the registry yet, so no other
    // thread can reach it.
    const CK_RV rv = lib->fl->C_Initialize(nullptr);
    if (rv == CKR_OK) {
        lib->finalize = true;
    } else if (rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        // Someone outside this registry initialized it: leave finalizing to them.
        Fail("C_Initialize", rv);
    }
    // The entry is created only after initialization succeeded, so a failed load leaves nothing
    // behind and can be tried again.
    RegistryEntry& entry = Registry()[key];
    entry.lib = std::move(lib);
    return Handout(key, entry);
}

// Converts a fixed-width PKCS#11 text field, which is padded with blanks and need not end in a
// NUL. "ABC" followed by 13 blanks gives "ABC"; a field of blanks only gives an empty string.
std::string Trimmed(const CK_UTF8CHAR* text, std::size_t size) {
    std::string s(reinterpret_cast<const char*>(text), size);
    // The explicit length 2 is required: without it the string would end at the NUL and only
    // blanks would be trimmed.
    const auto end = s.find_last_not_of(std::string(" \0", 2));
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

struct SessionState {
    std::shared_ptr<Library> lib;
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    bool open = false;
    bool loggedIn = false;
    std::string pin;
    // The token refused the stored PIN: it is gone and must not be tried again until the
    // next login (every try costs one of the card's PIN attempts).
    bool pinRefused = false;

    // Overwrites the characters before clearing, since clear alone would leave the PIN readable in
    // the string's buffer.
    void WipePin() noexcept {
        if (!pin.empty()) {
            OPENSSL_cleanse(pin.data(), pin.size());
        }
        pin.clear();
    }

    // Can be called repeatedly: the open flag lets only the first call reach the driver. The
    // library pointer is kept, so a key that still holds this state can lock it and then get a
    // proper error.
    void Close() noexcept {
        if (open) {
            auto calls = lib->Lock();
            lib->fl->C_CloseSession(handle);
        }
        open = false;
        loggedIn = false;
        handle = CK_INVALID_HANDLE;
        WipePin();
    }

    ~SessionState() { Close(); }

    // Gate for session calls: going through it, instead of lib->fl, turns use after Close into an
    // exception rather than a call with an invalid handle. The caller should already hold the
    // driver lock, or the session could be closed right after the test.
    CK_FUNCTION_LIST* fl() const {
        if (!open) {
            throw EPKCS11Error(
                static_cast<int>(CKR_SESSION_CLOSED),
                "The token session is closed: " + PKCS11ErrorName(CKR_SESSION_CLOSED));
        }
        return lib->fl;
    }
};

// Ends an object search whatever happens inside it.
class FindGuard {
  public:
    // If the search cannot be started the constructor throws, and the destructor then does not
    // run, so no search is ended that never began.
    FindGuard(SessionState& s, CK_ATTRIBUTE* tmpl, CK_ULONG count) : s_(s) {
        Check("C_FindObjectsInit", s_.fl()->C_FindObjectsInit(s_.handle, tmpl, count));
    }
    // Uses lib->fl directly because fl() may throw, and an exception leaving a destructor would
    // terminate the program.
    ~FindGuard() { s_.lib->fl->C_FindObjectsFinal(s_.handle); }
    FindGuard(const FindGuard&) = delete;
    FindGuard& operator=(const FindGuard&) = delete;

    // Reads handles in batches of 32 until one comes back short. With 70 objects the batches are
    // 32, 32 and 6; with 64 a third, empty batch ends the loop.
    std::vector<CK_OBJECT_HANDLE> All() {
        std::vector<CK_OBJECT_HANDLE> out;
        CK_OBJECT_HANDLE batch[32];
        for (;;) {
            CK_ULONG n = 0;
            Check("C_FindObjects", s_.fl()->C_FindObjects(s_.handle, batch, 32, &n));
            out.insert(out.end(), batch, batch + n);
            if (n < 32) {
                return out;
            }
        }
    }

  private:
    SessionState& s_;
};

// Attribute bytes, or nullopt-like empty flag when the object does not have it.
bool GetAttribute(SessionState& s, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_TYPE type, std::string& out) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    // With a null buffer the driver only reports the length; the value itself is fetched by the
    // second call below.
    CK_RV rv = s.fl()->C_GetAttributeValue(s.handle, obj, &a, 1);
    if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE ||
        a.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
        return false;
    }
    Check("C_GetAttributeValue", rv);
    out.assign(a.ulValueLen, '\0');
    a.pValue = out.data();
    Check("C_GetAttributeValue", s.fl()->C_GetAttributeValue(s.handle, obj, &a, 1));
    // The second call may report fewer bytes than the first announced, so the string is cut to
    // what was really written.
    out.resize(a.ulValueLen);
    return true;
}

// The default covers both a missing attribute and one whose size is not that of a CK_BBOOL, so
// callers choose the answer that is right for an unknown flag.
bool GetBool(SessionState& s, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_TYPE type, bool def) {
    std::string v;
    if (!GetAttribute(s, obj, type, v) || v.size() != sizeof(CK_BBOOL)) {
        return def;
    }
    return v[0] != 0;
}

// A private key on the token, found again by CKA_ID for every signature (object handles
// may change across logins).
class TokenKey : public TPrivateKey {
  public:
    // algorithm: ZS_ALGORITHM_PK_RSA or ZS_ALGORITHM_PK_ECDSA, from the certificate.
    TokenKey(std::shared_ptr<SessionState> session, std::string id, int algorithm, bool alwaysAuth,
             bool exportable)
        : session_(std::move(session)),
          id_(std::move(id)),
          algorithm_(algorithm),
          alwaysAuth_(alwaysAuth),
          exportable_(exportable) {}

    int Algorithm() const override { return algorithm_; }
    bool Exportable() const override { return exportable_; }

    // Signs in three steps under one lock: C_SignInit, a PIN login if the key demands one, then
    // C_Sign. The lock must span all of them, because the active operation belongs to the session
    // and another key's call in between would disturb it.
    std::string SignHash(int hashAlgorithm, std::string_view digest) override {
        SessionState& s = *session_;
        auto calls = s.lib->Lock();
        CK_FUNCTION_LIST* fl = s.fl();
        const bool ecdsa = algorithm_ == ZS_ALGORITHM_PK_ECDSA;
        // CKM_ECDSA has no field naming the hash, so a digest of the wrong length has to be caught
        // here. For RSA the algorithm is part of the DigestInfo.
        if (ecdsa && digest.size() != HashSize(hashAlgorithm)) {
            throw ECryptoError("Digest size does not match its algorithm");
        }
        // RSA signs the DigestInfo (PKCS#1 v1.5); CKM_ECDSA signs the bare digest.
        const std::string data =
            ecdsa ? std::string(digest) : EncodeDigestInfo(hashAlgorithm, digest);
        // Tested before C_SignInit, so a refused PIN neither costs another attempt nor leaves an
        // operation active.
        if (alwaysAuth_ && s.pinRefused) {
            throw EPKCS11Error(
                static_cast<int>(CKR_PIN_INCORRECT),
                "The token refused the PIN; log in again: " + PKCS11ErrorName(CKR_PIN_INCORRECT));
        }
        const CK_OBJECT_HANDLE key = Find(s);
        CK_MECHANISM mech{ecdsa ? CKM_ECDSA : CKM_RSA_PKCS, nullptr, 0};
        Check("C_SignInit", fl->C_SignInit(s.handle, &mech, key));
        auto* in = reinterpret_cast<CK_BYTE*>(const_cast<char*>(data.data()));
        if (alwaysAuth_) {
            // The key wants the user's PIN again for this very operation.
            const CK_RV rv = fl->C_Login(
                s.handle, CKU_CONTEXT_SPECIFIC,
                s.pin.empty() ? nullptr
                              : reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(s.pin.data())),
                s.pin.size());
            if (rv != CKR_OK) {
                if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE ||
                    rv == CKR_PIN_EXPIRED || rv == CKR_PIN_LOCKED) {
                    s.WipePin();
                    s.pinRefused = true;
                }
                // C_SignInit has already succeeded, so without this the operation could stay
                // active and the next C_SignInit on the session fail with CKR_OPERATION_ACTIVE.
                Abort(s, in, data.size());
                Fail("C_Login (context specific)", rv);
            }
        }
        CK_ULONG len = 0;
        // Size query: the null buffer makes the driver report the signature length and keeps the
        // operation active for the real call.
        CK_RV rv = fl->C_Sign(s.handle, in, data.size(), nullptr, &len);
        if (rv != CKR_OK) {
            Fail("C_Sign", rv);
        }
        std::string sig(len, '\0');
        rv = fl->C_Sign(s.handle, in, data.size(), reinterpret_cast<CK_BYTE*>(sig.data()), &len);
        // This is the one C_Sign error that leaves the operation active, so it is ended before
        // Check throws.
        if (rv == CKR_BUFFER_TOO_SMALL) {
            Abort(s, in, data.size());
        }
        Check("C_Sign", rv);
        sig.resize(len);
        // The token returns an ECDSA signature as bare r and s joined together, which still has to
        // be encoded; an RSA signature is returned as it came.
        return ecdsa ? EncodeECDSASignature(sig) : sig;
    }

  private:
    // The search is closed by the guard on return, before C_SignInit is called. When several keys
    // share the ID the first is taken, as LoadCertificates does when it reads the key's flags.
    CK_OBJECT_HANDLE Find(SessionState& s) const {
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                               {CKA_ID, const_cast<char*>(id_.data()), id_.size()}};
        FindGuard find(s, tmpl, 2);
        const auto found = find.All();
        if (found.empty()) {
            throw EPKCS11Error(
                static_cast<int>(CKR_KEY_HANDLE_INVALID),
                "Private key not found on the token: " + PKCS11ErrorName(CKR_KEY_HANDLE_INVALID));
        }
        return found.front();
    }

    // Ends a signing operation left active: a complete C_Sign call, successful or not,
    // terminates it (a size query alone does not).
    static void Abort(SessionState& s, CK_BYTE* in, std::size_t size) noexcept {
        CK_ULONG len = 0;
        // A size query that fails has itself ended the operation, so nothing is left to do.
        if (s.lib->fl->C_Sign(s.handle, in, size, nullptr, &len) != CKR_OK) {
            return;
        }
        // At least one byte is offered so that this counts as a complete call. The result is
        // discarded, signature included.
        std::string out(len > 0 ? len : 1, '\0');
        len = out.size();
        s.lib->fl->C_Sign(s.handle, in, size, reinterpret_cast<CK_BYTE*>(out.data()), &len);
    }

    std::shared_ptr<SessionState> session_;
    std::string id_;
    int algorithm_;
    bool alwaysAuth_;
    bool exportable_;
};

}  // namespace pkcs11detail

using namespace pkcs11detail;

std::string PKCS11ErrorName(CK_RV rv) {
    switch (rv) {
// Turns each listed constant into a case that returns its own name, so adding a code takes one
// line and the text cannot differ from the constant.
#define ZS_CKR(name) \
    case name:       \
        return #name;
        ZS_CKR(CKR_OK)
        ZS_CKR(CKR_CANCEL)
        ZS_CKR(CKR_HOST_MEMORY)
        ZS_CKR(CKR_SLOT_ID_INVALID)
        ZS_CKR(CKR_GENERAL_ERROR)
        ZS_CKR(CKR_FUNCTION_FAILED)
        ZS_CKR(CKR_ARGUMENTS_BAD)
        ZS_CKR(CKR_ATTRIBUTE_SENSITIVE)
        ZS_CKR(CKR_ATTRIBUTE_TYPE_INVALID)
        ZS_CKR(CKR_DATA_INVALID)
        ZS_CKR(CKR_DATA_LEN_RANGE)
        ZS_CKR(CKR_DEVICE_ERROR)
        ZS_CKR(CKR_DEVICE_MEMORY)
        ZS_CKR(CKR_DEVICE_REMOVED)
        ZS_CKR(CKR_FUNCTION_NOT_SUPPORTED)
        ZS_CKR(CKR_KEY_HANDLE_INVALID)
        ZS_CKR(CKR_KEY_TYPE_INCONSISTENT)
        ZS_CKR(CKR_KEY_FUNCTION_NOT_PERMITTED)
        ZS_CKR(CKR_MECHANISM_INVALID)
        ZS_CKR(CKR_OPERATION_ACTIVE)
        ZS_CKR(CKR_OPERATION_NOT_INITIALIZED)
        ZS_CKR(CKR_PIN_INCORRECT)
        ZS_CKR(CKR_PIN_INVALID)
        ZS_CKR(CKR_PIN_LEN_RANGE)
        ZS_CKR(CKR_PIN_EXPIRED)
        ZS_CKR(CKR_PIN_LOCKED)
        ZS_CKR(CKR_SESSION_CLOSED)
        ZS_CKR(CKR_SESSION_COUNT)
        ZS_CKR(CKR_SESSION_HANDLE_INVALID)
        ZS_CKR(CKR_SESSION_READ_ONLY)
        ZS_CKR(CKR_TOKEN_NOT_PRESENT)
        ZS_CKR(CKR_TOKEN_NOT_RECOGNIZED)
        ZS_CKR(CKR_TOKEN_WRITE_PROTECTED)
        ZS_CKR(CKR_USER_ALREADY_LOGGED_IN)
        ZS_CKR(CKR_USER_NOT_LOGGED_IN)
        ZS_CKR(CKR_USER_PIN_NOT_INITIALIZED)
        ZS_CKR(CKR_USER_TYPE_INVALID)
        ZS_CKR(CKR_BUFFER_TOO_SMALL)
        ZS_CKR(CKR_CRYPTOKI_NOT_INITIALIZED)
        ZS_CKR(CKR_CRYPTOKI_ALREADY_INITIALIZED)
#undef ZS_CKR
        default: {
            char buf[32];
            // Codes not listed appear in hexadecimal with at least eight digits: 0x1234 becomes
            // CKR_0x00001234.
            std::snprintf(buf, sizeof buf, "CKR_0x%08lX", static_cast<unsigned long>(rv));
            return buf;
        }
    }
}

// ---- TPKCS11SlotInfo / TPKCS11Module ----

void TPKCS11SlotInfo::Refresh() {
    auto calls = lib_->Lock();
    CK_SLOT_INFO si{};
    Check("C_GetSlotInfo", lib_->fl->C_GetSlotInfo(SlotID, &si));
    SlotDescription = Trimmed(si.slotDescription, sizeof si.slotDescription);
    ManufacturerID = Trimmed(si.manufacturerID, sizeof si.manufacturerID);
    SlotFlags = si.flags;
    TokenPresent = (si.flags & CKF_TOKEN_PRESENT) != 0;
    RemovableDevice = (si.flags & CKF_REMOVABLE_DEVICE) != 0;
    HardwareSlot = (si.flags & CKF_HW_SLOT) != 0;
    // Token fields are reset before the token is asked, so after a card is removed or swapped
    // nothing of the previous one remains.
    TokenLabel.clear();
    TokenManufacturerID.clear();
    TokenModel.clear();
    TokenSerial.clear();
    TokenFlags = 0;
    ReadOnly = false;
    TokenInitialized = false;
    ProtectedAuthenticationPath = false;
    if (!TokenPresent) {
        return;
    }
    CK_TOKEN_INFO ti{};
    const CK_RV rv = lib_->fl->C_GetTokenInfo(SlotID, &ti);
    if (rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_TOKEN_NOT_RECOGNIZED) {
        // A card pulled out between the two calls counts as absent. One the driver does not
        // recognize still counts as present, but with empty token fields.
        TokenPresent = rv != CKR_TOKEN_NOT_PRESENT;
        return;
    }
    Check("C_GetTokenInfo", rv);
    TokenLabel = Trimmed(ti.label, sizeof ti.label);
    TokenManufacturerID = Trimmed(ti.manufacturerID, sizeof ti.manufacturerID);
    TokenModel = Trimmed(ti.model, sizeof ti.model);
    TokenSerial = Trimmed(ti.serialNumber, sizeof ti.serialNumber);
    TokenFlags = ti.flags;
    ReadOnly = (ti.flags & CKF_WRITE_PROTECTED) != 0;
    TokenInitialized = (ti.flags & CKF_TOKEN_INITIALIZED) != 0;
    ProtectedAuthenticationPath = (ti.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
}

TPKCS11Module::TPKCS11Module(std::shared_ptr<Library> lib) : lib_(std::move(lib)) {
    auto calls = lib_->Lock();
    CK_INFO info{};
    Check("C_GetInfo", lib_->fl->C_GetInfo(&info));
    description_ = Trimmed(info.libraryDescription, sizeof info.libraryDescription);
    manufacturer_ = Trimmed(info.manufacturerID, sizeof info.manufacturerID);
    RefreshSlots();
}

// Rebuilds the slot list, querying each slot and its token. An error other than a missing or
// unrecognized token aborts the whole refresh.
void TPKCS11Module::RefreshSlots() {
    auto calls = lib_->Lock();
    CK_ULONG count = 0;
    // CK_FALSE asks for all slots, including readers with no card in them.
    Check("C_GetSlotList", lib_->fl->C_GetSlotList(CK_FALSE, nullptr, &count));
    std::vector<CK_SLOT_ID> ids(count);
    if (count != 0) {
        Check("C_GetSlotList", lib_->fl->C_GetSlotList(CK_FALSE, ids.data(), &count));
    }
    // The second call may report fewer slots than the first, for instance when a reader was
    // unplugged in between.
    ids.resize(count);
    std::vector<TPKCS11SlotInfo> slots;
    for (CK_SLOT_ID id : ids) {
        TPKCS11SlotInfo slot;
        slot.lib_ = lib_;
        slot.SlotID = id;
        slot.Refresh();
        slots.push_back(std::move(slot));
    }
    // Replaced only after every slot was read, so an exception above leaves the earlier list
    // intact.
    slots_ = std::move(slots);
}

// The reference points into the current list, and a later RefreshSlots makes it invalid.
TPKCS11SlotInfo& TPKCS11Module::Slot(std::size_t index) {
    if (index >= slots_.size()) {
        throw EPKCS11Error(static_cast<int>(CKR_SLOT_ID_INVALID),
                           "Slot index out of bounds (" + std::to_string(index) + ")");
    }
    return slots_[index];
}

// ---- TPKCS11SessionInfo ----

TPKCS11SessionInfo::TPKCS11SessionInfo(std::shared_ptr<SessionState> state, std::size_t slotIndex,
                                       bool readOnly)
    : state_(std::move(state)), slotIndex_(slotIndex), readOnly_(readOnly) {}

TPKCS11SessionInfo::~TPKCS11SessionInfo() {
    Close();
}

void TPKCS11SessionInfo::Close() noexcept {
    // Keys handed out keep the state alive but find it closed and the PIN wiped.
    if (state_) {
        state_->Close();
    }
}

CK_SESSION_HANDLE TPKCS11SessionInfo::Handle() const noexcept {
    return state_->handle;
}

bool TPKCS11SessionInfo::LoggedIn() const noexcept {
    return state_->loggedIn;
}

// Logs in and, for a normal user, keeps the PIN in the session state for keys that ask for it at
// each signature. Success and failure alike advance the generation, except for a failed
// context-specific login.
void TPKCS11SessionInfo::Login(TPKCS11UserType userType, const std::string& pin) {
    SessionState& s = *state_;
    auto calls = s.lib->Lock();
    const CK_USER_TYPE type = userType == utSecurityOfficer   ? CKU_SO
                              : userType == utContextSpecific ? CKU_CONTEXT_SPECIFIC
                                                              : CKU_USER;
    auto login = [&] {
        return s.fl()->C_Login(
            s.handle, type,
            pin.empty() ? nullptr : reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())),
            pin.size());
    };
    CK_RV rv = login();
    if (rv == CKR_USER_ALREADY_LOGGED_IN && type != CKU_CONTEXT_SPECIFIC) {
        // Another session of this process logged the token in, so the token did not look at
        // this PIN. Keeping it unchecked would accept any PIN and then spend the card's tries
        // on it at every signature that asks for the PIN again: check it by logging in anew.
        s.fl()->C_Logout(s.handle);
        rv = login();
    }
    if (rv != CKR_OK) {
        if (type != CKU_CONTEXT_SPECIFIC) {
            s.loggedIn = false;
            // The logout above may have taken effect even though the new login failed, so
            // certificates and keys read earlier must be looked up again.
            ++generation_;
        }
        Fail("C_Login", rv);
    }
    s.loggedIn = true;
    // A PIN the token has just accepted lifts the block that SignHash sets after a refusal.
    s.pinRefused = false;
    s.WipePin();
    if (type == CKU_USER) {
        s.pin = pin;  // only the user's PIN serves the logins a key asks for
    }
    ++generation_;
}

// The local login flag and PIN are dropped before the result is examined, so they are gone even
// when the driver reports an error. A token that was not logged in counts as success.
void TPKCS11SessionInfo::Logout() {
    SessionState& s = *state_;
    auto calls = s.lib->Lock();
    const CK_RV rv = s.fl()->C_Logout(s.handle);
    s.loggedIn = false;
    s.WipePin();
    ++generation_;
    if (rv != CKR_OK && rv != CKR_USER_NOT_LOGGED_IN) {
        Fail("C_Logout", rv);
    }
}

// ---- TPKCS11CertStorage ----

TPKCS11CertStorage::~TPKCS11CertStorage() {
    Close();
}

// Closes whatever was open first, so after a failed Open the storage is closed and not still
// attached to the previous driver.
void TPKCS11CertStorage::Open() {
    Close();
    if (dllName_.empty()) {
        throw EPKCS11Error(ZS_PKCS11_ERROR_LOAD_FAILED, "No PKCS#11 library given");
    }
    module_.reset(new TPKCS11Module(Acquire(dllName_)));
}

// The driver itself stays loaded as long as another storage, or a key handed out earlier, still
// holds a use of it.
void TPKCS11CertStorage::Close() noexcept {
    CloseSession();
    module_.reset();
}

// Opens the storage's single session, ending the previous one first. The storage owns the returned
// pointer, which becomes invalid with the next OpenSession, CloseSession, Open or Close.
TPKCS11SessionInfo* TPKCS11CertStorage::OpenSession(std::size_t slotIndex, bool readOnly) {
    if (!module_) {
        throw EPKCS11Error(static_cast<int>(CKR_CRYPTOKI_NOT_INITIALIZED),
                           "The PKCS#11 storage is not open");
    }
    CloseSession();
    const TPKCS11SlotInfo& slot = module_->Slot(slotIndex);
    auto state = std::make_shared<SessionState>();
    state->lib = module_->lib_;
    auto calls = state->lib->Lock();
    CK_FLAGS flags = CKF_SERIAL_SESSION;
    if (!readOnly) {
        flags |= CKF_RW_SESSION;
    }
    Check("C_OpenSession",
          state->lib->fl->C_OpenSession(slot.SlotID, flags, nullptr, nullptr, &state->handle));
    // Set only after C_OpenSession succeeded; had it failed, the state's destructor would see open
    // as false and not close a session that never existed.
    state->open = true;
    // Another session of this process may already be logged in to the token.
    CK_SESSION_INFO info{};
    // A failure here is tolerated and leaves loggedIn false. When an existing login is found, the
    // stored PIN is still empty, since only Login receives one.
    if (state->lib->fl->C_GetSessionInfo(state->handle, &info) == CKR_OK) {
        state->loggedIn =
            info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
    }
    session_.reset(new TPKCS11SessionInfo(std::move(state), slotIndex, readOnly));
    return session_.get();
}

// Certificates already handed out remain usable as objects, but signing with their token keys
// fails from here on.
void TPKCS11CertStorage::CloseSession() noexcept {
    session_.reset();
    certs_.clear();
    certsLoaded_ = false;
}

std::size_t TPKCS11CertStorage::Count() {
    LoadCertificates();
    return certs_.size();
}

TX509CertificatePtr TPKCS11CertStorage::Certificates(std::size_t index) {
    LoadCertificates();
    if (index >= certs_.size()) {
        throw ECertificateError("Certificate index out of bounds (" + std::to_string(index) + ")");
    }
    return certs_[index];
}

// Fills the certificate list on demand and keeps it until the session closes or its generation
// changes. Rereading after a login matters because tokens commonly hide private keys until then: a
// certificate read earlier would have been stored without its key.
void TPKCS11CertStorage::LoadCertificates() {
    // Without a session the storage simply looks empty: Count gives 0 and does not throw.
    if (!session_) {
        certs_.clear();
        return;
    }
    if (certsLoaded_ && certsGeneration_ == session_->generation_) {
        return;
    }
    SessionState& s = *session_->state_;
    auto calls = s.lib->Lock();
    std::vector<TX509CertificatePtr> certs;
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_CERTIFICATE_TYPE, &type, sizeof type}};
    std::vector<CK_OBJECT_HANDLE> handles;
    {
        // The inner block ends this search before the key searches below start, because a session
        // can have only one search active at a time.
        FindGuard find(s, tmpl, 2);
        handles = find.All();
    }
    for (CK_OBJECT_HANDLE h : handles) {
        std::string value;
        if (!GetAttribute(s, h, CKA_VALUE, value)) {
            continue;
        }
        TX509CertificatePtr cert;
        try {
            cert = TX509Certificate::LoadFromBuffer(value);
        } catch (const ECertificateError& e) {
            // Not a certificate this program can use: the others still are.
            WriteLog(1, "PKCS11CertStorage", "TPKCS11CertStorage.LoadCertificates",
                     "Certificate object skipped: " + ExceptionLogText(e.ClassName(), e.what()));
            continue;
        }
        std::string id;
        // A certificate without an ID, or with an empty one, cannot be matched to its key
        // reliably, so it is listed without a private key.
        if (GetAttribute(s, h, CKA_ID, id) && !id.empty()) {
            CK_OBJECT_CLASS keyCls = CKO_PRIVATE_KEY;
            CK_ATTRIBUTE keyTmpl[] = {{CKA_CLASS, &keyCls, sizeof keyCls},
                                      {CKA_ID, id.data(), id.size()}};
            std::vector<CK_OBJECT_HANDLE> keys;
            {
                FindGuard find(s, keyTmpl, 2);
                keys = find.All();
            }
            // RSA keys sign PKCS#1 v1.5, EC keys ECDSA; other kinds (RSA-PSS-only, DSA)
            // stay without a key, so nothing is ever signed with the wrong scheme.
            const int algorithm = cert->PublicKeyAlgorithm();
            if (!keys.empty() &&
                (algorithm == ZS_ALGORITHM_PK_RSA || algorithm == ZS_ALGORITHM_PK_ECDSA)) {
                const bool alwaysAuth = GetBool(s, keys[0], CKA_ALWAYS_AUTHENTICATE, false);
                // Exportable needs an explicit yes to extractable and an explicit no to sensitive.
                // If either attribute is missing, the defaults make the key not exportable.
                const bool exportable = GetBool(s, keys[0], CKA_EXTRACTABLE, false) &&
                                        !GetBool(s, keys[0], CKA_SENSITIVE, true);
                cert->SetPrivateKey(std::make_shared<TokenKey>(session_->state_, id, algorithm,
                                                               alwaysAuth, exportable));
            }
        }
        // Certificates without a usable key are listed too, so callers cannot take a valid index
        // to mean that signing is possible.
        certs.push_back(std::move(cert));
    }
    // The cache is updated only at the end: if the driver fails midway, the old list and
    // generation stay and the next call reads the token again.
    certs_ = std::move(certs);
    certsLoaded_ = true;
    certsGeneration_ = session_->generation_;
}
