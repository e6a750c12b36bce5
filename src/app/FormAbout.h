#pragma once
// The about box and the program's own version text.

#include <QDialog>
#include <string>

class QLabel;

class TFrmAbout : public QDialog {
    Q_OBJECT
  public:
    explicit TFrmAbout(QWidget* parent = nullptr);

    // "major.minor.release.build" for the letter C (either case), "major.minor.release" for any
    // other letter.
    static std::string GetAppVersionStr(char Tipo);

    static constexpr const char* kWebAddress = "https://www.zeltasign.it";
    static constexpr const char* kMailAddress = "info@zeltasign.it";
    static constexpr const char* kCompany = "Norvik S.r.l.";

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Fills the captions and places the labels; runs at every showing.
    void Activate();

    QLabel* ImageViewer1;
    QLabel* Lb_NomeApp;
    QLabel* Lb_Versione;
    QLabel* Lb_ContctInf;
    QLabel* Lb_WebAddress;
    QLabel* Lb_InfoMail;
    QLabel* Lb_Company;
    QLabel* Lb_Rights;
};

// The one about box: created hidden on first use, shown by the About command.
TFrmAbout& FrmAbout(QWidget* owner = nullptr);
void DestroyFrmAbout();
// The About command: shows the box modally.
void ShowAboutBox(QWidget* owner);
