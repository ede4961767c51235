#include "RgbRows.h"

#include "ColorTable.h"

#include <lcms2.h>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

uint8_t To8(uint16_t value) {
    return static_cast<uint8_t>((uint32_t(value) * 255u + 32767u) / 65535u);
}

uint16_t Sample16(const uint8_t* row, uint32_t x) {
    return static_cast<uint16_t>(row[x * 2] << 8 | row[x * 2 + 1]);
}

float SampleFloat(const uint8_t* row, uint32_t x) {
    const uint8_t* p = row + x * 4;
    const uint32_t bits = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float Clip(float value) {
    // NaN goes to 0 too.
    return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
}

// Linear light to the sRGB curve, for 32-bit documents that embed no profile.
uint8_t LinearToSrgb(float linear) {
    const double v = Clip(linear);
    const double encoded = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(encoded * 255.0));
}

// One colour sample of a stored row as 8 bits.
uint8_t Sample8(const uint8_t* row, uint32_t x, int depth) {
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
void ShowWhiteWhereClear(const uint8_t* alpha, int depth, uint32_t width, int components,
                         uint8_t* pixels) {
    for (uint32_t x = 0; x < width; ++x) {
        const bool clear = depth == 8    ? alpha[x] == 0
                           : depth == 16 ? Sample16(alpha, x) == 0
                                         : !(SampleFloat(alpha, x) > 0.0f);
        if (clear) {
            std::memset(pixels + size_t(x) * size_t(components), 255, size_t(components));
        }
    }
}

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

cmsHPROFILE GammaGray() {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    return profile;
}

// Gray with sRGB's tone curve: what the gray rows are written in, so that a
// gray JPEG shows as the same gray would in an sRGB one.
cmsHPROFILE SrgbGray() {
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    if (profile != nullptr) {
        cmsMLU* description = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(description, "en", "US", kGrayOutputName);
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
        cmsMLUfree(description);
    }
    return profile;
}

// A transform, or none when the profiles cannot make one: a damaged tag is
// only found here, since Little CMS reads tags when a transform needs them.
cmsHTRANSFORM Transform(cmsHPROFILE from, uint32_t fromFormat, cmsHPROFILE to, uint32_t toFormat,
                        cmsUInt32Number flags = 0) {
    if (from == nullptr || to == nullptr) {
        return nullptr;
    }
    return cmsCreateTransform(from, fromFormat, to, toFormat, INTENT_PERCEPTUAL, flags);
}

// A sample of an ink channel as its amount, 0 to 1 (stored with 0 for full ink).
float InkAmount(const uint8_t* row, uint32_t x, int depth) {
    switch (depth) {
        case 8:
            return (255 - row[x]) / 255.0f;
        case 16:
            return (65535 - Sample16(row, x)) / 65535.0f;
        default:
            return 1.0f - Clip(SampleFloat(row, x));
    }
}

// True when a transform from an RGB profile to sRGB changes no 8-bit colour
// by more than one step: the profile's primaries and curves are sRGB's,
// whatever it is called.
bool ChangesNothing(cmsHTRANSFORM transform) {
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
        if (std::abs(int(in[i]) - int(out[i])) > 1) {
            return false;
        }
    }
    return true;
}

// The rows of a copy made by RgbRows::copy, one channel after another.
class CopiedRows : public ChannelRows {
public:
    CopiedRows(const uint8_t* copy, size_t rowBytes) : copy_(copy), rowBytes_(rowBytes) {}
    void next() override {}
    const uint8_t* rowOf(size_t listed) const override { return copy_ + listed * rowBytes_; }

private:
    const uint8_t* copy_;
    size_t rowBytes_;
};

}  // namespace

