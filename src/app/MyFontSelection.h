#pragma once
// The interface font dialog and the text measure used by the main window's layout.

#include <QDialog>
#include <string>

class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;

class TFormMyFontSelection : public QDialog {
    Q_OBJECT
  public:
    explicit TFormMyFontSelection(QWidget* parent = nullptr);

    // The window whose text controls receive the chosen font.
    void SetMainWindow(QWidget* mainWindow) { FMainWindow = mainWindow; }

    // Height of the label's text, wrapped at the label's width, with the label's font.
    static int GetLabelHeight(const QLabel* label);

    // The system font becomes the choice and the current font, is stored when the settings file
    // exists, and is applied to the main window.
    void ResetToSystemFont();

    // The dialog's choice.
    std::string FontName;
    float FontSize = 12.0f;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Activate();
    void OkClick();
    void ApplyToMainWindow();

    QLabel* Label1;
    QLabel* Label2;
    QSpinBox* SpinBox1;
    QPushButton* SBOK;
    QPushButton* SBCancel;
    QListWidget* ListBox1;
    QPushButton* SBFontInUso;
    QWidget* FMainWindow = nullptr;
    bool FFamilyPicked = false;
};

// Applies a family and size to every text control of a window.
void ApplyFontToWindow(QWidget* window, const std::string& family, float size);

// The one font dialog, created on first use.
TFormMyFontSelection& FormMyFontSelection(QWidget* mainWindow = nullptr);
void DestroyFormMyFontSelection();
