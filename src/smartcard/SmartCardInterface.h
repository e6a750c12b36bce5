#pragma once
// Card readers and cards over pcsc-lite, and the ATR table that names a card's PKCS#11 driver.
// A watcher thread follows readers and cards with SCardGetStatusChange and hands every change
// to the user-interface thread as a queued signal; everything else runs on the UI thread.

#include <PCSC/winscard.h>

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// ---- ATR table ----

// The table file in `folder`: "ATR.txt", matched without regard to case (start-up writes
// "ATR.TXT"); empty when there is none.
std::string ATRTablePath(const std::string& folder);
// Lines of the table file (CR LF or LF), empty when it cannot be read.
std::vector<std::string> LoadATRTable(const std::string& path);
// First row of `lines` (line 0 is the version) whose pattern matches `atr`; the driver name as
// written. False when none matches or the ATR is empty or a card-state text.
bool MatchATRTable(const std::vector<std::string>& lines, const std::string& atr,
                   std::string& driverName);
// Folders searched for a table driver name, in order.
std::vector<std::string>& PKCS11DriverFolders();
// Full path for a table driver name: a name holding "/" is taken as a path; "NAME.DLL" becomes
// the first existing NAME.so or libNAME.so (any case) in PKCS11DriverFolders(); when none
// exists, the first folder joined with NAME.so.
std::string ResolveDriverPath(const std::string& driverName);
// Appends `line` as a new line of the table in `folder`, only when the table exists. False
// when there is no table or it could not be written.
bool AppendATRLine(const std::string& folder, const std::string& line);

// ---- PC/SC ----

enum TCardState : int {
    csUnknown = 0,
    csExclusive = 1,
    csShared = 2,
    csAvailable = 3,
    csBadCard = 4,
    csNoCard = 5,
};

// One connected reader.
class TPCSCReader {
  public:
    TPCSCReader(SCARDCONTEXT context, std::string name)
        : context_(context), name_(std::move(name)) {}
    const std::string& Name() const noexcept { return name_; }
    // Connects with the share mode (2 = shared) and disconnects with the disposition
    // (2 = unpower). 0 on success; an empty reader or a mute card counts as success, so the
    // card state that follows tells what is there.
    long Connect(unsigned shareMode);
    long Disconnect(unsigned disposition);
    TCardState CardState() const;
    // The ATR in plain upper-case hex, empty without a card.
    std::string ATRasString() const;

  private:
    SCARDCONTEXT context_;
    std::string name_;
    SCARDHANDLE card_ = 0;
};

// The PC/SC service seen from the UI thread, plus the watcher thread.
class TPCSC : public QObject {
    Q_OBJECT
  public:
    TPCSC();
    ~TPCSC() override;
    // The service could be opened (re-tried at each call while it could not).
    bool Valid();
    // The service is open now, without trying again (false after ReaderList lost it).
    bool IsOpen() const noexcept { return valid_; }
    void Start();
    // Delivers the events already queued.
    void ProcessEvent();
    std::vector<std::string> ReaderList();
    // Nullptr when the reader is not connected.
    std::unique_ptr<TPCSCReader> GetPCSCReader(const std::string& name);

  signals:
    // Emitted by the watcher thread; connect with queued connections.
    void ReaderFound(const QString& name);
    void ReaderRemoved(const QString& name);
    void CardStateChanged(const QString& name);

  private:
    void Watch();
    SCARDCONTEXT context_ = 0;
    bool valid_ = false;
    std::thread watcher_;
    std::atomic<bool> stop_{false};
    std::atomic<SCARDCONTEXT> watchContext_{0};
};

class TSmartCardInterface : public QObject {
    Q_OBJECT
  public:
    // Builds the object for the settings folder and runs a first detection. `pause` waits the
    // given number of milliseconds while the UI thread processes its events (the main window's
    // PauseFunc); by default a 100 ms sleep and one round of events.
    explicit TSmartCardInterface(const std::string& globalIniDir,
                                 std::function<void(unsigned)> pause = {});
    ~TSmartCardInterface() override;

    // True only when a card's ATR was read (code 0). Codes: 0 card, 1 no reader, 2 more than
    // one reader, 3 bad card, 4 no card, 5 unknown state, 10 no PC/SC service, 11 no reader
    // object.
    bool CheckPresenceSmartCardNew(std::uint8_t& TipoErrore);
    void AggiornaLettore(const std::string& ReaderName);
    void CercaDriverSCNoti(const std::string& ATR, std::string& DriverSelezionato,
                           bool& TrovatoDriver) const;
    void UpdatePCSCReaderList();

    const std::string& Get_ATR_FilEVer() const noexcept { return ATR_FilEVer; }
    const std::string& Get_ATR_Aquisito() const noexcept { return ATR_Aquisito; }
    const std::string& Get_CardReader_Acquisito() const noexcept { return CardReader_Acquisito; }
    bool Get_TrovatoLettoreSC() const noexcept { return TrovatoLettoreSC; }
    bool Get_TrovataSC() const noexcept { return TrovataSC; }
    const std::string& Get_DriverSelezionato() const noexcept { return DriverSelezionato; }
    bool Get_TrovatoDiriverSC() const noexcept { return TrovatoDiriverSC; }
    std::uint8_t Get_SCTipoErr() const noexcept { return SCTipoErr; }
    const std::vector<std::string>& Get_ListaLettori() const noexcept { return ListaLettori; }
    const std::string& Get_GlobalIniDir() const noexcept { return globalIniDir_; }

  signals:
    // After every AggiornaLettore (events included), for views that show the reader.
    void ReaderUpdated(const QString& name);

  private:
    void StartPCSC();
    void Pause(unsigned delay);

    std::string globalIniDir_;
    std::function<void(unsigned)> pause_;
    std::vector<std::string> ListaLettori;
    std::unique_ptr<TPCSC> FPCSC;
    bool TrovatoLettoreSC = false;
    bool TrovataSC = false;
    std::vector<std::string> DriverNotiSL;
    std::uint8_t SCTipoErr = 10;
    std::string CardReader_Acquisito;
    std::string ATR_FilEVer;
    std::string ATR_Aquisito;
    std::string DriverSelezionato;
    bool TrovatoDiriverSC = false;
};
