// The desktop program's stamp composed for the command line (--stamp-auto).
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <stdexcept>

#include "CliVisible.h"
#include "app/GlobalDefinitions.h"
#include "smartcard/uCertificateDataEstraction.h"
#include "stamp/CostruisciEvidenzaGraficaPAdES.h"

namespace {

// Text drawing needs a GUI application; a command-line run has none, and no screen. The
// offscreen platform is named on the application's own command line, which wins over
// QT_QPA_PLATFORM: a desktop's value (xcb, wayland) where no display can be reached makes Qt
// abort the process, in the middle of a batch and, remotely, with the session left open.
void EnsureGuiApplication() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    static int argc = 3;
    static char name[] = "zeltasign-cli";
    static char platformOption[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, platformOption, platform, nullptr};
    static QGuiApplication app(argc, argv);
}

std::string FactorySeal() {
    QFile seal(QStringLiteral(":/JPG/Timbr2"));
    if (!seal.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("the factory seal is missing from the program");
    }
    const QByteArray bytes = seal.readAll();
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

}  // namespace

static void InitCliResources() {
    Q_INIT_RESOURCE(resources);
}

namespace zscli {

std::string ComposeAutoStamp(const TX509Certificate& signer) {
    EnsureGuiApplication();
    InitCliResources();
    if (GlobalIniDir.empty()) {
        InitGlobalDefinitions();
    }
    // The signer strings of this certificate alone.
    CertCommonName.clear();
    CertOrganization.clear();
    CertCountry.clear();
    CertCF.clear();
    CertTitle.clear();
    std::vector<std::string> listing;
    DescribeCertificate(signer, listing);
    ExtractSubjectFields(listing);

    TStampRequest request;
    const std::string seal = GlobalIniDir + "/" + kSealFileName;
    if (QFile::exists(QString::fromStdString(seal))) {
        request.SealPath = seal;
    } else {
        request.SealData = FactorySeal();
    }
    request.SignatureMode = 1;  // PAdES: no QR code, nothing is archived
    request.DrawText = true;
    request.Signer = CertificateSignerData();
    const QImage stamp = ComponiTimbroImmagine(request).convertToFormat(QImage::Format_RGB32);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!stamp.save(&buffer, "JPG")) {
        throw std::runtime_error("cannot encode the stamp");
    }
    return {jpeg.constData(), static_cast<std::size_t>(jpeg.size())};
}

}  // namespace zscli
