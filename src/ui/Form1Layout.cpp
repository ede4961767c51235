// The main window's controls as the user sees them: their geometry, fonts,
// colours and tab order, and how the progress bar shows what the run writes.
#include "FileList.h"
#include "Form1.h"
#include "Twips.h"

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyleOption>
#include <QTreeView>
#include <limits>

namespace jopalite {

namespace {

// A progress bar whose text is shown as it is given: QProgressBar expands
// %p, %v and %m in its format, and file names may hold any of them.
class LiteralProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;
    // Stores the text and asks for a repaint; while setProgressText has updates turned off the
    // repaint is dropped, and it comes when paintProgressSoon turns updates on again.
    void setLiteralText(const QString& text) {
        literal_ = text;
        update();
    }
    // QProgressBar paints whatever text() returns, so overriding it shows the stored string
    // unchanged and skips the expansion of the format.
    QString text() const override { return literal_; }

private:
    QString literal_;
};

// Frames have a white background inside their border, as the window has;
// the platform's style shades a frame's inside a little, so the frames draw
// their border themselves: a plain line on the frame's own background.
class WhiteFrameStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // Only the group-box frame is drawn here; every other primitive, the caption included, is
        // left to the platform's style.
        if (element != PE_FrameGroupBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // The border starts below the caption, where the platform's own would.
        constexpr int kBelowCaption = 3;
        const auto* frame = qobject_cast<const QGroupBox*>(widget);
        // A frame without a caption starts its border 3 pixels down; with one, the border starts
        // below the taller of the option indicator and a line of text, e.g. a 15-pixel font and a
        // 13-pixel indicator give 18.
        const int top = frame != nullptr && frame->title().isEmpty()
                            ? kBelowCaption
                            : qMax(pixelMetric(PM_ExclusiveIndicatorHeight, option, widget),
                                   option->fontMetrics.height()) +
                                  kBelowCaption;
        painter->save();
        // The pen is the frame's background colour at 80% brightness, and the brush fills the
        // inside with that background, which is white once SetWhiteBackground has run on the
        // frame.
        painter->setPen(option->palette.color(QPalette::Window).darker(125));
        painter->setBrush(option->palette.color(QPalette::Window));
        // The half-pixel inset puts the one-pixel line on pixel centres, so the whole border stays
        // inside the frame's rectangle.
        painter->drawRect(
            QRectF(option->rect.adjusted(0, top, 0, 0)).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
    }
};

// Positions and sizes are given in twips and turned into pixels (120 twips become 8 pixels); the
// tab index is only recorded as a property, and buildControls sets the real tab order from its own
// list at the end.
template <typename Control>
Control* Place(Control* control, const char* name, int left, int top, int width, int height,
               int tabIndex) {
    control->setObjectName(QLatin1String(name));
    control->setGeometry(Pixels(left), Pixels(top), Pixels(width), Pixels(height));
    control->setProperty("tabIndex", tabIndex);
    return control;
}

QFont ArialBold(qreal points) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

// Auto-fill makes the widget paint its own white background instead of showing its parent's
// through it.
void SetWhiteBackground(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(widget->backgroundRole(), Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// The icon the window carries until start-up gives it the application icon.
QIcon LayoutIcon() {
    // A grey 32-pixel square with a black outline from pixel 4 to pixel 27 on each side.
    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(0xc0, 0xc0, 0xc0));
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    painter.drawRect(4, 4, 23, 23);
    return QIcon(pixmap);
}

const QString kListToolTip = QStringLiteral(
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
    "window to reveal full names.");

}  // namespace
// The value is rounded (42.6 shows as 43) and the bar's painting is turned off, so a run of quick
// changes costs no paint each; paintProgressSoon decides when the bar is painted again.
void Form1::setProgress(double value) {
    ProgressBar1->setUpdatesEnabled(false);
    ProgressBar1->setValue(qRound(value));
    paintProgressSoon();
}

void Form1::setProgressText(const QString& text) {
    ProgressBar1->setUpdatesEnabled(false);
    static_cast<LiteralProgressBar*>(ProgressBar1)->setLiteralText(text);
    paintProgressSoon();
}

// If the bar has never been painted or 40 ms have passed since its last paint, it is painted now
// and the clock restarts; otherwise a single-shot timer is armed for the rest of the 40 ms (15 ms
// gone gives 25 ms), and calls made while it is armed add nothing.
void Form1::paintProgressSoon() {
    constexpr int kFrameMs = 40;
    if (!sinceProgressPaint_.isValid() || sinceProgressPaint_.elapsed() >= kFrameMs) {
        // Stops a pending timer, so the same frame is not painted a second time when it fires.
        progressPaint_->stop();
        sinceProgressPaint_.start();
        ProgressBar1->setUpdatesEnabled(true);
    } else if (!progressPaint_->isActive()) {
        progressPaint_->start(kFrameMs - int(sinceProgressPaint_.elapsed()));
    }
}

void Form1::buildControls() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setWindowIcon(LayoutIcon());
    // Gives a title bar with system menu, minimise and close but no maximise button, to match the
    // fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // 8040 by 8250 twips is 536 by 550 pixels.
    setFixedSize(Pixels(8040), Pixels(8250));
    setFont(ArialBold(9));
    SetWhiteBackground(this);

