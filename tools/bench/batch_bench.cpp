// The desktop program's batch (DoFirmaPAdES) over many small PDFs, with a PKCS#11 token opened
// through the smart card configuration, offscreen, as the sign command runs it: settings folder,
// log writer, signing components, PIN asked once. Measures what each file costs beyond the
// token's own signature:
//
//   batch_bench --module SO --pin-file FILE [--visible] [--token-loop N] [--rounds R] PDF...
//
// The token's signing time is measured first on its own (N signatures of a SHA-256 digest through
// the token layer, the call the engine makes for each file), then the batch signs every PDF into
// its "_Signed" copy. --rounds repeats the batch (copies of a round are removed before the next)
// for profilers. Prints one "key=value" line per measurement. Run it with a private XDG_CONFIG_HOME
// and TMPDIR: it writes the settings and the logs there.

#include <sys/resource.h>

#include <QApplication>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "app/FormMain.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/LoggerProConfig.h"
#include "app/UserPrompts.h"
#include "pdf/Security.h"
#include "signing/FirmaPades.h"
#include "signing/FirmaPadesJoin.h"
#include "signing/SigningComponents.h"
#include "signing/SigningPrompts.h"
#include "smartcard/PKCS11CertStorage.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the whole process (every thread), user and system.
double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Messages are counted and answered with the left button, as a user pressing Enter would.
class TBenchPrompts final : public TUserPrompts {
  public:
    std::vector<std::string> messages;
    int MessageDlg(const std::string& message, TMsgDlgType, TMsgDlgButtons buttons, int,
                   TMsgDlgButtons) override {
        messages.push_back(message);
        return (buttons & mbYes) != 0 ? mrYes : mrOk;
    }
    int PlatformMessageDlg(const std::string& message, TMsgDlgType, TMsgDlgButtons,
                           TMsgDlgButtons) override {
        messages.push_back(message);
        return mrOk;
    }
    bool SelectFiles(const std::string&, const std::string&, const std::string&,
                     std::vector<std::string>&) override {
        return false;
    }
    bool OpenDocument(const std::string&) override { return false; }
    [[noreturn]] void EndProgram(int exitCode) override { std::exit(exitCode); }
};

// The PIN typed once per batch.
class TBenchSigningPrompts final : public TSigningPrompts {
  public:
    std::string pin;
    int asked = 0;
    int AskPin(TSecretText& answer) override {
        ++asked;
        answer.Value() = pin;
        return mrOk;
    }
    int AskRemoteCredentials(const std::string&, std::string&, TSecretText&,
                             TSecretText&) override {
        return mrCancel;
    }
    int AskChoice(const std::string&, const std::string&, const std::string&,
                  const std::string&) override {
        return 2;
    }
};

// The user accepting the proposed place once, kept for every document.
class TKeepPlacement final : public TPlacementDialogPort {
  public:
    int ShowPlacement(TPlacementState& state) override {
        state.PosX = state.ConfX;
        state.PosY = state.ConfY;
        state.W = 150;
        state.H = 68;
        state.Keep = true;
        return mrOk;
    }
};

// The window as the batch sees it, letting Qt's events run where the window would; records the
// marks and when each row starts and ends.
class TBenchView final : public TBatchView {
  public:
    std::vector<std::string> rows;
    std::map<int, char> marks;
    Clock::time_point firstRow{};
    Clock::time_point lastRowEnd{};
    double firstRowCpu = 0;
    double lastRowEndCpu = 0;
    Clock::time_point rowStart{};
    std::vector<double> rowMs;

