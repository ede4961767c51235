// The compressor's set-up, shared by the one encoder and the strips'.
#include "Compressor.h"

#include <cerrno>

#include <algorithm>

namespace engine {

namespace {

// Installed as error_exit, so libjpeg never returns from here: the errno of the moment and the
// formatted message are stored, then control jumps to the setjmp last made on back. The cast works
// because info->err is the address of errors.manager, the first member of JpegErrors.
extern "C" void JpegErrorExit(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    errors->systemError = errno;
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->back, 1);
}

}  // namespace

// jpeg_create_compress needs info.err already set, so the handler is installed first; errors must
// outlive the compressor, which keeps only its address.
Compressor::Compressor(JpegErrors& errors) {
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegErrorExit;
    jpeg_create_compress(&info);
}

Compressor::~Compressor() {
    jpeg_destroy_compress(&info);
}

// jpeg_set_defaults picks tables and sampling from in_color_space, so it must follow the colours
// and come before every override. Quality is clamped, so 0 becomes 1 and 150 becomes 100. Without
// subsampling, luma's factors become 1x1, leaving every component at full resolution.
void SetParameters(jpeg_compress_struct& info, uint32_t width, uint32_t height, int components,
                   const EncodeSettings& settings, int restartRows) {
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    info.density_unit = settings.density.unit;
    info.X_density = settings.density.x;
    info.Y_density = settings.density.y;
    jpeg_set_quality(&info, std::clamp(settings.quality, 1, 100), TRUE);
    if (!settings.subsample) {
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    info.restart_in_rows = restartRows;
}

// Segments go out in their listed order, the ICC profile after them.
void WriteMarkers(jpeg_compress_struct& info, const EncodeSettings& settings) {
    for (const Segment& segment : settings.metadata) {
        jpeg_write_marker(&info, segment.marker, segment.bytes.data(),
                          static_cast<unsigned>(segment.bytes.size()));
    }
    if (!settings.profile.empty()) {
        jpeg_write_icc_profile(&info, settings.profile.data(),
                               static_cast<unsigned>(settings.profile.size()));
    }
}

McuSize McuOf(int components, bool subsample) {
    // jpeg_set_defaults samples an RGB picture's luma 2x2 (4:2:0), which only
    // a full resolution undoes; gray is one component, one block an MCU.
    return components == 3 && subsample ? McuSize{16, 16} : McuSize{8, 8};
}

}  // namespace engine
