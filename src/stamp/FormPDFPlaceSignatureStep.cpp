// The signing step's placement of the stamp for one document.
#include <QPdfDocument>
#include <stdexcept>

#include "app/GestioneIniFile.h"
#include "app/UserPrompts.h"
#include "stamp/CostruisciEvidenzaGraficaPAdES.h"
#include "stamp/FormPDFPlaceSignature.h"

bool PosizionaTimbro(const std::string& pdfPath, const TPDFDocument& document,
                     const std::string& stampPath, TPlacementState& state,
                     TPlacementDialogPort& dialog, TStampPosition& out) {
    QPdfDocument viewer;
    if (viewer.load(QString::fromStdString(pdfPath)) != QPdfDocument::Error::None ||
        viewer.pageCount() < 1) {
        throw std::runtime_error("Cannot render the PDF " + pdfPath);
    }
    const int pageCount = viewer.pageCount();
    const QSizeF first = viewer.pagePointSize(0);
    int page = 1;
    int x = 0;
    int y = 0;
    CalcolaPaginaEPosizione(GD_Config, pageCount, first.width(), first.height(), page, x, y);
    // The page number is 1-based and, with at least one page checked above, lies within the
    // document, so page - 1 is a valid index.
    const QSizeF size = viewer.pagePointSize(page - 1);
    int pageWidth = static_cast<int>(size.width());
    int pageHeight = static_cast<int>(size.height());
    int turn = RotazionePagina(document, page - 1);
    viewer.close();

    if (FormatoPaginaDiverso(state, turn, pageHeight, pageWidth)) {
        // Memorised before the dialog opens, so later documents are compared with the default page
        // of this one and not with a page picked in the dialog.
        MemorizzaFormatoPagina(state, turn, pageHeight, pageWidth);
        state.FileName = pdfPath;
        state.PageCount = pageCount;
        state.PageNumber = page;
        state.ConfX = x;
        state.ConfY = y;
        state.PageWidth = pageWidth;
        state.PageHeight = pageHeight;
        // Keep is still set here just when an earlier choice was kept and its format no longer
        // matches. A first document gets the dialog without this message.
        if (state.Keep) {
            MessageDlg(
                "Il formato della pagina è diverso da quello precedente, il Timbro va "
                "riposizionato",
                mtError, mbOK, 0);
        }
        state.FreshStart = true;
        if (dialog.ShowPlacement(state) != mrOk) {
            state.Stop = true;
            return false;
        }
        // The user may have chosen another page: its own rotation and size count.
        turn = RotazionePagina(document, state.PageNumber - 1);
        pageWidth = state.PageWidth;
        pageHeight = state.PageHeight;
    } else if (state.Stop) {
        return false;
    }
    // A kept choice is applied as chosen, converted for this document's page.
    RuotaImmagine(turn, stampPath);
    // The conversion works on copies. A kept choice must stay in displayed coordinates, or the
    // next document would convert it a second time.
    int px = state.PosX;
    int py = state.PosY;
    ConvertiPosizionePerRotazione(turn, state.W, state.H, pageHeight, pageWidth, px, py);
    // A quarter turn to either side swaps the sides: a 150 x 50 stamp takes 50 across and 150 up
    // on the unrotated page.
    const bool across = turn == 1 || turn == 3;
    out.Page = state.PageNumber;
    out.X = px;
    out.Y = py;
    out.Width = across ? state.H : state.W;
    out.Height = across ? state.W : state.H;
    out.QuarterTurn = turn;
    return true;
}