RgbRows::RgbRows(const PsdDocument& document, const std::string& cmykProfile, bool documentColors)
    : document_(document) {
    setUpInks(cmykProfile);
    // Duotone and Multichannel show one channel, unless their channels are inks.
    const int colors = !inks_.empty() ? static_cast<int>(inks_.size()) : document.colorChannels();
    switch (document.mode) {
        case ColorMode::Bitmap:
        case ColorMode::Grayscale:
        case ColorMode::Duotone:
        case ColorMode::Multichannel:
            components_ = inks_.empty() ? 1 : 3;
            break;
        default:
            components_ = 3;
            break;
    }
    for (int c = 0; c < colors; ++c) {
        channels_.push_back(c);
    }
    if (document.alphaChannel() >= 0) {
        alpha_ = static_cast<int>(channels_.size());
        channels_.push_back(document.alphaChannel());
    }
    setUpTransform(cmykProfile, documentColors);
}

// A Multichannel document whose channels are all spot colours says what its
// inks look like (resource 1077): each channel is laid on white paper in its
// ink's colour, by its amount (stored with 0 for full ink) and the ink's
// solidity, one over the other in channel order (LayInk). Photoshop turns
// each process ink of a CMYK or RGB document into such a channel at solidity
// 0, so these are common. Any other Multichannel document, and every Duotone
// document (whose ink description is not public), shows its first channel as
// gray.
void RgbRows::setUpInks(const std::string& cmykProfile) {
    const PsdDocument& d = document_;
    const int transparency = d.alphaChannel();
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
                cmsHPROFILE from = display.colorSpace == 2 ? cmyk.profile : lab.profile;
                if (from == nullptr) {
                    break;
                }
                cmsCIELab colour{};
                uint16_t inkAmounts[4] = {};
                if (display.colorSpace == 2) {
                    for (int i = 0; i < 4; ++i) {
                        inkAmounts[i] = static_cast<uint16_t>(65535 - v[i]);
                    }
                } else if (display.colorSpace == 7) {
                    colour.L = v[0] / 100.0;
                    colour.a = static_cast<int16_t>(v[1]) / 100.0;
                    colour.b = static_cast<int16_t>(v[2]) / 100.0;
                } else {
                    colour.L = 100.0 * (1.0 - std::min<uint16_t>(v[0], 10000) / 10000.0);
                }
                cmsHTRANSFORM transform =
                    cmsCreateTransform(from, display.colorSpace == 2 ? TYPE_CMYK_16 : TYPE_Lab_DBL,
                                       srgb.profile, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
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
        inks_.push_back(
            Ink{rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, display.opacity / 100.0f});
    }
}

// The inks are laid on their sRGB values as they stand, not in linear light:
// over the CMYK cube, the four process inks laid so come closer to what the
// standard CMYK profile makes of the same amounts (22.7 dB) than laid in
// linear light (18.6 dB).
void RgbRows::mixInks(const ChannelRows& rows, uint8_t* rgb) {
    const uint32_t width = document_.width;
    std::vector<float>& paper = paper_;
    paper.assign(size_t(width) * 3, 1.0f);
    for (size_t c = 0; c < inks_.size(); ++c) {
        const Ink& ink = inks_[c];
        const uint8_t* row = rows.rowOf(c);
        for (uint32_t x = 0; x < width; ++x) {
            const float amount = InkAmount(row, x, document_.depth);
            float* p = &paper[size_t(x) * 3];
            p[0] = LayInk(p[0], amount, ink.red, ink.solidity);
            p[1] = LayInk(p[1], amount, ink.green, ink.solidity);
            p[2] = LayInk(p[2], amount, ink.blue, ink.solidity);
        }
    }
    for (size_t i = 0; i < paper.size(); ++i) {
        rgb[i] = static_cast<uint8_t>(std::lround(paper[i] * 255.0f));
    }
}

RgbRows::~RgbRows() {
    if (transform_ != nullptr) {
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
    }
}

