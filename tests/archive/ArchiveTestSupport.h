#pragma once
// Shared fixture of the archive tests: the shell's private home and scripted prompts, plus the
// local archive service (started per test on a free port) and a client that trusts its CA.

#include <memory>
#include <string>
#include <vector>

#include "LocalService.h"
#include "ShellTestSupport.h"
#include "archive/InterfaceZeltaServer.h"

class ArchiveTest : public ShellTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the archive service with its data in ROOT/<name>.
    std::unique_ptr<TLocalService> StartService(std::vector<std::string> extraArgs = {},
                                                const std::string& name = "archive",
                                                const char* binary = ZS_ARCHIVE_SERVICE);
    // The service of the client and form tests: alice001 with a password only and bob00001 with
    // an OTP ("654321") exist before it starts, and the settings point at it.
    std::unique_ptr<TLocalService> StartServiceWithAccounts();
    // Runs one admin command of the service binary on the data folder; returns its exit code.
    int Admin(const std::vector<std::string>& args, const std::string& name = "archive");
    // Rows of the service's "list" command, each split at tabs.
    std::vector<std::vector<std::string>> Archived(const std::string& name = "archive");
    // A client bound to `service`, trusting its CA, short time-outs.
    std::unique_ptr<TZeltaServer> Client(const TLocalService& service);
    // Every log line written so far.
    std::string LogText();

    std::string DataDir(const std::string& name = "archive") const;
};
