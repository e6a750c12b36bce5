/*
 * Checks how the interface font follows the GUI section of the settings file, and how the
 * selection dialog applies and stores a new size. The usual path is to write an ini file, let
 * InitMyFontSettings read it, then look at the font service, a new widget or the dialog's size
 * box. The file and the font service are shared by the whole process, so the fixture resets both
 * after each test.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <fstream>

#include "ShellTestSupport.h"
#include "app/GestioneIniFile.h"
#include "app/GlobalDefinitions.h"
#include "app/MyFontSelection.h"
#include "app/MyFontSettings.h"

namespace fs = std::filesystem;

namespace {

class InterfaceFont : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        fs::create_directories(GlobalIniDir);
    }
    void TearDown() override {
        // Back to the platform's font for the tests that follow.
        fs::remove(GD_IniFileName);
        InitMyFontSettings();
        ShellTest::TearDown();
    }
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // text is on disk before InitMyFontSettings reads it.
    void Ini(const std::string& text) { std::ofstream(GD_IniFileName) << text; }
};

}  // namespace

TEST_F(InterfaceFont, StoredSizeAloneKeepsTheSystemFamily) {
    Ini("[Application]\nIniVer=1\n[GUI]\nFontSize=14\n");
    InitMyFontSettings();
    EXPECT_TRUE(MyFontServiceRegistered());
    EXPECT_EQ(FontService().GetDefaultFontFamilyName(), SystemFontValue().Family);
    EXPECT_FLOAT_EQ(FontService().GetDefaultFontSize(), 14.0f);
    QLabel later;  // a form created afterwards uses it
    EXPECT_DOUBLE_EQ(later.font().pointSizeF(), 14.0);
}

TEST_F(InterfaceFont, NoGuiSectionOrNoFileKeepsThePlatformService) {
    // The order matters: the first pass leaves a file behind, and the second removes it before
    // initialising again.
    for (const bool withFile : {true, false}) {
        if (withFile) {
            Ini("[Application]\nIniVer=1\n");
        } else {
            fs::remove(GD_IniFileName);
        }
        InitMyFontSettings();
        EXPECT_FALSE(MyFontServiceRegistered()) << withFile;
        EXPECT_EQ(CurrentFontValue(), SystemFontValue());
    }
}

TEST_F(InterfaceFont, DialogAppliesTheChoiceAndStoresItOnlyWithASettingsFile) {
    InitMyFontSettings();
    QWidget window;
    // Created before the dialog is used, so it shows that widgets already on screen change too.
    auto* text = new QLabel(QStringLiteral("testo"), &window);
    TFormMyFontSelection dialog;
    dialog.SetMainWindow(&window);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ZeltaSign Selezione del Font"));
    auto* size = dialog.findChild<QSpinBox*>(QStringLiteral("SpinBox1"));
    EXPECT_EQ(size->minimum(), 12);
    EXPECT_EQ(size->maximum(), 18);
    size->setValue(16);
    dialog.findChild<QPushButton*>(QStringLiteral("SBOK"))->click();
    EXPECT_EQ(dialog.result(), mrOk);
    EXPECT_DOUBLE_EQ(text->font().pointSizeF(), 16.0);
    EXPECT_FALSE(fs::exists(GD_IniFileName));

    // The same dialog is shown again, now with a settings file present, so this click must also
    // store the choice.
    Ini("[Application]\nIniVer=1\n");
    dialog.show();
    size->setValue(13);
    dialog.findChild<QPushButton*>(QStringLiteral("SBOK"))->click();
    const std::string ini = Slurp(GD_IniFileName);
    EXPECT_NE(ini.find("[GUI]"), std::string::npos);
    // No family was picked in the dialog, so the system family is what gets stored.
    EXPECT_NE(ini.find("FontName=" + SystemFontValue().Family), std::string::npos);
    EXPECT_NE(ini.find("FontSize=13"), std::string::npos);
    EXPECT_FLOAT_EQ(SavedFontValue().Size, 13.0f);
    // The settings record's own writes keep the section.
    ASSERT_TRUE(WriteSettings());
    EXPECT_NE(Slurp(GD_IniFileName).find("FontSize=13"), std::string::npos);
}

TEST_F(InterfaceFont, SizeBoxStartsAtTheSavedSizeWithinItsRange) {
    struct Case {
        const char* stored;
        int shown;
    };
    // A fraction is cut, not rounded: 17.6 shows as 17. A size outside 12 to 18 falls back to 12
    // on either side, so 20 does not become 18.
    const Case cases[] = {{"14", 14}, {"17.6", 17}, {"20", 12}, {"9", 12}};
    for (const Case& c : cases) {
        Ini(std::string("[GUI]\nFontSize=") + c.stored + "\n");
        InitMyFontSettings();
        TFormMyFontSelection dialog;
        dialog.show();
        EXPECT_EQ(dialog.findChild<QSpinBox*>(QStringLiteral("SpinBox1"))->value(), c.shown)
            << c.stored;
        dialog.findChild<QPushButton*>(QStringLiteral("SBCancel"))->click();
        EXPECT_EQ(dialog.result(), mrCancel);
    }
}
