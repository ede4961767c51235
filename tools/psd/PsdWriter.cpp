#include "PsdWriter.h"

#include <zlib.h>
#include <QFile>
#include <QtEndian>
#include <cstring>

namespace psd {

namespace {

void Put16(QByteArray& out, uint16_t value) {
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value & 0xff));
}

void Put32(QByteArray& out, uint32_t value) {
    Put16(out, static_cast<uint16_t>(value >> 16));
    Put16(out, static_cast<uint16_t>(value & 0xffff));
}

void Put64(QByteArray& out, uint64_t value) {
    Put32(out, static_cast<uint32_t>(value >> 32));
    Put32(out, static_cast<uint32_t>(value & 0xffffffffu));
}

// PackBits, as Photoshop compresses each row.
QByteArray PackBits(const char* row, int size) {
    QByteArray out;
    int i = 0;
    while (i < size) {
        int run = 1;
        while (i + run < size && run < 128 && row[i + run] == row[i]) {
            ++run;
        }
        if (run >= 2) {
            out.append(static_cast<char>(1 - run));
            out.append(row[i]);
            i += run;
            continue;
        }
        int literal = 1;
        while (i + literal < size && literal < 128 &&
               !(i + literal + 1 < size && row[i + literal] == row[i + literal + 1])) {
            ++literal;
        }
        out.append(static_cast<char>(literal - 1));
        out.append(row + i, literal);
        i += literal;
    }
    return out;
}

QByteArray Deflate(const QByteArray& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    QByteArray out(static_cast<qsizetype>(size), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(data.constData()), static_cast<uLong>(data.size()),
              Z_BEST_COMPRESSION);
    out.resize(static_cast<qsizetype>(size));
    return out;
}

// One row as ZIP with prediction stores it: 8 and 16 bits as differences of
// neighbouring samples; 32 bits with the bytes of the row regrouped by their
// place in the sample (all first bytes, then all second bytes...), then as
// differences of neighbouring bytes.
QByteArray Predict(QByteArray row, int depth) {
    const int size = static_cast<int>(row.size());
    if (depth == 16) {
        uint16_t previous = 0;
        for (int i = 0; i + 1 < size; i += 2) {
            const auto value = static_cast<uint16_t>(static_cast<uint8_t>(row[i]) << 8 |
                                                     static_cast<uint8_t>(row[i + 1]));
            const auto delta = static_cast<uint16_t>(value - previous);
            row[i] = static_cast<char>(delta >> 8);
            row[i + 1] = static_cast<char>(delta & 0xff);
            previous = value;
        }
        return row;
    }
    if (depth == 32) {
        const int samples = size / 4;
        QByteArray regrouped(size, '\0');
        for (int s = 0; s < samples; ++s) {
            for (int b = 0; b < 4; ++b) {
                regrouped[b * samples + s] = row[s * 4 + b];
            }
        }
        row = regrouped;
    }
    for (int i = size - 1; i > 0; --i) {
        row[i] = static_cast<char>(static_cast<uint8_t>(row[i]) - static_cast<uint8_t>(row[i - 1]));
    }
    return row;
}

int ChannelsOf(ColorMode mode) {
    switch (mode) {
        case ColorMode::RGB:
        case ColorMode::Lab:
            return 3;
        case ColorMode::CMYK:
            return 4;
        default:
            return 1;
    }
}

void PutLength(QByteArray& out, uint64_t value, bool wide) {
    if (wide) {
        Put64(out, value);
    } else {
        Put32(out, static_cast<uint32_t>(value));
    }
}

void PutRect(QByteArray& out, const Rect& rect) {
    Put32(out, static_cast<uint32_t>(rect.top));
    Put32(out, static_cast<uint32_t>(rect.left));
    Put32(out, static_cast<uint32_t>(rect.bottom));
    Put32(out, static_cast<uint32_t>(rect.right));
}

void PadTo(QByteArray& out, int multiple) {
    while (out.size() % multiple != 0) {
        out.append('\0');
    }
}

