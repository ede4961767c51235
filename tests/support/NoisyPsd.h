// A photo-like RGB document for the tests that need a save to take a while:
// noise that no compression shortens.
#pragma once

#include "PsdWriter.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

inline QString WriteNoisyPsd(const QString& path, int width, int height) {
    psd::Document document;
    document.width = width;
    document.height = height;
    quint32 state = 12345;
    for (int c = 0; c < 3; ++c) {
        QByteArray plane(qsizetype(width) * height, '\0');
        for (char& sample : plane) {
            state = state * 1664525u + 1013904223u;
            sample = char(state >> 24);
        }
        document.planes.push_back(plane);
    }
    if (!psd::WriteFile(document, path)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}
