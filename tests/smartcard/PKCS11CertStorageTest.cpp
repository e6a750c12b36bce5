// Token access on a real SoftHSM2 token: slots, login, certificates in token order, signing
// on the token with and without a PIN per signature, and release of every handle.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SoftHsmToken.h"
#include "pdf/CMS.h"
#include "smartcard/PKCS11CertStorage.h"

namespace {

// Storage open on the token's slot (not logged in).
struct OpenToken {
    TPKCS11CertStorage storage;
    TPKCS11SessionInfo* session = nullptr;
    std::size_t slot = 0;

    explicit OpenToken(const SoftHsmToken& t) {
        storage.SetDLLName(t.ModulePath());
        storage.Open();
        slot = FindSlot(t.SlotDescription());
        session = storage.OpenSession(slot, storage.Module()->Slot(slot).ReadOnly);
    }
    std::size_t FindSlot(const std::string& description) {
        for (std::size_t i = 0; i < storage.Module()->SlotCount(); ++i) {
            if (storage.Module()->Slot(i).SlotDescription == description) {
                return i;
            }
        }
        ADD_FAILURE() << "slot not found: " << description;
        return 0;
    }
};

bool VerifiesWith(const TX509Certificate& cert, const std::string& digest, const std::string& sig) {
    EVP_PKEY* pub = X509_get0_pubkey(cert.Handle());
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(pub, nullptr));
    return EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()),
                           sig.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                           digest.size()) == 1;
}

TEST(PKCS11Token, SlotsDescribeTheToken) {
    const SoftHsmToken& t = SoftHsmToken::Get();
    OpenToken tok(t);
    TPKCS11Module* m = tok.storage.Module();
    EXPECT_GE(m->SlotCount(), 2u);  // the token and SoftHSM's free slot
    const TPKCS11SlotInfo& slot = m->Slot(tok.slot);
    EXPECT_TRUE(slot.TokenPresent);
    EXPECT_TRUE(slot.TokenInitialized);
    EXPECT_TRUE(slot.PinNeeded());
    EXPECT_FALSE(slot.ReadOnly);
    EXPECT_EQ(slot.TokenLabel, t.Label());
    EXPECT_NE(slot.SlotDescription.back(), ' ');
    EXPECT_FALSE(m->LibraryDescription().empty());
    EXPECT_THROW(m->Slot(m->SlotCount()), EPKCS11Error);
}

