/*
 * Holds the system, current and saved fonts and makes the current one the application font once it
 * differs from the system's. InitMyFontSettings has to run first, because the setters compare
 * against the system value it reads. Once set, the registered state lasts until the next
 * initialisation.
 */
#include "app/MyFontSettings.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#include "app/GestioneIniFile.h"

namespace {
TFontValue gSystem;
TFontValue gCurrent;
TFontValue gSaved;
bool gRegistered = false;
const TmyFMXSystemFontService gService;

void RegisterService() {
    gRegistered = true;
    QFont font(QString::fromStdString(gCurrent.Family));
    font.setPointSizeF(gCurrent.Size);
    QApplication::setFont(font);
}
}  // namespace

std::string TmyFMXSystemFontService::GetDefaultFontFamilyName() const {
    return gRegistered ? gCurrent.Family : gSystem.Family;
}

float TmyFMXSystemFontService::GetDefaultFontSize() const {
    return gRegistered ? gCurrent.Size : gSystem.Size;
}

void InitMyFontSettings() {
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    gSystem = {system.family().toStdString(), static_cast<float>(system.pointSizeF())};
    gCurrent = gSystem;
    gSaved = gSystem;
    if (gRegistered) {
        // A restart of the start-up (tests do) begins from the platform's own font.
        gRegistered = false;
        QApplication::setFont(system);
    }

    std::string family = gSystem.Family;
    double size = gSystem.Size;
    // If nothing is read, current and saved both stay at the system font.
    if (ReadGuiFont(family, size)) {
        gCurrent = {family, static_cast<float>(size)};
        gSaved = gCurrent;
    }
    // A 9 point system font with 14 stored registers the service; equal values leave Qt's default
    // untouched.
    if (gCurrent.Family != gSystem.Family || gCurrent.Size != gSystem.Size) {
        RegisterService();
    }
}

const TFontValue& SystemFontValue() {
    return gSystem;
}
const TFontValue& CurrentFontValue() {
    return gCurrent;
}
const TFontValue& SavedFontValue() {
    return gSaved;
}

void SetCurrentFontValue(const TFontValue& value) {
    gCurrent = value;
    // Once registered, even a return to the system font must pass through RegisterService, or the
    // application would keep the previous font.
    if (gCurrent.Family != gSystem.Family || gCurrent.Size != gSystem.Size || gRegistered) {
        RegisterService();
    }
}

void SetSavedFontValue(const TFontValue& value) {
    gSaved = value;
}

bool MyFontServiceRegistered() {
    return gRegistered;
}

const TmyFMXSystemFontService& FontService() {
    return gService;
}
