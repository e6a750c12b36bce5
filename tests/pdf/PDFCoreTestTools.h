#pragma once
// Helpers of the engine's input/output tests: temporary folders, whole-file reads and the
// external validators (qpdf) run as child processes without a shell.

#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"

namespace zstest {

struct ToolResult {
    int exitCode = -1;   // exit status, or -1 when the tool could not run or was killed
    std::string output;  // stdout and stderr together
};

// Runs argv[0] (looked up in PATH) with the given arguments; kills it after timeoutSeconds.
ToolResult RunTool(const std::vector<std::string>& argv, int timeoutSeconds = 60);

// qpdf --check: 0 clean, 3 warnings only, 2 errors.
ToolResult QpdfCheck(const std::filesystem::path& pdf);
// How bad a qpdf verdict is, for "no worse than" comparisons: clean < warnings < errors.
int QpdfSeverity(int exitCode);
// The value of one object as qpdf reads it (qpdf --show-object=N --filtered-stream-data off).
ToolResult QpdfShowObject(const std::filesystem::path& pdf, int objNumber, int genNumber = 0);

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

std::filesystem::path FixturePath(const std::string& name);

}  // namespace zstest
