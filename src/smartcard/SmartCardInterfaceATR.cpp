// The ATR table: lookup of a card's driver, driver folders, appending rows.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "smartcard/SmartCardInterface.h"

namespace fs = std::filesystem;

namespace {

std::string Upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string TrimRight(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.pop_back();
    }
    return s;
}

// A "__" in the pattern stands for any two characters of the ATR. Each pair is cut from both
// strings at the same position, so they stay aligned, and the remainders must be equal: "3B__00"
// against "3BFF00" leaves "3B00" twice and matches.
bool PatternMatches(std::string pattern, std::string atr) {
    if (pattern == atr) {
        return true;
    }
    // Unequal lengths are turned away before the loop, because a position found in the pattern
    // could lie past the end of a shorter ATR, where erase throws.
    if (pattern.size() != atr.size()) {
        return false;
    }
    for (std::size_t pos = pattern.find("__"); pos != std::string::npos; pos = pattern.find("__")) {
        pattern.erase(pos, 2);
        atr.erase(pos, 2);
    }
    return pattern == atr;
}

}  // namespace

std::string ATRTablePath(const std::string& folder) {
    const fs::path exact = fs::path(folder) / "ATR.txt";
    std::error_code ec;
    if (fs::is_regular_file(exact, ec)) {
        return exact.string();
    }
    // The exact name is tried first; this scan accepts other spellings such as "atr.txt". A folder
    // that cannot be opened sets ec and gives an end iterator, so the result is an empty path.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (Upper(entry.path().filename().string()) == "ATR.TXT" && entry.is_regular_file(ec)) {
            return entry.path().string();
        }
    }
    return {};
}

std::vector<std::string> LoadATRTable(const std::string& path) {
    std::vector<std::string> lines;
    if (path.empty()) {
        return lines;
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Blank lines are kept, because MatchATRTable takes a row without a pattern as the end of
        // the table.
        lines.push_back(line);
    }
    return lines;
}

bool MatchATRTable(const std::vector<std::string>& lines, const std::string& atr,
                   std::string& driverName) {
    if (atr.empty() || atr.find("card") != std::string::npos) {
        return false;
    }
    const std::string wanted = Upper(atr);
    // Row 0 is skipped unread, and the first matching row wins, so a specific pattern has to stand
    // above a wider one that uses "__".
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t semicolon = line.find(';');
        // The pattern is what precedes the first ";" (a "(" in the driver name does not move
        // it); without a ";" the pattern is empty and the table ends here.
        const std::string pattern =
            semicolon == std::string::npos ? std::string() : Upper(line.substr(0, semicolon));
        if (pattern.empty()) {
            return false;
        }
        if (PatternMatches(pattern, wanted)) {
            driverName = TrimRight(line.substr(semicolon + 1));
            return true;
        }
    }
    return false;
}

// Handed out by reference to one static list, so a caller's change affects later ResolveDriverPath
// lookups. Folder order is search order.
std::vector<std::string>& PKCS11DriverFolders() {
    static std::vector<std::string> folders = {"/usr/lib/x86_64-linux-gnu/pkcs11",
                                               "/usr/lib/x86_64-linux-gnu", "/usr/lib",
                                               "/usr/local/lib"};
    return folders;
}

std::string ResolveDriverPath(const std::string& driverName) {
    if (driverName.find('/') != std::string::npos) {
        return driverName;
    }
    std::string stem = driverName;
    // "abc.dll" is looked up as "abc.so" or "libabc.so" in any letter case; a name without that
    // ending must equal the whole file name. The length test comes first, since size() - 4 would
    // wrap around on a shorter name.
    const bool windowsName =
        Upper(stem).size() >= 4 && Upper(stem).substr(stem.size() - 4) == ".DLL";
    if (windowsName) {
        stem.resize(stem.size() - 4);
    }
    const std::string upperStem = Upper(stem);
    const auto& folders = PKCS11DriverFolders();
    for (const std::string& folder : folders) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = Upper(entry.path().filename().string());
            // Rows added by the dialog carry the library's own file name ("opensc-pkcs11.so").
            const bool match = windowsName
                                   ? name == upperStem + ".SO" || name == "LIB" + upperStem + ".SO"
                                   : name == upperStem;
            if (match && fs::exists(entry.path(), ec)) {
                return entry.path().string();
            }
        }
    }
    // Nothing matched, yet a path is still built in the first folder, so the caller has to check
    // that the file exists, as CercaDriverSCNoti does.
    return (fs::path(folders.empty() ? "/usr/lib" : folders.front()) /
            (windowsName ? stem + ".so" : stem))
        .string();
}

bool AppendATRLine(const std::string& folder, const std::string& line) {
    const std::string path = ATRTablePath(folder);
    if (path.empty()) {
        return false;
    }
    // An empty file counts as ending in a line break. Otherwise the last byte decides, so that a
    // new row is not glued to an unfinished last one. The reader's scope closes it before the file
    // is opened for appending.
    bool endsWithBreak = true;
    {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) {
            return false;
        }
        if (in.tellg() > 0) {
            in.seekg(-1, std::ios::end);
            endsWithBreak = in.get() == '\n';
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!endsWithBreak) {
        out << "\r\n";
    }
    out << line << "\r\n";
    out.flush();
    return static_cast<bool>(out);
}

void TSmartCardInterface::CercaDriverSCNoti(const std::string& ATR, std::string& DriverSelezionato,
                                            bool& TrovatoDriver) const {
    // Without a matching row both outputs keep their earlier values. With one, DriverSelezionato
    // is set even if the file is absent, and only TrovatoDriver tells the two cases apart.
    std::string driverName;
    if (!MatchATRTable(DriverNotiSL, ATR, driverName)) {
        return;
    }
    DriverSelezionato = ResolveDriverPath(driverName);
    std::error_code ec;
    TrovatoDriver = fs::is_regular_file(DriverSelezionato, ec);
}
