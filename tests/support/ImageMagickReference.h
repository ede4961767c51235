// ImageMagick's decode of a Photoshop document's composite, as the
// independent reference our own engine is compared with. Plain C++, for the
// coverage benchmark and the corpus test alike.
#pragma once

#include "Engine.h"

#include <lcms2.h>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace reference {

inline std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs a command that writes one 8-bit binary PPM and reads it.
inline bool ReadPpm(const std::string& command, uint32_t& width, uint32_t& height,
                    std::vector<uint8_t>& pixels) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    unsigned w = 0;
    unsigned h = 0;
    unsigned maximum = 0;
    bool ok = std::fscanf(pipe, "P6 %u %u %u", &w, &h, &maximum) == 3 && maximum == 255 &&
              std::fgetc(pipe) != EOF;
    if (ok) {
        pixels.resize(size_t(w) * h * 3);
        ok = std::fread(pixels.data(), 1, pixels.size(), pipe) == pixels.size();
        width = w;
        height = h;
    }
    ::pclose(pipe);
    return ok;
}

// ImageMagick's decode of the composite as 8-bit sRGB, white where the
// composite is fully transparent and the stored colour elsewhere, or nothing
// when it cannot read the document. Writers store partly transparent pixels
// already laid on white; ImageMagick would take that white out again
// (psd:alpha-unblend) and lay the result on white once more, so it is asked
// for the stored colour and its transparency apart. Its -colorspace ignores
// embedded profiles, so a document with one, and a CMYK document, is
// converted with -profile to the sRGB profile (through the standard CMYK
// profile when a CMYK document embeds none).
inline bool Reference(const engine::PsdDocument& document, const std::string& srgbProfile,
                      uint32_t& width, uint32_t& height, std::vector<uint8_t>& pixels) {
    std::string convert = " -colorspace sRGB";
    const bool cmyk = document.mode == engine::ColorMode::CMYK;
    if (!document.iccProfile.empty() || cmyk) {
        convert = " -intent Perceptual";
        if (document.iccProfile.empty()) {
            convert += " -profile " + Quoted(engine::kDefaultCmykProfile);
        }
        convert += " -profile " + Quoted(srgbProfile) + " -colorspace sRGB";
    }
    // White where the transparency is 0: the stored colour lightened by a
    // mask that is white there and black elsewhere.
    const std::string command =
        "convert -define psd:alpha-unblend=off " + Quoted(document.path + "[0]") + convert +
        " -depth 8 \\( +clone -alpha extract -threshold 0 -negate \\) -alpha off"
        " -compose lighten -composite ppm:- 2>/dev/null";
    return ReadPpm(command, width, height, pixels);
}

// Debian's python3-psd-tools' reading of the stored composite as 8-bit RGB,
// for the documents ImageMagick cannot read (Indexed ones, some PSB).
inline bool PsdToolsReference(const std::string& path, uint32_t& width, uint32_t& height,
                              std::vector<uint8_t>& pixels) {
    const std::string command =
        "/usr/bin/python3 -c 'import sys\nfrom psd_tools import PSDImage\n"
        "im = PSDImage.open(sys.argv[1]).topil().convert(\"RGB\")\n"
        "sys.stdout.buffer.write(b\"P6 %d %d 255\\n\" % im.size + im.tobytes())' " +
        Quoted(path) + " 2>/dev/null";
    return ReadPpm(command, width, height, pixels);
}

// The sRGB profile our engine converts to, saved for ImageMagick to convert
// to as well; its path.
inline std::string SaveSrgbProfile(const std::string& path) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsSaveProfileToFile(srgb, path.c_str());
    cmsCloseProfile(srgb);
    return path;
}

// Peak signal-to-noise ratio of two 8-bit pictures of one size, in dB (99 when equal).
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) {
        return 0.0;
    }
    double squared = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        squared += d * d;
    }
    const double mse = squared / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace reference
