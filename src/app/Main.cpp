#include "Main.h"

#include "BuildConfig.h"
#include "Failure.h"
#include "platform/FileSystem.h"
#include "platform/RandomDraw.h"
#include "platform/Shell.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QUrl>
#include <QWidget>

namespace jopalite {

namespace {

QString& StoredAppTitle() {
    static QString title = QString::fromLatin1(kProductName);
    return title;
}

void PaintBackground(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(widget.backgroundRole(), colour);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // A layered document sheet turning into a photo.
    QLinearGradient sheet(0, 0, 0, s);
    sheet.setColorAt(0, QColor(0x2b, 0x6c, 0xb0));
    sheet.setColorAt(1, QColor(0x1a, 0x3f, 0x73));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x9f, 0xc5, 0xee));
    painter.drawRoundedRect(QRectF(s * 0.22, s * 0.06, s * 0.72, s * 0.72), s * 0.08, s * 0.08);
    painter.setBrush(sheet);
    painter.drawRoundedRect(QRectF(s * 0.06, s * 0.22, s * 0.72, s * 0.72), s * 0.08, s * 0.08);
    QPainterPath hills;
    hills.moveTo(s * 0.12, s * 0.86);
    hills.lineTo(s * 0.34, s * 0.56);
    hills.lineTo(s * 0.48, s * 0.72);
    hills.lineTo(s * 0.58, s * 0.62);
    hills.lineTo(s * 0.72, s * 0.86);
    hills.closeSubpath();
    painter.setBrush(QColor(0xf2, 0xf5, 0xf9));
    painter.drawPath(hills);
    painter.setBrush(QColor(0xff, 0xc8, 0x3d));
    painter.drawEllipse(QPointF(s * 0.58, s * 0.40), s * 0.07, s * 0.07);
    return pixmap;
}

}  // namespace

QString ProgramFolder() {
    return QCoreApplication::applicationDirPath();
}

void ApplySkin(QWidget& window, const QString& programFolder) {
    const QString skinPath = programFolder + QStringLiteral("/x/o.cjs");
    const auto attributes = GetAttr(skinPath);
    if (!attributes || (*attributes & (kAttrDirectory | kAttrHidden | kAttrSystem)) != 0) {
        return;
    }
    const QColor buttonFace = window.palette().color(QPalette::Button);
    PaintBackground(window, buttonFace);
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

QString CutAppTitle(const QString& productName) {
    QString title = productName;
    while (title.size() > 40) {
        const qsizetype blank = title.lastIndexOf(QLatin1Char(' '));
        title = blank < 0 ? title.left(40) : title.left(blank);
    }
    return title;
}

void SetAppTitle() {
    StoredAppTitle() = CutAppTitle(QString::fromLatin1(kProductName));
}

QString AppTitle() {
    return StoredAppTitle();
}

void VisitHomePageByChance(RandomDraw& random, Shell& shell) {
    if (random.oneToHundred() == 7) {
        shell.open(QUrl(QString::fromUtf8(config::kHomePage)));
    }
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (const int size : {32, 48, 128, 256}) {
        icon.addPixmap(DrawIcon(size));
    }
    return icon;
}

}  // namespace jopalite
