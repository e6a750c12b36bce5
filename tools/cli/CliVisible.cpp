/*
 * Parses, checks and applies the options for a visible stamp and for certification.
 * ParseVisibleOption takes one option at a time into TVisibleOptions, CheckVisibleOptions judges
 * the combination once all are read, and ApplyVisibleOptions later carries them over to the
 * signature of each document. SplitOption and TakeOptionValue hold the "--opt VALUE" and
 * "--opt=VALUE" rules and serve the remote options as well.
 */
#include "CliVisible.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "pdf/PDFSign.h"
#include "pdf/PDFSignAppearance.h"

namespace zscli {

namespace {

// A whole non-negative decimal number, or -1.
long ParseCount(const std::string& text) {
    // Nine digits give at most 999999999, which fits an int, so the callers can narrow the result
    // without a check.
    if (text.empty() || text.size() > 9) {
        return -1;
    }
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// Accepts X,Y,W or X,Y,W,H and writes to o only after every test has passed, so a refused text
// leaves o unchanged.
bool ParseRect(const std::string& text, TVisibleOptions& o) {
    std::vector<long> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // For the last number comma is npos, and the huge length makes substr stop at the end of
        // the text. An empty piece, as in "10,,200", becomes -1 and is refused below.
        parts.push_back(ParseCount(text.substr(start, comma - start)));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    if (parts.size() < 3 || parts.size() > 4) {
        return false;
    }
    for (long p : parts) {
        if (p < 0) {
            return false;
        }
    }
    // X and Y may be 0, but a given width or height may not.
    if (parts[2] == 0 || (parts.size() == 4 && parts[3] == 0)) {
        return false;
    }
    o.X = static_cast<int>(parts[0]);
    o.Y = static_cast<int>(parts[1]);
    o.Width = static_cast<int>(parts[2]);
    // 0 means no height was given, and ApplyVisibleOptions then keeps the one that follows from
    // the picture.
    o.Height = parts.size() == 4 ? static_cast<int>(parts[3]) : 0;
    o.HasRect = true;
    return true;
}

std::string ReadStamp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read the stamp picture " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Splits at the first '=' only. Inline tells "--stamp=", with an empty value, from "--stamp",
// whose value is the next word.
TOptionWord SplitOption(const std::string& arg) {
    TOptionWord word;
    word.Name = arg;
    if (const auto eq = arg.find('='); eq != std::string::npos) {
        word.Name = arg.substr(0, eq);
        word.Value = arg.substr(eq + 1);
        word.Inline = true;
    }
    return word;
}

// On success word.Value is set, and i has moved on by one if the value was a separate word. An
// inline value may be empty; refusing that is left to the caller.
bool TakeOptionValue(const std::vector<std::string>& args, std::size_t& i, TOptionWord& word,
                     std::string& error) {
    if (word.Inline) {
        return true;
    }
    if (i + 1 >= args.size()) {
        error = "option " + word.Name + " needs a value";
        return false;
    }
    word.Value = args[++i];
    return true;
}

// Returns NotMine without touching i or error, so ParseArguments can go on to its own options.
TOptionMatch ParseVisibleOption(const std::vector<std::string>& args, std::size_t& i,
                                TVisibleOptions& o, std::string& error) {
    const std::string& a = args[i];
    // The switches are compared as whole words, so "--visible=1" matches nothing here and ends up
    // as an unknown option.
    if (a == "--visible") {
        o.Visible = true;
        return TOptionMatch::Taken;
    }
    if (a == "--stamp-auto") {
        o.StampAuto = true;
        return TOptionMatch::Taken;
    }
    if (a == "--certify") {
        o.Certify = true;
        return TOptionMatch::Taken;
    }
    TOptionWord word = SplitOption(a);
    const std::string& name = word.Name;
    if (name != "--stamp" && name != "--page" && name != "--rect" && name != "--certify-level") {
        return TOptionMatch::NotMine;
    }
    if (!TakeOptionValue(args, i, word, error)) {
        return TOptionMatch::Error;
    }
    const std::string& value = word.Value;
    if (name == "--stamp") {
        if (value.empty()) {
            error = "--stamp needs a JPEG file";
            return TOptionMatch::Error;
        }
        o.Stamp = value;
    } else if (name == "--certify-level") {
        if (value != "1" && value != "2" && value != "3") {
            error = "--certify-level needs 1, 2 or 3";
            return TOptionMatch::Error;
        }
        // Giving a level asks for certification by itself, without --certify.
        o.Certify = true;
        o.CertifyLevel = value[0] - '0';
    } else if (name == "--page") {
        // 0 is a valid answer meaning the last page; only -1 marks a wrong number.
        const long page = ParseCount(value);
        if (page < 0) {
            error = "--page needs a page number (1, 2, ...; 0 for the last page)";
            return TOptionMatch::Error;
        }
        o.Page = static_cast<int>(page);
    } else if (!ParseRect(value, o)) {
        error = "--rect needs X,Y,W or X,Y,W,H in whole points (W and H above 0)";
        return TOptionMatch::Error;
    }
    return TOptionMatch::Taken;
}

// Returns the first complaint, or an empty string. Past these tests a visible signature has a
// rectangle and exactly one source for its picture.
std::string CheckVisibleOptions(const TVisibleOptions& o) {
    if (!o.Visible) {
        if (!o.Stamp.empty() || o.StampAuto || o.HasRect) {
            return "--stamp, --stamp-auto and --rect need --visible";
        }
        return "";
    }
    if (!o.Stamp.empty() && o.StampAuto) {
        return "--stamp and --stamp-auto exclude each other";
    }
    if (o.Stamp.empty() && !o.StampAuto) {
        return "--visible needs --stamp or --stamp-auto";
    }
    if (!o.HasRect) {
        return "--visible needs --rect";
    }
    return "";
}

std::string VisibleUsageText() {
    return "  --visible          a visible signature showing the stamp picture (needs --stamp\n"
           "                     or --stamp-auto, and --rect)\n"
           "  --stamp JPEG       the stamp picture, stretched over the signature's rectangle\n"
           "  --stamp-auto       the desktop program's stamp: its seal (zeltaSeal.jpg of the\n"
           "                     settings folder, else the factory seal) with the signer's\n"
           "                     name, organization, title and fiscal code from the signing\n"
           "                     certificate and the time of signing; no QR code\n"
           "  --page N           page of the stamp, 1-based (default 1; 0 or past the end:\n"
           "                     the last page)\n"
           "  --rect X,Y,W[,H]   lower left corner and width of the stamp in points, in the\n"
           "                     page's unrotated coordinates; the height follows the\n"
           "                     picture's proportions when H is not given. On a page turned\n"
           "                     by the viewer the stamp is turned with it, so it reads upright\n"
           "  --certify          a certification signature that still allows filling in\n"
           "                     forms and further signatures (level 2)\n"
           "  --certify-level N  a certification signature allowing, afterwards: 1 no change\n"
           "                     at all, 2 form filling and signatures, 3 also comments\n";
}

// Certification and the stamp are independent: an invisible signature can still certify. Throws
// when the picture cannot be had.
void ApplyVisibleOptions(const TVisibleOptions& o, TPDFDocument& doc, TPDFSignature& sig,
                         const TX509Certificate* signer, TComposeStamp compose) {
    if (o.Certify) {
        sig.SignatureType = stMDP;
        // Starts from an empty set, so each level adds to the one below: 1 allows nothing, 2 form
        // filling, 3 comments too.
        sig.AllowedChanges.clear();
        if (o.CertifyLevel >= 2) {
            sig.AllowedChanges.insert(sacFillInForms);
        }
        if (o.CertifyLevel >= 3) {
            sig.AllowedChanges.insert(sacComment);
        }
    }
    if (!o.Visible) {
        return;
    }
    TPDFStampPlacement stamp;
    if (o.StampAuto) {
        if (signer == nullptr) {
            throw std::runtime_error("--stamp-auto needs the signing certificate");
        }
        if (compose == nullptr) {
            throw std::runtime_error("--stamp-auto is not available in this program");
        }
        // Composed anew for every document, as RunSign's hook calls this function once for each
        // file.
        stamp.Jpeg = compose(*signer);
    } else {
        stamp.Jpeg = ReadStamp(o.Stamp);
    }
    stamp.Page = o.Page;
    stamp.FixedPosition = true;
    stamp.X = o.X;
    stamp.Y = o.Y;
    stamp.FixedSize = true;
    stamp.Width = o.Width;

    TPDFSignatureWidgetProps& props = sig.WidgetProps();
    const int page = ApplyStampConfiguration(props, stamp);
    // Has to follow ApplyStampConfiguration, so that a height given by the user replaces the one
    // set there.
    if (o.Height > 0) {
        props.Height = o.Height;
    }
    // The viewer turns the page clockwise by its /Rotate; turning the stamp back by as much
    // makes it read upright.
    const int pageRotate =
        page >= 0 && page < doc.PageInfoCount() ? doc.GetPageInfo(page).Rotate() : 0;
    // Brings the rotation into 0 to 359, as % keeps the sign: -90 gives -90, then 270.
    const int turn = ((pageRotate % 360) + 360) % 360;
    // A page turned by 90 gets a stamp turned by 270, and one turned by 270 gets 90. The outer %
    // makes 0 stay 0 instead of 360, and an angle that is no multiple of 90 leaves the stamp
    // unturned.
    props.SetRotate(turn % 90 == 0 ? (360 - turn) % 360 : 0);
    sig.Invisible = false;
}

}  // namespace zscli
