/*
 * Checks a modal message box: how it sizes itself to its text, which icon, caption and buttons it
 * shows, and which result an answer gives. Prepare lays the dialog out without showing it, so
 * sizes and hidden flags can be read straight afterwards, while Execute shows it and returns once
 * it has been answered. A test that calls Execute therefore first queues its click, key or reject
 * on a zero-delay timer, which fires inside the dialog's event loop. Several tests reuse one
 * dialog object, so that anything left over from an earlier message shows up as a failure.
 */
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "ShellTestSupport.h"
#include "app/MsgDlgMA.h"

namespace {

// findChild searches the whole widget tree by object name and gives nullptr when nothing matches.
// Callers use the result unchecked, so the names passed here must stay equal to the dialog's
// object names.
QLabel* Label(TFrmMsgDlgMA& dlg, const char* name) {
    return dlg.findChild<QLabel*>(QString::fromLatin1(name));
}
QPushButton* Button(TFrmMsgDlgMA& dlg, const char* name) {
    return dlg.findChild<QPushButton*>(QString::fromLatin1(name));
}

// Shows the dialog modally and presses `buttonName` once it is up.
int PressWhenShown(TFrmMsgDlgMA& dlg, const std::string& message, TMsgDlgType type,
                   TMsgDlgButtons buttons, const char* buttonName) {
    // Queued before Execute because Execute blocks until the dialog is answered. With dlg as the
    // context object, the timer is dropped if the dialog is destroyed first.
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
    // Ten words of seven characters make a line of 70 characters, enough to need more than the
    // design width.
    for (int i = 0; i < 10; ++i) {
        line += "parola ";
    }
    dlg.Prepare(line, mtInformation, mbOK);
    QLabel* text = Label(dlg, "LbMessage");
    const QFontMetrics metrics(text->font());
    EXPECT_GT(dlg.width(), TFrmMsgDlgMA::kDesignWidth);
    // The loop leaves a blank after the last word; trimmed() keeps its width out of the demand.
    EXPECT_GE(text->width(), metrics.horizontalAdvance(QString::fromStdString(line).trimmed()));

    // Wider than the screen: the dialog stops at the screen and the text wraps, all of it shown.
    for (int i = 0; i < 50; ++i) {
        // Adds to the same string: 10 words become 60, 420 characters on one line.
        line += "parola ";
    }
    dlg.Prepare(line, mtInformation, mbOK);
    EXPECT_LE(dlg.width(), dlg.screen()->availableGeometry().width());
    EXPECT_TRUE(text->wordWrap());
    // heightForWidth gives the height the wrapped text needs at the width the label really got, so
    // a smaller height would mean lines cut off.
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));

    // A short text still leaves room for two buttons.
    dlg.Prepare("Ok?", mtConfirmation, mbYesNo);
    EXPECT_GE(dlg.width(), 2 * 80 + 15);
}

