// The main window: its controls as laid out for the user, the start-up
// sequence, and the wiring of every control event to its handler.
#pragma once

#include "ConversionRun.h"
#include "EventPump.h"
#include "HoverPointer.h"
#include "RowCarrier.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>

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
    AutomationFactory& automation;
    // Makes the image library the run converts with, once, when first needed.
    std::function<std::unique_ptr<ImageLibrary>(EventPump&)> makeImageLibrary;
};

class Form1 : public QWidget, public EventPump, public RunWindow {
    Q_OBJECT

public:
    explicit Form1(const Services& services, QWidget* parent = nullptr);
    ~Form1() override;

    // The start-up sequence; runs once before the window is first shown.
    void Form_Load();
    // Shows the window centred on its screen.
    void showCentred();

    void processEvents() override;

    QString outputFolderText() const override;
    bool option1Selected() const override;
    bool option2Selected() const override;
    int sliderValue() const override;
    void setProgress(double value) override;
    void setProgressText(const QString& text) override;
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

    // Handlers, named after their control and event.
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
    void restoreOptions(class Trap& trap);
    // A trapped step that sets a control: the failure of the change handler
    // it raises is reported as this step's.
    template <typename Body>
    void raisingStep(Trap& trap, int line, Body&& body);
    void storeOptions();
    void removeSelectedRow(const char* handlerName);
    BatchContext batchContext();
    void setOptionChecked(QRadioButton* option, bool checked);
    template <typename Handler>
    void atEdge(const char* handlerName, Handler&& body);

    Services services_;
    WindowPointer pointer_;
    FileList* fileList_ = nullptr;
    QList<QWidget*> buttons_;
    QList<QWidget*> surfaces_;
    void paintProgressSoon();

    RowCarrier carrier_;
    // Set while start-up raises a change handler: its failure goes to start-up's trap.
    std::exception_ptr* deferredFailure_ = nullptr;
    // The progress bar takes every value at once but is painted at most
    // every few frames: a fast run changes it far more often than anyone sees.
    QTimer* progressPaint_ = nullptr;
    QElapsedTimer sinceProgressPaint_;
    std::unique_ptr<ImageLibrary> imageLibrary_;
    bool busy_ = false;
    bool closing_ = false;
};

}  // namespace jopalite
