#include "Form1.h"

#include "AddFiles.h"
#include "BatchContext.h"
#include "ErrorTrap.h"
#include "FileList.h"
#include "HelpLink.h"
#include "ImageLibrary.h"
#include "IsInstalled.h"
#include "Main.h"
#include "Paths.h"
#include "ProcedureTags.h"
#include "SampleFiles.h"
#include "Settings.h"
#include "platform/Prompts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTreeView>
#include <exception>
#include <limits>

namespace jopalite {

namespace {

// A progress bar whose text is shown as it is given: QProgressBar expands
// %p, %v and %m in its format, and file names may hold any of them.
class LiteralProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;
    void setLiteralText(const QString& text) {
        literal_ = text;
        update();
    }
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
        if (element != PE_FrameGroupBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // The border starts below the caption, where the platform's own would.
        constexpr int kBelowCaption = 3;
        const auto* frame = qobject_cast<const QGroupBox*>(widget);
        const int top = frame != nullptr && frame->title().isEmpty()
                            ? kBelowCaption
                            : qMax(pixelMetric(PM_ExclusiveIndicatorHeight, option, widget),
                                   option->fontMetrics.height()) +
                                  kBelowCaption;
        painter->save();
        painter->setPen(option->palette.color(QPalette::Window).darker(125));
        painter->setBrush(option->palette.color(QPalette::Window));
        painter->drawRect(
            QRectF(option->rect.adjusted(0, top, 0, 0)).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
    }
};

// Geometry is given in twips; 15 twips make one pixel at 96 DPI.
int Pixels(int twips) {
    return qRound(twips / 15.0);
}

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

void SetWhiteBackground(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(widget->backgroundRole(), Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// The icon the window carries until start-up gives it the application icon.
QIcon LayoutIcon() {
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

// Failures of a change handler that start-up itself raised belong to
// start-up's trap, at the line of the restoring step.
class DeferredFailures {
public:
    explicit DeferredFailures(std::exception_ptr*& slot) : slot_(slot) { slot_ = &failure_; }
    ~DeferredFailures() { slot_ = nullptr; }
    DeferredFailures(const DeferredFailures&) = delete;
    DeferredFailures& operator=(const DeferredFailures&) = delete;

    void rethrow() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    std::exception_ptr*& slot_;
    std::exception_ptr failure_;
};

}  // namespace

Form1::Form1(const Services& services, QWidget* parent)
    : QWidget(parent), services_(services), pointer_(*this) {
    buildControls();
    wireEvents();
}

Form1::~Form1() = default;

QString Form1::outputFolderText() const {
    return Text1->text();
}
bool Form1::option1Selected() const {
    return Option1->isChecked();
}
bool Form1::option2Selected() const {
    return Option2->isChecked();
}
int Form1::sliderValue() const {
    return Slider1->value();
}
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

void Form1::paintProgressSoon() {
    constexpr int kFrameMs = 40;
    if (!sinceProgressPaint_.isValid() || sinceProgressPaint_.elapsed() >= kFrameMs) {
        progressPaint_->stop();
        sinceProgressPaint_.start();
        ProgressBar1->setUpdatesEnabled(true);
    } else if (!progressPaint_->isActive()) {
        progressPaint_->start(kFrameMs - int(sinceProgressPaint_.elapsed()));
    }
}

void Form1::setPointer(PointerState state) {
    pointer_.set(state);
}

void Form1::buildControls() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setWindowIcon(LayoutIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(Pixels(8040), Pixels(8250));
    setFont(ArialBold(9));
    SetWhiteBackground(this);

    const QFont buttonFont = ArialBold(11.25);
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
    Option1->setChecked(true);
    Frame2 = Place(new QGroupBox(QStringLiteral("Photoshop Output JPG Image Quality:"), Frame3),
                   "Frame2", 480, 930, 6720, 885, 14);
    Slider1 = Place(new QSlider(Qt::Horizontal, Frame2), "Slider1", 120, 240, 6480, 540, 15);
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
    auto* progressBar = new LiteralProgressBar(this);
    ProgressBar1 = Place(progressBar, "ProgressBar1", 120, 7740, 7800, 405, 7);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(true);
    ProgressBar1->setAlignment(Qt::AlignCenter);
    progressBar->setLiteralText(QStringLiteral("Progress Bar"));
    progressPaint_ = new QTimer(this);
    progressPaint_->setSingleShot(true);
    connect(progressPaint_, &QTimer::timeout, this, [this] {
        sinceProgressPaint_.start();
        ProgressBar1->setUpdatesEnabled(true);
    });

    for (QWidget* surface : {static_cast<QWidget*>(Frame1), static_cast<QWidget*>(Frame2),
                             static_cast<QWidget*>(Frame3), static_cast<QWidget*>(Option1),
                             static_cast<QWidget*>(Option2), static_cast<QWidget*>(Text1)}) {
        surfaces_.append(surface);
    }
    for (QWidget* white : {static_cast<QWidget*>(Frame1), static_cast<QWidget*>(Frame2),
                           static_cast<QWidget*>(Frame3), static_cast<QWidget*>(Option1),
                           static_cast<QWidget*>(Option2)}) {
        SetWhiteBackground(white);
    }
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

void Form1::wireEvents() {
    auto onClick = [this](QPushButton* button, void (Form1::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    onClick(PushButton1, &Form1::PushButton1_Click);
    onClick(PushButton2, &Form1::PushButton2_Click);
    onClick(PushButton3, &Form1::PushButton3_Click);
    onClick(PushButton4, &Form1::PushButton4_Click);
    onClick(PushButton5, &Form1::PushButton5_Click);
    onClick(PushButton6, &Form1::PushButton6_Click);
    onClick(PushButton7, &Form1::PushButton7_Click);

    connect(Option1, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) {
            Option1_Click();
        }
    });
    connect(Option2, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) {
            Option2_Click();
        }
    });
    connect(Slider1, &QSlider::valueChanged, this, [this] { Slider1_Change(); });
    connect(ListView1, &QAbstractItemView::pressed, this, [this] { ListView1_ItemClick(); });
    connect(Text1, &QLineEdit::textChanged, this, [this] { Text1_Change(); });

    // Pointer movement: every control keeps its moves to itself, so the slider
    // and the progress bar run neither hover handler.
    setMouseTracking(true);
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_NoMousePropagation);
    }
    for (QWidget* watched : buttons_ + surfaces_) {
        watched->setMouseTracking(true);
        watched->installEventFilter(this);
    }
    ListView1->setMouseTracking(true);
    ListView1->viewport()->setMouseTracking(true);
    ListView1->viewport()->installEventFilter(this);
    ListView1->installEventFilter(this);
}

template <typename Handler>
void Form1::atEdge(const char* handlerName, Handler&& body) {
    if (deferredFailure_ != nullptr) {
        try {
            std::forward<Handler>(body)();
        } catch (const ProgramEnding&) {
            throw;
        } catch (...) {
            *deferredFailure_ = std::current_exception();
        }
        return;
    }
    AtHandlerEdge(services_.prompts, handlerName, std::forward<Handler>(body));
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    const bool onList = watched == ListView1->viewport();
    switch (event->type()) {
        case QEvent::MouseMove:
            if (buttons_.contains(watched)) {
                atEdge("ButtonHover", [this] { ButtonHover(pointer_); });
            } else if (watched == this || surfaces_.contains(watched)) {
                atEdge("SurfaceHover", [this] { SurfaceHover(pointer_); });
            } else if (onList) {
                return ListView1_MouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
            }
            break;
        case QEvent::MouseButtonPress:
            if (onList) {
                ListView1_MouseDown();
            }
            break;
        case QEvent::MouseButtonRelease:
            if (onList) {
                ListView1_MouseUp();
            }
            break;
        case QEvent::MouseButtonDblClick:
            if (onList) {
                ListView1_DblClick();
                return true;
            }
            break;
        case QEvent::KeyPress:
            if (watched == ListView1) {
                ListView1_KeyDown(static_cast<QKeyEvent*>(event)->key());
                // A row reached with the keyboard is selected as much as a
                // clicked one: the list moves first, then the item click runs.
                const QPersistentModelIndex before = ListView1->currentIndex();
                static_cast<QObject*>(ListView1)->event(event);
                if (ListView1->currentIndex() != before && ListView1->currentIndex().isValid()) {
                    ListView1_ItemClick();
                }
                return true;
            }
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove:
            if (onList) {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (ListView1_OLEDragOver(drag->mimeData()->urls())) {
                    drag->acceptProposedAction();
                } else {
                    drag->ignore();
                }
                return true;
            }
            break;
        case QEvent::Drop:
            if (onList) {
                auto* drop = static_cast<QDropEvent*>(event);
                const QList<QUrl> urls = drop->mimeData()->urls();
                drop->acceptProposedAction();
                atEdge("ListView1_OLEDragDrop", [&] {
                    BatchContext context = batchContext();
                    ListView1_OLEDragDrop(context, urls);
                });
                return true;
            }
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::closeEvent(QCloseEvent* event) {
    // Closing ends the program at once: an operation that is letting events
    // run stops where it stands, without its closing steps.
    closing_ = true;
    event->accept();
}

void Form1::processEvents() {
    QCoreApplication::processEvents();
    if (closing_) {
        throw ProgramEnding{};
    }
}

void Form1::showCentred() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect available = screen->availableGeometry();
        move(available.center() - QPoint(width() / 2, height() / 2));
    }
    show();
}

void Form1::Form_Load() {
    AtHandlerEdge(services_.prompts, "Form_Load", [this] {
        Trap trap(QString::fromLatin1(tags::kFormLoad), services_.prompts);
        trap.step(100, [this] { ApplySkin(*this, services_.programFolder); });
        trap.step(104, [this] { setWindowTitle(QString::fromLatin1(kProductName)); });
        trap.step(104, [this] { setWindowIcon(ApplicationIcon()); });
        trap.step(104, [] { SetAppTitle(); });
        const QString handImage = services_.programFolder + QStringLiteral("/HAND-M.CUR");
        if (trap.test(106, [&] { return FileExists(handImage); })) {
            trap.step(108, [&] { pointer_.loadHandImage(handImage); });
        }
        trap.step(110, [this] { VisitHomePageByChance(services_.random, services_.shell); });
        if (trap.test(110, [this] {
                return services_.settings.Read(QLatin1String(keys::kSnapshot), QString()).isEmpty();
            })) {
            trap.step(110, [this] {
                RecordSampleSnapshot(services_.programFolder, services_.settings, *this);
            });
        }
        trap.step(126, [this] { fileList_->SetColumnCaption(QStringLiteral("PSD File(s)")); });
        trap.step(128, [this] { ListView1->setColumnWidth(0, Pixels(7300)); });
        restoreOptions(trap);
    });
}

template <typename Body>
void Form1::raisingStep(Trap& trap, int line, Body&& body) {
    trap.step(line, [&] {
        DeferredFailures deferred(deferredFailure_);
        std::forward<Body>(body)();
        deferred.rethrow();
    });
}

void Form1::restoreOptions(Trap& trap) {
    auto restoring = [&](int line, auto&& body) { raisingStep(trap, line, body); };
    SettingsStore& settings = services_.settings;
    restoring(130, [&] {
        Text1->setText(settings.Read(QLatin1String(keys::kOutputFolder), GetDesktopFolder()));
    });
    restoring(132, [&] {
        setOptionChecked(Option1, ToBoolean(settings.Read(QLatin1String(keys::kOption1), 1)));
    });
    restoring(134, [&] {
        setOptionChecked(Option2, ToBoolean(settings.Read(QLatin1String(keys::kOption2), 0)));
    });
    if (trap.test(136, [&] { return Option1->isChecked(); })) {
        trap.step(138, [&] { Frame2->setEnabled(false); });
    } else if (trap.test(140, [&] { return Option2->isChecked(); })) {
        trap.step(142, [&] { Frame2->setEnabled(true); });
    }
    restoring(144, [&] {
        Slider1->setValue(ToInteger32(settings.Read(QLatin1String(keys::kSlider1), 85)));
    });
    trap.step(146, [&] {
        Frame2->setTitle(QStringLiteral("Photoshop Output JPG Image Quality: ") +
                         QString::number(Slider1->value()) + QLatin1Char('%'));
    });
}

void Form1::setOptionChecked(QRadioButton* option, bool checked) {
    if (option->isChecked() == checked) {
        return;
    }
    if (!checked) {
        // Option buttons of one group cannot be cleared one by one otherwise.
        option->setAutoExclusive(false);
        option->setChecked(false);
        option->setAutoExclusive(true);
        return;
    }
    option->setChecked(true);
}

void Form1::storeOptions() {
    auto word = [](bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); };
    services_.settings.Write(QLatin1String(keys::kOption1), word(Option1->isChecked()));
    services_.settings.Write(QLatin1String(keys::kOption2), word(Option2->isChecked()));
    if (Option1->isChecked()) {
        Frame2->setEnabled(false);
    } else if (Option2->isChecked()) {
        Frame2->setEnabled(true);
    }
}

