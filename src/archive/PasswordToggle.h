#pragma once
// The show/hide control of a password field: a flat button holding two pictures, `Img_Visible`
// (shown while the text is masked) and `Img_Hide` (shown while it is readable).

#include <QToolButton>

class QLabel;
class QLineEdit;

class TPasswordToggle : public QToolButton {
    Q_OBJECT
  public:
    TPasswordToggle(QLineEdit* field, QWidget* parent);
    // Flips the field between masked and readable and shows the matching picture.
    void Toggle();
    // Back to masked.
    void Mask();

    QLabel* Img_Visible;
    QLabel* Img_Hide;

  private:
    void Sync();
    QLineEdit* FField;
};
