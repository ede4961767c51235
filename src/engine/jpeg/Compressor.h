// libjpeg's compressor as every encoder of the writer uses it: its errors
// turned into a return instead of the end of the process, and its parameters
// set from the settings, so that one encoder of the whole picture and the
// encoders of its strips write the same tables and the same sampling.
#pragma once

#include "JpegWriter.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <csetjmp>

namespace engine {

// libjpeg's default error handler ends the process; this one jumps back to
// the setjmp on back, with the message in message.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
    int systemError = 0;  // errno as the error struck: a failed write's reason
};

// A compressor reporting to errors; destroyed with the object.
class Compressor {
public:
    explicit Compressor(JpegErrors& errors);
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    jpeg_compress_struct info{};
};

// Sets the picture's size and colours and every parameter the settings
// choose; restartRows, when not 0, puts a restart marker every that many
// rows of MCUs. Raises libjpeg's errors through info's error manager.
void SetParameters(jpeg_compress_struct& info, uint32_t width, uint32_t height, int components,
                   const EncodeSettings& settings, int restartRows);

// Writes the metadata segments and the profile; between jpeg_start_compress
// and the first row.
void WriteMarkers(jpeg_compress_struct& info, const EncodeSettings& settings);

// The height in rows and the width in pixels of the picture's MCU.
struct McuSize {
    uint32_t width;
    uint32_t height;
};
McuSize McuOf(int components, bool subsample);

}  // namespace engine