bool HasLongLength(const QByteArray& key) {
    static const char* const keys[] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                       "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD", "cinf"};
    for (const char* candidate : keys) {
        if (key == candidate) {
            return true;
        }
    }
    return false;
}

// The planes' data as one compression stores them, without the code.
QByteArray EncodePlanes(const std::vector<const QByteArray*>& planes, int rowBytes, int rows,
                        Compression compression, int depth, bool big) {
    QByteArray out;
    switch (compression) {
        case Compression::Raw:
            for (const QByteArray* plane : planes) {
                out.append(*plane);
            }
            break;
        case Compression::RLE: {
            QByteArray rowData;
            for (const QByteArray* plane : planes) {
                for (int y = 0; y < rows; ++y) {
                    const QByteArray packed = PackBits(plane->constData() + y * rowBytes, rowBytes);
                    if (big) {
                        Put32(out, static_cast<uint32_t>(packed.size()));
                    } else {
                        Put16(out, static_cast<uint16_t>(packed.size()));
                    }
                    rowData.append(packed);
                }
            }
            out.append(rowData);
            break;
        }
        case Compression::Zip: {
            QByteArray all;
            for (const QByteArray* plane : planes) {
                all.append(*plane);
            }
            out.append(Deflate(all));
            break;
        }
        case Compression::ZipPredicted: {
            QByteArray all;
            for (const QByteArray* plane : planes) {
                for (int y = 0; y < rows; ++y) {
                    all.append(Predict(plane->mid(y * rowBytes, rowBytes), depth));
                }
            }
            out.append(Deflate(all));
            break;
        }
    }
    return out;
}

int Width(const Rect& rect) {
    return rect.right > rect.left ? rect.right - rect.left : 0;
}

int Height(const Rect& rect) {
    return rect.bottom > rect.top ? rect.bottom - rect.top : 0;
}

// The rectangle a layer channel's plane covers.
Rect RectOf(const Layer& layer, const LayerChannel& channel) {
    if (channel.id == -2 && layer.mask) {
        return layer.mask->rect;
    }
    if (channel.id == -3 && layer.mask && layer.mask->realRect) {
        return *layer.mask->realRect;
    }
    return layer.rect;
}

QByteArray EncodeMask(const LayerMask& mask) {
    QByteArray out;
    PutRect(out, mask.rect);
    out.append(static_cast<char>(mask.defaultColor));
    const bool parameters =
        mask.userDensity || mask.userFeather || mask.vectorDensity || mask.vectorFeather;
    out.append(static_cast<char>(mask.flags | (parameters ? 16 : 0)));
    if (mask.realRect) {
        out.append(static_cast<char>(mask.realFlags));
        out.append(static_cast<char>(mask.realDefaultColor));
        PutRect(out, *mask.realRect);
    }
    if (parameters) {
        out.append(static_cast<char>((mask.userDensity ? 1 : 0) | (mask.userFeather ? 2 : 0) |
                                     (mask.vectorDensity ? 4 : 0) | (mask.vectorFeather ? 8 : 0)));
        auto putDouble = [&](double value) {
            uint64_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            Put64(out, bits);
        };
        if (mask.userDensity) {
            out.append(static_cast<char>(*mask.userDensity));
        }
        if (mask.userFeather) {
            putDouble(*mask.userFeather);
        }
        if (mask.vectorDensity) {
            out.append(static_cast<char>(*mask.vectorDensity));
        }
        if (mask.vectorFeather) {
            putDouble(*mask.vectorFeather);
        }
    }
    if (out.size() == 18) {
        out.append(2, '\0');  // the public layout's padding of the shortest form
    }
    PadTo(out, 4);
    return out;
}

