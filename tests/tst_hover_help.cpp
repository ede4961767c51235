// The window-wide pointer state under the hover handlers, and the help link.
#include "HelpLink.h"
#include "TestServices.h"

#include <QTest>

using namespace jopalite;
using namespace jopalite::testing;

Q_DECLARE_METATYPE(jopalite::PointerState)

namespace {

// Sends one synthetic mouse move with no buttons pressed straight to the widget, so its hover
// handler runs without a real pointer. The global position is mapped from the same local point (2,
// 2), so both coordinates describe one spot.
void MoveOver(QWidget* widget) {
    const QPointF local(2, 2);
    QMouseEvent move(QEvent::MouseMove, local, widget->mapToGlobal(local), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// Turns a row's control name into the widget that should receive the move. "Form1" is the form
// itself. "ListView1" is the view's viewport, because an item view takes its mouse events there.
// Every other name is found among the form's children by object name.
QWidget* Control(Form1& form, const QString& name) {
    if (name == QLatin1String("Form1")) {
        return &form;
    }
    if (name == QLatin1String("ListView1")) {
        return form.ListView1->viewport();
    }
    return form.findChild<QWidget*>(name);
}

}  // namespace

class HoverHelpTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a starting state, the control hovered and the state expected afterwards.
    // Buttons turn the arrow into the hand, and every other listed surface turns the hand back
    // into the arrow. The hourglass survives a hover over either kind of control.
    void transitions_data() {
        QTest::addColumn<PointerState>("before");
        QTest::addColumn<QString>("over");
        QTest::addColumn<PointerState>("after");
        using P = PointerState;
        for (const char* button : {"PushButton1", "PushButton2", "PushButton3", "PushButton4",
                                   "PushButton5", "PushButton6", "PushButton7"}) {
            // addRow formats the button name into the row name, giving a unique tag for each
            // button, such as "arrow over PushButton3".
            QTest::addRow("arrow over %s", button) << P::DefaultPointer << button << P::HandPointer;
            QTest::addRow("hourglass over %s", button)
                << P::BusyPointer << button << P::BusyPointer;
        }
        for (const char* surface :
             {"Form1", "Frame1", "Frame2", "Frame3", "Option1", "Option2", "Text1", "ListView1"}) {
            QTest::addRow("hand over %s", surface)
                << P::HandPointer << surface << P::DefaultPointer;
            QTest::addRow("hourglass over %s", surface)
                << P::BusyPointer << surface << P::BusyPointer;
        }
        // The slider and the progress bar are in neither list, and the hand must stay over them. A
        // button hovered while the hand already shows must also leave it as it is.
        QTest::newRow("hand over the slider stays")
            << P::HandPointer << "Slider1" << P::HandPointer;
        QTest::newRow("hand over the progress bar stays")
            << P::HandPointer << "ProgressBar1" << P::HandPointer;
        QTest::newRow("hand over a button stays")
            << P::HandPointer << "PushButton2" << P::HandPointer;
    }

    // Each row loads a fresh TestWindow, so no pointer state carries over from an earlier row. The
    // starting state is set directly rather than reached by hovering.
    void transitions() {
        QFETCH(PointerState, before);
        QFETCH(QString, over);
        QFETCH(PointerState, after);
        TestWindow test;
        Form1& form = test.load();
        form.pointer().set(before);
        MoveOver(Control(form, over));
        QCOMPARE(form.pointer().state(), after);
    }

    // The hand shows the image of HAND-M.CUR over every control; the
    // hourglass replaces it; the arrow gives each control its own pointer back.
    void handImageAndHourglassCoverTheWindow() {
        // With the variable unset, the path checked is "/HAND-M.CUR" at the file-system root. When
        // no cursor file is found, the test is skipped rather than failed.
        const QString binDir = qEnvironmentVariable("JOPALITE_BIN_DIR");
        if (!QFile::exists(binDir + QStringLiteral("/HAND-M.CUR"))) {
            QSKIP("The built program folder with HAND-M.CUR is not known to this run");
        }
        TestWindow test(binDir);
        Form1& form = test.load();
        // When the window is loaded from the folder holding the cursor file, the hand image must
        // be found and no prompt may be shown.
        QVERIFY(form.pointer().hasHandImage());
        QVERIFY(test.prompts.messages.isEmpty());
        QCOMPARE(form.Text1->cursor().shape(), Qt::IBeamCursor);
        MoveOver(form.PushButton1);
        QCOMPARE(form.PushButton1->cursor().shape(), Qt::BitmapCursor);
        // A single hover over a button also changes the text box to the bitmap cursor, so the hand
        // image covers the whole window, not only the hovered control.
        QCOMPARE(form.Text1->cursor().shape(), Qt::BitmapCursor);
        QCOMPARE(form.PushButton1->cursor().pixmap().size(), QSize(32, 32));
        // Setting the busy state directly, with no hover, must replace the hand on every control.
        form.pointer().set(PointerState::BusyPointer);
        QCOMPARE(form.PushButton1->cursor().shape(), Qt::WaitCursor);
        QCOMPARE(form.Text1->cursor().shape(), Qt::WaitCursor);
        // Going back to the default gives each control its own shape again: the I-beam for the
        // text box and the arrow for the button.
        form.pointer().set(PointerState::DefaultPointer);
        QCOMPARE(form.Text1->cursor().shape(), Qt::IBeamCursor);
        QCOMPARE(form.PushButton1->cursor().shape(), Qt::ArrowCursor);
    }

    // Without the image, the state still records the hand, but the visible shape stays the arrow
    // and no message is shown.
    void withoutTheImageTheHandIsTheArrow() {
        TestWindow test;
        Form1& form = test.load();
        QVERIFY(!form.pointer().hasHandImage());
        MoveOver(form.PushButton4);
        QCOMPARE(form.pointer().state(), PointerState::HandPointer);
        QCOMPARE(form.PushButton4->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(test.prompts.messages.isEmpty());
    }

    void helpOpensExactlyTheAddressOncePerClick() {
        TestWindow test;
        Form1& form = test.load();
        form.PushButton7->click();
        form.PushButton7->click();
        QCOMPARE(test.shell.opened.size(), 2);
        for (const QUrl& url : test.shell.opened) {
            QCOMPARE(url, HelpPageAddress());
            QCOMPARE(url.path(), QStringLiteral("/jopalite/help/"));
            QCOMPARE(url.toString(), QStringLiteral("https://") + url.host() + "/jopalite/help/");
        }
        QVERIFY(test.prompts.messages.isEmpty());
    }

    // Only a draw of 7 opens a page during load; the draws 1 and 100 on either side open nothing.
    void homePageOpensOnlyOnASeven_data() {
        QTest::addColumn<int>("draw");
        QTest::addColumn<int>("opened");
        QTest::newRow("1") << 1 << 0;
        QTest::newRow("7") << 7 << 1;
        QTest::newRow("100") << 100 << 0;
    }

    void homePageOpensOnlyOnASeven() {
        QFETCH(int, draw);
        QFETCH(int, opened);
        TestWindow test;
        // The draw is set before load, because the address is opened during load and is checked
        // only after it.
        test.draw.value = draw;
        test.load();
        QCOMPARE(int(test.shell.opened.size()), opened);
        if (opened == 1) {
            QCOMPARE(test.shell.opened.first().scheme(), QStringLiteral("https"));
            // The page opened on a seven is an https address and is not the help page.
            QVERIFY(test.shell.opened.first() != HelpPageAddress());
        }
    }
};

QTEST_MAIN(HoverHelpTest)
#include "tst_hover_help.moc"
