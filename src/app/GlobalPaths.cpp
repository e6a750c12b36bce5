/*
 * Fills the program-wide name and path globals in one pass, where each path is built from values
 * set just above it, so the statement order matters.
 */
#include <QStandardPaths>
#include <QString>
#include <filesystem>
#include <system_error>

#include "app/GlobalDefinitions.h"

namespace {

// Falls back to the product name when the link cannot be read; otherwise drops the folder and the
// last extension: /opt/tool.bin gives tool.
std::string ExecutableBaseName() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        return GD_ProductName;
    }
    return exe.stem().string();
}

}  // namespace

void InitGlobalDefinitions() {
    GD_Debug = false;
    // QStandardPaths needs no application object for this location and follows XDG_CONFIG_HOME.
    GD_AppDataDir =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
    // The size test keeps a lone "/" intact.
    while (GD_AppDataDir.size() > 1 && GD_AppDataDir.back() == '/') {
        GD_AppDataDir.pop_back();
    }
    GD_ProgramName = ExecutableBaseName();
    GlobalIniDir = GD_AppDataDir + "/" + GD_ProductName;
    GD_IniFileName = GlobalIniDir + "/" + GD_IniBaseName;
    GD_PageFormatCode = 97;
    GD_StopSigning = false;
}
