/*
 * Checks the skin file's attributes before anything changes, so a missing file, a folder or a
 * hidden or system file leaves the window as it was. Once the colours are set, a file that then
 * fails to open raises StepFailure with the path and the reason, and the window keeps the new
 * colours but gets no style sheet.
 */
#include "WindowSkin.h"

#include "Failure.h"
#include "platform/FileSystem.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QWidget>

namespace jopalite {

namespace {

void PaintBackground(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(widget.backgroundRole(), colour);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

}  // namespace

void ApplySkin(QWidget& window, const QString& programFolder) {
    const QString skinPath = programFolder + QStringLiteral("/x/o.cjs");
    const auto attributes = GetAttr(skinPath);
    if (!attributes || (*attributes & (kAttrDirectory | kAttrHidden | kAttrSystem)) != 0) {
        return;
    }
    const QColor buttonFace = window.palette().color(QPalette::Button);
    PaintBackground(window, buttonFace);
    // findChildren also finds nested children, so options and frames inside other frames are
    // painted too.
    for (QWidget* child : window.findChildren<QWidget*>()) {
        if (qobject_cast<QRadioButton*>(child) || qobject_cast<QCheckBox*>(child) ||
            qobject_cast<QGroupBox*>(child) || qobject_cast<QLabel*>(child)) {
            PaintBackground(*child, buttonFace);
        }
    }
    QFile skin(skinPath);
    if (!skin.open(QIODevice::ReadOnly)) {
        throw StepFailure(
            kPermissionDenied,
            QStringLiteral("Cannot load the skin %1: %2").arg(skinPath, skin.errorString()));
    }
    window.setStyleSheet(QString::fromUtf8(skin.readAll()));
}

}  // namespace jopalite
