#pragma once
// The interface font: the platform's default, or the family and size stored in section "GUI" of
// the settings file. When the stored font differs from the platform's, the program's own font
// service takes over, so every form created afterwards uses it.

#include <string>

struct TFontValue {
    std::string Family;
    float Size = 0.0f;
    bool operator==(const TFontValue&) const = default;
};

// Reports the current interface font in place of the platform's default-font service.
class TmyFMXSystemFontService {
  public:
    std::string GetDefaultFontFamilyName() const;
    float GetDefaultFontSize() const;
};

// Start-up step: reads the system font once, then the "GUI" keys when the settings file exists,
// and registers TmyFMXSystemFontService when they differ from the system font.
void InitMyFontSettings();

// The platform's default family and size, read at start-up.
const TFontValue& SystemFontValue();
// What the font service reports now.
const TFontValue& CurrentFontValue();
// Last values written to or read from the settings file.
const TFontValue& SavedFontValue();
void SetCurrentFontValue(const TFontValue& value);
void SetSavedFontValue(const TFontValue& value);

// True while TmyFMXSystemFontService stands in for the platform's service.
bool MyFontServiceRegistered();
// The service in use (the program's own one; it reports the system font until replaced).
const TmyFMXSystemFontService& FontService();
