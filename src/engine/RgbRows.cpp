/*
 * Turns one row at a time of a PSD document's composite image into interleaved 8-bit sRGB for
 * display. The constructor chooses one route, once: mixing spot inks on white paper, a ColorTable
 * built from the document's profile, a Little CMS transform fed from a planar buffer, or direct
 * per-mode arithmetic (copying, the sRGB curve, a gray lookup, a palette or bits). convert follows
 * that route for each row and then turns fully transparent pixels white. channels_ lists the
 * document channels read, colour channels first and transparency last, and rows are fetched by
 * position in that list. When a table is in use, copy saves a row's raw channels so that
 * convertCopy can convert them later.
 */
#include "RgbRows.h"

#include "ColorTable.h"

#include <lcms2.h>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

// Rounds a 16-bit sample to the nearest 8-bit one: adding 32767 before dividing by 65535 rounds
// instead of truncating, so 32768 gives 8388607 / 65535 = 128 and 65535 gives 255.
uint8_t To8(uint16_t value) {
    return static_cast<uint8_t>((uint32_t(value) * 255u + 32767u) / 65535u);
}

// Reads the x-th sample of a row stored big-endian at two bytes each; x = 1 reads bytes 2 and 3,
// high byte first.
uint16_t Sample16(const uint8_t* row, uint32_t x) {
    return static_cast<uint16_t>(row[x * 2] << 8 | row[x * 2 + 1]);
}

// Reads the x-th 32-bit float of a big-endian row: the four bytes are assembled into an integer in
// host order and its bits are copied into a float with memcpy.
float SampleFloat(const uint8_t* row, uint32_t x) {
    const uint8_t* p = row + x * 4;
    const uint32_t bits = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Limits a value to 0..1; values above 1 become 1.
float Clip(float value) {
    // NaN goes to 0 too.
    return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
}

// Linear light to the sRGB curve, for 32-bit documents that embed no profile.
uint8_t LinearToSrgb(float linear) {
    const double v = Clip(linear);
    // The piecewise sRGB encoding is a line of slope 12.92 below 0.0031308 and a 1/2.4 power above
    // it; linear 0.5 encodes to about 0.7354, which gives 188.
    const double encoded = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(encoded * 255.0));
}

// One colour sample of a stored row as 8 bits.
uint8_t Sample8(const uint8_t* row, uint32_t x, int depth) {
    // Depths other than 8 and 16 are read as 32-bit floats, clipped to 0..1 and scaled, so 0.5
    // gives lround(127.5) = 128.
    switch (depth) {
        case 8:
            return row[x];
        case 16:
            return To8(Sample16(row, x));
        default:
            return static_cast<uint8_t>(std::lround(Clip(SampleFloat(row, x)) * 255.0f));
    }
}

// Fully transparent pixels show white; the stored colour of partly
// transparent ones is already laid on white by the programs that write them.
void ShowWhiteWhereClear(const uint8_t* alpha, int depth, uint32_t width, uint8_t* rgb) {
    for (uint32_t x = 0; x < width; ++x) {
        // A float alpha counts as clear unless it is above 0, so negative values and NaN also turn
        // the pixel white; partly transparent pixels are left untouched.
        const bool clear = depth == 8    ? alpha[x] == 0
                           : depth == 16 ? Sample16(alpha, x) == 0
                                         : !(SampleFloat(alpha, x) > 0.0f);
        if (clear) {
            rgb[x * 3] = rgb[x * 3 + 1] = rgb[x * 3 + 2] = 255;
        }
    }
}

// Closes the lcms profile it holds when it goes out of scope, including on the throw paths below;
// copying is deleted so no profile is closed twice, and ownership moves between handles by
// swapping profile.
struct ProfileHandle {
    cmsHPROFILE profile = nullptr;
    explicit ProfileHandle(cmsHPROFILE p = nullptr) : profile(p) {}
    ~ProfileHandle() {
        if (profile != nullptr) {
            cmsCloseProfile(profile);
        }
    }
    ProfileHandle(const ProfileHandle&) = delete;
    ProfileHandle& operator=(const ProfileHandle&) = delete;
};

