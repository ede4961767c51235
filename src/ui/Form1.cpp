// The main window's start-up and the wiring of every control event to the
// procedure of its Part.
#include "Form1.h"

#include "AddFiles.h"
#include "ApplicationIcon.h"
#include "Automation.h"
#include "BatchContext.h"
#include "FileList.h"
#include "HelpLink.h"
#include "ImageLibrary.h"
#include "ListEditing.h"
#include "Main.h"
#include "Paths.h"
#include "ProcedureTags.h"
#include "SampleFiles.h"
#include "Twips.h"
#include "WindowSkin.h"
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
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTreeView>
#include <exception>

namespace jopalite {

// Controls are built before events are wired, because wireEvents connects and filters the widgets
// that buildControls creates.
Form1::Form1(const Services& services, QWidget* parent)
    : QWidget(parent), services_(services), pointer_(*this) {
    buildControls();
    wireEvents();
}

Form1::~Form1() = default;

// These accessors and setters let the procedures read and change the controls through the form
// without touching its widgets.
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

void Form1::setOutputFolderText(const QString& text) {
    Text1->setText(text);
}

// Option buttons of one group cannot be cleared one by one otherwise.
static void SetChecked(QRadioButton* option, bool checked) {
    if (option->isChecked() == checked) {
        return;
    }
    // While autoExclusive is on, Qt refuses to uncheck a checked option directly, so exclusivity
    // is lifted for this one call and then restored. Checking needs no such step, because Qt
    // unchecks the group's other option itself.
    if (!checked) {
        option->setAutoExclusive(false);
        option->setChecked(false);
        option->setAutoExclusive(true);
        return;
    }
    option->setChecked(true);
}

// Checking an option this way emits toggled(true) and so runs its click procedure through the
// connection in wireEvents. Clearing one emits only toggled(false), which that connection ignores.
void Form1::setOption1(bool selected) {
    SetChecked(Option1, selected);
}
void Form1::setOption2(bool selected) {
    SetChecked(Option2, selected);
}
void Form1::setSliderValue(int value) {
    Slider1->setValue(value);
}
void Form1::setFrame2Enabled(bool enabled) {
    Frame2->setEnabled(enabled);
}
void Form1::setFrame2Caption(const QString& caption) {
    Frame2->setTitle(caption);
}

PointerState Form1::pointerState() const {
    return pointer_.state();
}
void Form1::setPointer(PointerState state) {
    pointer_.set(state);
}
void Form1::wireEvents() {
    // Each button's clicked signal calls the given member handler through a pointer to member, and
    // the clicked flag is dropped.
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

    // toggled fires for both the option turned on and the one turned off. Only the checked one
    // runs its procedure, so a switch from Option1 to Option2 runs Option2_Click once.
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
    // These signals also fire on changes made in code, so setSliderValue and setOutputFolderText
    // run Slider1_Change and Text1_Change whenever the value actually changes.
    connect(Slider1, &QSlider::valueChanged, this, [this] { Slider1_Change(); });
    // The viewport's filter sees a press before the view handles it, so carrier_.press runs ahead
    // of the ListView1_ItemClick that this pressed signal triggers.
    connect(ListView1, &QAbstractItemView::pressed, this, [this] { ListView1_ItemClick(); });
    connect(Text1, &QLineEdit::textChanged, this, [this] { Text1_Change(); });

    // Pointer movement: every control keeps its moves to itself, so the slider
    // and the progress bar run neither hover handler.
    setMouseTracking(true);
    installEventFilter(this);
    // The attribute goes only on the children that exist at this point. A control created later
    // keeps the default propagation.
    for (QWidget* child : findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_NoMousePropagation);
    }
    for (QWidget* watched : buttons_ + surfaces_) {
        watched->setMouseTracking(true);
        watched->installEventFilter(this);
    }
    // The list's moves, presses and drops arrive at its viewport, while key presses arrive at the
    // view itself. Both are filtered, and eventFilter tells them apart by the watched object.
    ListView1->setMouseTracking(true);
    ListView1->viewport()->setMouseTracking(true);
    ListView1->viewport()->installEventFilter(this);
    ListView1->installEventFilter(this);
}

template <typename Handler>
void Form1::atEdge(const char* handlerName, Handler&& body) {
    // Unlike buttonHandler and the click handlers, which go through the free AtHandlerEdge, these
    // handlers go through raised_, the same object that OptionsContext receives.
    raised_.atEdge(services_.prompts, handlerName, std::forward<Handler>(body));
}

