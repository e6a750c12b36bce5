#include "app/GlobalDefinitions.h"

#include "BuildConfig.h"

// InitGlobalDefinitions (GlobalPaths.cpp) asks Qt for the paths; it stays apart from these so a
// program that logs through the token layer without settings links no Qt.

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

std::string FullVersionString() {
    return std::to_string(ZS_VERSION_MAJOR) + "." + std::to_string(ZS_VERSION_MINOR) + "." +
           std::to_string(ZS_VERSION_RELEASE) + "." + std::to_string(ZS_VERSION_BUILD);
}

std::string ShortVersionString() {
    return std::to_string(ZS_VERSION_MAJOR) + "." + std::to_string(ZS_VERSION_MINOR) + "." +
           std::to_string(ZS_VERSION_RELEASE);
}