// Builds a gray profile with a D50 white point and a pure 2.2 gamma curve; the caller owns the
// returned profile.
cmsHPROFILE GammaGray() {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    return profile;
}

// True when a transform from an RGB profile to sRGB changes no 8-bit colour
// by more than one step: the profile's primaries and curves are sRGB's,
// whatever it is called.
bool ChangesNothing(cmsHTRANSFORM transform) {
    // Five levels per channel, r * 255 / 4 giving 0, 63, 127, 191 and 255, make a 5 x 5 x 5 grid
    // of 125 colours that includes black, white and every primary and secondary.
    uint8_t in[125 * 3];
    uint8_t out[125 * 3];
    int n = 0;
    for (int r = 0; r < 5; ++r) {
        for (int g = 0; g < 5; ++g) {
            for (int b = 0; b < 5; ++b) {
                in[n * 3] = static_cast<uint8_t>(r * 255 / 4);
                in[n * 3 + 1] = static_cast<uint8_t>(g * 255 / 4);
                in[n * 3 + 2] = static_cast<uint8_t>(b * 255 / 4);
                ++n;
            }
        }
    }
    cmsDoTransform(transform, in, out, 125);
    for (int i = 0; i < 125 * 3; ++i) {
        // A difference of one step per channel is allowed, so rounding in the transform does not
        // count as a change.
        if (std::abs(int(in[i]) - int(out[i])) > 1) {
            return false;
        }
    }
    return true;
}

}  // namespace

RgbRows::RgbRows(const PsdDocument& document, const std::string& cmykProfile)
    : document_(document) {
    // setUpInks runs first because the number of colour channels depends on whether inks were
    // found; setUpTransform runs last because it skips all profile work once inks_ is filled.
    setUpInks(cmykProfile);
    // Duotone and Multichannel show one channel, unless their channels are inks.
    const int colors = !inks_.empty() ? static_cast<int>(inks_.size()) : document.colorChannels();
    for (int c = 0; c < colors; ++c) {
        channels_.push_back(c);
    }
    // alpha_ is the transparency's position in channels_, not its document channel number: an RGB
    // document with transparency gives channels_ {0, 1, 2, alphaChannel()} and alpha_ 3.
    if (document.alphaChannel() >= 0) {
        alpha_ = static_cast<int>(channels_.size());
        channels_.push_back(document.alphaChannel());
    }
    setUpTransform(cmykProfile);
}

