// Photoshop descriptors written by hand, for the tests of the descriptor
// reader and of the layer blocks that hold one: each call appends one piece
// in the layout the public format description gives.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstring>

namespace descriptor {

inline QByteArray U32(uint32_t value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>(value >> (24 - 8 * i));
    }
    return bytes;
}

inline QByteArray F64(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return U32(static_cast<uint32_t>(bits >> 32)) + U32(static_cast<uint32_t>(bits));
}

// A key or class id: four characters after a zero length, any other text
// after its length.
inline QByteArray Id(const QByteArray& id) {
    return id.size() == 4 ? U32(0) + id : U32(static_cast<uint32_t>(id.size())) + id;
}

// A Unicode string: its count of UTF-16 units, then the units.
inline QByteArray Unicode(const QString& text) {
    QByteArray bytes = U32(static_cast<uint32_t>(text.size()));
    for (const QChar c : text) {
        bytes += static_cast<char>(c.unicode() >> 8);
        bytes += static_cast<char>(c.unicode() & 0xff);
    }
    return bytes;
}

// A descriptor's head: an empty class name, the class id and the item count.
inline QByteArray Head(const QByteArray& classId, uint32_t items) {
    return Unicode(QString()) + Id(classId) + U32(items);
}

// Values, each its type then its bytes.
inline QByteArray Bool(bool value) {
    return QByteArray("bool") + QByteArray(1, value ? 1 : 0);
}
inline QByteArray Long(int32_t value) {
    return QByteArray("long") + U32(static_cast<uint32_t>(value));
}
inline QByteArray Double(double value) {
    return QByteArray("doub") + F64(value);
}
inline QByteArray UnitFloat(const QByteArray& unit, double value) {
    return QByteArray("UntF") + unit + F64(value);
}
inline QByteArray Enum(const QByteArray& type, const QByteArray& value) {
    return QByteArray("enum") + Id(type) + Id(value);
}
inline QByteArray Text(const QString& text) {
    return QByteArray("TEXT") + Unicode(text);
}
// An object: its head and items already joined.
inline QByteArray Object(const QByteArray& classId, uint32_t items, const QByteArray& body) {
    return QByteArray("Objc") + Head(classId, items) + body;
}
inline QByteArray List(uint32_t count, const QByteArray& elements) {
    return QByteArray("VlLs") + U32(count) + elements;
}

// One item: its key, then its value.
inline QByteArray Item(const QByteArray& key, const QByteArray& value) {
    return Id(key) + value;
}

// A block of layer effects (lfx2, lmfx): the object-effects version and the
// descriptor version, then a descriptor with the master switch and one
// drop shadow, enabled or not.
inline QByteArray Effects(bool master, bool enabled) {
    QByteArray data = U32(0) + U32(16) + Head("null", 2);
    data += Item("masterFXSwitch", Bool(master));
    data += Item("DrSh", Object("DrSh", 1, Item("enab", Bool(enabled))));
    while (data.size() % 4 != 0) {
        data.append('\0');
    }
    return data;
}

// An artboard block (artb, artd, abdd): the version, then a descriptor with
// the background type.
inline QByteArray Artboard(int32_t backgroundType) {
    QByteArray data = U32(16) + Head("artboard", 1);
    data += Item("artboardBackgroundType", Long(backgroundType));
    while (data.size() % 4 != 0) {
        data.append('\0');
    }
    return data;
}

}  // namespace descriptor