void Form1::buttonHandler(const char* handlerName, void (*procedure)(BatchContext&)) {
    // A fresh BatchContext is assembled on every click, so it reads AppTitle anew and refers to
    // the form's current list and carrier.
    AtHandlerEdge(services_.prompts, handlerName, [&] {
        BatchContext context = batchContext();
        procedure(context);
    });
}

void Form1::optionsHandler(const char* handlerName, void (*procedure)(OptionsContext&)) {
    atEdge(handlerName, [&] {
        OptionsContext context = optionsContext();
        procedure(context);
    });
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    const bool onList = watched == ListView1->viewport();
    switch (event->type()) {
        case QEvent::MouseMove:
            if (buttons_.contains(watched)) {
                // Hover moves are not consumed: after the handler the event falls through to
                // QWidget::eventFilter.
                atEdge("ButtonHover", [this] { ButtonHover(pointer_); });
            } else if (watched == this || surfaces_.contains(watched)) {
                atEdge("SurfaceHover", [this] { SurfaceHover(pointer_); });
            } else if (onList) {
                // The list's move is consumed only while a row is being carried. Otherwise the
                // view goes on to handle it as usual.
                return ListView1_MouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
            }
            break;
        case QEvent::MouseButtonPress:
            if (onList) {
                // Presses and releases are passed on afterwards, so the view still selects the row
                // and emits pressed.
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
                // Returning true stops the view's own double-click handling, so removing the row
                // is the only effect.
                return true;
            }
            break;
        case QEvent::KeyPress:
            if (watched == ListView1) {
                // Delete removes the selected row before the key reaches the view.
                ListView1_KeyDown(static_cast<QKeyEvent*>(event)->key());
                // A row reached with the keyboard is selected as much as a
                // clicked one: the list moves first, then the item click runs.
                const QPersistentModelIndex before = ListView1->currentIndex();
                // The cast reaches the protected event through QObject's public declaration.
                // Delivering the key directly skips this filter, and the true returned below stops
                // normal delivery, so the key is handled once. For example, Down on row 3 moves
                // the current row to 4, and ItemClick then runs for it.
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
                // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event
                // types. Acceptance is decided afresh on each enter and move from the URLs being
                // dragged.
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
                // The drop is accepted before the procedure runs, so what the source is told does
                // not depend on what ListView1_OLEDragDrop does with the files.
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

// Long operations call this to keep the window responsive. If a close arrived during the pump,
// ProgramEnding unwinds the running operation, since the window has already accepted its close.
void Form1::processEvents() {
    QCoreApplication::processEvents();
    if (closing_) {
        throw ProgramEnding{};
    }
}

// Centres the window on the primary screen's available area. For a 600×400 window on a 1920×1040
// area at the origin, QRect's centre is (959, 519), so the window moves to (659, 319).
void Form1::showCentred() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect available = screen->availableGeometry();
        move(available.center() - QPoint(width() / 2, height() / 2));
    }
    show();
}

void Form1::Form_Load() {
    // Trap is built with the kFormLoad tag and the prompts, and it runs each body as a numbered
    // step. Each step after a test runs only when that test returns true.
    AtHandlerEdge(services_.prompts, "Form_Load", [this] {
        Trap trap(QString::fromLatin1(tags::kFormLoad), services_.prompts);
        trap.step(100, [this] { ApplySkin(*this, services_.programFolder); });
        trap.step(104, [this] { setWindowTitle(QString::fromLatin1(kProductName)); });
        trap.step(104, [this] { setWindowIcon(ApplicationIcon()); });
        trap.step(104, [] { SetAppTitle(); });
        // The hand image is loaded only when HAND-M.CUR exists in the program folder.
        const QString handImage = services_.programFolder + QStringLiteral("/HAND-M.CUR");
        if (trap.test(106, [&] { return FileExists(handImage); })) {
            trap.step(108, [&] { pointer_.loadHandImage(handImage); });
        }
        trap.step(110, [this] { VisitHomePageByChance(services_.random, services_.shell); });
        // The sample snapshot is recorded only while SampleSnapshotMissing reports that the
        // settings lack one.
        if (trap.test(110, [this] { return SampleSnapshotMissing(services_.settings); })) {
            trap.step(110, [this] {
                RecordSampleSnapshot(services_.programFolder, services_.settings, *this);
            });
        }
        trap.step(126, [this] { fileList_->SetColumnCaption(QStringLiteral("PSD File(s)")); });
        trap.step(128, [this] { ListView1->setColumnWidth(0, Pixels(7300)); });
        // optionsContext calls automation(), so the automation factory may first be created here.
        OptionsContext context = optionsContext();
        RestoreOptions(context, trap);
    });
}

// Each context holds references to the form's services and members, so it stays good only while
// the form lives. The form itself fills two of its roles.
BatchContext Form1::batchContext() {
    return BatchContext{
        services_.prompts, services_.shell, services_.settings,      *this,     *fileList_,
        carrier_,          *this,           services_.programFolder, AppTitle()};
}

// The factory is made on first use and kept for the form's life. optionsContext and
// PushButton2_Click both reach it through this call.
AutomationFactory& Form1::automation() {
    if (!automation_) {
        automation_ = services_.makeAutomation(*this);
    }
    return *automation_;
}

OptionsContext Form1::optionsContext() {
    return OptionsContext{*this,        services_.prompts, services_.settings,
                          automation(), raised_,           AppTitle()};
}

void Form1::PushButton1_Click() {
    buttonHandler("PushButton1_Click", jopalite::PushButton1_Click);
}

void Form1::PushButton2_Click() {
    AtHandlerEdge(services_.prompts, "PushButton2_Click", [this] {
        // The image library is created on the first PushButton2 click and reused on later clicks.
        if (!imageLibrary_) {
            imageLibrary_ = services_.makeImageLibrary(*this);
        }
        RunContext context{*this,      *this,          *this,        services_.prompts, *this,
                           *fileList_, *imageLibrary_, automation(), AppTitle(),        busy_};
        jopalite::PushButton2_Click(context);
    });
}

void Form1::PushButton3_Click() {
    buttonHandler("PushButton3_Click", jopalite::PushButton3_Click);
}

void Form1::PushButton4_Click() {
    buttonHandler("PushButton4_Click", jopalite::PushButton4_Click);
}

void Form1::PushButton5_Click() {
    buttonHandler("PushButton5_Click", jopalite::PushButton5_Click);
}

void Form1::PushButton6_Click() {
    AtHandlerEdge(services_.prompts, "PushButton6_Click", [this] {
        OptionsContext context = optionsContext();
        jopalite::PushButton6_Click(context);
    });
}

void Form1::PushButton7_Click() {
    AtHandlerEdge(services_.prompts, "PushButton7_Click",
                  [this] { jopalite::PushButton7_Click(services_.shell, services_.prompts); });
}

void Form1::Option1_Click() {
    optionsHandler("Option1_Click", jopalite::Option1_Click);
}

void Form1::Option2_Click() {
    optionsHandler("Option2_Click", jopalite::Option2_Click);
}

void Form1::Slider1_Change() {
    optionsHandler("Slider1_Change", jopalite::Slider1_Change);
}

void Form1::Text1_Change() {
    optionsHandler("Text1_Change", jopalite::Text1_Change);
}

// Rows are numbered from 1 for the procedures, so view row 0 gives 1. The current index counts
// only while it is also selected; a current row left with no selection gives nullopt.
std::optional<int> Form1::selectedRow() const {
    const QModelIndex selected = ListView1->currentIndex();
    if (selected.isValid() && ListView1->selectionModel()->isSelected(selected)) {
        return selected.row() + 1;
    }
    return std::nullopt;
}

void Form1::ListView1_KeyDown(int keyCode) {
    // Only Delete acts here. Other keys reach the view through eventFilter.
    if (keyCode == Qt::Key_Delete) {
        atEdge("ListView1_KeyDown", [this] {
            BatchContext context = batchContext();
            RemoveSelectedRow(context, selectedRow());
        });
    }
}

void Form1::ListView1_DblClick() {
    atEdge("ListView1_DblClick", [this] {
        BatchContext context = batchContext();
        RemoveSelectedRow(context, selectedRow());
    });
}

void Form1::ListView1_MouseDown() {
    carrier_.press();
}

// This runs on a press and on keyboard moves. It turns off the view's own dragging so that rows
// move only through carrier_, and hands the carrier the 1-based current row, or nullopt when no
// row is current.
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

// Returns true only while the button is down. SurfaceHover runs on every move either way.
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
        // The carrier counts rows from 1, so 1 is subtracted to get the model row. The moved row
        // becomes both the only selected row and the current row.
        const QModelIndex selected = fileList_->index(exchange->selected - 1);
        ListView1->selectionModel()->setCurrentIndex(selected, QItemSelectionModel::ClearAndSelect);
        if (exchange->reveal) {
            ListView1->scrollTo(fileList_->index(*exchange->reveal - 1));
        }
    });
    return carried;
}

// Releasing ends the carry and gives the viewport back its ordinary pointer, including when
// ItemClick set no cursor of its own.
void Form1::ListView1_MouseUp() {
    carrier_.release();
    pointer_.setOwnCursor(ListView1->viewport(), std::nullopt);
}

}  // namespace jopalite
