#pragma once
// The program's own modal message dialog: sizes itself to the text, shows one of four icons and
// one or two buttons, and returns the pressed button's modal result.

#include <QDialog>
#include <string>

#include "app/UserPrompts.h"

class QLabel;
class QPushButton;
class QWidget;

class TFrmMsgDlgMA : public QDialog {
    Q_OBJECT
  public:
    explicit TFrmMsgDlgMA(QWidget* parent = nullptr);

    // Stores the message of the next showing and lays the dialog out for it.
    void Prepare(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                 TMsgDlgButtons defaultButton = 0);
    // Prepare, then show modally; returns the modal result of the pressed button.
    int Execute(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                TMsgDlgButtons defaultButton = 0);

    // Form size of a message, by the dialog's sizing rule (for a text measured with the label's
    // font); exposed for the layout of the dialog itself and its tests.
    QSize SizeForMessage(const QString& text, bool* wraps = nullptr, bool* cut = nullptr) const;

    static constexpr int kDesignWidth = 432;
    static constexpr int kDesignHeight = 119;
    static constexpr int kMinHeight = 160;
    static constexpr int kStatusBarHeight = 30;
    static constexpr int kIconWidth = 81;
    static constexpr int kIconHeight = 89;

    // Kept from the last call until the next one.
    const std::string& LastMessage() const { return FMessage; }
    TMsgDlgType LastType() const { return FType; }
    TMsgDlgButtons LastButtons() const { return FButtons; }
    TMsgDlgButtons LastDefaultButton() const { return FDefaultButton; }

    // No close box: Escape answers only for a Cancel or No button.
    void reject() override;

  private:
    void SetButton(QPushButton* button, const char* text, int result);

    QLabel* ImgWarning;
    QLabel* ImgError;
    QLabel* ImgInfo;
    QLabel* ImgConfirmation;
    QLabel* LbMessage;
    QWidget* StatusBar1;
    QPushButton* SB_N1;
    QPushButton* SB_N2;

    std::string FMessage;
    TMsgDlgType FType = mtInformation;
    TMsgDlgButtons FButtons = mbOK;
    TMsgDlgButtons FDefaultButton = 0;
    int FEscapeResult = mrNone;
};

// The one global instance, created on first use with the application as owner.
TFrmMsgDlgMA& FrmMsgDlgMA();
// Destroys the global instance (before the application object goes away).
void DestroyFrmMsgDlgMA();

// Results of the buttons shown for a set: {left, right}; a hidden button gives mrNone. Used by
// the dialog and by anything that must answer like it.
struct TMsgDlgButtonLayout {
    const char* leftText = nullptr;
    int leftResult = mrNone;
    const char* rightText = nullptr;
    int rightResult = mrNone;
};
TMsgDlgButtonLayout MsgDlgButtonLayout(TMsgDlgButtons buttons);
