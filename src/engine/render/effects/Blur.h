// A blur whose cost per pixel does not grow with its size: three box blurs
// one after the other (close to a Gaussian), across each row and down each
// column, a row at a time. Down the columns each box keeps only its own
// rows and a running sum, so a blur of 250 pixels holds some 500 rows of
// its columns and costs what a blur of 5 does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine::effects {

class BlurRows {
public:
    // Blurs columns [from, to) over `size` pixels: a value spreads at most
    // `size` pixels each way. Outside the columns, and before the first row
    // pushed, everything is `background`.
    BlurRows(size_t from, size_t to, double size, float background);

    // How far the blur reaches, in rows and columns.
    int64_t reach() const { return reach_; }

    // Takes the next row (indexed by document column) and returns the
    // blurred row reach() rows before it, indexed by document column.
    const float* push(const float* row);

private:
    // Down the columns values are held in 16-bit steps and summed as
    // integers: exact sums that never drift over thousands of rows, half the
    // memory of floats, and eight columns a step in a vector.
    struct Box {
        int radius = 0;
        // Its last 2 * radius + 1 input rows and their sum, from column from_.
        std::vector<std::vector<uint16_t>> rows;
        std::vector<int32_t> sum;
        size_t oldest = 0;
        std::vector<uint16_t> out;
    };
    void across(const float* in, float* out, int radius);

    size_t from_, to_;
    float background_;
    int radii_[3] = {0, 0, 0};
    int64_t reach_ = 0;
    std::vector<float> line_, spare_;
    std::vector<double> sums_;     // across a row: running sums
    std::vector<uint16_t> steps_;  // the row across, in steps
    std::vector<float> result_;
    Box boxes_[3];
};

}  // namespace engine::effects