void Form1::Option1_Click() {
    atEdge("Option1_Click", [this] { storeOptions(); });
}

void Form1::Option2_Click() {
    atEdge("Option2_Click", [this] {
        IsPhotoshopInstalled(services_.automation, services_.prompts, AppTitle());
        storeOptions();
    });
}

void Form1::Slider1_Change() {
    atEdge("Slider1_Change", [this] {
        Frame2->setTitle(QStringLiteral("Output JPG image quality: ") +
                         QString::number(Slider1->value()) + QLatin1Char('%'));
        services_.settings.Write(QLatin1String(keys::kSlider1), QString::number(Slider1->value()));
    });
}

void Form1::Text1_Change() {
    atEdge("Text1_Change",
           [this] { services_.settings.Write(QLatin1String(keys::kOutputFolder), Text1->text()); });
}

BatchContext Form1::batchContext() {
    return BatchContext{services_.prompts,
                        services_.shell,
                        services_.settings,
                        *this,
                        *fileList_,
                        [this](PointerState state) { pointer_.set(state); },
                        services_.programFolder,
                        AppTitle()};
}

void Form1::PushButton1_Click() {
    AtHandlerEdge(services_.prompts, "PushButton1_Click", [this] {
        BatchContext context = batchContext();
        jopalite::PushButton1_Click(context);
    });
}

