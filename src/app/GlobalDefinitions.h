#pragma once
// Process-wide state shared by every part of the program. Each value exists once and lives until
// the process ends; strings are UTF-8, folder paths carry no trailing separator.

#include <atomic>
#include <string>

// The current user's per-user configuration folder (XDG config home, normally ~/.config).
extern std::string GD_AppDataDir;
// GD_AppDataDir + "/ZeltaSign": holds the settings file, the logs, the stamp images, the ATR table.
extern std::string GlobalIniDir;
// GlobalIniDir + "/SignDesktop.ini".
extern std::string GD_IniFileName;
// The executable's file name without extension at first; the main window sets "ZeltaSign".
extern std::string GD_ProgramName;
// Running version as major.minor.release; set by the main window at start-up.
extern std::string GD_AppVersion;
// Hidden "Debug" key of the settings file: extra diagnostic dialogs during a batch.
extern bool GD_Debug;
// 0 Zelta (sign and archive), 1 PAdES, 2 CAdES, 3 XAdES, 4 ASIC (2 to 4 are disabled).
extern int GD_SignatureMode;
// Extension accepted by the current mode: ".pdf", "*.*" or ".XML".
extern std::string GD_ModeExtension;
// Minimum stamp size code: 97 in Zelta mode, 10 in PAdES mode.
extern int GD_PageFormatCode;
// Most files one selection may add to the list.
extern int GD_MaxFiles;
// The user asked to stop the running batch; may be set from any thread.
extern std::atomic<bool> GD_StopSigning;

// The product name, also the log files' module name and the folder name under GD_AppDataDir.
inline constexpr const char* GD_ProductName = "ZeltaSign";
// Name of the settings file inside GlobalIniDir.
inline constexpr const char* GD_IniBaseName = "SignDesktop.ini";

// First step of the program's start: fixes the paths above from the per-user configuration
// folder (XDG_CONFIG_HOME is honoured, so tests can redirect it), resets GD_Debug and
// GD_StopSigning, sets GD_PageFormatCode to 97 and GD_ProgramName to the executable's name.
// Creates no folder. Safe to call again (tests do, after changing XDG_CONFIG_HOME).
void InitGlobalDefinitions();

// "major.minor.release.build" of the running program, from the build's version.
std::string FullVersionString();
// "major.minor.release" of the running program.
std::string ShortVersionString();
