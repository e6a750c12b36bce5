// The document's entry to the appearance builder: where new objects go, which texts and which
// time the widget shows.

#include "pdf/PDFSign.h"
#include "pdf/PDFSignAppearance.h"

void PDFSignBuildWidgetAppearance(TPDFDocument& doc, TPDFSignature& sig, TPDFDictionary* widget,
                                  int width, int height) {
    TPDFAppearanceTarget target;
    if (doc.Opened()) {
        target.File = doc.PDFFile();
        target.NewIndirect = [&doc](TPDFObject* content) { return doc.AddNewObject(content); };
    }
    TPDFSignatureWidgetProps& props = sig.WidgetProps();
    const TPDFAppearanceTexts texts = DefaultAppearanceTexts(props, std::nullopt);
    std::optional<TPDFSignatureWidgetProps::TimePoint> time;
    if (sig.SigningTime) {
        time = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*sig.SigningTime);
    }
    BuildWidgetAppearance(props, widget, width, height, texts, time, target);
}
