#include "app/GestioneIniFile.h"

// UTF-8 in, UTF-8 out: no wide-character conversion is needed.
#define SI_NO_CONVERSION
// The header carries the implementation; compiled here rather than linked from the library.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "BuildConfig.h"
#include "app/GlobalDefinitions.h"
#include "app/Logger.h"

Rec_GV GD_Config;

namespace {

constexpr const char* kApp = "Application";
constexpr const char* kUrl = "URL";
constexpr const char* kGui = "GUI";
constexpr const char* kUnit = "GestioneIniFile";
const std::string kCheckIniDefault(64, '0');
// Format version this program writes.
constexpr std::int32_t kCurrentIniVer = 1;
constexpr std::string_view kTokenPresent = " (token present)";

// Every access to the file goes through this lock, so a write never interleaves with another.
std::mutex& FileMutex() {
    static std::mutex m;
    return m;
}

std::mutex& StateMutex() {
    static std::mutex m;
    return m;
}

std::string& NewsAddressStore() {
    static std::string url;
    return url;
}

std::string& LoadedNewsAddressStore() {
    static std::string url;
    return url;
}

std::function<std::string()>& AtrVersionProvider() {
    static std::function<std::string()> provider;
    return provider;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Lines that are neither a key, a section, a comment nor blank ("Foo" without "=", "[broken",
// "=value") mean nothing to a profile-string reader, but they are someone's text: a write updates
// keys in place and must hand every other line back unchanged. The parser would drop them, so they
// travel through it as marked comments (which it keeps in place) and lose the mark on the way out.
// A sentinel section at the end holds what follows the last key, which would have nothing to
// stick to.
constexpr std::string_view kShieldMark = ";\x01";
constexpr std::string_view kSentinelSection = "[\x01]";

bool IsForeignLine(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return false;
    }
    const std::string_view text = line.substr(first);
    if (text.front() == ';' || text.front() == '#') {
        return false;
    }
    if (text.front() == '[') {
        return text.find(']') == std::string_view::npos;
    }
    const auto eq = text.find('=');
    return eq == std::string_view::npos || eq == 0;
}

std::string ShieldForeignLines(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t start = 0;
    // A byte-order mark belongs to the file, not to its first line (which it would otherwise turn
    // into a foreign line and hide the first section header); the parser itself skips it.
    constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
    if (std::string_view(text).substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        out += kUtf8Bom;
        start = kUtf8Bom.size();
    }
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view line(text.data() + start, end - start);
        if (IsForeignLine(line)) {
            out += kShieldMark;
        }
        out += line;
        out += '\n';
        start = end + 1;
    }
    out += kSentinelSection;
    out += '\n';
    return out;
}

std::string UnshieldForeignLines(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        std::string_view bare = line;
        if (!bare.empty() && bare.back() == '\r') {
            bare.remove_suffix(1);
        }
        if (bare == kSentinelSection) {
            continue;
        }
        if (line.substr(0, kShieldMark.size()) == kShieldMark) {
            line.remove_prefix(kShieldMark.size());
        }
        out += line;
        out += '\n';
    }
    // The sentinel's own separator would add a blank line at the end of every write.
    while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') {
        out.pop_back();
    }
    return out;
}

// The settings file as SimpleIni sees it: case-insensitive sections and keys, UTF-8, "key=value".
struct IniDoc {
    CSimpleIniA ini{true, false, false};

    IniDoc() { ini.SetSpaces(false); }