    const QFont buttonFont = ArialBold(11.25);
    // Each button gets the large bold font and a white face but keeps the application's usual text
    // colour, and is collected in buttons_.
    auto makeButton = [&](QWidget* container, const char* name, const QString& caption, int left,
                          int top, int width, int height, int tabIndex) {
        auto* button =
            Place(new QPushButton(caption, container), name, left, top, width, height, tabIndex);
        button->setFont(buttonFont);
        QPalette palette = button->palette();
        palette.setColor(QPalette::Button, Qt::white);
        palette.setColor(QPalette::ButtonText, QApplication::palette().color(QPalette::ButtonText));
        button->setPalette(palette);
        buttons_.append(button);
        return button;
    };

    PushButton7 = makeButton(this, "PushButton7", QStringLiteral("Help"), 120, 120, 7800, 405, 1);

    // The model is a child of the window, so it is deleted with it.
    fileList_ = new FileList(this);
    ListView1 = Place(new QTreeView(this), "ListView1", 120, 615, 7800, 2535, 0);
    ListView1->setModel(fileList_);
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setHeaderHidden(false);
    ListView1->header()->setStretchLastSection(false);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Long names are not shortened with an ellipsis; they are cut at the column's edge, and the
    // tooltip tells the user to widen the column.
    ListView1->setTextElideMode(Qt::ElideNone);
    ListView1->setToolTip(kListToolTip);
    ListView1->setAcceptDrops(true);

    PushButton1 =
        makeButton(this, "PushButton1", QStringLiteral("Add PSD File(s)"), 120, 3240, 3840, 405, 2);
    PushButton3 = makeButton(this, "PushButton3", QStringLiteral("Add All PSD File(s) In Folder"),
                             4080, 3240, 3840, 405, 3);
    PushButton4 =
        makeButton(this, "PushButton4", QStringLiteral("Clear List"), 120, 3750, 3840, 405, 4);
    PushButton5 = makeButton(this, "PushButton5", QStringLiteral("Load Sample/Example Files"), 4080,
                             3750, 3840, 405, 5);

    Frame3 = Place(new QGroupBox(QStringLiteral("Conversion Option"), this), "Frame3", 120, 4260,
                   7800, 1980, 11);
    Option1 =
        Place(new QRadioButton(QStringLiteral("DevIl Method (Photoshop not required)"), Frame3),
              "Option1", 240, 300, 5490, 255, 12);
    Option2 = Place(new QRadioButton(
                        QStringLiteral("Photoshop Automation Method (Photoshop required)"), Frame3),
                    "Option2", 240, 650, 5010, 255, 13);
    // Option2 starts cleared, since the two options share a frame and so exclude each other.
    Option1->setChecked(true);
    Frame2 = Place(new QGroupBox(QStringLiteral("Photoshop Output JPG Image Quality:"), Frame3),
                   "Frame2", 480, 930, 6720, 885, 14);
    Slider1 = Place(new QSlider(Qt::Horizontal, Frame2), "Slider1", 120, 240, 6480, 540, 15);
    // The quality goes from 0 to 100 and starts at 85; the arrow keys move it by 1 and Page
    // Up/Down by 5, matching the ticks.
    Slider1->setRange(0, 100);
    Slider1->setSingleStep(1);
    Slider1->setPageStep(5);
    Slider1->setTickPosition(QSlider::TicksBelow);
    Slider1->setTickInterval(5);
    Slider1->setValue(85);