// Layer info: the count, the records, then every channel's data.
QByteArray EncodeLayerInfo(const Document& document) {
    const bool big = document.version == 2;
    QByteArray records;
    QByteArray data;
    for (const Layer& layer : document.layers) {
        PutRect(records, layer.rect);
        Put16(records, static_cast<uint16_t>(layer.channels.size()));
        for (const LayerChannel& channel : layer.channels) {
            const Rect rect = RectOf(layer, channel);
            const int rowBytes =
                document.depth == 1 ? (Width(rect) + 7) / 8 : Width(rect) * (document.depth / 8);
            QByteArray stored;
            if (channel.storedBytes) {
                stored = *channel.storedBytes;
            } else {
                Put16(stored, static_cast<uint16_t>(channel.compression));
                stored.append(EncodePlanes({&channel.plane}, rowBytes, Height(rect),
                                           channel.compression, document.depth, big));
            }
            Put16(records, static_cast<uint16_t>(channel.id));
            PutLength(records, static_cast<uint64_t>(stored.size()), big);
            data.append(stored);
        }
        records.append("8BIM");
        records.append(layer.blendKey.leftJustified(4, ' ', true));
        records.append(static_cast<char>(layer.opacity));
        records.append(static_cast<char>(layer.clipped ? 1 : 0));
        records.append(static_cast<char>(layer.flags));
        records.append('\0');
        QByteArray extra;
        const QByteArray mask = layer.mask ? EncodeMask(*layer.mask) : QByteArray();
        Put32(extra, static_cast<uint32_t>(mask.size()));
        extra.append(mask);
        Put32(extra, static_cast<uint32_t>(layer.blendingRanges.size()));
        extra.append(layer.blendingRanges);
        const QByteArray name = layer.name.toLatin1().left(255);
        extra.append(static_cast<char>(name.size()));
        extra.append(name);
        PadTo(extra, 4);
        for (const auto& [key, bytes] : layer.info) {
            extra.append("8BIM");
            extra.append(key);
            PutLength(extra, static_cast<uint64_t>(bytes.size()), big && HasLongLength(key));
            extra.append(bytes);
        }
        Put32(records, static_cast<uint32_t>(extra.size()));
        records.append(extra);
    }
    QByteArray info;
    const int count = static_cast<int>(document.layers.size());
    Put16(info,
          static_cast<uint16_t>(document.layerCount && *document.layerCount < 0 ? -count : count));
    info.append(records);
    info.append(data);
    PadTo(info, 4);
    return info;
}

}  // namespace

int RowBytes(const Document& document) {
    return document.depth == 1 ? (document.width + 7) / 8 : document.width * (document.depth / 8);
}

void MarkWithoutComposite(Document& document) {
    document.resources.push_back({1057, QByteArray("\0\0\0\1\0", 5)});
}

void PaintTestPicture(Document& document) {
    const int channels = document.planes.empty() ? ChannelsOf(document.mode)
                                                 : static_cast<int>(document.planes.size());
    const int rowBytes = RowBytes(document);
    document.planes.assign(static_cast<size_t>(channels), QByteArray());
    for (int c = 0; c < channels; ++c) {
        QByteArray& plane = document.planes[static_cast<size_t>(c)];
        plane.reserve(rowBytes * document.height);
        for (int y = 0; y < document.height; ++y) {
            for (int x = 0; x < document.width; ++x) {
                // Each channel runs its own direction, with a bright disc in the middle.
                const double fx = document.width > 1 ? double(x) / (document.width - 1) : 0.0;
                const double fy = document.height > 1 ? double(y) / (document.height - 1) : 0.0;
                double v = c % 3 == 0 ? fx : c % 3 == 1 ? fy : 1.0 - (fx + fy) / 2.0;
                const double dx = fx - 0.5;
                const double dy = fy - 0.5;
                if (dx * dx + dy * dy < 0.04) {
                    v = 1.0 - v * 0.25;
                }
                if (document.depth == 1) {
                    if (x % 8 == 0) {
                        plane.append('\0');
                    }
                    if (v < 0.5) {  // bitmap: a set bit is black
                        plane[plane.size() - 1] =
                            static_cast<char>(plane[plane.size() - 1] | (0x80 >> (x % 8)));
                    }
                } else if (document.depth == 8) {
                    plane.append(static_cast<char>(static_cast<int>(v * 255.0 + 0.5)));
                } else if (document.depth == 16) {
                    const auto sample = static_cast<uint16_t>(v * 65535.0 + 0.5);
                    Put16(plane, sample);
                } else {
                    const float sample = static_cast<float>(v);
                    uint32_t bits = 0;
                    std::memcpy(&bits, &sample, sizeof bits);
                    Put32(plane, bits);
                }
            }
        }
    }
    if (document.mode == ColorMode::Indexed && document.colorModeData.isEmpty()) {
        // A palette of 256 entries: red, green and blue tables of 256 each.
        for (int table = 0; table < 3; ++table) {
            for (int i = 0; i < 256; ++i) {
                document.colorModeData.append(static_cast<char>(table == 0   ? i
                                                                : table == 1 ? 255 - i
                                                                             : (i * 7) & 0xff));
            }
        }
    }
}

