// The one widget configuration the program uses for a visible signature: its stamp picture
// stretched over the widget.

#include <cmath>

#include "pdf/PDFSignAppearance.h"

// Sets up a signature widget from a stamp placement: which page shows it, where it sits, its size
// and its background picture. ApplyStampConfiguration overwrites the properties in place and
// returns the zero-based page index. For a fixed size it asks StampHeightForWidth for a height
// that keeps the picture's proportions: width 200 with a 400 by 100 picture gives 50. When a pixel
// dimension is not positive the height equals the width.
int StampHeightForWidth(int width, int pixelWidth, int pixelHeight) {
    if (pixelWidth <= 0 || pixelHeight <= 0) {
        return width;
    }
    const float ratio = static_cast<float>(static_cast<double>(pixelWidth) / pixelHeight);
    return static_cast<int>(std::trunc(static_cast<double>(width) / ratio));
}

int ApplyStampConfiguration(TPDFSignatureWidgetProps& props, const TPDFStampPlacement& stamp) {
    props.HideDefaultText = true;
    props.AutoText = true;
    props.Header.clear();
    props.AlgorithmCaption.clear();
    props.AlgorithmInfo.clear();
    props.SignerCaption.clear();
    props.SignerInfo.clear();
    props.ShowTimestamp = true;
    props.AutoFontSize = false;
    props.TitleFontSize = 12;
    props.SectionTitleFontSize = 8;
    props.SectionTextFontSize = 6;
    props.NoView = false;
    props.Print = true;

    props.AutoPos = !stamp.FixedPosition;
    if (stamp.FixedPosition) {
        props.OffsetX = stamp.X;
        props.OffsetY = stamp.Y;
    }

    const int pages = props.PageCount();
    // Placement pages count from 1 and widget pages from 0. With 3 pages, Page 2 gives 1, while 0
    // or 7 falls back to the last page, 2. Without pages the result is -1.
    const int page = (stamp.Page >= 1 && stamp.Page <= pages) ? stamp.Page - 1 : pages - 1;
    if (pages > 0) {
        for (int i = 0; i < pages; ++i) {
            props.SetPagesToPlaceOn(i, i == page);
        }
    }

    int pixelW = stamp.PixelWidth;
    int pixelH = stamp.PixelHeight;
    // The stamp is drawn as RGB; a picture saved with another number of components is declared
    // as what it is, so viewers do not draw it garbled.
    TPDFColorSpaceType colorSpace = pcstRGB;
    const bool needSize = stamp.FixedSize && (pixelW <= 0 || pixelH <= 0);
    if (!stamp.Jpeg.empty() && (stamp.PlacementMode == 'b' || needSize)) {
        const TJpegInfo info = ParseJpegHeader(stamp.Jpeg);
        // One missing dimension replaces both, so the ratio never mixes a caller's number with one
        // from the JPEG header.
        if (pixelW <= 0 || pixelH <= 0) {
            pixelW = info.Width;
            pixelH = info.Height;
        }
        colorSpace = info.Components == 1 ? pcstGray : info.Components == 4 ? pcstCMYK : pcstRGB;
    }
    props.AutoSize = !stamp.FixedSize;
    if (stamp.FixedSize) {
        props.Width = stamp.Width;
        props.Height = StampHeightForWidth(stamp.Width, pixelW, pixelH);
        props.AutoStretchBackground = false;
    }

    if (stamp.PlacementMode == 'b') {
        props.BackgroundStyle = pbsCustom;
        // This overrides the false set for a fixed size above.
        props.AutoStretchBackground = true;
        props.Background = TPDFImage();
        props.Background.SetImageType(pitJPEG);
        props.Background.Width = pixelW;
        props.Background.Height = pixelH;
        props.Background.ColorSpaceType = colorSpace;
        props.Background.Data = stamp.Jpeg;
    } else {
        props.BackgroundStyle = pbsDefault;
    }
    return page;
}
