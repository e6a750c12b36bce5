// Signature entries of a document.

#include <string>

#include "pdf/PDFSign.h"

// Without an owner the page count is 0, so no page gets flagged; otherwise the signature starts
// out on page 0.
TPDFSignature::TPDFSignature(TPDFDocument* owner) : FOwner(owner) {
    const int pages = owner ? owner->PageInfoCount() : 0;
    FWidgetProps = std::make_unique<TPDFSignatureWidgetProps>(this, pages);
    if (pages > 0) {
        FWidgetProps->SetPagesToPlaceOn(0, true);
    }
}

TPDFSignature::~TPDFSignature() = default;

int TPDFSignature::Page() const {
    return FWidgetProps->FirstFlaggedPage();
}

void TPDFSignature::SetPage(int index) {
    if (index < 0 || index >= FWidgetProps->PageCount()) {
        throw EPDFError(pdfcode::IndexOutOfBounds,
                        "Index out of bounds (" + std::to_string(index) + ")");
    }
    // The old flag is cleared before the new one is set, so choosing the current page again leaves
    // it flagged.
    const int old = Page();
    if (old >= 0) {
        FWidgetProps->SetPagesToPlaceOn(old, false);
    }
    FWidgetProps->SetPagesToPlaceOn(index, true);
}
