// A JPEG as libjpeg reads it back: what its header says and its pixels, for
// the tests that check what was written. A file libjpeg cannot read comes
// back with read false. Also the metadata segments it holds, read from its
// bytes.
#pragma once

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <QFile>
#include <QString>
#include <QStringList>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace jpegfile {

struct Jpeg {
    bool read = false;
    int width = 0;
    int height = 0;
    int components = 0;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    bool jfif = false;
    int densityUnit = -1;
    int xDensity = 0;
    int yDensity = 0;
    int lumaSampling = 0;                       // horizontal factor of the first component
    std::vector<std::vector<unsigned>> tables;  // quantisation: luminance, chrominance
    std::vector<uint8_t> profile;               // the ICC profile, empty when none
    std::vector<uint8_t> pixels;                // width * output components a row
};

struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

inline void JumpOnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

// output: the colour space to decode the pixels into, JCS_UNKNOWN for the
// file's own (gray stays gray).
inline Jpeg Read(const QString& path, J_COLOR_SPACE output = JCS_UNKNOWN) {
    Jpeg jpeg;
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (file == nullptr) {
        return jpeg;
    }
    jpeg_decompress_struct info{};
    ErrorJump errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JumpOnError;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_stdio_src(&info, file);
        jpeg_save_markers(&info, JPEG_APP0 + 2, 0xffff);
        jpeg_read_header(&info, TRUE);
        JOCTET* profile = nullptr;
        unsigned profileSize = 0;
        if (jpeg_read_icc_profile(&info, &profile, &profileSize)) {
            jpeg.profile.assign(profile, profile + profileSize);
            std::free(profile);
        }
        jpeg.width = int(info.image_width);
        jpeg.height = int(info.image_height);
        jpeg.components = info.num_components;
        jpeg.space = info.jpeg_color_space;
        jpeg.jfif = info.saw_JFIF_marker;
        jpeg.densityUnit = info.density_unit;
        jpeg.xDensity = info.X_density;
        jpeg.yDensity = info.Y_density;
        jpeg.lumaSampling = info.comp_info[0].h_samp_factor;
        for (int t = 0; t < 2 && info.quant_tbl_ptrs[t] != nullptr; ++t) {
            jpeg.tables.emplace_back(info.quant_tbl_ptrs[t]->quantval,
                                     info.quant_tbl_ptrs[t]->quantval + DCTSIZE2);
        }
        if (output != JCS_UNKNOWN) {
            info.out_color_space = output;
        }
        jpeg_start_decompress(&info);
        const size_t row = size_t(info.output_width) * size_t(info.output_components);
        jpeg.pixels.resize(row * info.output_height);
        while (info.output_scanline < info.output_height) {
            JSAMPROW into = jpeg.pixels.data() + row * info.output_scanline;
            jpeg_read_scanlines(&info, &into, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg.read = true;
    }
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return jpeg;
}

// The identifiers of a JPEG's APP1 (EXIF, XMP) and APP13 (IPTC) segments, in
// order, read from its bytes; "unreadable" when the file cannot be opened.
inline QStringList MetadataSegments(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {QStringLiteral("unreadable")};
    }
    const QByteArray bytes = file.readAll();
    QStringList found;
    for (qsizetype at = 2; at + 4 <= bytes.size();) {
        const uchar marker = uchar(bytes[at + 1]);
        if (uchar(bytes[at]) != 0xff || marker == 0xda) {
            break;
        }
        const int length = uchar(bytes[at + 2]) << 8 | uchar(bytes[at + 3]);
        if (marker == 0xe1 || marker == 0xed) {
            found.append(QString::fromLatin1(bytes.mid(at + 4, length - 2).constData()));
        }
        at += 2 + length;
    }
    return found;
}

}  // namespace jpegfile