QByteArray Encode(const Document& document) {
    const bool big = document.version == 2;
    QByteArray out("8BPS");
    Put16(out, static_cast<uint16_t>(document.version));
    out.append(6, '\0');
    Put16(out, static_cast<uint16_t>(document.planes.size()));
    Put32(out, static_cast<uint32_t>(document.height));
    Put32(out, static_cast<uint32_t>(document.width));
    Put16(out, static_cast<uint16_t>(document.depth));
    Put16(out, static_cast<uint16_t>(document.mode));
    Put32(out, static_cast<uint32_t>(document.colorModeData.size()));
    out.append(document.colorModeData);
    QByteArray resources;
    for (const auto& [id, data] : document.resources) {
        resources.append("8BIM");
        Put16(resources, id);
        Put16(resources, 0);  // an empty name, padded to an even length
        Put32(resources, static_cast<uint32_t>(data.size()));
        resources.append(data);
        if (data.size() % 2 != 0) {
            resources.append('\0');
        }
    }
    Put32(out, static_cast<uint32_t>(resources.size()));
    out.append(resources);
    QByteArray layers;
    if (!document.layers.empty()) {
        const QByteArray info = EncodeLayerInfo(document);
        QByteArray globalInfo;
        for (const auto& [key, bytes] : document.globalInfo) {
            globalInfo.append("8BIM");
            globalInfo.append(key);
            PutLength(globalInfo, static_cast<uint64_t>(bytes.size()), big && HasLongLength(key));
            globalInfo.append(bytes);
            PadTo(globalInfo, 4);
        }
        if (document.depth == 16 || document.depth == 32) {
            // An empty layer info and global mask, then the layers in a block of their own.
            PutLength(layers, 0, big);
            Put32(layers, 0);
            layers.append(globalInfo);
            layers.append("8BIM");
            layers.append(document.depth == 16 ? "Lr16" : "Lr32");
            PutLength(layers, static_cast<uint64_t>(info.size()), big);
            layers.append(info);
        } else {
            PutLength(layers, static_cast<uint64_t>(info.size()), big);
            layers.append(info);
            Put32(layers, 0);
            layers.append(globalInfo);
        }
    } else if (document.layerCount) {
        // Layer info holding only its count (no layer records), then an
        // empty global layer mask.
        QByteArray info;
        Put16(info, static_cast<uint16_t>(*document.layerCount));
        info.append(2, '\0');
        PutLength(layers, static_cast<uint64_t>(info.size()), big);
        layers.append(info);
        Put32(layers, 0);
    }
    PutLength(out, static_cast<uint64_t>(layers.size()), big);
    out.append(layers);
    Put16(out, static_cast<uint16_t>(document.compression));
    std::vector<const QByteArray*> planes;
    for (const QByteArray& plane : document.planes) {
        planes.push_back(&plane);
    }
    out.append(EncodePlanes(planes, RowBytes(document), document.height, document.compression,
                            document.depth, big));
    return out;
}

bool WriteFile(const Document& document, const QString& path) {
    QFile file(path);
    const QByteArray bytes = Encode(document);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

}  // namespace psd
