// The main window's controls against the layout table: names, kinds,
// containers, captions, geometry in twips and tab order.
#include "TestServices.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTreeView>

using namespace jopalite;
using namespace jopalite::testing;

namespace {

// One expected control. name is its objectName and kind a class name checked with inherits().
// container is the objectName of its parent widget, and caption is what CaptionOf reads. left,
// top, width and height are in twips, relative to the container. tabIndex must equal the widget's
// "tabIndex" property and also serves as a slot index in the tab-order test, so the indexes must
// be distinct and below the row count; here they run 0 to 15 over 16 rows.
struct ControlRow {
    const char* name;
    const char* kind;
    const char* container;
    const char* caption;
    int left, top, width, height, tabIndex;
};

// Twips, as the layout gives them.
const ControlRow kLayout[] = {
    {"PushButton7", "QPushButton", "Form1", "Help", 120, 120, 7800, 405, 1},
    {"ListView1", "QTreeView", "Form1", "", 120, 615, 7800, 2535, 0},
    {"PushButton1", "QPushButton", "Form1", "Add PSD File(s)", 120, 3240, 3840, 405, 2},
    {"PushButton3", "QPushButton", "Form1", "Add All PSD File(s) In Folder", 4080, 3240, 3840, 405,
     3},
    {"PushButton4", "QPushButton", "Form1", "Clear List", 120, 3750, 3840, 405, 4},
    {"PushButton5", "QPushButton", "Form1", "Load Sample/Example Files", 4080, 3750, 3840, 405, 5},
    {"Frame3", "QGroupBox", "Form1", "Conversion Option", 120, 4260, 7800, 1980, 11},
    {"Option1", "QRadioButton", "Frame3", "DevIl Method (Photoshop not required)", 240, 300, 5490,
     255, 12},
    {"Option2", "QRadioButton", "Frame3", "Photoshop Automation Method (Photoshop required)", 240,
     650, 5010, 255, 13},
    {"Frame2", "QGroupBox", "Frame3", "Photoshop Output JPG Image Quality:", 480, 930, 6720, 885,
     14},
    {"Slider1", "QSlider", "Frame2", "", 120, 240, 6480, 540, 15},
    {"Frame1", "QGroupBox", "Form1", "Save Image(s) To This Folder", 120, 6300, 7800, 795, 8},
    {"Text1", "QLineEdit", "Frame1", "", 240, 300, 6500, 345, 9},
    {"PushButton6", "QPushButton", "Frame1", "...", 6840, 300, 720, 345, 10},
    {"PushButton2", "QPushButton", "Form1", "Start Converting To JPG", 120, 7215, 7800, 405, 6},
    {"ProgressBar1", "QProgressBar", "Form1", "Progress Bar", 120, 7740, 7800, 405, 7},
};

// Rounds to the nearest pixel at 15 twips a pixel: 3240 gives 216, 7800 gives 520, 255 gives 17
// and 6500 (433.33) gives 433.
int Px(int twips) {
    return qRound(twips / 15.0);
}

// Push and radio buttons give their text, group boxes their title and the progress bar its text.
// Every other kind, such as the tree view, slider or line edit, yields an empty string, which
// matches rows whose caption is "".
QString CaptionOf(QWidget* widget) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text();
    }
    if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
        return frame->title();
    }
    if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
        return bar->text();
    }
    return {};
}

}  // namespace

