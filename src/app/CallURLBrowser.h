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

// True for an absolute http or https address. Addresses that come from the network (download
// and news addresses of the software list) are opened only when they pass this test, so a
// remote party can never make the desktop open a local file or another kind of handler.
bool IsWebAddress(const std::string& address);

}  // namespace CallBrowser
