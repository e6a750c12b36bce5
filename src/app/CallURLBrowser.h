#pragma once
// Opens files and addresses with the system's default handler.

#include <string>

namespace CallBrowser {

// Opens a local file or an address (normal window); reports nothing on failure. Returns false
// when the system could not open it. Goes through the installed user prompts, so tests can
// watch what would be opened.
bool Open(const std::string& sCommand);

// Asks the desktop itself to open the file or address; the shell's prompts end up here.
bool OpenWithSystem(const std::string& sCommand);

// True when the desktop has an application for the type of the local file `path`, by the
// freedesktop.org rules: the file's MIME type (or a type it derives from, as a log file derives
// from plain text) is declared by an installed, not hidden application's desktop entry or named
// in a default or added association of a mimeapps.list, and not taken back by a removed
// association. Locations follow XDG_CONFIG_HOME/DIRS, XDG_DATA_HOME/DIRS and
// XDG_CURRENT_DESKTOP.
bool HasAssociatedApplication(const std::string& path);

// True for an absolute http or https address. Addresses that come from the network (download
// and news addresses of the software list) are opened only when they pass this test, so a
// remote party can never make the desktop open a local file or another kind of handler.
bool IsWebAddress(const std::string& address);

}  // namespace CallBrowser
