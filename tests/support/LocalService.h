#pragma once
// One local service process (archive service, remote signing service) run by a test: started
// with its data folder, waited for until it listens, stopped (SIGTERM, then SIGKILL) when the
// object goes. Its output goes to DATA/service.log for failure reports.

#include <sys/types.h>

#include <string>
#include <vector>

class TLocalService {
  public:
    // Starts `binary` with `--data dataDir --port 0` followed by `extraArgs`, and waits up to
    // 30 s for its "LISTENING <port>" line; throws std::runtime_error (with the log's tail)
    // when it does not come.
    TLocalService(std::string binary, std::string dataDir, std::vector<std::string> extraArgs = {});
    ~TLocalService();
    TLocalService(const TLocalService&) = delete;
    TLocalService& operator=(const TLocalService&) = delete;

    int Port() const noexcept { return port_; }
    // "https://127.0.0.1:PORT"
    std::string BaseUrl() const;
    // DATA/tls/ca.pem: the CA the client must trust.
    std::string CAFile() const;
    const std::string& DataDir() const noexcept { return dataDir_; }
    // Stops the process now (a test of an unreachable service); idempotent.
    void Stop();
    // The service's output so far.
    std::string Log() const;

  private:
    std::string binary_;
    std::string dataDir_;
    pid_t pid_ = -1;
    int port_ = 0;
};
