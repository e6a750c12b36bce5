#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "ShellTestSupport.h"
#include "app/MsgDlgMA.h"

namespace {

QLabel* Label(TFrmMsgDlgMA& dlg, const char* name) {
    return dlg.findChild<QLabel*>(QString::fromLatin1(name));
}
QPushButton* Button(TFrmMsgDlgMA& dlg, const char* name) {
    return dlg.findChild<QPushButton*>(QString::fromLatin1(name));
}

// Shows the dialog modally and presses `buttonName` once it is up.
int PressWhenShown(TFrmMsgDlgMA& dlg, const std::string& message, TMsgDlgType type,
                   TMsgDlgButtons buttons, const char* buttonName) {
    QTimer::singleShot(0, &dlg, [&dlg, buttonName] { Button(dlg, buttonName)->click(); });
    return dlg.Execute(message, type, buttons);
}

}  // namespace

TEST(MessageDialog, TwoLineMessageIsTallEnoughForBothLines) {
    TFrmMsgDlgMA dlg;
    dlg.Prepare("Prima riga del messaggio.\r\nSeconda riga del messaggio.", mtError, mbOK);
    QLabel* text = Label(dlg, "LbMessage");
    EXPECT_EQ(text->text(),
              QStringLiteral("Prima riga del messaggio.\nSeconda riga del messaggio."));
    EXPECT_GE(dlg.height(), TFrmMsgDlgMA::kMinHeight);
    const QFontMetrics metrics(text->font());
    EXPECT_GE(text->height(), 2 * metrics.lineSpacing());
    EXPECT_GE(text->width(),
              metrics.horizontalAdvance(QStringLiteral("Seconda riga del messaggio.")));
}

TEST(MessageDialog, LongLineWidensTheDialogToShowIt) {
    TFrmMsgDlgMA dlg;
    std::string line;
    for (int i = 0; i < 10; ++i) {
        line += "parola ";
    }
    dlg.Prepare(line, mtInformation, mbOK);
    QLabel* text = Label(dlg, "LbMessage");
    const QFontMetrics metrics(text->font());
    EXPECT_GT(dlg.width(), TFrmMsgDlgMA::kDesignWidth);
    EXPECT_GE(text->width(), metrics.horizontalAdvance(QString::fromStdString(line).trimmed()));

    // Wider than the screen: the dialog stops at the screen and the text wraps, all of it shown.
    for (int i = 0; i < 50; ++i) {
        line += "parola ";
    }
    dlg.Prepare(line, mtInformation, mbOK);
    EXPECT_LE(dlg.width(), dlg.screen()->availableGeometry().width());
    EXPECT_TRUE(text->wordWrap());
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));

    // A short text still leaves room for two buttons.
    dlg.Prepare("Ok?", mtConfirmation, mbYesNo);
    EXPECT_GE(dlg.width(), 2 * 80 + 15);
}

TEST(MessageDialog, SameObjectShowsOnlyTheLastTypesIconAndCaption) {
    struct Case {
        TMsgDlgType type;
        const char* caption;
        const char* icon;
    };
    const Case cases[] = {{mtWarning, "Warning", "ImgWarning"},
                          {mtError, "Error", "ImgError"},
                          {mtInformation, "Information", "ImgInfo"},
                          {mtConfirmation, "Confirmation", "ImgConfirmation"},
                          {mtCustom, "Custom", nullptr}};
    TFrmMsgDlgMA dlg;
    for (const Case& first : cases) {
        for (const Case& second : cases) {
            dlg.Prepare("primo", first.type, mbOK);
            dlg.Prepare("secondo", second.type, mbOK);
            EXPECT_EQ(dlg.windowTitle(), QString::fromLatin1(second.caption));
            for (const char* icon : {"ImgWarning", "ImgError", "ImgInfo", "ImgConfirmation"}) {
                const bool shown = !Label(dlg, icon)->isHidden();
                EXPECT_EQ(shown, second.icon != nullptr && std::string(icon) == second.icon)
                    << first.caption << " then " << second.caption << ": " << icon;
            }
        }
    }
}

TEST(MessageDialog, ButtonSetsShowTheirTextsAndReturnTheirResults) {
    struct Case {
        TMsgDlgButtons set;
        const char* left;
        int leftResult;
        const char* right;  // nullptr: hidden
        int rightResult;
    };
    const Case cases[] = {
        {mbOK, "OK", mrOk, nullptr, 0},
        {mbYes, "YES", mrYes, nullptr, 0},
        {mbYesNo, "Yes", mrYes, "No", mrNo},
        {mbYes | mbCancel, "Yes", mrYes, "Cancel", mrCancel},
        {mbOKCancel, "Ok", mrOk, "Cancel", mrCancel},
        {mbCancel | mbRetry, "Cancel", mrCancel, "Retry", mrRetry},
    };
    TFrmMsgDlgMA dlg;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        dlg.Prepare("Domanda", mtConfirmation, c.set);
        EXPECT_FALSE(Button(dlg, "SB_N1")->isHidden());
        EXPECT_EQ(Button(dlg, "SB_N1")->text(), QString::fromLatin1(c.left));
        EXPECT_EQ(Button(dlg, "SB_N2")->isHidden(), c.right == nullptr);
        EXPECT_EQ(PressWhenShown(dlg, "Domanda", mtConfirmation, c.set, "SB_N1"), c.leftResult);
        if (c.right != nullptr) {
            EXPECT_EQ(Button(dlg, "SB_N2")->text(), QString::fromLatin1(c.right));
            EXPECT_EQ(PressWhenShown(dlg, "Domanda", mtConfirmation, c.set, "SB_N2"),
                      c.rightResult);
            // SB_N2 sits at the right edge, SB_N1 to its left.
            EXPECT_LT(Button(dlg, "SB_N1")->x(), Button(dlg, "SB_N2")->x());
        }
    }
    EXPECT_EQ(dlg.LastMessage(), "Domanda");
}

TEST(MessageDialog, EscapeAnswersOnlyForCancelOrNo) {
    TFrmMsgDlgMA dlg;
    QTimer::singleShot(0, &dlg, [&dlg] {
        dlg.reject();  // ignored: a lone OK has no escape answer
        QTimer::singleShot(0, &dlg, [&dlg] { Button(dlg, "SB_N1")->click(); });
    });
    EXPECT_EQ(dlg.Execute("Solo OK", mtWarning, mbOK), mrOk);
    QTimer::singleShot(0, &dlg, [&dlg] { dlg.reject(); });
    EXPECT_EQ(dlg.Execute("Si o no?", mtConfirmation, mbYesNo), mrNo);
}
