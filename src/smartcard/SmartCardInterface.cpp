/*
 * Finds smart card readers through the PC/SC service, reads the card's ATR and keeps the results
 * as members for the user interface. Two contexts are in use: a blocking watcher thread owns one,
 * while reader lists, connections and state queries go through the other on the UI thread. Changes
 * seen by the watcher arrive as queued signals, and each one re-reads the reader list and then the
 * named reader. Apart from that, a first detection makes up to seven attempts and, once an ATR is
 * read, looks up its driver in the table loaded beforehand.
 */
#include "smartcard/SmartCardInterface.h"

#include <PCSC/pcsclite.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace {

// Pseudo-reader name that SCardGetStatusChange accepts to report readers being plugged in or
// removed, rather than the state of a card.
constexpr const char* kPnPReader = "\\\\?PnP?\\Notification";

void SleepMs(unsigned ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// High nibble first, with no separators: the bytes 3B 0F give "3B0F".
std::string Hex(const unsigned char* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

// Readers of a context; `serviceGone` tells a lost service from an empty list.
std::vector<std::string> ListReaders(SCARDCONTEXT context, bool& serviceGone) {
    serviceGone = false;
    std::vector<std::string> names;
    DWORD len = 0;
    // The null buffer makes this call return just the length needed; the second call fills a
    // buffer of that size.
    LONG rv = SCardListReaders(context, nullptr, nullptr, &len);
    if (rv == SCARD_S_SUCCESS && len > 0) {
        std::string buf(len, '\0');
        rv = SCardListReaders(context, nullptr, buf.data(), &len);
        if (rv == SCARD_S_SUCCESS) {
            // The buffer holds names ended by a NUL, with one more NUL closing the list. For "A",
            // "BC" the positions go 0, 2, 5, and the NUL at 5 ends the loop.
            for (std::size_t pos = 0; pos < buf.size() && buf[pos] != '\0';) {
                const std::string name(buf.c_str() + pos);
                names.push_back(name);
                pos += name.size() + 1;
            }
        }
    }
    // Tests the result of whichever call came last. Having no reader attached is a different error
    // code, so it yields an empty list with the flag still false.
    if (rv == SCARD_E_NO_SERVICE || rv == SCARD_E_INVALID_HANDLE || rv == SCARD_F_COMM_ERROR ||
        rv == SCARD_E_SERVICE_STOPPED) {
        serviceGone = true;
    }
    return names;
}

bool ReaderStatus(SCARDCONTEXT context, const std::string& name, SCARD_READERSTATE& state) {
    // A zero timeout with the UNAWARE state makes the call answer at once with the present state.
    // The structure keeps a pointer into `name`, so the string must outlive its use.
    state = {};
    state.szReader = name.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    return SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS;
}

}  // namespace

// ---- reader ----

long TPCSCReader::Connect(unsigned shareMode) {
    DWORD protocol = 0;
    const LONG rv = SCardConnect(context_, name_.c_str(), shareMode,
                                 SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &protocol);
    if (rv == SCARD_E_NO_SMARTCARD || rv == SCARD_W_REMOVED_CARD ||
        rv == SCARD_W_UNRESPONSIVE_CARD || rv == SCARD_W_UNPOWERED_CARD) {
        // With a zero handle the following Disconnect also returns 0, so the caller goes on to ask
        // for the card state.
        card_ = 0;  // nothing to talk to: the card state says why
        return 0;
    }
    return rv;
}

long TPCSCReader::Disconnect(unsigned disposition) {
    if (card_ == 0) {
        return 0;
    }
    const LONG rv = SCardDisconnect(card_, disposition);
    // Cleared even when the call failed, so a second Disconnect does nothing.
    card_ = 0;
    return rv;
}

TCardState TPCSCReader::CardState() const {
    SCARD_READERSTATE state;
    if (!ReaderStatus(context_, name_, state)) {
        return csUnknown;
    }
    const DWORD s = state.dwEventState;
    if (s & SCARD_STATE_EMPTY) {
        return csNoCard;
    }
    // Tested before PRESENT, so a card flagged both present and mute is reported as bad, not as
    // available.
    if (s & SCARD_STATE_MUTE) {
        return csBadCard;
    }
    if (s & SCARD_STATE_PRESENT) {
        if (s & SCARD_STATE_EXCLUSIVE) {
            return csExclusive;
        }
        return (s & SCARD_STATE_INUSE) ? csShared : csAvailable;
    }
    return csUnknown;
}

std::string TPCSCReader::ATRasString() const {
    SCARD_READERSTATE state;
    if (!ReaderStatus(context_, name_, state) || !(state.dwEventState & SCARD_STATE_PRESENT)) {
        return {};
    }
    return Hex(state.rgbAtr, std::min<std::size_t>(state.cbAtr, sizeof state.rgbAtr));
}

// ---- service ----

TPCSC::TPCSC() {
    valid_ =
        SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_) == SCARD_S_SUCCESS;
}