// The embedded profile is used when it fits the mode and Little CMS can make
// a transform of it; otherwise the mode's standard one is, as for a document
// that embeds none: a damaged profile, or one of another mode, is no reason
// to refuse the pixels.
void RgbRows::setUpTransform(const std::string& cmykProfile, bool documentColors) {
    const PsdDocument& d = document_;
    if (!inks_.empty()) {
        return;
    }
    const bool gray = components_ == 1;
    ProfileHandle output(gray ? SrgbGray() : cmsCreate_sRGBProfile());
    const uint32_t outputFormat = gray ? TYPE_GRAY_8 : TYPE_RGB_8;
    ProfileHandle embedded(
        d.iccProfile.empty()
            ? nullptr
            : cmsOpenProfileFromMem(d.iccProfile.data(),
                                    static_cast<cmsUInt32Number>(d.iccProfile.size())));
    // The profile's colour space as its header states it, read as a number:
    // a damaged profile may state one that no enumerator names.
    const std::vector<uint8_t>& icc = d.iccProfile;
    const uint32_t space =
        embedded.profile != nullptr && icc.size() >= 20
            ? uint32_t(icc[16]) << 24 | uint32_t(icc[17]) << 16 | uint32_t(icc[18]) << 8 | icc[19]
            : uint32_t(cmsSigRgbData);
    // The document's own values, when asked for and its profile fits its
    // mode and can be used at all (a transform from it can be made): the
    // plain paths below scale them to 8 bits, gray through an identity table.
    if (documentColors && embedded.profile != nullptr && (d.depth == 8 || d.depth == 16) &&
        ((d.mode == ColorMode::RGB && space == uint32_t(cmsSigRgbData)) ||
         (d.mode == ColorMode::Grayscale && space == uint32_t(cmsSigGrayData)))) {
        cmsHTRANSFORM probe = Transform(embedded.profile, gray ? TYPE_GRAY_8 : TYPE_RGB_8,
                                        output.profile, outputFormat);
        if (probe != nullptr) {
            cmsDeleteTransform(probe);
            documentColors_ = true;
            if (gray) {
                lookup_.resize(256);
                for (int i = 0; i < 256; ++i) {
                    lookup_[size_t(i)] = static_cast<uint8_t>(i);
                }
            }
            return;
        }
    }
    const bool wide = d.depth == 16;
    const bool floats = d.depth == 32;
    auto samples = [&](uint32_t format8) {
        inputBytes_ = floats ? 4 : wide ? 2 : 1;
        if (floats) {
            return (format8 & ~uint32_t(BYTES_SH(7))) | BYTES_SH(4) | FLOAT_SH(1);
        }
        return wide ? (format8 & ~uint32_t(BYTES_SH(7))) | BYTES_SH(2) | ENDIAN16_SH(1) : format8;
    };
    cmsHTRANSFORM transform = nullptr;
    // The profile the transform starts from, and the one made for it here.
    cmsHPROFILE from = nullptr;
    ProfileHandle made;
    // 8 and 16 bits of three or four channels go through a table of our own
    // (ColorTable), or, in a document too small for the table to pay, through
    // the exact transform the table would be sampled from. Either way Little
    // CMS's own optimisation, slow to set up and less exact, is left out.
    const bool tabled =
        d.depth != 32 && components_ == 3 &&
        (d.mode == ColorMode::RGB || d.mode == ColorMode::CMYK || d.mode == ColorMode::Lab);
    const cmsUInt32Number exact = tabled ? cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE : 0;
    switch (d.mode) {
        case ColorMode::RGB: {
            if (embedded.profile == nullptr || space != uint32_t(cmsSigRgbData)) {
                return;  // sRGB already, or linear light put through the sRGB curve
            }
            inputFormat_ = samples(TYPE_RGB_8_PLANAR);
            from = embedded.profile;
            transform = Transform(from, inputFormat_, output.profile, outputFormat, exact);
            if (transform == nullptr) {
                return;  // an unusable embedded profile: the colours are taken as sRGB
            }
            if (d.depth == 32) {
                break;
            }
            // A profile that is sRGB in all but name costs nothing: no transform.
            cmsHTRANSFORM probe =
                Transform(embedded.profile, TYPE_RGB_8, output.profile, TYPE_RGB_8);
            const bool same = probe != nullptr && ChangesNothing(probe);
            if (probe != nullptr) {
                cmsDeleteTransform(probe);
            }
            if (same) {
                cmsDeleteTransform(transform);
                return;
            }
            break;
        }
        case ColorMode::Grayscale:
        case ColorMode::Duotone:
        case ColorMode::Multichannel:
            if (embedded.profile != nullptr && space == uint32_t(cmsSigGrayData) &&
                d.mode == ColorMode::Grayscale) {
                inputFormat_ = samples(TYPE_GRAY_8);
                transform = Transform(embedded.profile, inputFormat_, output.profile, outputFormat);
                if (transform != nullptr) {
                    break;
                }
            }
            if (d.depth == 32) {
                return;  // linear light put through the sRGB curve
            }
            {
                // Without a profile, gray is gamma 2.2: an 8-bit table does it.
                ProfileHandle gamma(GammaGray());
                cmsHTRANSFORM table =
                    Transform(gamma.profile, TYPE_GRAY_8, output.profile, TYPE_GRAY_8);
                if (table == nullptr) {
                    throw FormatError{"The gray colour conversion cannot be set up."};
                }
                uint8_t levels[256];
                for (int i = 0; i < 256; ++i) {
                    levels[i] = static_cast<uint8_t>(i);
                }
                lookup_.resize(256);
                cmsDoTransform(table, levels, lookup_.data(), 256);
                cmsDeleteTransform(table);
            }
            return;
        case ColorMode::CMYK:
            inputFormat_ = samples(TYPE_CMYK_8_PLANAR);
            if (embedded.profile != nullptr && space == uint32_t(cmsSigCmykData)) {
                from = embedded.profile;
                transform = Transform(from, inputFormat_, output.profile, outputFormat, exact);
            }
            if (transform == nullptr) {
                made.profile = cmsOpenProfileFromFile(cmykProfile.c_str(), "r");
                from = made.profile;
                if (from == nullptr) {
                    throw FormatError{"The standard CMYK profile " + cmykProfile +
                                      " cannot be read; the document embeds no usable one."};
                }
                transform = Transform(from, inputFormat_, output.profile, outputFormat, exact);
                if (transform == nullptr) {
                    throw FormatError{"The standard CMYK profile " + cmykProfile +
                                      " cannot be used."};
                }
            }
            break;
        case ColorMode::Lab: {
            made.profile = cmsCreateLab4Profile(nullptr);  // D50
            from = made.profile;
            inputFormat_ = samples(TYPE_Lab_8 | PLANAR_SH(1));
            transform = Transform(from, inputFormat_, output.profile, outputFormat, exact);
            if (transform == nullptr) {
                throw FormatError{"The Lab colour conversion cannot be set up."};
            }
            break;
        }
        default:
            return;  // Bitmap and Indexed carry their colours themselves
    }
    const cmsUInt32Number tableFormat = d.mode == ColorMode::CMYK  ? TYPE_CMYK_16
                                        : d.mode == ColorMode::Lab ? TYPE_Lab_16
                                                                   : TYPE_RGB_16;
    if (tabled && uint64_t(d.width) * d.height >= ColorTable::Nodes(tableFormat)) {
        table_ = ColorTable::OfProfile(from, tableFormat);
        if (table_ != nullptr) {
            cmsDeleteTransform(transform);
            return;
        }
    }
    transform_ = transform;
    planar_.resize(size_t(d.width) * size_t(inputBytes_) * 4);
}

