// RGB documents that take more memory than they seem to: a huge embedded
// colour profile (a reader holds the image resources whole) or a huge picture
// (a reader that decodes it whole). The large parts are holes in a sparse
// file, so a fixture costs no disk space however large it says it is.
#pragma once

#include <QFile>
#include <QString>

namespace jopalite::testing {

// A document of width x height raw pixels (all black) whose image resources
// are one colour profile of profileBytes (even, 0 for none).
inline bool WriteOversizedDocument(const QString& path, quint32 profileBytes, quint32 width,
                                   quint32 height) {
    QByteArray head;
    auto u16 = [&](quint32 value) {
        head.append(char(value >> 8 & 0xff)).append(char(value & 0xff));
    };
    auto u32 = [&](quint32 value) {
        u16(value >> 16);
        u16(value & 0xffff);
    };
    head.append("8BPS");
    u16(1);                // version: PSD
    head.append(6, '\0');  // reserved
    u16(3);                // channels
    u32(height);
    u32(width);
    u16(8);  // depth
    u16(3);  // RGB
    u32(0);  // colour mode data
    u32(profileBytes == 0 ? 0 : profileBytes + 12);
    if (profileBytes > 0) {
        head.append("8BIM");  // one resource: the ICC profile (1039)
        u16(1039);
        u16(0);  // its name: empty, padded to even
        u32(profileBytes);
    }
    const qint64 profileEnd = head.size() + profileBytes;
    QByteArray tail;
    tail.append(4, '\0');  // no layer section
    tail.append(2, '\0');  // raw composite
    const qint64 end = profileEnd + tail.size() + qint64(width) * height * 3;
    QFile file(path);
    return profileBytes % 2 == 0 && file.open(QIODevice::WriteOnly) &&
           file.write(head) == head.size() && file.seek(profileEnd) &&
           file.write(tail) == tail.size() && file.resize(end);
}

}  // namespace jopalite::testing
