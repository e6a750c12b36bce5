#pragma once
// TFR_SCardOrReomota: a warning with up to three buttons whose texts the caller supplies.

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;

// Set by the caller before showing the dialog; an empty caption hides its button.
extern std::string SCardOrRemotaMessage;
extern std::string SCardOrRemotaButton1;
extern std::string SCardOrRemotaButton2;
extern std::string SCardOrRemotaButton3;

class TFR_SCardOrReomota : public QDialog {
    Q_OBJECT
  public:
    explicit TFR_SCardOrReomota(QWidget* parent = nullptr);

    QLabel* ImgWarning;
    QLabel* LbMessage;
    QPushButton* Button1;  // result 1
    QPushButton* Button2;  // result 7
    QPushButton* Button3;  // result 2

  protected:
    void showEvent(QShowEvent* event) override;
};

TFR_SCardOrReomota& FR_SCardOrReomota();
void DestroyFR_SCardOrReomota();
