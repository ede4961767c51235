/*
 * Reads cursor files and keeps one pointer for the whole window. Setting a busy or hand state
 * makes apply put that pointer on the window and each of its children, first saving in covered_
 * whatever pointer a widget had of its own; the ordinary state gives those saved pointers back and
 * empties covered_. setOwnCursor writes into covered_ while a widget is covered, so the restore
 * brings back its newest pointer. The hover functions change the state only while it is not busy.
 */
#include "HoverPointer.h"

#include "Failure.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QWidget>

namespace jopalite {

namespace {

// A cursor file is an icon directory of type 2 whose entries carry the hot spot.
QPoint HotSpotOf(const QByteArray& header) {
    // Fewer than 14 bytes gives the origin as the hot spot.
    if (header.size() < 14) {
        return {};
    }
    auto word = [&header](int at) {
        return static_cast<int>(static_cast<uchar>(header.at(at))) |
               static_cast<int>(static_cast<uchar>(header.at(at + 1))) << 8;
    };
    if (word(2) != 2) {
        return {};
    }
    // The first entry's hot spot is two little-endian words at bytes 10 and 12: bytes 05 00 07 00
    // give (5, 7).
    return {word(10), word(12)};
}

}  // namespace

std::optional<QCursor> LoadCursorFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // peek leaves the file position at 0, so the reader still starts at the header.
    const QPoint hotSpot = HotSpotOf(file.peek(14));
    QImageReader reader(&file, "cur");
    QImage image = reader.read();
    if (image.isNull()) {
        // The failed read has moved the position, so the file is rewound before any other format
        // is tried.
        file.seek(0);
        QImageReader anyFormat(&file);
        image = anyFormat.read();
    }
    if (image.isNull()) {
        return std::nullopt;
    }
    return QCursor(QPixmap::fromImage(image), hotSpot.x(), hotSpot.y());
}

void WindowPointer::loadHandImage(const QString& path) {
    auto cursor = LoadCursorFile(path);
    if (!cursor) {
        throw StepFailure(kFileNotFound, QStringLiteral("Invalid picture: ") + path);
    }
    hand_ = std::move(cursor);
    apply();
}

void WindowPointer::set(PointerState state) {
    if (state == state_) {
        return;
    }
    state_ = state;
    apply();
}

void WindowPointer::setOwnCursor(QWidget* widget, const std::optional<QCursor>& cursor) {
    if (covered_.contains(widget)) {
        covered_[widget] = cursor;
    } else if (cursor) {
        widget->setCursor(*cursor);
    } else {
        widget->unsetCursor();
    }
}

void WindowPointer::apply() {
    QList<QWidget*> widgets = window_.findChildren<QWidget*>();
    widgets.prepend(&window_);
    // The hand state without a loaded image falls back to the ordinary pointer.
    const bool ordinary = state_ == PointerState::DefaultPointer ||
                          (state_ == PointerState::HandPointer && !hand_.has_value());
    if (ordinary) {
        // Each control shows its own pointer again.
        for (auto it = covered_.cbegin(); it != covered_.cend(); ++it) {
            // Only widgets that are still children of the window get their own pointer back.
            if (!widgets.contains(it.key())) {
                continue;
            }
            if (it.value()) {
                it.key()->setCursor(*it.value());
            } else {
                it.key()->unsetCursor();
            }
        }
        covered_.clear();
        return;
    }
    const QCursor cursor = state_ == PointerState::BusyPointer ? QCursor(Qt::WaitCursor) : *hand_;
    for (QWidget* widget : widgets) {
        // Only the first covering saves a pointer, so a change from hand to busy keeps the
        // widget's own one and not the hand.
        if (!covered_.contains(widget)) {
            covered_.insert(widget, widget->testAttribute(Qt::WA_SetCursor)
                                        ? std::optional<QCursor>(widget->cursor())
                                        : std::nullopt);
        }
        widget->setCursor(cursor);
    }
}

void ButtonHover(WindowPointer& pointer) {
    if (pointer.state() != PointerState::BusyPointer) {
        pointer.set(PointerState::HandPointer);
    }
}

void SurfaceHover(WindowPointer& pointer) {
    if (pointer.state() != PointerState::BusyPointer) {
        pointer.set(PointerState::DefaultPointer);
    }
}

}  // namespace jopalite
