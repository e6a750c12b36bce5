#pragma once
// Placement of the stamp on a page: the state shared by the placement dialog and the signing
// step for a whole batch, the default page and position from the settings, the page format rule,
// the rotation conversion, and the geometry of the frame over the preview. No widgets here.

#include <string>

struct Rec_GV;
class TPDFDocument;

// Placement state of one batch. The batch clears Keep and Stop at its start.
struct TPlacementState {
    std::string FileName;  // PDF shown in the dialog
    int PosX = 0;          // chosen lower left corner, points, on the page as displayed
    int PosY = 0;
    int W = 0;  // stamp size in points (as displayed)
    int H = 0;
    double SizeRatio = 1.0;  // W / H at the start of the dialog
    int PageCount = 0;
    int PageNumber = 1;  // 1-based
    int ConfX = 0;       // position from the settings for this document
    int ConfY = 0;
    int PageWidth = 0;  // truncated sizes of the signing page, points
    int PageHeight = 0;
    bool Keep = false;        // "Mantieni per i tutti documenti"
    int MemQuarterTurn = -1;  // memorised format of the last page shown in the dialog
    int MemHeight = 0;
    int MemWidth = 0;
    bool Stop = false;       // the user cancelled: the batch stops
    bool FreshStart = true;  // set before each showing of the dialog
};

// 1-based page of the ring position q on a document of n pages (0 first, -1 last).
int PaginaDaAnello(int q, int n);

// Page and position from the settings (PadesPagePos, PadesPositionX/Y, PadesDimensionX/Y).
void CalcolaPaginaEPosizione(const Rec_GV& settings, int pageCount, double pageWidth,
                             double pageHeight, int& pageNumber, int& x, int& y);

// True when the dialog must be shown for a page of this format.
bool FormatoPaginaDiverso(const TPlacementState& state, int quarterTurn, int pageHeight,
                          int pageWidth);
void MemorizzaFormatoPagina(TPlacementState& state, int quarterTurn, int pageHeight, int pageWidth);

// 1, 2, 3 for a page turned by 90, 180, 270 degrees (its /Rotate), else 0.
int RotazionePagina(int rotateDegrees);
// The same for a page (0-based) of a document opened by the engine; 0 for a page it lacks.
int RotazionePagina(const TPDFDocument& document, int pageIndex);

// Rewrites X, Y (chosen on the displayed page) into unrotated page coordinates.
void ConvertiPosizionePerRotazione(int quarterTurn, int w, int h, int pageHeight, int pageWidth,
                                   int& x, int& y);

// Points per preview pixel for a page on a screen (1 when the page fits).
double CalcolaScala(double pageWidth, double pageHeight, int screenWidth, int screenHeight);

// Rounding to the nearest integer, halves to even.
int RoundEven(double value);

// Cursor over the preview.
enum class TPlacementCursor { Arrow, Move, Resize };

// The red frame over the preview of one page, in preview pixels, and the chosen position and
// size in points. The dialog forwards pointer moves and draws what this reports.
class TPlacementFrame {
  public:
    // minimum: the smallest stamp side in points while resizing in Zelta mode (0 for none).
    void Start(int w, int h, bool zeltaMode, int minimum);
    // A page of pageWidth x pageHeight points rendered at scale s into a bitmap bw x bh.
    void LoadPage(double scale, int bitmapWidth, int bitmapHeight, double pageHeight);
    // Puts the frame at a configured position (points) and makes it the chosen one.
    void PlaceAt(int configuredX, int configuredY);
    // Pointer over the preview at (px, py); leftHeld: exactly the left button is held.
    // Returns true when the frame changed.
    bool PointerMove(int px, int py, bool leftHeld);

    // Frame in preview pixels: spans AnchorX()..+FrameWidth() across, AnchorY()-FrameHeight()
    // ..AnchorY() down.
    double AnchorX() const { return x_; }
    double AnchorY() const { return y_; }
    int FrameWidth() const { return fw_; }
    int FrameHeight() const { return fh_; }
    int ChosenX() const { return chosenX_; }
    int ChosenY() const { return chosenY_; }
    int W() const { return w_; }
    int H() const { return h_; }
    double Ratio() const { return ratio_; }
    double Scale() const { return s_; }
    int PageWidthPoints() const;   // Trunc(BW x s)
    int PageHeightPoints() const;  // Trunc(BH x s)
    TPlacementCursor Cursor() const { return cursor_; }
    bool Inside(int px, int py) const;
    void LimitaPosizione(double& x, double& y) const;
    void ResetPointer() {
        lastX_ = lastY_ = 0;
        wasInside_ = false;
    }

  private:
    void UpdateFrameSize();

    double s_ = 1.0;
    int bw_ = 0, bh_ = 0;
    double ph_ = 0;
    int w_ = 0, h_ = 0;
    double ratio_ = 1.0;
    bool zelta_ = false;
    int minimum_ = 0;
    int fw_ = 0, fh_ = 0;
    double x_ = 0, y_ = 0;
    int chosenX_ = 0, chosenY_ = 0;
    int lastX_ = 0, lastY_ = 0;
    bool wasInside_ = false;
    TPlacementCursor cursor_ = TPlacementCursor::Arrow;
};
