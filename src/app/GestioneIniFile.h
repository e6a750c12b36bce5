#pragma once
// The settings record and the settings file "SignDesktop.ini" (path in GD_IniFileName).
// Every change of a field is followed by WriteSettings at once; nothing is saved at exit.
// None of these functions shows a message or throws on file errors.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

struct Rec_GV {
    std::int32_t IniVer = 0;                  // "IniVer": file format version, current 1
    bool LoadedConfig = false;                // loaded and complete; not stored
    std::uint8_t TipoFirma = 0;               // "TipoFirma": kept, not interpreted
    std::uint8_t TipoSSCD = 0;                // "TipoSSCD": 0 none, 1 smart card, 2 remote signing
    bool SC_Verificata = false;               // "SC_Verificata"
    std::string SC_ATR;                       // "SC_ATR"
    std::string SC_DriverPKCS11;              // "SC_DriverPKCS11": path of the PKCS#11 module
    std::string SC_Slot;                      // "SC_Slot": slot description
    std::int32_t SC_SlotNum = 0;              // not stored
    std::string SC_Cert;                      // "SC_Cert"
    std::int32_t SC_CertNum = 0;              // "SC_CertNum"
    std::string ATRFileVersion;               // "ATRFileVersion"
    float SignatureSec = 0.0f;                // "SC_SignatureSec"
    std::string FR_UserName;                  // "FR_UserName"
    std::int32_t FR_PoviderIndex = 0;         // "FR_PoviderIndex"
    std::uint8_t PadesVisibileSignature = 0;  // 0 invisible, 1 visible, 2 certification
    bool PadesSetPosition = false;            // "PadesSetPosition"
    std::int32_t PadesPositionX = 0;          // points; negative counts from the right edge
    std::int32_t PadesPositionY = 0;          // points; negative counts from the top edge
    bool PadesSetDimension = false;           // "PadesSetDimension"
    std::int32_t PadesDimensioneFoglio = 0;   // paper size index, 7 = A4
    std::int32_t PadesDimensionX = 0;         // stamp width in points
    std::int32_t PadesDimensionY = 0;         // stamp height in points
    std::uint8_t PadesSetPagePos = 0;         // "PadesSetPagePos"
    std::int32_t PadesPagePos = 0;            // 0 first page, -1 last, -2 the one before ...
    std::int32_t PadesPosQRCode = 0;          // 0 right, 1 left
    std::int32_t PosizionamentoQRCode = 0;    // 0 over the seal, 1 beside it
    std::string PadesPagePosMode;             // "PadesPagePosMode": "b" = image as background
    std::string PadesPDFWorkDir;              // "PadesPDFWorkDir": folder of the last chosen files
    bool PadesMultifirma = false;             // "PadesMultiCopieFile": sign already signed files
    bool PadesAllertMultifirma = false;       // "PadesAllertMultifirma": warn first
    bool GetDataFromCertificate = false;      // "GatDataFromCertificate"
    bool GetDataFromImmage = false;           // "GatDataFromImmage"
    bool UseDataFromImage = false;            // "UseDataFromImage"
    bool UseDateTimeFormSystem = false;       // "UseDateTimeFormSystem"
    // Typed signing date; not stored. Starts as the time the program started, never 1970.
    std::chrono::system_clock::time_point DataFirma = std::chrono::system_clock::now();
    std::string Organization;     // "Organization"
    std::string Title;            // "Title"
    std::string CodiceFiscale;    // "CodiceFiscale"
    std::string CommonName;       // "CommonName"
    std::string Stato;            // "Stato"
    std::string Disclaimer;       // "Disclaimer"
    std::string UserId;           // "UserId": archive account
    bool UseOTP = false;          // "OTP"
    std::string TokenId;          // "TockenId": archive access token
    std::int32_t LinguaInt = 0;   // "Language"
    std::string NomeServerZelta;  // "NomeServerZelta": archive base address
    std::string IPServerZelta;    // "IPServerZelta"
    std::string InfoURL;          // section "URL", key "INFO": news address
    std::string CheckIni;         // "CheckINI": kept, not interpreted
};

// The live settings.
extern Rec_GV GD_Config;

// Loads the file into GD_Config; returns at once when LoadedConfig is already true. Without a
// file it applies SetDefaultSettings and writes nothing.
void ReadSettings();
// Writes every stored field in the fixed key order, keeping every other section, key, comment and
// unrecognised line of the file. IniVer is written as the current format version at least. The file
// is replaced atomically: a failed write leaves the previous file intact. Returns false when the
// file could not be written.
bool WriteSettings();
// Values used when there is no settings file.
void SetDefaultSettings();
// Values after the configuration is deleted.
void ClearSettings();
// 1 no file, -1 the file is still there after deleting it, 0 deleted (then ClearSettings).
int DeleteSettingsFile();
// Upgrades a version 0 file: keeps it as "<name>.old" and writes a fresh one.
void MigrateSettings();
// True when both UserId and NomeServerZelta are set.
bool IsSettingsComplete();

// True when the settings file exists.
bool SettingsFileExists();

// Interface font of section "GUI". Read: returns false and leaves the arguments alone when there
// is no settings file; otherwise a missing key keeps the value passed in (the system default).
bool ReadGuiFont(std::string& fontName, double& fontSize);
// Write: only when the settings file exists (returns false otherwise or on a write failure).
bool WriteGuiFont(const std::string& fontName, double fontSize);

// The news address last read from the software list; WriteSettings stores it as InfoURL.
void SetNewsAddress(const std::string& url);
std::string NewsAddress();
// The news address the settings file held when ReadSettings last loaded it (empty without a
// file), before any write replaced it with NewsAddress: the one the user has already seen.
std::string LoadedNewsAddress();

// Source of the version of the ATR table loaded by the smart card interface, used when the file
// has no ATRFileVersion. Empty (no provider) by default.
void SetATRFileVersionProvider(std::function<std::string()> provider);
