// The main window: its controls as laid out for the user, the start-up
// sequence, and the wiring of every control event to the handler of its Part.
#pragma once

#include "ConversionOptions.h"
#include "ConversionRun.h"
#include "ErrorTrap.h"
#include "EventPump.h"
#include "HoverPointer.h"
#include "PointerState.h"
#include "RowCarrier.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QTreeView;

namespace jopalite {

class AutomationFactory;
struct BatchContext;
class ImageLibrary;
class FileList;
class Prompts;
class RandomDraw;
class SettingsStore;
class Shell;

// What the window asks of the outside world. Tests hand in scripted prompts,
// a recording shell, a fixed draw and a settings file of their own.
struct Services {
    Prompts& prompts;
    Shell& shell;
    SettingsStore& settings;
    RandomDraw& random;
    QString programFolder;
    // Makes the automation client, once, when first needed.
    std::function<std::unique_ptr<AutomationFactory>(EventPump&)> makeAutomation;
    // Makes the image library the run converts with, once, when first needed.
    std::function<std::unique_ptr<ImageLibrary>(EventPump&)> makeImageLibrary;
};

class Form1 : public QWidget,
              public EventPump,
              public RunWindow,
              public OptionsWindow,
              public PointerControl {
    Q_OBJECT

public:
    explicit Form1(const Services& services, QWidget* parent = nullptr);
    ~Form1() override;

    // The start-up sequence; runs once before the window is first shown.
    void Form_Load();
    // Shows the window centred on its screen.
    void showCentred();

    void processEvents() override;

    // The run's progress bar.
    void setProgress(double value) override;
    void setProgressText(const QString& text) override;

    // The option controls.
    QString outputFolderText() const override;
    bool option1Selected() const override;
    bool option2Selected() const override;
    int sliderValue() const override;
    void setOutputFolderText(const QString& text) override;
    void setOption1(bool selected) override;
    void setOption2(bool selected) override;
    void setSliderValue(int value) override;
    void setFrame2Enabled(bool enabled) override;
    void setFrame2Caption(const QString& caption) override;

    // The window-wide pointer state.
    PointerState pointerState() const override;
    void setPointer(PointerState state) override;

    WindowPointer& pointer() { return pointer_; }
    FileList& fileList() { return *fileList_; }

    // The controls, named as the rest of the program refers to them.
    QPushButton* PushButton1 = nullptr;
    QPushButton* PushButton2 = nullptr;
    QPushButton* PushButton3 = nullptr;
    QPushButton* PushButton4 = nullptr;
    QPushButton* PushButton5 = nullptr;
    QPushButton* PushButton6 = nullptr;
    QPushButton* PushButton7 = nullptr;
    QTreeView* ListView1 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QGroupBox* Frame2 = nullptr;
    QGroupBox* Frame3 = nullptr;
    QRadioButton* Option1 = nullptr;
    QRadioButton* Option2 = nullptr;
    QSlider* Slider1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;

    // Handlers, named after their control and event; each hands over to the
    // procedure of its Part.
    void PushButton1_Click();
    void PushButton2_Click();
    void PushButton3_Click();
    void PushButton4_Click();
    void PushButton5_Click();
    void PushButton6_Click();
    void PushButton7_Click();
    void Option1_Click();
    void Option2_Click();
    void Slider1_Change();
    void Text1_Change();
    void ListView1_KeyDown(int keyCode);
    void ListView1_DblClick();
    void ListView1_MouseDown();
    void ListView1_ItemClick();
    // True when the move carried a row (the view must not act on it itself).
    bool ListView1_MouseMove(const QPoint& position);
    void ListView1_MouseUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void wireEvents();
    void paintProgressSoon();
    BatchContext batchContext();
    // The automation client, made when first needed.
    AutomationFactory& automation();
    OptionsContext optionsContext();
    // The row the list reports as selected, counted from 1.
    std::optional<int> selectedRow() const;
    template <typename Handler>
    void atEdge(const char* handlerName, Handler&& body);
    // A button whose Part's procedure builds its own trap on the batch.
    void buttonHandler(const char* handlerName, void (*procedure)(BatchContext&));
    // An option control's change handler, without a trap of its own.
    void optionsHandler(const char* handlerName, void (*procedure)(OptionsContext&));

    Services services_;
    WindowPointer pointer_;
    FileList* fileList_ = nullptr;
    QList<QWidget*> buttons_;
    QList<QWidget*> surfaces_;
    RowCarrier carrier_;
    // Change handlers raised by start-up or the browse button report there.
    RaisedHandlers raised_;
    // The progress bar takes every value at once but is painted at most
    // every few frames: a fast run changes it far more often than anyone sees.
    QTimer* progressPaint_ = nullptr;
    QElapsedTimer sinceProgressPaint_;
    std::unique_ptr<ImageLibrary> imageLibrary_;
    std::unique_ptr<AutomationFactory> automation_;
    bool busy_ = false;
    bool closing_ = false;
};

}  // namespace jopalite
