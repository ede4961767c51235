// A mask's feather: a Gaussian blur of coverage rows, streamed. Photoshop's
// feather radius is the Gaussian's standard deviation (as its Gaussian Blur
// filter's radius is). Rows come in from a source and go out in order; the
// source is read ahead by the blur's reach, and memory is a few rows of the
// width plus the margin, whatever the radius: a wide feather is blurred on a
// grid of blocks (means of block x block pixels) with a narrow Gaussian and
// read back between the grid's points, since its result is smooth on the
// scale of a block anyway.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace engine {

class Feather {
public:
    // Radii up to this are blurred pixel by pixel, with an exact kernel.
    static constexpr double kExactRadius = 6.0;
    // Photoshop's feather slider ends here; a larger stated radius is taken as it.
    static constexpr double kMaxRadius = 1000.0;

    // source fills one row of width + 2 * margin() values: the mask from
    // x = -margin() on, called for rows y = -margin(), -margin() + 1, ...
    // up to height + margin() - 1 at most; given nullptr, it passes over the
    // row, which no row asked for needs.
    Feather(double radius, uint32_t width, uint32_t height, std::function<void(float*)> source);

    // Outside the rectangle [left, right) x [top, bottom) of document
    // pixels the mask is `outside` (0 or 1) throughout: the source is asked
    // only for rows the rectangle crosses, and only the columns from
    // columnsFrom() to columnsTo() of them (indices into its row) are read.
    // Blurring costs the rectangle's pixels and a grid of the plane, not
    // the whole plane: what the feather's radius adds around a small
    // document no longer costs its square.
    void setContent(int64_t left, int64_t top, int64_t right, int64_t bottom, float outside);
    int64_t columnsFrom() const { return columnsFrom_; }
    int64_t columnsTo() const { return columnsTo_; }
    // What the feather makes of a mask that is `value` everywhere, as the
    // blur works it out for a pixel.
    static float Uniform(double radius, float value);

    int64_t margin() const { return margin_; }
    // The margin a feather of this radius reads beyond each side.
    static int64_t MarginFor(double radius);
    // The pixels each way a grid point of this radius stands for (1 up to
    // kExactRadius).
    static int64_t BlockFor(double radius);

    // A source that knows its own block means, as a path drawn at the
    // grid's scale does, gives the grid's rows directly: gridWidth() values
    // for grid rows 0, 1, ... (nullptr: passed over). Then the plane's
    // pixels are never read, and a wide feather of a large shape costs its
    // grid, not the square of its radius. For feathers wider than
    // kExactRadius only; the pixel source is then never called.
    void setGridSource(std::function<void(float*)> source) { gridSource_ = std::move(source); }
    int64_t gridWidth() const { return gridWidth_; }
    int64_t gridRows() const { return gridRows_; }
    // The next row (y = 0, 1, ...), width values.
    void next(float* out);
    // Passes over the next row; the rows only it needed are never blurred.
    void skip() { ++y_; }

private:
    void readGridRow();
    // A grid row's block means from the pixel source.
    void gatherGridRow(float* sums);
    void skipGridRow();
    const float* blurredGridRow(int64_t j);

    uint32_t width_;
    int64_t margin_;
    int64_t block_;      // pixels per grid point, each way
    int64_t planeRows_;  // rows the source has
    int64_t gridWidth_;
    int64_t gridRows_;
    std::function<void(float*)> source_;
    std::function<void(float*)> gridSource_;
    std::vector<float> kernel_;        // 2 * reach + 1 taps
    std::vector<const float*> taken_;  // the rows each tap weighs
    int64_t reach_;
    std::vector<float> plane_;  // one source row
    std::vector<float> sums_;   // a grid row being gathered
    std::vector<float> ring_;   // kernel_.size() horizontally blurred grid rows
    int64_t gridRead_ = 0;
    std::vector<float> blurred_[2];  // two vertically blurred grid rows
    int64_t blurredRow_[2] = {-1, -1};
    int64_t y_ = 0;
    // The plane rows the source is asked for, and the columns read of them.
    int64_t contentTop_ = 0;
    int64_t contentBottom_;
    int64_t columnsFrom_ = 0;
    int64_t columnsTo_;
    float outside_ = 0.0f;
};

// The taps of a Gaussian of standard deviation sigma over whole pixels (each
// tap the Gaussian's integral over its pixel), reach on either side.
std::vector<float> GaussianTaps(double sigma, int64_t reach);

}  // namespace engine
