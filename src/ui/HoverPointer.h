// The window-wide pointer state: the hand over the push buttons, the ordinary
// arrow elsewhere, and the hourglass of long operations, which the hover
// handlers never replace.
#pragma once

#include "PointerState.h"

#include <QCursor>
#include <QHash>
#include <QPointer>
#include <QString>
#include <optional>

class QWidget;

namespace jopalite {

class WindowPointer {
public:
    explicit WindowPointer(QWidget& window) : window_(window) {}

    PointerState state() const { return state_; }
    void set(PointerState state);

    // Loads the custom hand image from a cursor file; raises StepFailure when
    // the file cannot be read as an image.
    void loadHandImage(const QString& path);
    bool hasHandImage() const { return hand_.has_value(); }

    // Gives a control a pointer of its own (the list's carried-row image), or
    // its normal one again. While the window-wide pointer covers the control,
    // the control shows it once the window-wide one is ordinary again.
    void setOwnCursor(QWidget* widget, const std::optional<QCursor>& cursor);

private:
    void apply();

    QWidget& window_;
    PointerState state_ = PointerState::DefaultPointer;
    std::optional<QCursor> hand_;
    // Pointers the widgets had of their own before the window-wide one covered them.
    QHash<QWidget*, std::optional<QCursor>> covered_;
};

// Over a push button: the hand, unless the hourglass shows.
void ButtonHover(WindowPointer& pointer);
// Over the window surface, a frame, an option or the text box: the arrow,
// unless the hourglass shows.
void SurfaceHover(WindowPointer& pointer);

// Reads a .cur file into a pointer with the hot spot the file gives.
std::optional<QCursor> LoadCursorFile(const QString& path);

}  // namespace jopalite