// A Multichannel document whose channels are all spot colours says what its
// inks look like (resource 1077): each channel is laid on white paper in its
// ink's colour, by its amount (stored with 0 for full ink) and the ink's
// solidity, one over the other. Any other Multichannel document, and every
// Duotone document (whose ink description is not public), shows its first
// channel as gray.
void RgbRows::setUpInks(const std::string& cmykProfile) {
    const PsdDocument& d = document_;
    const int transparency = d.alphaChannel();
    // The channels before the transparency, or every channel when there is none, are the inks.
    // Each needs a display entry, and a single channel that is not a spot colour leaves inks_
    // empty.
    const int inks = transparency >= 0 ? transparency : d.channels;
    if (d.mode != ColorMode::Multichannel || d.depth == 1 ||
        d.channelDisplay.size() < size_t(inks)) {
        return;
    }
    for (int c = 0; c < inks; ++c) {
        if (d.channelDisplay[size_t(c)].kind != ChannelDisplay::Spot) {
            return;
        }
    }
    // The three profiles are opened once for all inks and closed by their handles on return; the
    // CMYK one is null if the file cannot be read, which leaves CMYK inks black.
    ProfileHandle srgb(cmsCreate_sRGBProfile());
    ProfileHandle lab(cmsCreateLab4Profile(nullptr));
    ProfileHandle cmyk(cmsOpenProfileFromFile(cmykProfile.c_str(), "r"));
    for (int c = 0; c < inks; ++c) {
        const ChannelDisplay& display = d.channelDisplay[size_t(c)];
        const uint16_t* v = display.color;
        uint8_t rgb[3] = {0, 0, 0};  // an ink given in no space we know shows black
        switch (display.colorSpace) {
            case 0:  // RGB, 16 bits each
                for (int i = 0; i < 3; ++i) {
                    rgb[i] = To8(v[i]);
                }
                break;
            case 1: {  // HSB: hue, saturation, brightness over 0..65535
                const double h = v[0] / 65535.0 * 6.0;
                const double sat = v[1] / 65535.0;
                const double bright = v[2] / 65535.0;
                // Hue becomes 0..6 sectors; min keeps a full hue of 65535 (h = 6) in the last row,
                // where f = 1 gives pure red again. Example: 21845, 65535, 65535 gives h = 2,
                // sector 2, f = 0 and green 0, 255, 0.
                const int sector = std::min(5, static_cast<int>(h));
                const double f = h - sector;
                const double p = bright * (1 - sat);
                const double q = bright * (1 - sat * f);
                const double t = bright * (1 - sat * (1 - f));
                const double table[6][3] = {{bright, t, p}, {q, bright, p}, {p, bright, t},
                                            {p, q, bright}, {t, p, bright}, {bright, p, q}};
                for (int i = 0; i < 3; ++i) {
                    rgb[i] = static_cast<uint8_t>(std::lround(table[sector][i] * 255.0));
                }
                break;
            }
            case 2:    // CMYK, 0 for full ink
            case 7:    // Lab: L 0..10000, a and b signed hundredths
            case 8: {  // gray, 0..10000 of black
                // Lab and gray both go through the Lab profile; gray becomes a lightness with a
                // and b left at 0.
                cmsHPROFILE from = display.colorSpace == 2 ? cmyk.profile : lab.profile;
                if (from == nullptr) {
                    break;
                }
                cmsCIELab colour{};
                uint16_t inkAmounts[4] = {};
                if (display.colorSpace == 2) {
                    for (int i = 0; i < 4; ++i) {
                        // lcms wants ink amounts, so the stored values are inverted: a stored 0
                        // becomes 65535, full ink.
                        inkAmounts[i] = static_cast<uint16_t>(65535 - v[i]);
                    }
                } else if (display.colorSpace == 7) {
                    colour.L = v[0] / 100.0;
                    colour.a = static_cast<int16_t>(v[1]) / 100.0;
                    colour.b = static_cast<int16_t>(v[2]) / 100.0;
                } else {
                    // A black amount of 2500 out of 10000 gives L = 75; amounts above 10000 count
                    // as full black, L = 0.
                    colour.L = 100.0 * (1.0 - std::min<uint16_t>(v[0], 10000) / 10000.0);
                }
                cmsHTRANSFORM transform =
                    cmsCreateTransform(from, display.colorSpace == 2 ? TYPE_CMYK_16 : TYPE_Lab_DBL,
                                       srgb.profile, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
                // A transform that cannot be created leaves the ink black, as an unknown colour
                // space does.
                if (transform != nullptr) {
                    cmsDoTransform(transform,
                                   display.colorSpace == 2 ? static_cast<void*>(inkAmounts)
                                                           : static_cast<void*>(&colour),
                                   rgb, 1);
                    cmsDeleteTransform(transform);
                }
                break;
            }
            default:
                break;
        }
        // solidity is opacity / 100, so an opacity of 100 gives full solidity.
        inks_.push_back(
            Ink{rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, display.opacity / 100.0f});
    }
}

// Each ink darkens the white paper by multiplication: amount = (255 - sample) / 255 * solidity,
// and each component is scaled by 1 - amount * (1 - ink component). A red ink of solidity 1 at
// stored 0 turns white into 1, 0, 0, and a stored 255 adds nothing. Because every step multiplies,
// the order of the inks does not matter. Samples of any depth are first reduced to 8 bits, and
// paper_ is reused from row to row and reset to white on each call.
void RgbRows::mixInks(const CompositeRows& rows, uint8_t* rgb) {
    const uint32_t width = document_.width;
    std::vector<float>& paper = paper_;
    paper.assign(size_t(width) * 3, 1.0f);
    for (size_t c = 0; c < inks_.size(); ++c) {
        const Ink& ink = inks_[c];
        const uint8_t* row = rows.rowOf(c);
        for (uint32_t x = 0; x < width; ++x) {
            const float amount = (255 - Sample8(row, x, document_.depth)) / 255.0f * ink.solidity;
            float* p = &paper[size_t(x) * 3];
            p[0] *= 1.0f - amount * (1.0f - ink.red);
            p[1] *= 1.0f - amount * (1.0f - ink.green);
            p[2] *= 1.0f - amount * (1.0f - ink.blue);
        }
    }
    for (size_t i = 0; i < paper.size(); ++i) {
        rgb[i] = static_cast<uint8_t>(std::lround(paper[i] * 255.0f));
    }
}

RgbRows::~RgbRows() {
    // transform_ is held untyped and cast back for deletion; it is null unless setUpTransform
    // reached its last step.
    if (transform_ != nullptr) {
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
    }
}

// Chooses convert's route by which members it fills: none for direct conversion, lookup_ for gray
// without a usable profile, table_, or transform_ together with inputFormat_, inputBytes_ and
// planar_. It does nothing once inks were found, and it throws FormatError when a non-RGB
// document's colours cannot be converted.
void RgbRows::setUpTransform(const std::string& cmykProfile) {
    const PsdDocument& d = document_;
    if (!inks_.empty()) {
        return;
    }
    ProfileHandle srgb(cmsCreate_sRGBProfile());
    ProfileHandle embedded(
        d.iccProfile.empty()
            ? nullptr
            : cmsOpenProfileFromMem(d.iccProfile.data(),
                                    static_cast<cmsUInt32Number>(d.iccProfile.size())));
    // The profile's colour space as its header states it, read as a number:
    // a damaged profile may state one that no enumerator names.
    const std::vector<uint8_t>& icc = d.iccProfile;
    // Bytes 16 to 19 of an ICC header hold the data colour space signature, big-endian. Without a
    // usable profile the value is taken as RGB, and every case below checks it only together with
    // a non-null embedded profile.
    const uint32_t space =
        embedded.profile != nullptr && icc.size() >= 20
            ? uint32_t(icc[16]) << 24 | uint32_t(icc[17]) << 16 | uint32_t(icc[18]) << 8 | icc[19]
            : uint32_t(cmsSigRgbData);
    const bool wide = d.depth == 16;
    const bool floats = d.depth == 32;
    // Adapts an 8-bit lcms format to the document's depth and records the sample size in
    // inputBytes_: 32 bits become four-byte floats, and 16 bits become two bytes flagged
    // big-endian, as the rows store them.
    auto samples = [&](uint32_t format8) {
        inputBytes_ = floats ? 4 : wide ? 2 : 1;
        if (floats) {
            return (format8 & ~uint32_t(BYTES_SH(7))) | BYTES_SH(4) | FLOAT_SH(1);
        }
        return wide ? (format8 & ~uint32_t(BYTES_SH(7))) | BYTES_SH(2) | ENDIAN16_SH(1) : format8;
    };
    ProfileHandle input;
    switch (d.mode) {
        case ColorMode::RGB:
            if (embedded.profile == nullptr || space != uint32_t(cmsSigRgbData)) {
                return;  // sRGB already, or linear light put through the sRGB curve
            }
            // Swapping moves the embedded profile into input, so only input's handle closes it.
            std::swap(input.profile, embedded.profile);
            inputFormat_ = samples(TYPE_RGB_8_PLANAR);
            break;
        case ColorMode::Grayscale:
        case ColorMode::Duotone:
        case ColorMode::Multichannel:
            if (embedded.profile != nullptr && space == uint32_t(cmsSigGrayData) &&
                d.mode == ColorMode::Grayscale) {
                std::swap(input.profile, embedded.profile);
                inputFormat_ = samples(TYPE_GRAY_8);
                break;
            }
            // Duotone, Multichannel, and Grayscale without an embedded gray profile continue here.
            if (d.depth == 32) {
                return;  // linear light put through the sRGB curve
            }
            {
                // Without a profile, gray is gamma 2.2: an 8-bit table does it.
                ProfileHandle gray(GammaGray());
                cmsHTRANSFORM table = cmsCreateTransform(gray.profile, TYPE_GRAY_8, srgb.profile,
                                                         TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
                if (table == nullptr) {
                    throw FormatError{"The gray colour conversion cannot be set up."};
                }
                // Each 8-bit gray level is converted once into lookup_, three bytes per level, and
                // convert indexes it by the sample value.
                uint8_t levels[256];
                for (int i = 0; i < 256; ++i) {
                    levels[i] = static_cast<uint8_t>(i);
                }
                lookup_.resize(256 * 3);
                cmsDoTransform(table, levels, lookup_.data(), 256);
                cmsDeleteTransform(table);
            }
            return;
        case ColorMode::CMYK:
            if (embedded.profile != nullptr && space == uint32_t(cmsSigCmykData)) {
                std::swap(input.profile, embedded.profile);
            } else {
                // Without an embedded CMYK profile the file named by the caller is used; if it
                // cannot be read, the document cannot be shown and an error is thrown.
                input.profile = cmsOpenProfileFromFile(cmykProfile.c_str(), "r");
                if (input.profile == nullptr) {
                    throw FormatError{"The standard CMYK profile " + cmykProfile +
                                      " cannot be read; the document embeds none."};
                }
            }
            inputFormat_ = samples(TYPE_CMYK_8_PLANAR);
            break;
        case ColorMode::Lab:
            input.profile = cmsCreateLab4Profile(nullptr);  // D50
            inputFormat_ = samples(TYPE_Lab_8 | PLANAR_SH(1));
            break;
        default:
            return;  // Bitmap and Indexed carry their colours themselves
    }
    // A profile that is sRGB in all but name costs nothing: no transform.
    if (d.mode == ColorMode::RGB && d.depth != 32) {
        // The probe only compares the profile's colours, so 8-bit formats serve 16-bit documents
        // too; when nothing changes, no transform is kept and convert copies the channels
        // directly.
        cmsHTRANSFORM probe = cmsCreateTransform(input.profile, TYPE_RGB_8, srgb.profile,
                                                 TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
        const bool same = probe != nullptr && ChangesNothing(probe);
        if (probe != nullptr) {
            cmsDeleteTransform(probe);
        }
        if (same) {
            return;
        }
    }
    // 8 and 16 bits of three or four channels go through a table of our own.
    if (d.depth != 32 && d.mode != ColorMode::Grayscale) {
        // A null table falls through to an ordinary lcms transform, as Grayscale and 32-bit
        // documents always do.
        table_ = ColorTable::OfProfile(input.profile, d.mode == ColorMode::CMYK  ? TYPE_CMYK_16
                                                      : d.mode == ColorMode::Lab ? TYPE_Lab_16
                                                                                 : TYPE_RGB_16);
        if (table_ != nullptr) {
            return;
        }
    }
    cmsHTRANSFORM transform = cmsCreateTransform(input.profile, inputFormat_, srgb.profile,
                                                 TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (transform == nullptr) {
        if (d.mode == ColorMode::RGB) {
            return;  // an unusable embedded profile: the colours are taken as sRGB
        }
        throw FormatError{"The document's colour profile cannot be used."};
    }
    transform_ = transform;
    // planar_ holds up to four planes of width samples at inputBytes_ each, one per colour
    // channel; CMYK needs all four.
    planar_.resize(size_t(d.width) * size_t(inputBytes_) * 4);
}

// Converts one row: rows gives each entry of channels_ by position, and rgb receives width pixels
// of three bytes. It takes the first route that was prepared (inks, table, transform, then direct)
// and applies transparency last on every route.
void RgbRows::convert(const CompositeRows& rows, uint8_t* rgb) {
    const PsdDocument& d = document_;
    const uint32_t width = d.width;
    if (!inks_.empty()) {
        mixInks(rows, rgb);
    } else if (table_ != nullptr) {
        // Planes beyond the table's inputs stay null.
        const uint8_t* planes[4] = {};
        for (int c = 0; c < table_->inputs(); ++c) {
            planes[c] = rows.rowOf(size_t(c));
        }
        table_->apply(planes, d.depth, width, rgb);
    } else if (transform_ != nullptr) {
        const size_t plane = size_t(width) * size_t(inputBytes_);
        // The colour channels decoded: all of channels_ but the transparency.
        const int colors = static_cast<int>(channels_.size()) - (alpha_ >= 0 ? 1 : 0);
        for (int c = 0; c < colors; ++c) {
            const uint8_t* row = rows.rowOf(size_t(c));
            uint8_t* into = planar_.data() + size_t(c) * plane;
            // 32-bit samples are read big-endian, clipped and written in host order for the float
            // format; CMYK floats become ink amounts with 1 - v.
            if (d.depth == 32) {
                for (uint32_t x = 0; x < width; ++x) {
                    float v = Clip(SampleFloat(row, x));
                    if (d.mode == ColorMode::CMYK) {
                        v = 1.0f - v;
                    }
                    std::memcpy(into + size_t(x) * 4, &v, 4);
                }
            } else if (d.mode == ColorMode::CMYK) {
                // Stored with the full value meaning no ink; the profile wants ink.
                for (size_t i = 0; i < plane; ++i) {
                    // Complementing each byte complements a whole 16-bit sample too: stored 0x1234
                    // becomes 0xEDCB, which is 65535 - 0x1234.
                    into[i] = static_cast<uint8_t>(~row[i]);
                }
            } else {
                // 16-bit samples stay big-endian, as the format's endian flag expects.
                std::memcpy(into, row, plane);
            }
        }
        // Converts one line of width pixels: consecutive planes lie plane bytes apart in planar_,
        // and the output is interleaved at width * 3 bytes.
        cmsDoTransformLineStride(static_cast<cmsHTRANSFORM>(transform_), planar_.data(), rgb, width,
                                 1, static_cast<cmsUInt32Number>(plane * size_t(colors)), width * 3,
                                 static_cast<cmsUInt32Number>(plane), width * 3);
    } else {
        switch (d.mode) {
            case ColorMode::RGB: {
                const uint8_t* r = rows.rowOf(0);
                const uint8_t* g = rows.rowOf(1);
                const uint8_t* b = rows.rowOf(2);
                if (d.depth == 8) {
                    for (uint32_t x = 0; x < width; ++x) {
                        rgb[x * 3] = r[x];
                        rgb[x * 3 + 1] = g[x];
                        rgb[x * 3 + 2] = b[x];
                    }
                } else if (d.depth == 16) {
                    for (uint32_t x = 0; x < width; ++x) {
                        rgb[x * 3] = To8(Sample16(r, x));
                        rgb[x * 3 + 1] = To8(Sample16(g, x));
                        rgb[x * 3 + 2] = To8(Sample16(b, x));
                    }
                } else {
                    for (uint32_t x = 0; x < width; ++x) {
                        rgb[x * 3] = LinearToSrgb(SampleFloat(r, x));
                        rgb[x * 3 + 1] = LinearToSrgb(SampleFloat(g, x));
                        rgb[x * 3 + 2] = LinearToSrgb(SampleFloat(b, x));
                    }
                }
                break;
            }
            case ColorMode::Grayscale:
            case ColorMode::Duotone:
            case ColorMode::Multichannel: {
                const uint8_t* k = rows.rowOf(0);
                for (uint32_t x = 0; x < width; ++x) {
                    if (d.depth == 32) {
                        rgb[x * 3] = rgb[x * 3 + 1] = rgb[x * 3 + 2] =
                            LinearToSrgb(SampleFloat(k, x));
                    } else {
                        // Outside 32 bits this path runs only with lookup_ filled, and Sample8
                        // reduces 16-bit samples to the 8-bit index.
                        const uint8_t* c = &lookup_[size_t(Sample8(k, x, d.depth)) * 3];
                        rgb[x * 3] = c[0];
                        rgb[x * 3 + 1] = c[1];
                        rgb[x * 3 + 2] = c[2];
                    }
                }
                break;
            }
            case ColorMode::Indexed: {
                const uint8_t* index = rows.rowOf(0);
                // The palette is stored as 256 reds, then 256 greens, then 256 blues: index 5
                // reads bytes 5, 261 and 517.
                const uint8_t* table = d.colorModeData.data();
                for (uint32_t x = 0; x < width; ++x) {
                    const int i = index[x];
                    if (i == d.transparentIndex) {
                        rgb[x * 3] = rgb[x * 3 + 1] = rgb[x * 3 + 2] = 255;
                    } else {
                        rgb[x * 3] = table[i];
                        rgb[x * 3 + 1] = table[256 + i];
                        rgb[x * 3 + 2] = table[512 + i];
                    }
                }
                break;
            }
            case ColorMode::Bitmap: {
                const uint8_t* bits = rows.rowOf(0);
                for (uint32_t x = 0; x < width; ++x) {
                    // Each byte holds eight pixels, the first in the high bit, and a set bit is
                    // black: x = 10 tests byte 1 with mask 0x20.
                    const bool black = (bits[x / 8] & (0x80 >> (x % 8))) != 0;
                    rgb[x * 3] = rgb[x * 3 + 1] = rgb[x * 3 + 2] = black ? 0 : 255;
                }
                break;
            }
            default:
                break;
        }
    }
    if (alpha_ >= 0) {
        ShowWhiteWhereClear(rows.rowOf(size_t(alpha_)), d.depth, width, rgb);
    }
}

// The bytes copy needs for one row: each channel in channels_, transparency included, at rowBytes
// each. It is 0 when no table is in use, because convertCopy works only through table_.
size_t RgbRows::copyBytes() const {
    return table_ != nullptr ? channels_.size() * size_t(document_.rowBytes()) : 0;
}

// Lays the row's channels one after another, rowBytes apart and in channels_ order, so convertCopy
// can find each plane and the transparency by position.
void RgbRows::copy(const CompositeRows& rows, uint8_t* into) const {
    const size_t rowBytes = size_t(document_.rowBytes());
    for (size_t i = 0; i < channels_.size(); ++i) {
        std::memcpy(into + i * rowBytes, rows.rowOf(i), rowBytes);
    }
}

// Converts a row saved by copy the way convert does with a table and then applies transparency. It
// dereferences table_, so it needs copyBytes to be nonzero.
void RgbRows::convertCopy(const uint8_t* copy, uint8_t* rgb) const {
    const size_t rowBytes = size_t(document_.rowBytes());
    const uint8_t* planes[4] = {};
    for (int c = 0; c < table_->inputs(); ++c) {
        planes[c] = copy + size_t(c) * rowBytes;
    }
    table_->apply(planes, document_.depth, document_.width, rgb);
    if (alpha_ >= 0) {
        ShowWhiteWhereClear(copy + size_t(alpha_) * rowBytes, document_.depth, document_.width,
                            rgb);
    }
}

}  // namespace engine
