// A small RGB document whose embedded colour profile is resourceBytes long:
// a reader holds the image resources whole, so opening it takes that much
// memory. The profile is a hole in a sparse file, so the fixture costs no
// disk space however large it says it is.
#pragma once

#include <QFile>
#include <QString>

namespace jopalite::testing {

inline bool WriteDocumentWithHugeProfile(const QString& path, quint32 resourceBytes) {
    constexpr int kWidth = 4;
    constexpr int kHeight = 3;
    QByteArray head;
    auto u16 = [&](quint32 value) {
        head.append(char(value >> 8 & 0xff)).append(char(value & 0xff));
    };
    auto u32 = [&](quint32 value) {
        u16(value >> 16);
        u16(value & 0xffff);
    };
    head.append("8BPS");
    u16(1);                   // version: PSD
    head.append(6, '\0');     // reserved
    u16(3);                   // channels
    u32(kHeight);             // height
    u32(kWidth);              // width
    u16(8);                   // depth
    u16(3);                   // RGB
    u32(0);                   // colour mode data
    u32(resourceBytes);       // image resources
    head.append("8BIM");      // one resource: the ICC profile (1039)
    u16(1039);                // its identifier
    u16(0);                   // its name: empty, padded to even
    u32(resourceBytes - 12);  // its size; the profile's bytes are the hole
    QByteArray tail;
    tail.append(4, '\0');                           // no layer section
    tail.append(2, '\0');                           // raw composite
    tail.append(kWidth * kHeight * 3, char(0x80));  // gray pixels
    QFile file(path);
    return resourceBytes % 2 == 0 && file.open(QIODevice::WriteOnly) &&
           file.write(head) == head.size() && file.seek(head.size() + resourceBytes - 12) &&
           file.write(tail) == tail.size();
}

}  // namespace jopalite::testing