    // False only when the file exists but cannot be read: writing then would drop its content.
    bool Load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return !FileExists(path);
        }
        std::ostringstream buf;
        buf << in.rdbuf();
        if (in.bad()) {
            return false;
        }
        return ini.LoadData(ShieldForeignLines(buf.str())) >= 0;
    }

    std::optional<std::string> Raw(const char* section, const char* key) const {
        const char* v = ini.GetValue(section, key, nullptr);
        if (v == nullptr) {
            return std::nullopt;
        }
        return std::string(v);
    }

    std::string Str(const char* section, const char* key, const std::string& def) const {
        return Raw(section, key).value_or(def);
    }

    std::int32_t Int(const char* section, const char* key, std::int32_t def) const {
        const auto raw = Raw(section, key);
        if (!raw) {
            return def;
        }
        const std::string& s = *raw;
        const char* first = s.data();
        const char* last = s.data() + s.size();
        if (first != last && *first == '+') {
            ++first;
        }
        std::int32_t value = 0;
        const auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || ptr != last || first == last) {
            return def;
        }
        return value;
    }

    std::uint8_t Byte(const char* section, const char* key, std::uint8_t def) const {
        const std::int32_t v = Int(section, key, def);
        // An out-of-range number is as unusable as a malformed one.
        if (v < 0 || v > 255) {
            return def;
        }
        return static_cast<std::uint8_t>(v);
    }

    bool Bool(const char* section, const char* key, bool def) const {
        return Int(section, key, def ? 1 : 0) != 0;
    }

    // Accepts "." and, for files written under a locale with a decimal comma, ",".
    double Float(const char* section, const char* key, double def) const {
        auto raw = Raw(section, key);
        if (!raw || raw->empty()) {
            return def;
        }
        std::string s = *raw;
        if (s.find('.') == std::string::npos) {
            if (const auto comma = s.find(','); comma != std::string::npos) {
                s[comma] = '.';
            }
        }
        const char* first = s.data();
        const char* last = s.data() + s.size();
        if (*first == '+') {
            ++first;
        }
        double value = 0;
        const auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || ptr != last) {
            return def;
        }
        return value;
    }

    void SetStr(const char* section, const char* key, const std::string& value) {
        // A line break would end the value early and turn the rest into keys of their own.
        std::string clean = value;
        for (char& c : clean) {
            if (c == '\r' || c == '\n') {
                c = ' ';
            }
        }
        ini.SetValue(section, key, clean.c_str());
    }
    void SetInt(const char* section, const char* key, std::int64_t value) {
        SetStr(section, key, std::to_string(value));
    }
    void SetBool(const char* section, const char* key, bool value) {
        SetStr(section, key, value ? "1" : "0");
    }
    void SetFloat(const char* section, const char* key, double value, bool single) {
        char buf[64];
        const auto res = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(value))
                                : std::to_chars(buf, buf + sizeof buf, value);
        SetStr(section, key, std::string(buf, res.ptr));
    }

    std::optional<std::string> Serialize() const {
        std::string out;
        if (ini.Save(out) < 0) {
            return std::nullopt;
        }
        return UnshieldForeignLines(out);
    }
};

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces `path` with `data` so that readers see either the old or the new file, never a
// partial one: temporary file in the same folder, fsync, rename over, fsync of the folder.
// Owner-only permissions: the file holds the archive access token.
bool ReplaceFileAtomically(const std::string& path, const std::string& data) {
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmpl = dir + "/." + base + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        WriteLog(1, kUnit, "WriteSettings",
                 "cannot create a temporary file in " + dir + ": " + std::strerror(errno));
        return false;
    }
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) {
        ok = false;
    }
    if (!ok) {
        const int err = savedErrno != 0 ? savedErrno : errno;
        ::unlink(tmpl.c_str());
        WriteLog(1, kUnit, "WriteSettings", "cannot write " + path + ": " + std::strerror(err));
        return false;
    }
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

void ApplyNoFileDefaults(Rec_GV& c) {
    c.IniVer = 1;
    c.LoadedConfig = false;
    c.TipoFirma = 1;
    c.TipoSSCD = 0;
    c.SC_Verificata = false;
    c.SC_ATR.clear();
    c.SC_DriverPKCS11.clear();
    c.SC_Slot.clear();
    c.SC_SlotNum = 0;
    c.SC_Cert.clear();
    c.SC_CertNum = 0;
    c.ATRFileVersion.clear();
    c.SignatureSec = 2.0f;
    c.FR_UserName.clear();
    c.FR_PoviderIndex = 0;
    c.PadesVisibileSignature = 1;
    c.PadesSetPosition = true;
    c.PadesPositionX = 72;
    c.PadesPositionY = 72;
    c.PadesSetDimension = true;
    c.PadesDimensionX = 144;
    c.PadesDimensionY = 97;
    c.PadesSetPagePos = 0;
    c.PadesPagePos = 0;
    c.PadesPosQRCode = 0;
    c.PadesPagePosMode = "b";
    c.PadesMultifirma = false;
    c.PadesAllertMultifirma = true;
    c.GetDataFromCertificate = true;
    c.LinguaInt = 0;
    c.NomeServerZelta = ZS_SERVICES_BASE_URL;
    c.CheckIni = kCheckIniDefault;
}

