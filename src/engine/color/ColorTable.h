// A colour conversion of three or four inputs to 8-bit sRGB, sampled once on
// a grid and then applied to rows by interpolation: tetrahedral between the
// grid's nodes over three inputs, and for four inputs (CMYK) also linear
// between the two slices of the fourth input around the colour. Little CMS
// converts four-input colours and planar rows several times slower, and the
// conversion of a large document is on the path of every row.
#pragma once

#include <lcms2.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace engine {

class ColorTable {
public:
    // Converts count colours of `inputs` 16-bit samples each (0 to 65535,
    // interleaved) to as many RGB triples in linear light with sRGB's
    // primaries: 0 to 1 within sRGB's gamut, unclipped beyond it. Called
    // from two threads at once for large grids.
    using Sampler = std::function<void(const uint16_t* in, float* rgb, size_t count)>;

    // inputs: 3 or 4; points: grid nodes per input, 2 to 256, the first at
    // 0 and the last at 65535.
    ColorTable(int inputs, int points, const Sampler& sample);

    // The table of Little CMS's exact transform from `profile` to sRGB for
    // samples in `format` (TYPE_RGB_16, TYPE_Lab_16 or TYPE_CMYK_16); CMYK
    // samples are taken as documents store them, with the full value
    // meaning no ink. None when Little CMS cannot make the transform.
    static std::unique_ptr<ColorTable> OfProfile(cmsHPROFILE profile, cmsUInt32Number format);
    // The colours OfProfile converts exactly to sample its grid: a document
    // of fewer pixels costs less converted exactly, pixel by pixel.
    static uint64_t Nodes(cmsUInt32Number format);

    int inputs() const { return inputs_; }

    // Where a sample lies on an axis of the grid: the node at or below it and
    // how far on towards the next one.
    struct Position {
        uint32_t node;
        float fraction;
    };

    // One row: planes[i] holds the i-th input's samples, of 8 bits (0 to
    // 255, as 0 to 65535) or 16 bits big-endian. Writes width * 3 bytes of
    // 8-bit sRGB.
    void apply(const uint8_t* const* planes, int depth, uint32_t width, uint8_t* rgb) const;

private:
    template <int Depth>
    void apply3(const uint8_t* const* planes, uint32_t width, uint8_t* rgb) const;
    template <int Depth>
    void apply4(const uint8_t* const* planes, uint32_t width, uint8_t* rgb) const;

    int inputs_;
    uint32_t spans_;  // points - 1
    // Offsets in grid_ between neighbouring nodes along each input; the last
    // input varies fastest.
    uint32_t stride_[4] = {};
    // Offsets from a cell's low corner to the other corners of each of its
    // tetrahedra, walking the first three inputs in each order.
    uint32_t offsets_[8][3] = {};
    std::vector<Position> positions8_;  // of each 8-bit sample
    // Four floats a node: red, green, blue and a filler, so that one vector
    // operation weighs a whole node.
    std::vector<float> grid_;
};

}  // namespace engine