    int RowCount() override { return static_cast<int>(rows.size()); }
    std::string RowPath(int row) override {
        rowStart = Clock::now();
        if (row == 0) {
            firstRow = rowStart;
            firstRowCpu = CpuMs();
        }
        return rows[static_cast<std::size_t>(row)];
    }
    void MarkRowSigned(int row) override { marks[row] = 'S'; }
    void MarkRowFailed(int row) override { marks[row] = 'F'; }
    void AddFilePdfSignedToArrayNomeFile(const std::string&, const std::string&, int) override {}
    void Lb_ActiveStepFirmaPades(int, const std::vector<std::string>&) override {}
    // Called at the end of each row with the rows done.
    void SetProgress(int, int maximum, int value) override {
        if (maximum != RowCount() || value == 0) {
            return;
        }
        const auto now = Clock::now();
        rowMs.push_back(Ms(now - rowStart));
        if (value == maximum) {
            lastRowEnd = now;
            lastRowEndCpu = CpuMs();
        }
    }
    void ShowProgress() override {}
    void HideActivityIndicator() override {}
    void SetBusyCursor(bool) override {}
    void ProcessMessages() override { QCoreApplication::processEvents(); }
    void Repaint() override {}
};

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

struct TTokenTiming {
    double mean = 0, median = 0, cpu = 0;
};

// Milliseconds of one token signature (wall mean and median, CPU mean), on a session of its own.
TTokenTiming TimeTokenSignature(const std::string& module, const std::string& pin, int count) {
    TPKCS11CertStorage storage;
    storage.SetDLLName(module);
    storage.Open();
    TPKCS11SessionInfo* session = storage.OpenSession(0, storage.Module()->Slot(0).ReadOnly);
    session->Login(utUser, pin);
    TX509CertificatePtr signer;
    for (std::size_t i = 0; i < storage.Count(); ++i) {
        if (storage.Certificates(i)->HasPrivateKey()) {
            signer = storage.Certificates(i);
            break;
        }
    }
    if (!signer) {
        throw std::runtime_error("no certificate with a private key on the token");
    }
    const std::string digest = THashFunction::Hash(ZS_ALGORITHM_DGST_SHA256, "bench");
    signer->PrivateKey()->SignHash(ZS_ALGORITHM_DGST_SHA256, digest);  // warm-up
    std::vector<double> each;
    const double cpuStart = CpuMs();
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto t = Clock::now();
        signer->PrivateKey()->SignHash(ZS_ALGORITHM_DGST_SHA256, digest);
        each.push_back(Ms(Clock::now() - t));
    }
    TTokenTiming timing;
    timing.mean = Ms(Clock::now() - start) / count;
    timing.cpu = (CpuMs() - cpuStart) / count;
    timing.median = Median(each);
    storage.Close();
    return timing;
}

std::string SignerIdentification(const std::string& module, const std::string& pin) {
    TPKCS11CertStorage storage;
    storage.SetDLLName(module);
    storage.Open();
    TPKCS11SessionInfo* session = storage.OpenSession(0, storage.Module()->Slot(0).ReadOnly);
    session->Login(utUser, pin);
    for (std::size_t i = 0; i < storage.Count(); ++i) {
        const TX509CertificatePtr cert = storage.Certificates(i);
        if (cert->HasPrivateKey()) {
            return "Subject: " + cert->SubjectRDN("2.5.4.3") +
                   ", Issuer: " + cert->IssuerRDN("2.5.4.3");
        }
    }
    return {};
}