void ApplyClearedValues(Rec_GV& c) {
    c.IniVer = 0;
    c.LoadedConfig = false;
    c.TipoFirma = 1;
    c.TipoSSCD = 0;
    c.SC_Verificata = false;
    c.SC_ATR.clear();
    c.SC_DriverPKCS11.clear();
    c.SC_Slot.clear();
    c.SC_Cert.clear();
    c.SC_CertNum = 0;
    c.ATRFileVersion.clear();
    c.SignatureSec = 0.5f;
    c.FR_UserName.clear();
    c.FR_PoviderIndex = 0;
    c.PadesVisibileSignature = 1;
    c.PadesSetPosition = false;
    c.PadesPositionX = 0;
    c.PadesPositionY = 0;
    c.PadesSetDimension = false;
    c.PadesDimensioneFoglio = 7;
    c.PadesDimensionX = 72;
    c.PadesDimensionY = 72;
    c.PadesSetPagePos = 0;
    c.PadesPagePos = 0;
    c.PadesPosQRCode = 0;
    c.PosizionamentoQRCode = 0;
    c.PadesPagePosMode = "b";
    c.PadesPDFWorkDir.clear();
    c.PadesMultifirma = false;
    c.PadesAllertMultifirma = true;
    c.GetDataFromCertificate = false;
    c.GetDataFromImmage = false;
    c.UseDataFromImage = false;
    c.UseDateTimeFormSystem = false;
    c.DataFirma = std::chrono::system_clock::now();
    c.Organization.clear();
    c.Title.clear();
    c.CodiceFiscale.clear();
    c.CommonName.clear();
    c.Stato.clear();
    c.Disclaimer.clear();
    c.UserId.clear();
    c.UseOTP = false;
    c.TokenId.clear();
    c.NomeServerZelta.clear();
    c.IPServerZelta.clear();
    c.InfoURL.clear();
    c.CheckIni.clear();
}

