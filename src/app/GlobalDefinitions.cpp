#include "app/GlobalDefinitions.h"

#include <QStandardPaths>
#include <QString>
#include <filesystem>
#include <system_error>

#include "BuildConfig.h"

std::string GD_AppDataDir;
std::string GlobalIniDir;
std::string GD_IniFileName;
std::string GD_ProgramName;
std::string GD_AppVersion;
bool GD_Debug = false;
int GD_SignatureMode = 0;
std::string GD_ModeExtension = ".pdf";
int GD_PageFormatCode = 97;
int GD_MaxFiles = 200;
std::atomic<bool> GD_StopSigning{false};

namespace {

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
    while (GD_AppDataDir.size() > 1 && GD_AppDataDir.back() == '/') {
        GD_AppDataDir.pop_back();
    }
    GD_ProgramName = ExecutableBaseName();
    GlobalIniDir = GD_AppDataDir + "/" + GD_ProductName;
    GD_IniFileName = GlobalIniDir + "/" + GD_IniBaseName;
    GD_PageFormatCode = 97;
    GD_StopSigning = false;
}

std::string FullVersionString() {
    return std::to_string(ZS_VERSION_MAJOR) + "." + std::to_string(ZS_VERSION_MINOR) + "." +
           std::to_string(ZS_VERSION_RELEASE) + "." + std::to_string(ZS_VERSION_BUILD);
}

std::string ShortVersionString() {
    return std::to_string(ZS_VERSION_MAJOR) + "." + std::to_string(ZS_VERSION_MINOR) + "." +
           std::to_string(ZS_VERSION_RELEASE);
}