TPCSC::~TPCSC() {
    // The order matters: stop_ is set before the cancel so that the woken loop sees it, and the
    // thread is joined before the object whose signals it emits goes away.
    stop_ = true;
    if (const SCARDCONTEXT c = watchContext_.load()) {
        SCardCancel(c);
    }
    if (watcher_.joinable()) {
        watcher_.join();
    }
    if (valid_) {
        SCardReleaseContext(context_);
    }
}

bool TPCSC::Valid() {
    if (!valid_) {
        // The service may have started since: try again.
        valid_ = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_) ==
                 SCARD_S_SUCCESS;
    }
    return valid_;
}

void TPCSC::Start() {
    // Makes a repeated Start harmless; assigning to a std::thread that is still joinable would
    // terminate the program.
    if (!watcher_.joinable()) {
        watcher_ = std::thread([this] { Watch(); });
    }
}

void TPCSC::ProcessEvent() {
    QCoreApplication::processEvents();
}

std::vector<std::string> TPCSC::ReaderList() {
    if (!Valid()) {
        return {};
    }
    bool gone = false;
    auto names = ListReaders(context_, gone);
    // Dropping the dead context makes IsOpen() false, which tells callers that this empty list
    // means a lost service. The next Valid() call then tries to establish a new one.
    if (gone) {
        SCardReleaseContext(context_);
        valid_ = false;
    }
    return names;
}

// Lists the readers afresh on each call, so a name remembered from earlier gives null once that
// reader is unplugged. No connection to the card is made here.
std::unique_ptr<TPCSCReader> TPCSC::GetPCSCReader(const std::string& name) {
    for (const std::string& n : ReaderList()) {
        if (n == name) {
            return std::make_unique<TPCSCReader>(context_, name);
        }
    }
    return nullptr;
}