// The modes that need no profile: samples scaled, indexed or spread to
// bits; reads nothing but the rows and what set-up made, so any thread may
// run it.
void RgbRows::convertPlain(const ChannelRows& rows, uint8_t* rgb) const {
    const PsdDocument& d = document_;
    const uint32_t width = d.width;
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
            if (d.depth == 32) {
                for (uint32_t x = 0; x < width; ++x) {
                    rgb[x] = LinearToSrgb(SampleFloat(k, x));
                }
            } else {
                for (uint32_t x = 0; x < width; ++x) {
                    rgb[x] = lookup_[Sample8(k, x, d.depth)];
                }
            }
            break;
        }
        case ColorMode::Indexed: {
            const uint8_t* index = rows.rowOf(0);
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
                const bool black = (bits[x / 8] & (0x80 >> (x % 8))) != 0;
                rgb[x] = black ? 0 : 255;
            }
            break;
        }
        default:
            break;
    }
}

void RgbRows::convert(const ChannelRows& rows, uint8_t* rgb) {
    const PsdDocument& d = document_;
    const uint32_t width = d.width;
    if (!inks_.empty()) {
        mixInks(rows, rgb);
    } else if (table_ != nullptr) {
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
                    into[i] = static_cast<uint8_t>(~row[i]);
                }
            } else {
                std::memcpy(into, row, plane);
            }
        }
        const cmsUInt32Number out = width * static_cast<cmsUInt32Number>(components_);
        cmsDoTransformLineStride(static_cast<cmsHTRANSFORM>(transform_), planar_.data(), rgb, width,
                                 1, static_cast<cmsUInt32Number>(plane * size_t(colors)), out,
                                 static_cast<cmsUInt32Number>(plane), out);
    } else {
        convertPlain(rows, rgb);
    }
    if (alpha_ >= 0) {
        ShowWhiteWhereClear(rows.rowOf(size_t(alpha_)), d.depth, width, components_, rgb);
    }
}

