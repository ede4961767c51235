#include "ColorTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

namespace engine {

namespace {

typedef float Vector __attribute__((vector_size(16)));

inline Vector Load(const float* node) {
    Vector v;
    std::memcpy(&v, node, sizeof v);
    return v;
}

// Nodes are linear light, unclipped: colours out of sRGB's gamut are
// clipped only after the interpolation, and encoded with sRGB's curve only
// then. Interpolating encoded or clipped values instead misses by up to
// tens of steps where a colour leaves the gamut or nears black, right where
// the curve is steepest. Nodes beyond this are too far out to matter.
constexpr float kFar = 64.0f;

// Grids of this many nodes or more are sampled on two threads.
constexpr uint32_t kSampledBesideFrom = 20000;

// Linear light to 8-bit sRGB, kLevels entries from 0 to 1: the darkest
// steps are 1 / 3295 of the range apart, five entries.
constexpr int kLevels = 16384;

struct Encoding {
    uint8_t to8[kLevels + 1];
};

const Encoding& SrgbEncoding() {
    static const Encoding encoding = [] {
        Encoding e{};
        for (int i = 0; i <= kLevels; ++i) {
            const double v = double(i) / kLevels;
            const double encoded =
                v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
            e.to8[i] = static_cast<uint8_t>(std::lround(encoded * 255.0));
        }
        return e;
    }();
    return encoding;
}

typedef int32_t Levels __attribute__((vector_size(16)));

// Clipped in vectors, which compilers do without branches.
inline void Encode(Vector linear, const uint8_t* to8, uint8_t* rgb) {
    const Vector none = {};
    const Vector all = none + float(kLevels);
    Vector at = linear * float(kLevels) + 0.5f;
    at = at < none ? none : at;
    at = at > all ? all : at;
    const Levels level = __builtin_convertvector(at, Levels);
    rgb[0] = to8[level[0]];
    rgb[1] = to8[level[1]];
    rgb[2] = to8[level[2]];
}

using Position = ColorTable::Position;

// value * spans / 65535 in 16.16 fixed point is value * spans * (1 + 1 /
// 65535); the 1 / 65536 taken instead errs by less than a 65536th of a
// cell, keeps to integers without a division, and puts 65535 just short of
// the last node, so that the node above a position always exists.
inline Position Locate(uint32_t value, uint32_t spans) {
    const uint32_t x = value * spans;
    const uint32_t at = x + (x >> 16);
    return {at >> 16, static_cast<float>(static_cast<int32_t>(at & 0xffff)) * (1.0f / 65536.0f)};
}

// The positions of the samples of a row: 8-bit ones looked up.
template <int Depth>
struct Locator {
    uint32_t spans;
    const Position* of8;
    Position operator()(const uint8_t* plane, uint32_t x) const {
        if constexpr (Depth == 8) {
            return of8[plane[x]];
        } else {
            return Locate(uint32_t(plane[size_t(x) * 2]) << 8 | plane[size_t(x) * 2 + 1], spans);
        }
    }
};

// The corners of the tetrahedron a colour lies in, within the cube of its
// grid cell, and their weights. Walking from the cube's low corner along
// the axes in the order of decreasing fraction passes through the three
// other corners; the weights are the differences of the sorted fractions.
struct Tetrahedron {
    uint32_t offset[3];  // of corners 1 to 3 from corner 0, in floats
    float weight[4];
};

// The axes in the order of decreasing fraction for each outcome of the
// three comparisons Enclosing() makes (two outcomes cannot happen). Looked
// up rather than sorted: on photographs the order changes from pixel to
// pixel, and branches that guess it wrong cost more than the arithmetic.
constexpr uint8_t kOrders[8][3] = {{2, 1, 0}, {0, 1, 2}, {1, 2, 0}, {1, 0, 2},
                                   {2, 0, 1}, {0, 2, 1}, {0, 1, 2}, {0, 1, 2}};

// offsets: for each order, the offsets of corners 1 to 3 (see kOrders).
inline Tetrahedron Enclosing(float f0, float f1, float f2, const uint32_t (*offsets)[3]) {
    const uint32_t order = uint32_t(f0 >= f1) << 2 | uint32_t(f1 >= f2) << 1 | uint32_t(f0 >= f2);
    const float first = std::max(f0, std::max(f1, f2));
    const float third = std::min(f0, std::min(f1, f2));
    const float second = f0 + f1 + f2 - first - third;
    return {{offsets[order][0], offsets[order][1], offsets[order][2]},
            {1.0f - first, first - second, second - third, third}};
}

// The tetrahedron's corners around node, weighed.
inline Vector Blend(const float* node, const Tetrahedron& t) {
    return Load(node) * t.weight[0] + Load(node + t.offset[0]) * t.weight[1] +
           Load(node + t.offset[1]) * t.weight[2] + Load(node + t.offset[2]) * t.weight[3];
}

}  // namespace

ColorTable::ColorTable(int inputs, int points, const Sampler& sample)
    : inputs_(inputs), spans_(static_cast<uint32_t>(points - 1)) {
    const auto n = static_cast<uint32_t>(points);
    uint32_t nodes = 1;
    for (int i = inputs - 1; i >= 0; --i) {
        stride_[i] = nodes * 4;
        nodes *= n;
    }
    for (int order = 0; order < 8; ++order) {
        uint32_t offset = 0;
        for (int k = 0; k < 3; ++k) {
            offset += stride_[kOrders[order][k]];
            offsets_[order][k] = offset;
        }
    }
    grid_.resize(size_t(nodes) * 4);
    // One slice of the first input at a time.
    const uint32_t slice = nodes / n;
    const uint32_t spans = spans_;
    positions8_.resize(256);
    for (uint32_t v = 0; v < 256; ++v) {
        positions8_[v] = Locate(v * 257, spans);
    }
    // Every step-th slice from the first given, with buffers of its own.
    auto sampleSlices = [&](uint32_t from, uint32_t step) {
        std::vector<uint16_t> in(size_t(slice) * size_t(inputs));
        std::vector<float> out(size_t(slice) * 3);
        for (uint32_t first = from; first < n; first += step) {
            for (uint32_t i = 0; i < slice; ++i) {
                uint32_t node = first * slice + i;
                for (int k = inputs - 1; k >= 0; --k) {
                    in[size_t(i) * size_t(inputs) + size_t(k)] =
                        static_cast<uint16_t>(((node % n) * 65535u + spans / 2) / spans);
                    node /= n;
                }
            }
            sample(in.data(), out.data(), slice);
            float* into = grid_.data() + size_t(first) * slice * 4;
            for (size_t i = 0; i < size_t(slice) * 3; ++i) {
                const float v = out[i];
                into[i / 3 * 4 + i % 3] = std::isnan(v) ? 0.0f : std::clamp(v, -kFar, kFar);
            }
        }
    };
    // Sampling a large grid through a profile takes tens of milliseconds
    // before the first row can be converted: on two threads, where there are.
    std::thread helper;
    if (nodes >= kSampledBesideFrom) {
        try {
            helper = std::thread(sampleSlices, 1, 2);
        } catch (const std::system_error&) {
        }
    }
    if (helper.joinable()) {
        sampleSlices(0, 2);
        helper.join();
    } else {
        sampleSlices(0, 1);
    }
}

namespace {

// As many nodes a side as Little CMS samples its own tables with, but for
// Lab: linear light is a cube of L, curved enough that 33 nodes miss dark
// colours by several steps.
int PointsFor(cmsUInt32Number format) {
    return T_COLORSPACE(format) == PT_CMYK ? 17 : T_COLORSPACE(format) == PT_Lab ? 49 : 33;
}

}  // namespace

uint64_t ColorTable::Nodes(cmsUInt32Number format) {
    uint64_t nodes = 1;
    for (uint32_t i = 0; i < T_CHANNELS(format); ++i) {
        nodes *= uint64_t(PointsFor(format));
    }
    return nodes;
}

std::unique_ptr<ColorTable> ColorTable::OfProfile(cmsHPROFILE profile, cmsUInt32Number format) {
    // sRGB's primaries and white, as Little CMS's own sRGB profile has them,
    // in linear light.
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* straight = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {straight, straight, straight};
    cmsHPROFILE linear =
        straight != nullptr ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr;
    cmsFreeToneCurve(straight);
    cmsHTRANSFORM transform =
        linear != nullptr
            ? cmsCreateTransform(profile, format, linear, TYPE_RGB_FLT, INTENT_PERCEPTUAL,
                                 cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE)
            : nullptr;
    if (linear != nullptr) {
        cmsCloseProfile(linear);
    }
    if (transform == nullptr) {
        return nullptr;
    }
    const int inputs = static_cast<int>(T_CHANNELS(format));
    const bool ink = T_COLORSPACE(format) == PT_CMYK;
    const int points = PointsFor(format);
    auto table = std::make_unique<ColorTable>(
        inputs, points, [&](const uint16_t* in, float* rgb, size_t count) {
            std::vector<uint16_t> inverted;
            if (ink) {
                inverted.assign(in, in + count * size_t(inputs));
                for (uint16_t& v : inverted) {
                    v = static_cast<uint16_t>(65535 - v);
                }
                in = inverted.data();
            }
            cmsDoTransform(transform, in, rgb, static_cast<cmsUInt32Number>(count));
        });
    cmsDeleteTransform(transform);
    return table;
}

// The members are copied to locals first: every byte written to rgb could
// otherwise be one of them, as far as the compiler knows, and each would be
// read again for each pixel.
template <int Depth>
void ColorTable::apply3(const uint8_t* const* planes, uint32_t width, uint8_t* rgb) const {
    const uint8_t* first = planes[0];
    const uint8_t* second = planes[1];
    const uint8_t* third = planes[2];
    const float* grid = grid_.data();
    const Locator<Depth> at{spans_, positions8_.data()};
    const uint32_t s0 = stride_[0], s1 = stride_[1], s2 = stride_[2];
    const uint32_t(*offsets)[3] = offsets_;
    const uint8_t* to8 = SrgbEncoding().to8;
    for (uint32_t x = 0; x < width; ++x) {
        const Position p0 = at(first, x);
        const Position p1 = at(second, x);
        const Position p2 = at(third, x);
        const Tetrahedron t = Enclosing(p0.fraction, p1.fraction, p2.fraction, offsets);
        const float* node = grid + (p0.node * s0 + p1.node * s1 + p2.node * s2);
        Encode(Blend(node, t), to8, rgb + size_t(x) * 3);
    }
}

// The first three inputs in each of the two slices of the fourth around the
// colour, and linear between the slices.
template <int Depth>
void ColorTable::apply4(const uint8_t* const* planes, uint32_t width, uint8_t* rgb) const {
    const uint8_t* first = planes[0];
    const uint8_t* second = planes[1];
    const uint8_t* third = planes[2];
    const uint8_t* fourth = planes[3];
    const float* grid = grid_.data();
    const Locator<Depth> at{spans_, positions8_.data()};
    const uint32_t s0 = stride_[0], s1 = stride_[1], s2 = stride_[2], s3 = stride_[3];
    const uint32_t(*offsets)[3] = offsets_;
    const uint8_t* to8 = SrgbEncoding().to8;
    for (uint32_t x = 0; x < width; ++x) {
        const Position p0 = at(first, x);
        const Position p1 = at(second, x);
        const Position p2 = at(third, x);
        const Position p3 = at(fourth, x);
        const Tetrahedron t = Enclosing(p0.fraction, p1.fraction, p2.fraction, offsets);
        const float* below = grid + (p0.node * s0 + p1.node * s1 + p2.node * s2 + p3.node * s3);
        const Vector low = Blend(below, t);
        const Vector high = Blend(below + s3, t);
        Encode(low + (high - low) * p3.fraction, to8, rgb + size_t(x) * 3);
    }
}

void ColorTable::apply(const uint8_t* const* planes, int depth, uint32_t width,
                       uint8_t* rgb) const {
    if (inputs_ == 4) {
        depth == 8 ? apply4<8>(planes, width, rgb) : apply4<16>(planes, width, rgb);
    } else {
        depth == 8 ? apply3<8>(planes, width, rgb) : apply3<16>(planes, width, rgb);
    }
}

}  // namespace engine