void Form1::PushButton2_Click() {
    AtHandlerEdge(services_.prompts, "PushButton2_Click", [this] {
        if (!imageLibrary_) {
            imageLibrary_ = services_.makeImageLibrary(*this);
        }
        RunContext context{*this,          services_.prompts,    *this,      *fileList_,
                           *imageLibrary_, services_.automation, AppTitle(), busy_};
        jopalite::PushButton2_Click(context);
    });
}

void Form1::PushButton3_Click() {
    AtHandlerEdge(services_.prompts, "PushButton3_Click", [this] {
        BatchContext context = batchContext();
        jopalite::PushButton3_Click(context);
    });
}

void Form1::PushButton4_Click() {
    AtHandlerEdge(services_.prompts, "PushButton4_Click", [this] {
        Trap trap(QString::fromLatin1(tags::kPushButton4Click), services_.prompts);
        if (trap.test(100, [this] { return pointer_.state() != PointerState::BusyPointer; })) {
            trap.step(100, [this] {
                fileList_->Clear();
                carrier_.cleared();
            });
        }
    });
}

void Form1::PushButton5_Click() {
    AtHandlerEdge(services_.prompts, "PushButton5_Click", [this] {
        Trap trap(QString::fromLatin1(tags::kPushButton5Click), services_.prompts);
        trap.step(100, [this] {
            BatchContext context = batchContext();
            LoadSampleFiles(context);
        });
    });
}

