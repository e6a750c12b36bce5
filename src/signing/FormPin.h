#pragma once
// TFrmPin: asks for the smart card PIN (digits only, masked, with an eye button).

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class TFrmPin : public QDialog {
    Q_OBJECT
  public:
    explicit TFrmPin(QWidget* parent = nullptr);

    QLabel* lPrompt;
    QLineEdit* Ed_Pin;
    QToolButton* Bt_ShowPassword;
    QLabel* Img_Visible;
    QLabel* Img_Hide;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    // Keeps only what a 32-bit integer allows: a rejected one-character text is cleared, a
    // longer one loses characters from its end.
    static QString FilterPin(QString text);

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void ToggleMask();
};

// The one instance, created on first use with the active window as its owner.
TFrmPin& FrmPin();
void DestroyFrmPin();

// Eye pictures of the show-password buttons (open eye; crossed out when hide is set).
QPixmap EyePixmap(bool hide);
