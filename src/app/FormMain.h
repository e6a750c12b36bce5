#pragma once
// The main window: the list of files to sign with its records, the tool bar, the status bar, the
// menus, and the program's start-up sequence.

#include <QListWidget>
#include <QMainWindow>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLockFile;
class QMenu;
class QProgressBar;
class QTimer;
class QToolButton;
class QWidget;
class TFR_ConfSmartCard;
class TPKCS11CertStorage;
class TSmartCardInterface;

// One row of the file list.
struct TRec_File {
    std::string NomeFilePdf;               // the file to sign
    std::string NomeFilePdfSigned;         // its signed copy
    std::string NomeFilePdfSignedEncoded;  // the encrypted copy sent to the archive
};

// Record i belongs to list item i.
extern std::vector<TRec_File> GD_FileRecords;

// The list box: accepts files dropped on it and hands their paths to the main window.
class TFileListBox : public QListWidget {
    Q_OBJECT
  public:
    explicit TFileListBox(QWidget* parent = nullptr);

  signals:
    void FilesDropped(const QStringList& paths);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class TForm1 : public QMainWindow {
    Q_OBJECT
  public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // ---- start-up ----
    // The start-up sequence of the main window, in its fixed order.
    void FormCreate();
    // Takes the per-user single-instance lock; ends the program when another copy holds it.
    void CheckSingleInstance();
    void UpdateCaption(const std::string& Name, const std::string& Version,
                       const std::string& Extra);
    // The system temporary folder joined with FileName.
    static std::string GenTempFileName(const std::string& FileName);
    // Waits about `delay` ms, 100 ms at a time, keeping the window responsive. Returns false,
    // early, when the application is quitting.
    bool PauseFunc(unsigned delay);

    // ---- smart card ----
    // Creates the smart card interface, which runs the first card detection.
    void CreateSmartCardInterface();
    // A fresh long-lived PKCS#11 certificate storage (closed) for the signing sessions.
    void ReinitCertStorage();
    // Creates the signature configuration dialog (once).
    void CreateSignatureConfigurationForm();
    TSmartCardInterface* SmartCardInterface() const noexcept { return FSmartCard.get(); }
    TPKCS11CertStorage* PKCS11CertStorage() const noexcept { return FCertStorage.get(); }
    TFR_ConfSmartCard* FR_ConfSmartCard() const noexcept { return FConfSmartCard; }

    // ---- steps supplied by other parts of the program ----
    // Each does nothing yet and says so in the log.
    void CreateArchiveClient();
    bool GetFileNew_software_list(const std::string& destination);
    void CheckSigningSetup(std::uint8_t& TipoErrore);
    void RequireServiceConfiguration();
    void AcquisisciToken();
    // Shows the signature configuration form; true when it was confirmed.
    bool ShowSignatureConfiguration();
    void ShowAppearanceSettings();

    // ---- update check ----
    // Reads the downloaded software list and offers a newer version.
    void ReadSoftwareList(const std::string& path);
    // After ReadSettings: makes the news button blink when the list names news other than those
    // stored at the last start.
    void BlinkUnseenNews();

    // ---- file list ----
    void ArrangeToolBar();
    void ClearSignedItems();
    void AddFileToList(const std::string& Path);
    void Lb_ActiveStepFirmaPades(int Code, const std::vector<std::string>& StrList);
    static std::int64_t GetFileSize(const std::string& NomeFile);
    void AddFilePdfSignedToArrayNomeFile(const std::string& FilePdfSigned,
                                         const std::string& FilePdfSignedEnCoded, int Pos);

    int ItemCount() const;
    std::string ItemPath(int row) const;
    // Style data of a row by the names "FlagSignedPDF.visible", "FlagSignedPDF.opacity",
    // "FlagNotSignedPDF.visible", "FlagNotSignedPDF.opacity", "Bt_viewpdfsigned.opacity",
    // "nomefile.text"; unknown names are ignored (read: invalid).
    void SetItemStyleData(int row, const std::string& name, const QVariant& value);
    QVariant ItemStyleData(int row, const std::string& name) const;
    // The two marks a batch leaves on a row.
    void MarkRowSigned(int row);
    void MarkRowFailed(int row);

    // ---- commands ----
    void SelectFileClick();
    void DropFiles(const std::vector<std::string>& paths);
    void SignClick();
    void StopSigningClick();
    void RemoveAllClick();
    void RemoveFileClick(int row);
    void ViewPdfClick(int row);
    void ViewSignedPdfClick(int row);
    void PresaVisioneChange(bool checked);
    // Mode commands: 0 Zelta, 1 PAdES, 2 CAdES, 3 XAdES, 4 ASIC.
    void SetSignatureModeClick(int mode);
    // The checked mode, -1 when none is checked.
    int CheckedMode() const;
    void SetUpClick();
    void DeleteConfigurationClick();
    void ViewLogClick();
    void HelpClick();
    void AboutClick();
    void NewsClick();
    void SetFontClick();
    void ResetToSystemFontClick();

    // ---- status bar ----
    void SetStatusText(const std::string& text, bool alert = false);
    std::string StatusText() const;
    // The status text of the checked mode.
    std::string ModeStatusText() const;
    QProgressBar* ProgressBar() const { return PB_Activity; }
    QProgressBar* ActivityIndicator() const { return AniIndicator1; }

    bool BatchRunning() const { return FBatchRunning; }
    // True while chosen or dropped files are being loaded into the list.
    bool Loading() const { return FLoading; }

    // The mode's file filter, "Description|*.ext".
    static std::string ModeFilter(int mode);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Closing while a batch runs asks it to stop instead of leaving it to go on unseen.
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildMenus();
    void BuildToolBar();
    void BuildStatusBar();
    QWidget* CreateRowWidget(const std::string& path);
    QWidget* RowWidget(int row) const;
    int RowOfElement(const QObject* element) const;
    void RemoveRow(int row);
    // Loading of chosen or dropped files with the limit, progress and final status.
    void LoadFiles(const std::vector<std::string>& chosen, bool dropped);
    bool SizeAccepted(const std::string& path, const char* routine);
    // The commands that change the list, off while a load runs.
    void SetListCommandsEnabled(bool enabled);
    void LayoutBars();
    void FitStatusBar();

    // Tool bar.
    QWidget* ToolBar1;
    QToolButton* Sb_SelectFile;
    QToolButton* Sb_RemoveAllFile;
    QToolButton* Sb_StopSigning;
    QLabel* Lb_PresaVisione;
    QCheckBox* Cb_PresaVisione;
    QToolButton* Sp_FirmaFile;
    QToolButton* SB_UpdateDisp;
    QLabel* Image9;
    QLabel* Image2;
    // List and status bar.
    TFileListBox* LB_FileToSign;
    QWidget* StatusBar1;
    QProgressBar* PB_Activity;
    QProgressBar* AniIndicator1;
    QLabel* LB_ActiveStep;
    QTimer* TimerBlinkNews;
    // Menus.
    QMenu* MenuSetUp;
    QAction* ModeActions[5];
    QAction* SetFont;
    QAction* ResetToSystemFont;

    std::vector<std::string> FLastDialogSelection;
    std::unique_ptr<QLockFile> FSingleInstanceLock;
    bool FInSetUpCheck = false;
    bool FBatchRunning = false;
    bool FLoading = false;
    // Dropped while a load ran; loaded right after it.
    std::vector<std::string> FPendingDrops;
    // Smart card: shared_ptr so this header needs only the declarations.
    std::shared_ptr<TSmartCardInterface> FSmartCard;
    std::shared_ptr<TPKCS11CertStorage> FCertStorage;
    TFR_ConfSmartCard* FConfSmartCard = nullptr;  // child of the window
};

// The one main window while it exists.
extern TForm1* Form1;

// Signs every file of the window's list (the sign command's batch).
void RunSigningBatch(TForm1& form, int SignatureMode, int TipoSSCD);

// ---- process start, before the main window ----

// Copies an embedded resource's bytes unchanged to FileName; false when it could not be written
// (no partial file is left).
bool ExtractResourceToFile(const std::string& ResName, const std::string& ResType,
                           const std::string& FileName);
// Creates GlobalIniDir when missing and writes the default files that are missing; ends the
// program when the folder cannot be created.
void TestIniDir();
// Native libraries the program cannot work without: what the user is told it is missing, and
// the library actually loaded.
struct TRequiredLibrary {
    std::string DisplayName;  // "pdfium.dll"
    std::string LibraryName;  // soname or path handed to the loader
};
std::vector<TRequiredLibrary> RequiredLibraries();
// Checks the libraries in order; the first missing one is logged, reported in the platform's
// message box, and ends the program.
void CheckRequiredLibraries(const std::vector<TRequiredLibrary>& libraries);

// Process start before the main window, in order: global paths, interface font, log writer,
// settings folder and default files, message dialog, required libraries.
void StartProcess();

// Name of the single-instance lock ("ZeltaSign-NorvikSrl") and its file in the runtime folder.
std::string SingleInstanceLockPath();