void Form1::PushButton6_Click() {
    AtHandlerEdge(services_.prompts, "PushButton6_Click", [this] {
        Trap trap(QString::fromLatin1(tags::kPushButton6Click), services_.prompts);
        QString chosen;
        trap.step(100, [&] {
            const QString remembered =
                services_.settings.Read(QLatin1String(keys::kLastFolderDot), QString());
            chosen =
                services_.prompts.pickFolder(QStringLiteral("Please select folder:"), remembered);
        });
        if (trap.test(102, [&] { return chosen.isEmpty(); })) {
            return;
        }
        bool endsWithSeparator = false;
        trap.step(104, [&] {
            services_.settings.Write(QLatin1String(keys::kLastFolderDot), chosen);
            endsWithSeparator = chosen.endsWith(QLatin1Char('/'));
        });
        // Setting the text raises its change handler, whose failure is this step's.
        if (!endsWithSeparator) {
            raisingStep(trap, 106, [&] { Text1->setText(chosen + QLatin1Char('/')); });
        } else {
            raisingStep(trap, 108, [&] { Text1->setText(chosen); });
        }
    });
}

void Form1::PushButton7_Click() {
    AtHandlerEdge(services_.prompts, "PushButton7_Click", [this] {
        Trap trap(QString::fromLatin1(tags::kPushButton7Click), services_.prompts);
        trap.step(100, [this] { OpenHelpPage(services_.shell); });
    });
}

