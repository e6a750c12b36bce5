#pragma once
// Software list of the archive service and version comparison.

#include <string>

// The four values of the product's line of the software list; all empty when none was read.
struct TSoftwareListEntry {
    std::string ProductTag;       // "ZeltaClient"
    std::string ServerVersion;    // latest version, dotted numbers
    std::string DownloadAddress;  // where the new version is downloaded
    std::string NewsAddress;      // news page
};

// The values of the last list read (emptied before each reading).
extern TSoftwareListEntry GD_SoftwareList;

// Reads the list file: the first line holding "ZeltaClient|" (any case) gives the four fields.
// A missing or unreadable file gives empty values.
TSoftwareListEntry ReadSoftwareListFile(const std::string& path);

// 1 when a is newer than b, -1 when older, 0 when equal or when a is empty. Up to four dotted
// parts, each weighted by a power of 100; a missing or non-numeric part counts 0.
int CompareVersions(const std::string& a, const std::string& b);