void TPCSC::Watch() {
    SCARDCONTEXT ctx = 0;
    std::map<std::string, DWORD> known;  // reader -> last event state
    // Reports each known reader as removed and forgets it, so that readers are announced as found
    // again when the service returns. watchContext_ is zeroed before the release so that a later
    // destructor does not cancel a dead context.
    const auto dropService = [&] {
        watchContext_ = 0;
        SCardReleaseContext(ctx);
        ctx = 0;
        for (const auto& [name, state] : known) {
            emit ReaderRemoved(QString::fromStdString(name));
        }
        known.clear();
    };
    while (!stop_) {
        if (ctx == 0) {
            if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx) !=
                SCARD_S_SUCCESS) {
                ctx = 0;
                SleepMs(200);
                continue;
            }
            watchContext_ = ctx;
            // The destructor may have read watchContext_ while it was still 0 and so sent no
            // cancel; checking again after publishing the context avoids entering the wait.
            if (stop_) {
                break;
            }
        }
        bool gone = false;
        const std::vector<std::string> readers = ListReaders(ctx, gone);
        if (gone) {
            dropService();
            continue;
        }
        const std::set<std::string> now(readers.begin(), readers.end());
        for (auto it = known.begin(); it != known.end();) {
            if (now.count(it->first) == 0) {
                emit ReaderRemoved(QString::fromStdString(it->first));
                it = known.erase(it);
            } else {
                ++it;
            }
        }
        for (const std::string& name : readers) {
            // emplace inserts just the names not yet known, so a reader already listed keeps its
            // last state and is not announced twice.
            if (known.emplace(name, SCARD_STATE_UNAWARE).second) {
                emit ReaderFound(QString::fromStdString(name));
            }
        }
        // One entry per reader plus a last one for the plug-and-play name. The entries point into
        // the strings of `readers`, which must stay unchanged during the wait.
        std::vector<SCARD_READERSTATE> states(readers.size() + 1);
        for (std::size_t i = 0; i < readers.size(); ++i) {
            states[i].szReader = readers[i].c_str();
            states[i].dwCurrentState = known[readers[i]];
        }
        states.back().szReader = kPnPReader;
        // The number of readers just listed goes into the upper 16 bits: two readers give 0x20000.
        states.back().dwCurrentState = static_cast<DWORD>(readers.size()) << 16;
        // Bounded wait: the loop also ends within this time when SCardCancel is missed.
        const LONG rv =
            SCardGetStatusChange(ctx, 500, states.data(), static_cast<DWORD>(states.size()));
        if (rv == SCARD_E_NO_SERVICE || rv == SCARD_E_INVALID_HANDLE || rv == SCARD_F_COMM_ERROR ||
            rv == SCARD_E_SERVICE_STOPPED) {
            dropService();
            SleepMs(200);
            continue;
        }
        if (rv != SCARD_S_SUCCESS) {
            continue;  // timeout, cancel, or a reader that left meanwhile
        }
        // The last entry is not examined: its part is to end the wait, after which the next pass
        // lists the readers again.
        for (std::size_t i = 0; i < readers.size(); ++i) {
            if (!(states[i].dwEventState & SCARD_STATE_CHANGED)) {
                continue;
            }
            // A new reader starts as UNAWARE, so its first wait returns at once with the real
            // state. That state is stored without a signal, because ReaderFound has already
            // announced the reader.
            const bool first = known[readers[i]] == SCARD_STATE_UNAWARE;
            // The stored value becomes dwCurrentState in the next wait, so it must describe the
            // state itself without the CHANGED marker.
            known[readers[i]] = states[i].dwEventState & ~SCARD_STATE_CHANGED;
            if (!first) {
                emit CardStateChanged(QString::fromStdString(readers[i]));
            }
        }
    }
    if (ctx != 0) {
        watchContext_ = 0;
        SCardReleaseContext(ctx);
    }
}

// ---- interface ----

TSmartCardInterface::TSmartCardInterface(const std::string& globalIniDir,
                                         std::function<void(unsigned)> pause)
    : globalIniDir_(globalIniDir), pause_(std::move(pause)) {
    // Loaded before detection because the driver lookup below needs the table; its first line is
    // the version.
    DriverNotiSL = LoadATRTable(ATRTablePath(globalIniDir_));
    if (!DriverNotiSL.empty()) {
        ATR_FilEVer = DriverNotiSL.front();
    }
    StartPCSC();
    CheckPresenceSmartCardNew(SCTipoErr);
    if (TrovataSC && !ATR_Aquisito.empty()) {
        CercaDriverSCNoti(ATR_Aquisito, DriverSelezionato, TrovatoDiriverSC);
    }
}

TSmartCardInterface::~TSmartCardInterface() = default;

void TSmartCardInterface::StartPCSC() {
    ListaLettori.clear();
    FPCSC = std::make_unique<TPCSC>();
    // The list is updated first because AggiornaLettore emits ReaderUpdated, and its listeners
    // should find the current list. The connections are made before Start so that the first
    // signals are not lost.
    const auto refresh = [this](const QString& name) {
        UpdatePCSCReaderList();
        AggiornaLettore(name.toStdString());
    };
    // The watcher thread emits; these run on this object's (the UI) thread.
    connect(FPCSC.get(), &TPCSC::ReaderFound, this, refresh, Qt::QueuedConnection);
    connect(FPCSC.get(), &TPCSC::ReaderRemoved, this, refresh, Qt::QueuedConnection);
    connect(FPCSC.get(), &TPCSC::CardStateChanged, this, refresh, Qt::QueuedConnection);
    // Started even without the service, so readers are seen once it comes up.
    FPCSC->Start();
    if (FPCSC->Valid()) {
        FPCSC->ProcessEvent();
        SleepMs(200);
    }
}

void TSmartCardInterface::Pause(unsigned delay) {
    if (pause_) {
        pause_(delay);
        return;
    }
    // The fallback ignores `delay`. Processing events here can run the queued refresh, so
    // ATR_Aquisito and ListaLettori may change during a Pause.
    SleepMs(100);
    QCoreApplication::processEvents();
}

