#pragma once
// A real pcscd with the project's virtual readers, driven through scripts/virtual-card.sh. The
// daemon is stopped when the object goes away.

#include <string>

class VirtualCard {
  public:
    // Starts pcscd with `readers` readers; fails the calling test (and tells why) when another
    // pcscd owns the machine-wide socket or the daemon does not come up.
    explicit VirtualCard(int readers);
    ~VirtualCard();
    VirtualCard(const VirtualCard&) = delete;
    VirtualCard& operator=(const VirtualCard&) = delete;

    bool Started() const noexcept { return started_; }
    void Insert(const std::string& atr, int reader = 0);
    void InsertMute(int reader = 0);
    void Remove(int reader = 0);
    static std::string ReaderName(int reader) {
        return "ZeltaSign Virtual Reader " + std::to_string(reader) + " 00 00";
    }
    // True when some pcscd answers on the socket.
    static bool ServiceRunning();

  private:
    bool Run(const std::string& args) const;
    std::string dir_;
    bool started_ = false;
};
