// Layers of one colour for the tests' hand-made documents: a plane of one
// sample value, and a layer of one colour and one transparency over a
// rectangle, at 8, 16 or 32 bits.
#pragma once

#include "PsdWriter.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>
#include <cstring>
#include <vector>

namespace jopalite::testing {

// A plane of one sample value (0 to 1) repeated, at the depth.
inline QByteArray Flat(int pixels, int depth, double value) {
    QByteArray plane;
    for (int i = 0; i < pixels; ++i) {
        if (depth == 8) {
            plane.append(char(uint8_t(value * 255.0 + 0.5)));
        } else if (depth == 16) {
            const uint16_t v = uint16_t(value * 65535.0 + 0.5);
            plane.append(char(v >> 8)).append(char(v & 0xff));
        } else {
            const float f = float(value);
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            QByteArray be(4, '\0');
            qToBigEndian(bits, be.data());
            plane.append(be);
        }
    }
    return plane;
}

// A layer covering rect with one colour (0 to 1 a channel) and one alpha.
inline psd::Layer Solid(psd::Rect rect, std::vector<double> color, double alpha, int depth = 8,
                        const QByteArray& blend = "norm", uint8_t opacity = 255) {
    psd::Layer layer;
    layer.name = QStringLiteral("solid");
    layer.rect = rect;
    layer.blendKey = blend;
    layer.opacity = opacity;
    const int pixels = (rect.right - rect.left) * (rect.bottom - rect.top);
    layer.channels.push_back({-1, Flat(pixels, depth, alpha), psd::Compression::RLE, std::nullopt});
    for (size_t c = 0; c < color.size(); ++c) {
        layer.channels.push_back(
            {int16_t(c), Flat(pixels, depth, color[c]), psd::Compression::RLE, std::nullopt});
    }
    return layer;
}

}  // namespace jopalite::testing
