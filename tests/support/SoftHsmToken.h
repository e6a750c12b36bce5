#pragma once
// A SoftHSM2 token for tests, made once per test binary in a temporary folder by
// scripts/make-token.sh and removed when the binary exits. Get() also sets SOFTHSM2_CONF,
// so the module finds the token.
//
//   const SoftHsmToken& t = SoftHsmToken::Get();
//   storage.SetDLLName(t.ModulePath()); storage.Open(); ... Login(utUser, t.Pin())
//
// The token holds the signer "ROSSI MARIO" (key, public key and certificate, CKA_ID 01) and
// a second certificate "VERDI LUCA" without a key (CKA_ID 02).

#include <string>

class SoftHsmToken {
  public:
    // The ordinary token (label "ZeltaSign Test").
    static const SoftHsmToken& Get();
    // A second token in the same folder ("ZeltaSign Test AA") whose key needs the PIN for
    // every signature (CKA_ALWAYS_AUTHENTICATE). Made on first use only.
    static const SoftHsmToken& AlwaysAuth();
    // A token whose signer has an EC key on curve "P-256" or "P-384" ("ZeltaSign Test EC256",
    // "ZeltaSign Test EC384"). Made on first use only.
    static const SoftHsmToken& EC(const std::string& curve);

    std::string ModulePath() const { return "/usr/lib/softhsm/libsofthsm2.so"; }
    const std::string& Pin() const { return pin_; }
    const std::string& SoPin() const { return soPin_; }
    const std::string& Label() const { return label_; }
    // Description of the token's slot, as the driver reports it (trailing blanks removed).
    const std::string& SlotDescription() const { return slotDescription_; }
    const std::string& Folder() const { return folder_; }
    const std::string& ConfPath() const { return confPath_; }
    // PEM files: the signer's certificate, the certificate without key, the test CA.
    std::string SignerCertPath() const;
    std::string ExtraCertPath() const;
    std::string CACertPath() const { return folder_ + "/ca.pem"; }

  private:
    SoftHsmToken(std::string label, bool alwaysAuth, const std::string& keyType = "rsa");
    std::string label_;
    std::string pin_ = "1234";
    std::string soPin_ = "12345678";
    std::string folder_;
    std::string confPath_;
    std::string slotDescription_;
};