void ReadRecord(const IniDoc& d, Rec_GV& c) {
    c.IniVer = d.Int(kApp, "IniVer", 0);
    c.TipoFirma = d.Byte(kApp, "TipoFirma", 1);
    c.TipoSSCD = d.Byte(kApp, "TipoSSCD", 1);
    c.SC_Verificata = d.Bool(kApp, "SC_Verificata", false);
    c.SC_ATR = d.Str(kApp, "SC_ATR", "");
    c.SC_DriverPKCS11 = d.Str(kApp, "SC_DriverPKCS11", "");
    c.SC_Slot = d.Str(kApp, "SC_Slot", "");
    if (const auto pos = c.SC_Slot.find(kTokenPresent); pos != std::string::npos) {
        c.SC_Slot.erase(pos, kTokenPresent.size());
    }
    c.SC_Cert = d.Str(kApp, "SC_Cert", "");
    c.SC_CertNum = d.Int(kApp, "SC_CertNum", 0);
    c.ATRFileVersion = d.Str(kApp, "ATRFileVersion", "");
    c.SignatureSec = static_cast<float>(d.Float(kApp, "SC_SignatureSec", 2.0));
    c.FR_UserName = d.Str(kApp, "FR_UserName", "");
    c.FR_PoviderIndex = d.Int(kApp, "FR_PoviderIndex", 0);
    c.PadesVisibileSignature = d.Byte(kApp, "PadesVisibileSignature", 0);
    c.PadesSetPosition = d.Bool(kApp, "PadesSetPosition", false);
    c.PadesPositionX = d.Int(kApp, "PadesPositionX", 0);
    c.PadesPositionY = d.Int(kApp, "PadesPositionY", 0);
    c.PadesSetDimension = d.Bool(kApp, "PadesSetDimension", false);
    c.PadesDimensioneFoglio = d.Int(kApp, "PadesDimensioneFoglio", 7);
    c.PadesDimensionX = d.Int(kApp, "PadesDimensionX", 0);
    c.PadesDimensionY = d.Int(kApp, "PadesDimensionY", 0);
    c.PadesSetPagePos = d.Byte(kApp, "PadesSetPagePos", 0);
    c.PadesPagePos = d.Int(kApp, "PadesPagePos", 0);
    c.PadesPosQRCode = d.Int(kApp, "PadesPosQRCode", 0);
    c.PosizionamentoQRCode = d.Int(kApp, "PosizionamentoQRCode", 0);
    c.PadesPagePosMode = d.Str(kApp, "PadesPagePosMode", "b");
    c.PadesPDFWorkDir = d.Str(kApp, "PadesPDFWorkDir", "");
    c.PadesMultifirma = d.Bool(kApp, "PadesMultiCopieFile", false);
    c.PadesAllertMultifirma = d.Bool(kApp, "PadesAllertMultifirma", true);
    c.GetDataFromCertificate = d.Bool(kApp, "GatDataFromCertificate", true);
    c.GetDataFromImmage = d.Bool(kApp, "GatDataFromImmage", false);
    c.UseDataFromImage = d.Bool(kApp, "UseDataFromImage", false);
    c.UseDateTimeFormSystem = d.Bool(kApp, "UseDateTimeFormSystem", true);
    c.Organization = d.Str(kApp, "Organization", "");
    c.Title = d.Str(kApp, "Title", "");
    c.CodiceFiscale = d.Str(kApp, "CodiceFiscale", "");
    c.CommonName = d.Str(kApp, "CommonName", "");
    c.Stato = d.Str(kApp, "Stato", "");
    c.Disclaimer = d.Str(kApp, "Disclaimer", "");
    c.UserId = d.Str(kApp, "UserId", "");
    c.UseOTP = d.Bool(kApp, "OTP", true);
    c.TokenId = d.Str(kApp, "TockenId", "");
    c.LinguaInt = d.Int(kApp, "Language", 0);
    c.NomeServerZelta = d.Str(kApp, "NomeServerZelta", ZS_SERVICES_BASE_URL);
    c.IPServerZelta = d.Str(kApp, "IPServerZelta", "");
    c.InfoURL = d.Str(kUrl, "INFO", "");
}