TEST(MessageDialog, AnyTextLeavesTheDialogAndItsButtonsOnTheScreen) {
    // One dialog object serves every message, so each case also follows the one before it.
    std::string lines;
    for (int i = 0; i < 3000; ++i) {
        lines += "riga " + std::to_string(i) + "\r\n";
    }
    std::string words;
    for (int i = 0; i < 30000; ++i) {
        words += "parola ";
    }
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"thousands of lines", lines},
        {"a short message after a tall one", "Ok?"},
        {"a wrapped text taller than the screen", words},
        {"an empty message", ""},
    };
    TFrmMsgDlgMA dlg;
    const QRect screen = dlg.screen()->availableGeometry();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dlg.Prepare(c.text, mtError, mbYesNo, mbNo);
        EXPECT_GE(dlg.height(), TFrmMsgDlgMA::kMinHeight);
        // geometry() is in screen coordinates, so this catches a wrong position as well as a size
        // that is too large.
        EXPECT_TRUE(screen.contains(dlg.geometry()))
            << dlg.x() << "," << dlg.y() << " " << dlg.width() << "x" << dlg.height();
        for (const char* name : {"SB_N1", "SB_N2"}) {
            // Mapped into the dialog's coordinates, because a button's own position is relative to
            // its parent widget, which need not be the dialog itself.
            const QRect button(Button(dlg, name)->mapTo(&dlg, QPoint(0, 0)),
                               Button(dlg, name)->size());
            EXPECT_TRUE(dlg.rect().contains(button)) << name;
        }
    }
    // What does not fit is cut at the end, not at both ends.
    dlg.Prepare(lines, mtError, mbOK);
    EXPECT_TRUE(Label(dlg, "LbMessage")->alignment().testFlag(Qt::AlignTop));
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
        // All 25 ordered pairs, including a type followed by itself, since an icon could stay on,
        // or be wrongly hidden, only after one particular predecessor.
        for (const Case& second : cases) {
            dlg.Prepare("primo", first.type, mbOK);
            dlg.Prepare("secondo", second.type, mbOK);
            EXPECT_EQ(dlg.windowTitle(), QString::fromLatin1(second.caption));
            for (const char* icon : {"ImgWarning", "ImgError", "ImgInfo", "ImgConfirmation"}) {
                // Uses isHidden() because the dialog has not been shown: isVisible() is false for
                // a child of an unshown window, whatever its own flag says.
                const bool shown = !Label(dlg, icon)->isHidden();
                // The nullptr test must come first, as a std::string cannot be compared with a
                // null pointer. For mtCustom it makes the expectation false for all four icons.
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
    // The text depends on the whole set, not on the single button: mbYes alone reads "YES" but
    // "Yes" beside another button, and mbOK reads "OK" alone but "Ok" with Cancel.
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
    // The second timer is started only after reject() has returned, so the click arrives in a
    // later turn of the loop. Had reject() closed the dialog, Execute would have returned without
    // the mrOk of the click.
    QTimer::singleShot(0, &dlg, [&dlg] {
        dlg.reject();  // ignored: a lone OK has no escape answer
        QTimer::singleShot(0, &dlg, [&dlg] { Button(dlg, "SB_N1")->click(); });
    });
    EXPECT_EQ(dlg.Execute("Solo OK", mtWarning, mbOK), mrOk);
    QTimer::singleShot(0, &dlg, [&dlg] { dlg.reject(); });
    EXPECT_EQ(dlg.Execute("Si o no?", mtConfirmation, mbYesNo), mrNo);
}

TEST(MessageDialog, EnterAndSpaceAnswerWithTheRequestedDefault) {
    struct Case {
        TMsgDlgButtons buttons;
        TMsgDlgButtons byDefault;
        int key;
        int expected;
    };
    const Case cases[] = {
        // The delete question: "No" is the default, whatever key confirms.
        {mbYesNo, mbNo, Qt::Key_Return, mrNo},
        {mbYesNo, mbNo, Qt::Key_Enter, mrNo},
        {mbYesNo, mbNo, Qt::Key_Space, mrNo},
        {mbOKCancel, mbCancel, Qt::Key_Return, mrCancel},
        // Asked for the left button, none, or one not shown: the left button.
        {mbYesNo, mbYes, Qt::Key_Return, mrYes},
        {mbYesNo, 0, Qt::Key_Space, mrYes},
        {mbYesNo, mbRetry, Qt::Key_Return, mrYes},
        {mbOK, mbOK, Qt::Key_Return, mrOk},
    };
    TFrmMsgDlgMA dlg;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buttons << "/" << c.byDefault << "/" << c.key);
        // Capturing c by reference is sound because Execute runs the timer before this loop step
        // ends.
        QTimer::singleShot(0, &dlg, [&dlg, &c] {
            // Keys go where the keyboard is: the dialog's focus widget.
            QWidget* target = dlg.focusWidget() != nullptr ? dlg.focusWidget() : &dlg;
            QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier,
                            c.key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r"));
            QKeyEvent release(QEvent::KeyRelease, c.key, Qt::NoModifier,
                              c.key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r"));
            // Both halves of the keystroke are needed: a QPushButton is clicked by Space on
            // release, whereas Return and Enter act on press. sendEvent delivers at once, so
            // visibility can be tested right after.
            QApplication::sendEvent(target, &press);
            QApplication::sendEvent(target, &release);
            if (dlg.isVisible()) {
                // Without this, Execute would never return and the test run would hang instead of
                // failing.
                dlg.done(-1);  // the key did nothing
            }
        });
        EXPECT_EQ(dlg.Execute("Sei sicuro di voler cancellare la configurazione?", mtConfirmation,
                              c.buttons, c.byDefault),
                  c.expected);
    }
}

TEST(MessageDialog, FirstDialogWithoutAnOwnerIsCentredOnTheScreen) {
    // An active window left by an earlier test could serve as the owner and move the dialog away
    // from the screen centre, so the test stops here.
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    TFrmMsgDlgMA dlg;
    QRect shown;
    QTimer::singleShot(0, &dlg, [&dlg, &shown] {
        // Read while the dialog is still up, before the click closes it; the frame counts as part
        // of what is centred.
        shown = dlg.frameGeometry();
        Button(dlg, "SB_N1")->click();
    });
    dlg.Execute("Errore impossibile creare cartella file ini.\r\n Il programma verrà chiuso.",
                mtError, mbOK);
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Centres are rounded to whole pixels, so up to 2 pixels of difference are accepted.
    EXPECT_LE(std::abs(shown.center().x() - centre.x()), 2) << shown.x();
    EXPECT_LE(std::abs(shown.center().y() - centre.y()), 2) << shown.y();
}