    Frame1 = Place(new QGroupBox(QStringLiteral("Save Image(s) To This Folder"), this), "Frame1",
                   120, 6300, 7800, 795, 8);
    Text1 = Place(new QLineEdit(Frame1), "Text1", 240, 300, 6500, 345, 9);
    // A stored folder is shown whole, however long (QLineEdit cuts at 32767).
    Text1->setMaxLength(std::numeric_limits<int>::max());
    PushButton6 = makeButton(Frame1, "PushButton6", QStringLiteral("..."), 6840, 300, 720, 345, 10);

    PushButton2 = makeButton(this, "PushButton2", QStringLiteral("Start Converting To JPG"), 120,
                             7215, 7800, 405, 6);
    // Kept with its own type so the starting text can be set; setProgressText later casts
    // ProgressBar1 back to this type, which holds only because the bar is made here.
    auto* progressBar = new LiteralProgressBar(this);
    ProgressBar1 = Place(progressBar, "ProgressBar1", 120, 7740, 7800, 405, 7);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(true);
    ProgressBar1->setAlignment(Qt::AlignCenter);
    progressBar->setLiteralText(QStringLiteral("Progress Bar"));
    // Single-shot: when it fires, the lambda below restarts the clock and turns painting on, just
    // as the immediate branch of paintProgressSoon does.
    progressPaint_ = new QTimer(this);
    progressPaint_->setSingleShot(true);
    connect(progressPaint_, &QTimer::timeout, this, [this] {
        sinceProgressPaint_.start();
        ProgressBar1->setUpdatesEnabled(true);
    });

    // The frames, both options and the text box are collected in surfaces_.
    for (QWidget* surface : {static_cast<QWidget*>(Frame1), static_cast<QWidget*>(Frame2),
                             static_cast<QWidget*>(Frame3), static_cast<QWidget*>(Option1),
                             static_cast<QWidget*>(Option2), static_cast<QWidget*>(Text1)}) {
        surfaces_.append(surface);
    }
    // Text1 is left out and keeps its own edit background.
    for (QWidget* white : {static_cast<QWidget*>(Frame1), static_cast<QWidget*>(Frame2),
                           static_cast<QWidget*>(Frame3), static_cast<QWidget*>(Option1),
                           static_cast<QWidget*>(Option2)}) {
        SetWhiteBackground(white);
    }
    // One style object serves all three frames; it is parented to the window so that it is deleted
    // with it.
    auto* frameStyle = new WhiteFrameStyle;
    frameStyle->setParent(this);
    for (QGroupBox* frame : {Frame1, Frame2, Frame3}) {
        frame->setStyle(frameStyle);
    }

    // Tab order, tab index 0 to 15.
    const QList<QWidget*> tabOrder = {ListView1,   PushButton7, PushButton1, PushButton3,
                                      PushButton4, PushButton5, PushButton2, ProgressBar1,
                                      Frame1,      Text1,       PushButton6, Frame3,
                                      Option1,     Option2,     Frame2,      Slider1};
    // Frames and the progress bar take no focus and Qt keeps them out of the
    // chain; the rest follow one another in tab-index order.
    QWidget* previous = nullptr;
    // With the frames and the progress bar skipped, the chain runs, for example, from PushButton2
    // straight to Text1 and from PushButton6 straight to Option1.
    for (QWidget* control : tabOrder) {
        if (control->focusPolicy() == Qt::NoFocus) {
            continue;
        }
        if (previous != nullptr) {
            setTabOrder(previous, control);
        }
        previous = control;
    }
}

}  // namespace jopalite