int Usage() {
    std::cerr << "usage: batch_bench --module SO --pin-file FILE [--visible] [--token-loop N] "
                 "[--rounds R] PDF...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    std::string module, pinFile;
    bool visible = false;
    int tokenLoop = 200;
    int rounds = 1;
    std::vector<std::string> files;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        const std::string a = args[i].toStdString();
        auto next = [&]() -> std::string {
            return i + 1 < args.size() ? args[++i].toStdString() : std::string();
        };
        if (a == "--module") {
            module = next();
        } else if (a == "--pin-file") {
            pinFile = next();
        } else if (a == "--visible") {
            visible = true;
        } else if (a == "--token-loop") {
            tokenLoop = std::atoi(next().c_str());
        } else if (a == "--rounds") {
            rounds = std::max(1, std::atoi(next().c_str()));
        } else if (a.rfind("--", 0) == 0) {
            return Usage();
        } else {
            files.push_back(std::filesystem::absolute(a).string());
        }
    }
    if (module.empty() || pinFile.empty() || files.empty()) {
        return Usage();
    }

    TBenchPrompts prompts;
    SetUserPrompts(&prompts);
    TBenchSigningPrompts signingPrompts;
    signingPrompts.pin = ReadFirstLine(pinFile);
    SetSigningPrompts(&signingPrompts);

    // The program's start as far as the batch needs it: paths, log writer, settings folder with
    // its default seal pictures, the settings, and the partners of the batch.
    InitGlobalDefinitions();
    GD_ProgramName = "ZeltaSign";
    StartLogWriter();
    TestIniDir();
    ReadSettings();
    TKeepPlacement placement;
    auto seams = std::make_unique<TBatchSeams>(placement);

    int status = 0;
    try {
        if (tokenLoop > 0) {
            const TTokenTiming t = TimeTokenSignature(module, signingPrompts.pin, tokenLoop);
            std::printf("token_sign signatures=%d mean_ms=%.3f median_ms=%.3f cpu_ms=%.3f\n",
                        tokenLoop, t.mean, t.median, t.cpu);
        }
        // The signature configuration as the configuration dialog saves it.
        GD_Config.TipoSSCD = 1;
        GD_Config.SC_DriverPKCS11 = module;
        GD_Config.SC_Slot.clear();
        GD_Config.SC_Cert = SignerIdentification(module, signingPrompts.pin);
        GD_Config.PadesVisibileSignature = visible ? 1 : 0;
        GD_Config.GetDataFromCertificate = true;
        WriteSettings();

        for (int round = 0; round < rounds; ++round) {
            TBenchView view;
            view.rows = files;
            prompts.messages.clear();
            const long rssBefore = PeakRssKb();
            const auto start = Clock::now();
            DoFirmaPAdES(view, 1, 1);
            const auto end = Clock::now();
            int signedRows = 0;
            for (const auto& [row, mark] : view.marks) {
                signedRows += mark == 'S' ? 1 : 0;
            }
            const int n = static_cast<int>(files.size());
            const double loop = view.lastRowEnd > view.firstRow
                                    ? Ms(view.lastRowEnd - view.firstRow)
                                    : Ms(end - start);
            std::printf(
                "batch kind=%s round=%d files=%d signed=%d total_ms=%.1f session_open_ms=%.1f "
                "per_file_ms=%.3f median_row_ms=%.3f cpu_per_file_ms=%.3f peak_rss_kb=%ld "
                "peak_rss_before_kb=%ld pin_asked=%d\n",
                visible ? "visible" : "invisible", round + 1, n, signedRows, Ms(end - start),
                view.firstRow > start ? Ms(view.firstRow - start) : 0.0, loop / n,
                Median(view.rowMs), (view.lastRowEndCpu - view.firstRowCpu) / n, PeakRssKb(),
                rssBefore, signingPrompts.asked);
            for (const auto& m : prompts.messages) {
                std::string oneLine = m;
                std::replace(oneLine.begin(), oneLine.end(), '\r', ' ');
                std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
                std::printf("message %s\n", oneLine.c_str());
            }
            if (signedRows != n) {
                status = 1;
            }
            if (round + 1 < rounds) {
                for (const auto& f : files) {
                    std::error_code ec;
                    const std::string copy = f.substr(0, f.size() - 4) + "_Signed.pdf";
                    std::filesystem::remove(copy, ec);
                }
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "batch_bench: %s\n", e.what());
        status = 1;
    }
    OPENSSL_cleanse(signingPrompts.pin.data(), signingPrompts.pin.size());
    seams.reset();
    ReleaseSigningComponents();
    SetSigningPrompts(nullptr);
    SetUserPrompts(nullptr);
    ShutdownLogWriter();
    return status;
}