void WriteRecord(IniDoc& d, const Rec_GV& c) {
    d.SetInt(kApp, "IniVer", c.IniVer);
    d.SetInt(kApp, "TipoFirma", c.TipoFirma);
    d.SetInt(kApp, "TipoSSCD", c.TipoSSCD);
    d.SetBool(kApp, "SC_Verificata", c.SC_Verificata);
    d.SetStr(kApp, "SC_ATR", c.SC_ATR);
    d.SetStr(kApp, "SC_DriverPKCS11", c.SC_DriverPKCS11);
    d.SetStr(kApp, "SC_Slot", c.SC_Slot);
    d.SetStr(kApp, "SC_Cert", c.SC_Cert);
    d.SetInt(kApp, "SC_CertNum", c.SC_CertNum);
    d.SetStr(kApp, "ATRFileVersion", c.ATRFileVersion);
    d.SetFloat(kApp, "SC_SignatureSec", c.SignatureSec, true);
    d.SetStr(kApp, "FR_UserName", c.FR_UserName);
    d.SetInt(kApp, "FR_PoviderIndex", c.FR_PoviderIndex);
    d.SetInt(kApp, "PadesVisibileSignature", c.PadesVisibileSignature);
    d.SetBool(kApp, "PadesSetPosition", c.PadesSetPosition);
    d.SetInt(kApp, "PadesDimensioneFoglio", c.PadesDimensioneFoglio);
    d.SetInt(kApp, "PadesPositionX", c.PadesPositionX);
    d.SetInt(kApp, "PadesPositionY", c.PadesPositionY);
    d.SetBool(kApp, "PadesSetDimension", c.PadesSetDimension);
    d.SetInt(kApp, "PadesDimensionX", c.PadesDimensionX);
    d.SetInt(kApp, "PadesDimensionY", c.PadesDimensionY);
    d.SetInt(kApp, "PadesSetPagePos", c.PadesSetPagePos);
    d.SetInt(kApp, "PadesPagePos", c.PadesPagePos);
    d.SetInt(kApp, "PadesPosQRCode", c.PadesPosQRCode);
    d.SetInt(kApp, "PosizionamentoQRCode", c.PosizionamentoQRCode);
    d.SetStr(kApp, "PadesPagePosMode", c.PadesPagePosMode);
    d.SetStr(kApp, "PadesPDFWorkDir", c.PadesPDFWorkDir);
    d.SetBool(kApp, "PadesMultiCopieFile", c.PadesMultifirma);
    d.SetBool(kApp, "PadesAllertMultifirma", c.PadesAllertMultifirma);
    d.SetBool(kApp, "GatDataFromCertificate", c.GetDataFromCertificate);
    d.SetBool(kApp, "GatDataFromImmage", c.GetDataFromImmage);
    d.SetBool(kApp, "UseDataFromImage", c.UseDataFromImage);
    d.SetBool(kApp, "UseDateTimeFormSystem", c.UseDateTimeFormSystem);
    d.SetStr(kApp, "Organization", c.Organization);
    d.SetStr(kApp, "Title", c.Title);
    d.SetStr(kApp, "CodiceFiscale", c.CodiceFiscale);
    d.SetStr(kApp, "CommonName", c.CommonName);
    d.SetStr(kApp, "Stato", c.Stato);
    d.SetStr(kApp, "Disclaimer", c.Disclaimer);
    d.SetStr(kApp, "UserId", c.UserId);
    d.SetBool(kApp, "OTP", c.UseOTP);
    d.SetStr(kApp, "TockenId", c.TokenId);
    d.SetInt(kApp, "Language", c.LinguaInt);
    d.SetStr(kApp, "NomeServerZelta", c.NomeServerZelta);
    d.SetStr(kApp, "IPServerZelta", c.IPServerZelta);
    d.SetStr(kUrl, "INFO", c.InfoURL);
    d.SetStr(kApp, "CheckINI", c.CheckIni);
}

// Loads the file, lets `edit` change it and puts it back atomically.
template <typename Edit>
bool UpdateFile(const std::string& path, Edit&& edit) {
    std::lock_guard lock(FileMutex());
    IniDoc doc;
    if (!doc.Load(path)) {
        WriteLog(1, kUnit, "WriteSettings", "cannot read " + path + ", left unchanged");
        return false;
    }
    edit(doc);
    const auto text = doc.Serialize();
    return text && ReplaceFileAtomically(path, *text);
}

// Renames without replacing an existing target, like the platform rename the upgrade expects.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // File systems without RENAME_NOREPLACE: link is exclusive as well.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

bool WriteSettingsKeepingVersion() {
    GD_Config.InfoURL = NewsAddress();
    return UpdateFile(GD_IniFileName, [](IniDoc& doc) { WriteRecord(doc, GD_Config); });
}

}  // namespace