void Form1::ListView1_KeyDown(int keyCode) {
    if (keyCode == Qt::Key_Delete) {
        removeSelectedRow("ListView1_KeyDown");
    }
}

void Form1::ListView1_DblClick() {
    removeSelectedRow("ListView1_DblClick");
}

void Form1::removeSelectedRow(const char* handlerName) {
    atEdge(handlerName, [this] {
        if (pointer_.state() == PointerState::BusyPointer || fileList_->Count() == 0) {
            return;
        }
        // With rows but none selected there is nothing to remove.
        const QModelIndex selected = ListView1->currentIndex();
        if (selected.isValid() && ListView1->selectionModel()->isSelected(selected)) {
            fileList_->Remove(selected.row() + 1);
            carrier_.rowRemoved(selected.row() + 1);
        }
    });
}

void Form1::ListView1_MouseDown() {
    carrier_.press();
}

void Form1::ListView1_ItemClick() {
    atEdge("ListView1_ItemClick", [this] {
        // Without a readable drag.ico the list keeps its ordinary pointer.
        if (const auto image =
                LoadCursorFile(services_.programFolder + QStringLiteral("/drag.ico"))) {
            pointer_.setOwnCursor(ListView1->viewport(), image);
        }
        ListView1->setDragEnabled(false);
        const QModelIndex current = ListView1->currentIndex();
        carrier_.carry(current.isValid() ? std::optional<int>(current.row() + 1) : std::nullopt);
    });
}

bool Form1::ListView1_MouseMove(const QPoint& position) {
    bool carried = false;
    atEdge("ListView1_MouseMove", [&] {
        SurfaceHover(pointer_);
        if (!carrier_.buttonDown()) {
            return;
        }
        carried = true;
        const QModelIndex hover = ListView1->indexAt(position);
        // Near the list's top or bottom edge the neighbouring row is revealed.
        const int rowHeight = qMax(ListView1->sizeHintForRow(0), 1);
        RowCarrier::Edge edge = RowCarrier::Edge::None;
        if (position.y() < rowHeight) {
            edge = RowCarrier::Edge::Top;
        } else if (position.y() >= ListView1->viewport()->height() - rowHeight) {
            edge = RowCarrier::Edge::Bottom;
        }
        const auto exchange = carrier_.move(
            *fileList_, hover.isValid() ? std::optional<int>(hover.row() + 1) : std::nullopt, edge);
        if (!exchange) {
            return;
        }
        const QModelIndex selected = fileList_->index(exchange->selected - 1);
        ListView1->selectionModel()->setCurrentIndex(selected, QItemSelectionModel::ClearAndSelect);
        if (exchange->reveal) {
            ListView1->scrollTo(fileList_->index(*exchange->reveal - 1));
        }
    });
    return carried;
}

void Form1::ListView1_MouseUp() {
    carrier_.release();
    pointer_.setOwnCursor(ListView1->viewport(), std::nullopt);
}

}  // namespace jopalite