TEST(PKCS11Token, WrongPinIsCode160AndRightPinThenWorks) {
    const SoftHsmToken& t = SoftHsmToken::Get();
    OpenToken tok(t);
    const std::string wrong = "98765";
    try {
        tok.session->Login(utUser, wrong);
        FAIL() << "wrong PIN accepted";
    } catch (const EPKCS11Error& e) {
        EXPECT_EQ(e.ErrorCode(), 160);
        EXPECT_STREQ(e.ClassName(), "EPKCS11Error");
        EXPECT_NE(std::string(e.what()).find("CKR_PIN_INCORRECT"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find(wrong), std::string::npos);
    }
    EXPECT_FALSE(tok.session->LoggedIn());
    tok.session->Login(utUser, t.Pin());
    EXPECT_TRUE(tok.session->LoggedIn());
}

TEST(PKCS11Token, CertificatesInTokenOrderWithKeysAfterLogin) {
    const SoftHsmToken& t = SoftHsmToken::Get();
    const auto signer = TX509Certificate::LoadFromFile(t.SignerCertPath());
    const auto extra = TX509Certificate::LoadFromFile(t.ExtraCertPath());
    std::vector<std::string> order;
    {
        OpenToken tok(t);
        ASSERT_EQ(tok.storage.Count(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            order.push_back(tok.storage.Certificates(i)->DER());
            EXPECT_FALSE(tok.storage.Certificates(i)->HasPrivateKey()) << "key seen before login";
        }
        EXPECT_NE(order[0], order[1]);
        tok.session->Login(utUser, t.Pin());
        ASSERT_EQ(tok.storage.Count(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const auto c = tok.storage.Certificates(i);
            EXPECT_EQ(c->DER(), order[i]) << "order changed by login";
            EXPECT_EQ(c->HasPrivateKey(), c->Equals(*signer)) << c->SubjectRDN("2.5.4.3");
        }
        EXPECT_FALSE(tok.storage.Certificates(0)->PrivateKey() &&
                     tok.storage.Certificates(0)->PrivateKey()->Exportable());
        EXPECT_THROW(tok.storage.Certificates(2), ECertificateError);
    }
    // A reopened module lists the same certificates (SoftHSM itself enumerates its objects
    // in no fixed order from one load to the next).
    OpenToken again(t);
    ASSERT_EQ(again.storage.Count(), 2u);
    const std::string a = again.storage.Certificates(0)->DER();
    const std::string b = again.storage.Certificates(1)->DER();
    EXPECT_TRUE((a == order[0] && b == order[1]) || (a == order[1] && b == order[0]));
    EXPECT_TRUE(order[0] == extra->DER() || order[1] == extra->DER());
}

// Signs several digests in a row after a single login, through a memory storage copy, the
// way a batch does; the last signature goes into a CMS that OpenSSL verifies.
void SignBatch(const SoftHsmToken& t) {
    OpenToken tok(t);
    tok.session->Login(utUser, t.Pin());
    TMemoryCertStorage store;
    for (std::size_t i = 0; i < tok.storage.Count(); ++i) {
        if (tok.storage.Certificates(i)->HasPrivateKey()) {
            store.Add(*tok.storage.Certificates(i));
        }
    }
    ASSERT_EQ(store.Count(), 1u);
    const auto cert = store.Certificates(0);
    for (int i = 0; i < 4; ++i) {
        const std::string digest =
            THashFunction::Hash(ZS_ALGORITHM_DGST_SHA256, "document " + std::to_string(i));
        const std::string sig = cert->SignHash(ZS_ALGORITHM_DGST_SHA256, digest);
        EXPECT_EQ(sig.size(), 256u);
        EXPECT_TRUE(VerifiesWith(*cert, digest, sig)) << "signature " << i;
    }
    TSignedCMSMessage msg;
    msg.CreateNew(THashFunction::Hash(ZS_ALGORITHM_DGST_SHA256, "pdf bytes"), true);
    msg.AddSignature();
    TCMSSignature& s = msg.GetSignature(0);
    s.Exclude(csoInsertSigningTime);
    s.SetDigestAlgorithm(ZS_ALGORITHM_DGST_SHA256);
    s.SetFingerprintAlgorithm(ZS_ALGORITHM_DGST_SHA256);
    msg.FDetached = true;
    msg.FUseUndefSize = false;
    s.Sign(*cert, &store);
    const std::string cms = msg.Save();
    const std::string dir = t.Folder();
    {
        FILE* f = std::fopen((dir + "/t.p7s").c_str(), "wb");
        std::fwrite(cms.data(), 1, cms.size(), f);
        std::fclose(f);
        f = std::fopen((dir + "/t.bin").c_str(), "wb");
        std::fputs("pdf bytes", f);
        std::fclose(f);
    }
    EXPECT_EQ(std::system(("openssl cms -verify -binary -noverify -inform DER -in " + dir +
                           "/t.p7s -content " + dir + "/t.bin -out /dev/null")
                              .c_str()),
              0);

    // Closing the session ends the key's use (and wipes the PIN it held).
    tok.storage.Close();
    try {
        cert->SignHash(ZS_ALGORITHM_DGST_SHA256, std::string(32, 'a'));
        ADD_FAILURE() << "signed after the session closed";
    } catch (const EPKCS11Error& e) {
        EXPECT_EQ(e.ErrorCode(), static_cast<int>(CKR_SESSION_CLOSED));
    }
}

TEST(PKCS11Token, BatchSigningOnTheToken) {
    SignBatch(SoftHsmToken::Get());
}

TEST(PKCS11Token, BatchSigningWithAlwaysAuthenticateKey) {
    SignBatch(SoftHsmToken::AlwaysAuth());
}

TEST(PKCS11Token, ModuleClosesAndReopensCleanly) {
    const SoftHsmToken& t = SoftHsmToken::Get();
    for (int round = 0; round < 3; ++round) {
        OpenToken tok(t);
        // A leaked session would keep the token logged in from the previous round.
        EXPECT_FALSE(tok.session->LoggedIn()) << "round " << round;
        tok.session->Login(utUser, t.Pin());
        EXPECT_EQ(tok.storage.Count(), 2u);
        tok.storage.Close();
        EXPECT_FALSE(tok.storage.Opened());
        EXPECT_EQ(tok.storage.Count(), 0u);
        tok.storage.Close();  // closing twice is harmless
    }
    // Two storages on one driver: closing one leaves the other working.
    OpenToken a(t);
    OpenToken b(t);
    a.storage.Close();
    b.session->Login(utUser, t.Pin());
    EXPECT_EQ(b.storage.Count(), 2u);
}

TEST(PKCS11Token, LoadAndUsageErrors) {
    struct Case {
        const char* dll;
    } cases[] = {{"/nonexistent/libnothing.so"}, {"libz.so.1"}, {""}};
    for (const auto& c : cases) {
        TPKCS11CertStorage s;
        s.SetDLLName(c.dll);
        try {
            s.Open();
            ADD_FAILURE() << c.dll << " opened";
        } catch (const EPKCS11Error& e) {
            EXPECT_EQ(e.ErrorCode(), ZS_PKCS11_ERROR_LOAD_FAILED) << c.dll;
        }
        EXPECT_FALSE(s.Opened());
    }
    TPKCS11CertStorage closed;
    EXPECT_THROW(closed.OpenSession(0, true), EPKCS11Error);
    EXPECT_EQ(closed.Count(), 0u);
    OpenToken tok(SoftHsmToken::Get());
    EXPECT_THROW(tok.storage.OpenSession(999, true), EPKCS11Error);
}

TX509CertificatePtr KeyCertificate(TPKCS11CertStorage& storage) {
    for (std::size_t i = 0; i < storage.Count(); ++i) {
        if (storage.Certificates(i)->HasPrivateKey()) {
            return storage.Certificates(i);
        }
    }
    return nullptr;
}

// A token logged in by another session of the process answers a login with "already logged
// in" without looking at the PIN: a wrong PIN must still be refused, and never kept for the
// logins a key asks for at each signature.
TEST(PKCS11Token, LoginOverAnotherSessionChecksThePin) {
    for (const SoftHsmToken* t : {&SoftHsmToken::Get(), &SoftHsmToken::AlwaysAuth()}) {
        SCOPED_TRACE(t->Label());
        OpenToken first(*t);
        first.session->Login(utUser, t->Pin());
        OpenToken second(*t);
        EXPECT_TRUE(second.session->LoggedIn());
        try {
            second.session->Login(utUser, "98765");
            ADD_FAILURE() << "wrong PIN accepted";
        } catch (const EPKCS11Error& e) {
            EXPECT_EQ(e.ErrorCode(), 160);
        }
        EXPECT_FALSE(second.session->LoggedIn());
        second.session->Login(utUser, t->Pin());
        const auto cert = KeyCertificate(second.storage);
        ASSERT_TRUE(cert);
        const std::string digest = THashFunction::Hash(ZS_ALGORITHM_DGST_SHA256, "after login");
        EXPECT_TRUE(VerifiesWith(*cert, digest, cert->SignHash(ZS_ALGORITHM_DGST_SHA256, digest)));
    }
}

// A PIN the token refuses at a signature's own login is dropped: the next signature fails at
// once instead of spending another of the card's tries.
TEST(PKCS11Token, RefusedPinIsNotTriedAgain) {
    const SoftHsmToken& t = SoftHsmToken::AlwaysAuth();
    OpenToken tok(t);
    tok.session->Login(utUser, t.Pin());
    const auto cert = KeyCertificate(tok.storage);
    ASSERT_TRUE(cert);
    const std::string digest = THashFunction::Hash(ZS_ALGORITHM_DGST_SHA256, "doc");
    // The PIN changes under the session (as another program would change it), through the
    // driver instance this process has loaded.
    void* module = dlopen(t.ModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    CK_FUNCTION_LIST* fl = nullptr;
    reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))(&fl);
    const CK_SLOT_ID slotId = tok.storage.Module()->Slot(tok.slot).SlotID;
    auto changePin = [&](std::string from, std::string to) {
        CK_SESSION_HANDLE h = 0;
        CK_RV rv =
            fl->C_OpenSession(slotId, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h);
        if (rv == CKR_OK) {
            rv = fl->C_SetPIN(h, reinterpret_cast<CK_UTF8CHAR*>(from.data()), from.size(),
                              reinterpret_cast<CK_UTF8CHAR*>(to.data()), to.size());
            fl->C_CloseSession(h);
        }
        return rv;
    };
    ASSERT_EQ(changePin(t.Pin(), "4321"), CKR_OK);
    std::vector<std::string> errors;
    for (int i = 0; i < 2; ++i) {
        try {
            cert->SignHash(ZS_ALGORITHM_DGST_SHA256, digest);
            errors.push_back("signed");
        } catch (const EPKCS11Error& e) {
            errors.push_back(e.what());
        }
    }
    ASSERT_EQ(changePin("4321", t.Pin()), CKR_OK);
    dlclose(module);
    ASSERT_EQ(errors.size(), 2u);
    // The first try reaches the token; the second does not.
    EXPECT_NE(errors[0].find("C_Login (context specific) failed: CKR_PIN_INCORRECT"),
              std::string::npos)
        << errors[0];
    EXPECT_NE(errors[1].find("refused the PIN; log in again"), std::string::npos) << errors[1];
    // A new login with the right PIN signs again.
    tok.session->Login(utUser, t.Pin());
    EXPECT_TRUE(VerifiesWith(*cert, digest, cert->SignHash(ZS_ALGORITHM_DGST_SHA256, digest)));
}

// Storages of several threads share one driver: their calls are serialized, and one storage
// closing the driver while another loads it neither breaks the other nor the new load.
TEST(PKCS11Token, SharedDriverFromSeveralThreads) {
    const SoftHsmToken& t = SoftHsmToken::Get();
    std::atomic<int> good{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < 3; ++n) {
        threads.emplace_back([&, n] {
            for (int round = 0; round < 4; ++round) {
                try {
                    OpenToken tok(t);
                    tok.session->Login(utUser, t.Pin());
                    const auto cert = KeyCertificate(tok.storage);
                    for (int i = 0; cert && i < 3; ++i) {
                        const std::string digest = THashFunction::Hash(
                            ZS_ALGORITHM_DGST_SHA256, std::to_string(n * 100 + round * 10 + i));
                        const bool ok = VerifiesWith(
                            *cert, digest, cert->SignHash(ZS_ALGORITHM_DGST_SHA256, digest));
                        (ok ? good : bad)++;
                    }
                    if (!cert) {
                        bad++;
                    }
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "thread " << n << ": " << e.what();
                    bad++;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < 20; ++round) {
            TPKCS11CertStorage s;
            s.SetDLLName(t.ModulePath());
            s.Open();
            EXPECT_GE(s.Module()->SlotCount(), 1u);
            s.Close();
        }
    });
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(good.load(), 3 * 4 * 3);
}

}  // namespace
