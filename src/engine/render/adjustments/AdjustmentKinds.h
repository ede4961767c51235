// What the adjustment kinds share: reading their blocks, and the two shapes
// an adjustment takes, a function of each sample alone (a table of the 256
// values in 8-bit documents) or of the whole pixel. Each kind's maker lives
// in a file of its own (or of its family) and is listed in Adjustments.cpp.
#pragma once

#include "Adjustments.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace engine::adjust {

uint16_t Get16(const std::vector<uint8_t>& data, size_t at);
int16_t GetSigned16(const std::vector<uint8_t>& data, size_t at);

[[noreturn]] void Fail(const char* kind);

// A function of each sample alone, the same or one of its own a channel:
// in 8-bit documents a table of 256 values a channel, in others worked out
// for every sample.
class PerSample : public Adjustment {
public:
    using Function = std::function<float(size_t channel, float value)>;

    PerSample(int channels, int depth, Function function);
    void apply(float* samples, size_t pixels) const override;

private:
    size_t channels_;
    Function function_;
    std::vector<float> tables_;
};

// A function of an RGB pixel (0..1 each, in place). With `table` in 8-bit
// documents it is worked out once on a grid of 33 levels a channel and
// interpolated between them (tetrahedra, as colour lookup tables are), so a
// pixel costs a few look-ups however costly the function.
class PerPixel : public Adjustment {
public:
    using Function = std::function<void(float* rgb)>;

    PerPixel(Function function, int depth, bool table);
    void apply(float* samples, size_t pixels) const override;

private:
    static constexpr size_t kGrid = 33;
    Function function_;
    std::vector<float> grid_;  // kGrid^3 RGB triples, red slowest
};

// A linear map of an RGB pixel: each output channel a weighted sum of the
// three inputs plus a constant (a row of four), clamped to 0..1.
class LinearMix : public Adjustment {
public:
    using Rows = std::array<std::array<float, 4>, 3>;

    explicit LinearMix(const Rows& rows) : rows_(rows) {}
    void apply(float* samples, size_t pixels) const override;

private:
    Rows rows_;
};

using Maker = std::unique_ptr<Adjustment> (*)(const AdjustmentBlock&, const PsdDocument&);

std::unique_ptr<Adjustment> MakeBrightnessContrast(const AdjustmentBlock&, const PsdDocument&);
std::unique_ptr<Adjustment> MakeHueSaturation(const AdjustmentBlock&, const PsdDocument&);
std::unique_ptr<Adjustment> MakeChannelMixer(const AdjustmentBlock&, const PsdDocument&);
std::unique_ptr<Adjustment> MakeBlackAndWhite(const AdjustmentBlock&, const PsdDocument&);
std::unique_ptr<Adjustment> MakePhotoFilter(const AdjustmentBlock&, const PsdDocument&);
std::unique_ptr<Adjustment> MakeSelectiveColor(const AdjustmentBlock&, const PsdDocument&);
std::unique_ptr<Adjustment> MakeColorBalance(const AdjustmentBlock&, const PsdDocument&);
std::unique_ptr<Adjustment> MakeVibrance(const AdjustmentBlock&, const PsdDocument&);
std::unique_ptr<Adjustment> MakeColorLookup(const AdjustmentBlock&, const PsdDocument&);

}  // namespace engine::adjust
