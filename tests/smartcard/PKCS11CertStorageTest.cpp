// Token access on a real SoftHSM2 token: slots, login, certificates in token order, signing
// on the token with and without a PIN per signature, and release of every handle.
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <string>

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

}  // namespace