class WindowLayoutTest : public QObject {
    Q_OBJECT

private slots:
    // Each data row is tagged with the control's name and carries only its index into kLayout, so
    // controls() reads the whole row from the table.
    void controls_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(std::size(kLayout)); ++i) {
            QTest::newRow(kLayout[i].name) << i;
        }
    }

    void controls() {
        QFETCH(int, row);
        const ControlRow& expected = kLayout[row];
        TestWindow test;
        // make() gives the window before start-up runs: its title is still "Form1" and the list
        // has no columns, as designDefaults checks, whereas load() in
        // startUpGivesTheListItsOneColumn runs start-up.
        Form1& form = test.make();
        auto* widget = form.findChild<QWidget*>(QLatin1String(expected.name));
        QVERIFY2(widget != nullptr, expected.name);
        QVERIFY(widget->inherits(expected.kind));
        // Geometry is checked relative to this container, so Option1's 240, 300 twips mean 16, 20
        // px inside Frame3.
        QCOMPARE(widget->parentWidget()->objectName(), QLatin1String(expected.container));
        QCOMPARE(CaptionOf(widget), QString::fromUtf8(expected.caption));
        // For PushButton1, the row's 120, 3240, 3840, 405 twips give QRect(8, 216, 256, 27).
        QCOMPARE(widget->geometry(), QRect(Px(expected.left), Px(expected.top), Px(expected.width),
                                           Px(expected.height)));
        // A widget without the property yields an invalid QVariant, whose toInt() is 0, so it
        // would pass only for ListView1's row.
        QCOMPARE(widget->property("tabIndex").toInt(), expected.tabIndex);
    }

    // Frames and the progress bar take no focus; the controls that do are
    // visited in the order of their tab indexes.
    void tabbingVisitsTheControlsInTabIndexOrder() {
        TestWindow test;
        Form1& form = test.make();
        // Each slot is filled by the control whose tabIndex equals it; with indexes 0 to 15 and no
        // repeats, no slot stays empty.
        QStringList byIndex(int(std::size(kLayout)));
        for (const ControlRow& row : kLayout) {
            byIndex[row.tabIndex] = QLatin1String(row.name);
        }
        QStringList expected;
        for (const QString& name : byIndex) {
            if (form.findChild<QWidget*>(name)->focusPolicy() & Qt::TabFocus) {
                expected << name;
            }
        }
        // Pins both ends: the controls at index 0 and index 15 must themselves accept Tab focus.
        QCOMPARE(expected.first(), QStringLiteral("ListView1"));
        QCOMPARE(expected.last(), QStringLiteral("Slider1"));
        QStringList chain;
        QWidget* widget = form.ListView1;
        // Goes once around the circular focus chain from ListView1, keeping only the names in
        // expected, so containers and other widgets in the chain do not break the comparison of
        // order.
        do {
            if (expected.contains(widget->objectName())) {
                chain << widget->objectName();
            }
            widget = widget->nextInFocusChain();
        } while (widget != form.ListView1);
        QCOMPARE(chain, expected);
    }

    void windowIsFixedSizeWithoutMaximise() {
        TestWindow test;
        Form1& form = test.make();
        // The smoke test expects the running program to report this same size. Equal minimum and
        // maximum sizes keep the window from being resized.
        QCOMPARE(form.size(), QSize(536, 550));
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
        QCOMPARE(form.palette().color(QPalette::Window), QColor(Qt::white));
        // The static_casts give the initializer list a single element type. Each of these must
        // paint white on its own background role, not just inherit the form's palette.
        for (QWidget* white :
             {static_cast<QWidget*>(form.Frame1), static_cast<QWidget*>(form.Frame3),
              static_cast<QWidget*>(form.Option1), static_cast<QWidget*>(form.Option2)}) {
            QCOMPARE(white->palette().color(white->backgroundRole()), QColor(Qt::white));
        }
    }

    void fontsAreArialBold() {
        TestWindow test;
        Form1& form = test.make();
        QCOMPARE(form.font().family(), QStringLiteral("Arial"));
        QVERIFY(form.font().bold());
        QCOMPARE(form.font().pointSizeF(), 9.0);
        // The start button alone is larger, at 11.25 points. Text1 is checked to confirm that the
        // line edit keeps the form's 9 points.
        QCOMPARE(form.PushButton2->font().pointSizeF(), 11.25);
        QVERIFY(form.PushButton2->font().bold());
        QCOMPARE(form.Text1->font().pointSizeF(), 9.0);
    }

    void designDefaults() {
        TestWindow test;
        Form1& form = test.make();
        QVERIFY(form.Option1->isChecked());
        QVERIFY(!form.Option2->isChecked());
        QCOMPARE(form.Slider1->maximum(), 100);
        QCOMPARE(form.Slider1->value(), 85);
        QCOMPARE(form.Slider1->singleStep(), 1);
        QCOMPARE(form.Slider1->pageStep(), 5);
        QCOMPARE(form.Slider1->orientation(), Qt::Horizontal);
        QVERIFY(form.Text1->text().isEmpty());
        QVERIFY(form.ListView1->toolTip().startsWith(QStringLiteral("Drag and drop files here.")));
        // The designed list has no columns until start-up adds one.
        QCOMPARE(form.ListView1->model()->columnCount(), 0);
    }

    void startUpGivesTheListItsOneColumn() {
        TestWindow test;
        Form1& form = test.load();
        QCOMPARE(form.windowTitle(), QStringLiteral("Jopalite"));
        QCOMPARE(form.ListView1->model()->columnCount(), 1);
        QCOMPARE(form.ListView1->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("PSD File(s)"));
        // 7300 twips is 486.67 px, rounded to 487.
        QCOMPARE(form.ListView1->columnWidth(0), Px(7300));
        QVERIFY(!form.ListView1->isHeaderHidden());
        QVERIFY(form.windowIcon().availableSizes().contains(QSize(256, 256)));
        // Start-up must finish without showing any prompt.
        QVERIFY(test.prompts.messages.isEmpty());
    }
};

// QTEST_MAIN builds a widget application here, which every test needs to create windows.
QTEST_MAIN(WindowLayoutTest)
#include "tst_window_layout.moc"
