#pragma once
// The settings dialog for the look and place of the visible signature: source of the signer
// data, QR side and placement, seal picture, default position, size and page of the stamp,
// multi-signature options, with a live preview and checks against a paper size.

#include <QDialog>
#include <climits>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

// Millimetres (text) to whole points, rounding up.
int MmInPunti(const std::string& mm);
// Whole points to millimetres as text, rounding up.
std::string PuntiInMm(int points);

struct TPaperSize {
    const char* name;
    int width;  // mm; INT_MAX for "Free"
    int height;
};
inline constexpr TPaperSize kPaperSizes[] = {
    {"Free", INT_MAX, INT_MAX},
    {"A10", 26, 37},
    {"A9", 37, 52},
    {"A8", 52, 74},
    {"A7", 74, 105},
    {"A6", 105, 148},
    {"A5", 148, 210},
    {"A4", 210, 297},
    {"A3", 297, 420},
    {"A2", 420, 594},
    {"A1", 594, 841},
    {"A0", 841, 1189},
    {"2A0", 1189, 1682},
};

class TFR_ConfFirmPAdES : public QDialog {
    Q_OBJECT
  public:
    explicit TFR_ConfFirmPAdES(QWidget* parent = nullptr);

    // The menu entry clears it before each opening, so the fields are refilled.
    void ClearInitialised() { initialised_ = false; }

    // Event handlers (public so that tests can drive them as the user would).
    void FormActivate();
    void AggiornaAnteprima();
    void AggiornaDimensioni(bool fromWidth);
    void ControllaPosizioneX();
    void ControllaPosizioneY();
    void SaveConfClick();
    void SelImgFirmaClick();
    void ResetDefaultImgClick();

    double AspectRatio() const { return ratio_; }
    int MinimumMm() const { return minimum_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void PosTyped(QLineEdit* edit);
    void WidthTyped();
    void HeightTyped();
    void PaperChanged(int index);
    void EnsureSeal();
    void ShowPicture(const std::string& path);
    void ShowSizeError(bool widthError, bool heightError);
    void UpdateMessages();
    // Runs a handler that may fail (seal files, stamp building) and tells the user.
    template <typename F>
    void Guarded(const char* routine, F&& f);

    QTabWidget* tabs_ = nullptr;
    QRadioButton* RB_SelDatiDaCert = nullptr;
    QRadioButton* RB_SelDatiDaForm = nullptr;
    QRadioButton* RB_SelDatiDaImmagine = nullptr;
    QCheckBox* CB_DimensioneMinima = nullptr;
    QComboBox* CB_PadesPosQRCode = nullptr;
    QComboBox* CB_PosizionamentoQRCode = nullptr;
    QLabel* Lb_PadesPosQRCode = nullptr;
    QLabel* Lb_PosizionamentoQRCode = nullptr;
    QPushButton* Bt_ResetDefaultImg = nullptr;
    QPushButton* Bt_SelImgFirma = nullptr;
    QLabel* ImgFirma = nullptr;
    QLabel* LbMsgErr = nullptr;
    QComboBox* CB_DimensioneFoglio = nullptr;
    QLabel* Lb_ControlloDimPagina = nullptr;
    QLineEdit* Ed_PosX = nullptr;
    QLineEdit* Ed_PosY = nullptr;
    QLabel* Lb_ErrorePosizioneFirma = nullptr;
    QLineEdit* Ed_DimX = nullptr;
    QLineEdit* ED_DimY = nullptr;
    QLabel* Lb_ErroreDimensioneFirma = nullptr;
    QLineEdit* Ed_PaginaConFirma = nullptr;
    QCheckBox* CbAbilitaMultifirma = nullptr;
    QCheckBox* CbAbilitaAllertMultifirma = nullptr;
    QPushButton* SaveConf = nullptr;
    QPushButton* Bt_Cancel = nullptr;

    bool initialised_ = false;
    int paperWidth_ = 210;
    int paperHeight_ = 297;
    int minimum_ = 35;
    double ratio_ = 273.0 / 600.0;
    bool sizeError_ = false;
    bool posErrorX_ = false;
    bool posErrorY_ = false;
};