void ReadSettings() {
    if (GD_Config.LoadedConfig) {
        return;
    }
    if (!FileExists(GD_IniFileName)) {
        {
            std::lock_guard lock(StateMutex());
            LoadedNewsAddressStore().clear();
        }
        SetDefaultSettings();
        return;
    }
    // A file that is there but cannot be read (one left behind by a run as another user) is not
    // an old file: upgrading it would move it aside and replace it with defaults.
    bool readable = true;
    {
        IniDoc doc;
        {
            std::lock_guard lock(FileMutex());
            readable = doc.Load(GD_IniFileName);
        }
        if (!readable) {
            WriteLog(1, kUnit, "ReadSettings",
                     "cannot read " + GD_IniFileName + ", left unchanged");
        }
        GD_Debug = doc.Bool(kApp, "Debug", false);
        ReadRecord(doc, GD_Config);
        {
            // The write below replaces INFO with the address of this start's software list.
            std::lock_guard lock(StateMutex());
            LoadedNewsAddressStore() = GD_Config.InfoURL;
        }
        // Taken before the write below, so that write keeps the stored value.
        GD_Config.CheckIni = doc.Str(kApp, "CheckINI", kCheckIniDefault);
        if (readable && GD_Config.ATRFileVersion.empty()) {
            std::function<std::string()> provider;
            {
                std::lock_guard lock(StateMutex());
                provider = AtrVersionProvider();
            }
            if (provider) {
                GD_Config.ATRFileVersion = provider();
            }
            // The file is not upgraded yet: it keeps its own version until MigrateSettings.
            WriteSettingsKeepingVersion();
        }
    }
    GD_Config.LoadedConfig = IsSettingsComplete();
    if (readable && GD_Config.IniVer <= 0) {
        MigrateSettings();
    }
}

bool WriteSettings() {
    // Whatever the record went through (a deleted configuration clears IniVer to 0), what is
    // written now is in the current format; a file marked older would be upgraded again at the
    // next start and the stamp moved to another page.
    if (GD_Config.IniVer < kCurrentIniVer) {
        GD_Config.IniVer = kCurrentIniVer;
    }
    return WriteSettingsKeepingVersion();
}

void SetDefaultSettings() {
    ApplyNoFileDefaults(GD_Config);
}

void ClearSettings() {
    ApplyClearedValues(GD_Config);
}

int DeleteSettingsFile() {
    {
        std::lock_guard lock(FileMutex());
        if (!FileExists(GD_IniFileName)) {
            return 1;
        }
        ::unlink(GD_IniFileName.c_str());
        if (FileExists(GD_IniFileName)) {
            return -1;
        }
    }
    ClearSettings();
    return 0;
}

void MigrateSettings() {
    if (GD_Config.IniVer != 0) {
        return;
    }
    GD_Config.IniVer = 1;
    GD_Config.PadesPagePos -= 1;
    bool renamed = false;
    {
        std::lock_guard lock(FileMutex());
        renamed = RenameNoReplace(GD_IniFileName, GD_IniFileName + ".old");
    }
    if (renamed) {
        WriteSettings();
    } else {
        WriteLog(1, kUnit, "MigrateSettings",
                 "cannot keep the old settings as " + GD_IniFileName + ".old");
    }
}

bool IsSettingsComplete() {
    return !GD_Config.UserId.empty() && !GD_Config.NomeServerZelta.empty();
}

bool SettingsFileExists() {
    return FileExists(GD_IniFileName);
}

bool ReadGuiFont(std::string& fontName, double& fontSize) {
    std::lock_guard lock(FileMutex());
    if (!FileExists(GD_IniFileName)) {
        return false;
    }
    IniDoc doc;
    doc.Load(GD_IniFileName);
    fontName = doc.Str(kGui, "FontName", fontName);
    fontSize = doc.Float(kGui, "FontSize", fontSize);
    return true;
}

bool WriteGuiFont(const std::string& fontName, double fontSize) {
    if (!FileExists(GD_IniFileName)) {
        return false;
    }
    return UpdateFile(GD_IniFileName, [&](IniDoc& doc) {
        doc.SetStr(kGui, "FontName", fontName);
        doc.SetFloat(kGui, "FontSize", fontSize, false);
    });
}

void SetNewsAddress(const std::string& url) {
    std::lock_guard lock(StateMutex());
    NewsAddressStore() = url;
}

std::string NewsAddress() {
    std::lock_guard lock(StateMutex());
    return NewsAddressStore();
}

std::string LoadedNewsAddress() {
    std::lock_guard lock(StateMutex());
    return LoadedNewsAddressStore();
}

void SetATRFileVersionProvider(std::function<std::string()> provider) {
    std::lock_guard lock(StateMutex());
    AtrVersionProvider() = std::move(provider);
}
