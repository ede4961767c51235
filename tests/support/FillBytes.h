// The bytes of what fills and shapes are drawn from, for tests of fills,
// shapes and layer effects: a pattern as a document's "Patt" block holds
// it, a rectangle as a vector mask holds it.
#pragma once

#include "DescriptorBytes.h"

#include <QtEndian>

#include <cmath>
#include <vector>

namespace descriptor {

inline QByteArray U16(uint16_t value) {
    QByteArray out(2, '\0');
    qToBigEndian(value, out.data());
    return out;
}

// One RGB pattern of its id, `width` by `height`, each plane's rows raw
// (red, green, blue), as a "Patt" block holds it. claimedWidth and
// claimedHeight: the sizes its rectangles state.
inline QByteArray PatternBlock(const QByteArray& id, int width, int height,
                               const std::vector<QByteArray>& planes, int claimedWidth = 0,
                               int claimedHeight = 0) {
    const uint32_t w = uint32_t(claimedWidth > 0 ? claimedWidth : width);
    const uint32_t h = uint32_t(claimedHeight > 0 ? claimedHeight : height);
    QByteArray arrays;
    for (const QByteArray& plane : planes) {
        const QByteArray array =
            U32(8) + U32(0) + U32(0) + U32(h) + U32(w) + U16(8) + QByteArray(1, '\0') + plane;
        arrays += U32(1) + U32(uint32_t(array.size())) + array;
    }
    arrays += U32(0) + U32(0);  // no user mask, no sheet mask
    const QByteArray body = U32(0) + U32(0) + U32(h) + U32(w) + U32(3) + arrays;
    QByteArray pattern = U32(1) + U32(3) + U16(uint16_t(h)) + U16(uint16_t(w)) +
                         Unicode(QStringLiteral("p")) + QByteArray(1, char(id.size())) + id;
    pattern += U32(3) + U32(uint32_t(body.size())) + body;
    QByteArray block = U32(uint32_t(pattern.size())) + pattern;
    while (block.size() % 4 != 0) {
        block.append('\0');
    }
    return block;
}

// A vector mask of one closed rectangle, its corners as fractions of the
// document's width and height.
inline QByteArray RectanglePath(double left, double top, double right, double bottom) {
    auto record = [](uint16_t selector, const QByteArray& body) {
        QByteArray r = U16(selector) + body;
        r.append(26 - r.size(), '\0');
        return r;
    };
    auto point = [](double x, double y) {
        return U32(uint32_t(std::lround(y * 16777216.0))) +
               U32(uint32_t(std::lround(x * 16777216.0)));
    };
    QByteArray paths = U32(3) + U32(0);
    paths += record(6, {});
    paths += record(8, U16(0));
    paths += record(0, U16(4) + U16(1));
    const double corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    for (const auto& corner : corners) {
        const QByteArray p = point(corner[0], corner[1]);
        paths += record(1, p + p + p);
    }
    return paths;
}

}  // namespace descriptor
