/*
 * Paints the program icon with QPainter on a transparent square image. Every coordinate and radius
 * is a fraction of the side, so one drawing serves any size. ApplicationIcon gathers four such
 * images into a QIcon, which picks among them when the icon is shown.
 */
#include "ApplicationIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace jopalite {

QImage ApplicationIconImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // A layered document sheet turning into a photo.
    QLinearGradient sheet(0, 0, 0, s);
    sheet.setColorAt(0, QColor(0x2b, 0x6c, 0xb0));
    sheet.setColorAt(1, QColor(0x1a, 0x3f, 0x73));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x9f, 0xc5, 0xee));
    // The pale back sheet sits 0.16 of the side up and to the right of the front sheet. At 256
    // pixels the back sheet starts at (56.32, 15.36), and each sheet is 184.32 pixels square.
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
    painter.end();
    return image;
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (const int size : {32, 48, 128, 256}) {
        icon.addPixmap(QPixmap::fromImage(ApplicationIconImage(size)));
    }
    return icon;
}

}  // namespace jopalite