bool TSmartCardInterface::CheckPresenceSmartCardNew(std::uint8_t& TipoErrore) {
    // Code 10 stands if the service cannot be opened in any of the seven attempts.
    TipoErrore = 10;
    TrovatoLettoreSC = false;
    TrovataSC = false;
    if (!FPCSC) {
        StartPCSC();
    }
    std::unique_ptr<TPCSCReader> reader;
    for (int attempt = 0; attempt < 7; ++attempt) {
        if (!FPCSC->Valid()) {
            Pause(2);
            continue;
        }
        const std::vector<std::string> readers = FPCSC->ReaderList();
        if (!FPCSC->IsOpen()) {
            // The service went away since it was opened: that is code 10, not "no reader".
            Pause(2);
            continue;
        }
        if (readers.empty()) {
            TipoErrore = 1;
            Pause(2);
            continue;
        }
        if (readers.size() > 1) {
            TipoErrore = 2;
            continue;
        }
        // Stays true when the card cannot be read afterwards, so callers can tell a missing reader
        // from a missing card.
        TrovatoLettoreSC = true;
        const std::string name = readers.front();
        if (!reader || reader->Name() != name) {
            reader = FPCSC->GetPCSCReader(name);
        }
        if (!reader) {
            TipoErrore = 11;
            continue;
        }
        // Disconnect is reached only when Connect returned 0. An empty reader or mute card passes
        // both and is sorted out by the state below.
        if (reader->Connect(SCARD_SHARE_SHARED) != 0 ||
            reader->Disconnect(SCARD_UNPOWER_CARD) != 0) {
            Pause(2);
            continue;
        }
        const auto current = FPCSC->GetPCSCReader(name);
        // A reader unplugged meanwhile gives null and so csUnknown, which leads to the default
        // case; the cases that use `current` therefore have a valid pointer.
        const TCardState state = current ? current->CardState() : csUnknown;
        switch (state) {
            case csExclusive:
            case csShared:
            case csAvailable:
                ATR_Aquisito = current->ATRasString();
                // The ATR comes from a second query, so it can be empty if the card was pulled
                // after the state was read; the loop then tries again.
                if (!ATR_Aquisito.empty()) {
                    TrovataSC = true;
                    TipoErrore = 0;
                    return true;
                }
                break;
            case csBadCard:
                TipoErrore = 3;
                // The ATR field also carries status text, so check TrovataSC before treating it as
                // an ATR.
                ATR_Aquisito = "Card state = bad card";
                break;
            case csNoCard:
                TipoErrore = 4;
                ATR_Aquisito = "Card state = no card";
                break;
            default:
                TipoErrore = 5;
                ATR_Aquisito = "Card state = unknown";
                SleepMs(200);
                break;
        }
        Pause(2);
    }
    return false;
}

void TSmartCardInterface::AggiornaLettore(const std::string& ReaderName) {
    // Cleared first so that a reader that has gone leaves an empty ATR; the signal is still
    // emitted. The detection flags, error code and selected driver are left as they were.
    ATR_Aquisito.clear();
    CardReader_Acquisito = ReaderName;
    const auto reader = FPCSC ? FPCSC->GetPCSCReader(ReaderName) : nullptr;
    if (reader) {
        switch (reader->CardState()) {
            case csExclusive:
            case csShared:
            case csAvailable:
                ATR_Aquisito = reader->ATRasString();
                break;
            case csBadCard:
                ATR_Aquisito = "Card state = bad card";
                break;
            case csNoCard:
                ATR_Aquisito = "Card state = no card";
                break;
            default:
                ATR_Aquisito = "Card state = unknown";
                break;
        }
    }
    emit ReaderUpdated(QString::fromStdString(ReaderName));
}

void TSmartCardInterface::UpdatePCSCReaderList() {
    const std::vector<std::string> current =
        FPCSC ? FPCSC->ReaderList() : std::vector<std::string>{};
    // Merges instead of replacing, so remaining readers keep their positions: {B, A} with current
    // {A, C, B} becomes {B, A, C}. Going backwards, an erase shifts only entries already checked.
    for (std::size_t i = ListaLettori.size(); i-- > 0;) {
        if (std::find(current.begin(), current.end(), ListaLettori[i]) == current.end()) {
            ListaLettori.erase(ListaLettori.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (const std::string& name : current) {
        if (std::find(ListaLettori.begin(), ListaLettori.end(), name) == ListaLettori.end()) {
            ListaLettori.push_back(name);
        }
    }
}
