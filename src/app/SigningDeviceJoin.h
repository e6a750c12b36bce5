#pragma once
// Where the start-up signing checks and the service configuration reach the signing devices:
// the card detection and the signature configuration of the smart card unit, and the
// three-button choice dialog of the signing dialogs. The program installs the main window's
// (TFormSigningDeviceJoin); the built-in one tells the user that the feature is not available.
// Tests install their own.

#include <cstdint>
#include <string>

class TSigningDeviceJoin {
  public:
    virtual ~TSigningDeviceJoin() = default;
    // One card detection; sets TipoErrore (0 card present, 1 no reader, 2 more than one
    // reader, 3, 4, 5, 10, 11 card or reader not usable). True when a card was found.
    virtual bool CheckPresenceSmartCardNew(std::uint8_t& TipoErrore);
    // The stored configuration matches the card present.
    virtual bool CheckSmarCardConfiguration();
    // The signature configuration form, modally; its modal result (1 when confirmed).
    virtual int ShowConfSmartCard();
    // The three-way choice with the given texts (an empty caption hides its button); the
    // result is 1, 7 or 2 for the first, second and third button.
    virtual int ShowSCardOrRemota(const std::string& message, const std::string& button1,
                                  const std::string& button2, const std::string& button3);
};

class TForm1;

// The main window's devices: its card detection, its signature configuration form and the
// signing dialogs' three-way choice.
class TFormSigningDeviceJoin final : public TSigningDeviceJoin {
  public:
    explicit TFormSigningDeviceJoin(TForm1& form) : form_(form) {}
    bool CheckPresenceSmartCardNew(std::uint8_t& TipoErrore) override;
    bool CheckSmarCardConfiguration() override;
    int ShowConfSmartCard() override;
    int ShowSCardOrRemota(const std::string& message, const std::string& button1,
                          const std::string& button2, const std::string& button3) override;

  private:
    TForm1& form_;
};

// The join in use.
TSigningDeviceJoin& SigningDeviceJoin();
// Installs another (nullptr: back to the built-in one). The caller keeps ownership.
void SetSigningDeviceJoin(TSigningDeviceJoin* join);