size_t RgbRows::copyBytes() const {
    const bool plain = inks_.empty() && table_ == nullptr && transform_ == nullptr;
    return table_ != nullptr || plain ? channels_.size() * size_t(document_.rowBytes()) : 0;
}

void RgbRows::copy(const ChannelRows& rows, uint8_t* into) const {
    const size_t rowBytes = size_t(document_.rowBytes());
    for (size_t i = 0; i < channels_.size(); ++i) {
        std::memcpy(into + i * rowBytes, rows.rowOf(i), rowBytes);
    }
}

void RgbRows::convertCopy(const uint8_t* copy, uint8_t* rgb) const {
    const size_t rowBytes = size_t(document_.rowBytes());
    if (table_ != nullptr) {
        const uint8_t* planes[4] = {};
        for (int c = 0; c < table_->inputs(); ++c) {
            planes[c] = copy + size_t(c) * rowBytes;
        }
        table_->apply(planes, document_.depth, document_.width, rgb);
    } else {
        convertPlain(CopiedRows(copy, rowBytes), rgb);
    }
    if (alpha_ >= 0) {
        ShowWhiteWhereClear(copy + size_t(alpha_) * rowBytes, document_.depth, document_.width,
                            components_, rgb);
    }
}

namespace {

std::vector<uint8_t> Saved(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    if (profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
            bytes.clear();
        }
    }
    return bytes;
}

// The output profile as it is embedded, the same bytes on every run: Little
// CMS stamps the time of its making into the header, which would make every
// conversion of a document differ from the last. The date is fixed, and the
// profile ID (the MD5 of the rest) is reckoned for the profile as it then
// stands. The sRGB profile is named as the metadata names it, not by Little
// CMS's "sRGB built-in".
std::vector<uint8_t> MadeOutputProfile(int components) {
    ProfileHandle made(components == 1 ? SrgbGray() : cmsCreate_sRGBProfile());
    if (made.profile == nullptr) {
        return {};
    }
    if (components != 1) {
        cmsMLU* description = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(description, "en", "US", kSrgbOutputName);
        cmsWriteTag(made.profile, cmsSigProfileDescriptionTag, description);
        cmsMLUfree(description);
    }
    std::vector<uint8_t> bytes = Saved(made.profile);
    constexpr size_t kDateAt = 24;  // year, month, day, hours, minutes, seconds: 16 bits each
    if (bytes.size() < 128) {
        return {};
    }
    const uint16_t fixedDate[6] = {2026, 1, 1, 0, 0, 0};
    for (size_t i = 0; i < 6; ++i) {
        bytes[kDateAt + i * 2] = static_cast<uint8_t>(fixedDate[i] >> 8);
        bytes[kDateAt + i * 2 + 1] = static_cast<uint8_t>(fixedDate[i]);
    }
    ProfileHandle fixed(cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size())));
    if (fixed.profile == nullptr || !cmsMD5computeID(fixed.profile)) {
        return {};
    }
    return Saved(fixed.profile);
}

}  // namespace

const std::vector<uint8_t>& OutputProfile(int components) {
    static const std::vector<uint8_t> gray = MadeOutputProfile(1);
    static const std::vector<uint8_t> rgb = MadeOutputProfile(3);
    return components == 1 ? gray : rgb;
}

}  // namespace engine
