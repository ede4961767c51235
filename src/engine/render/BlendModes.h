// Photoshop's blend modes and its source-over rule, as pure functions over
// rows of float samples (0..1, or beyond 1 for 32-bit documents). A row holds
// `channels` samples a pixel, interleaved; alpha rows hold one a pixel.
#pragma once

#include "Layers.h"

#include <cstddef>
#include <cstdint>

namespace engine {

// How the samples of a row are to be read.
struct BlendSpace {
    int channels = 3;        // 1 (gray), 3 (RGB, Lab) or 4 (CMYK); others blend as separable
    bool inkValues = false;  // samples are ink amounts (0 = paper): blended inverted
    bool linear = false;     // 32-bit: linear light, samples may exceed 1
};

// The eight modes whose fill opacity acts inside the blend instead of
// scaling the layer's alpha.
bool FillActsInsideBlend(BlendMode mode);

// B(Cb, Cs) for `count` pixels into `out` (which may alias neither input).
// `fill` matters only where FillActsInsideBlend(mode); Dissolve and Normal
// give the source. PassThrough is no mode for pixels and gives the source.
void BlendRow(BlendMode mode, const BlendSpace& space, const float* backdrop, const float* source,
              float* out, size_t count, float fill);

// Source-over with a blended colour: alpha = as + ab - as*ab, colour =
// ((1-as)*ab*Cb + as*(1-ab)*Cs + as*ab*B) / alpha, in place on the backdrop.
// `blended` is BlendRow's result for the same pixels. levels > 0: B, and
// the colour and alpha left, are held at that many steps over 0..1 (RoundTo),
// as a document of 8 or 16 bits holds them.
void CompositeRow(int channels, float* backdrop, float* backdropAlpha, const float* source,
                  const float* sourceAlpha, const float* blended, size_t count, float levels = 0.f);

// The same for normal blending, where the blended colour is the source's:
// each pixel moves towards the source by as / (resulting alpha).
void CompositeNormalRow(int channels, float* backdrop, float* backdropAlpha, const float* source,
                        const float* sourceAlpha, size_t count, float levels = 0.f);

// Normal compositing in a gamma space: each pixel moves towards the source
// by as / (resulting alpha) in samples raised to `gamma`, then back. Where
// the backdrop is transparent the result is the source's own colour, as with
// CompositeNormalRow. Photoshop lays type so ("Blend Text Colors Using
// Gamma", 1.45 by default).
void CompositeNormalGammaRow(int channels, float* backdrop, float* backdropAlpha,
                             const float* source, const float* sourceAlpha, size_t count,
                             float gamma, float levels = 0.f);

// v clamped to 0..1 (NaN to 0) and rounded to the nearest of levels + 1
// steps, a half up; step is 1 / levels.
inline float RoundTo(float v, float levels, float step) {
    const float clamped = 0.f < (1.f < v ? 1.f : v) ? (1.f < v ? 1.f : v) : 0.f;
    return float(int(clamped * levels + 0.5f)) * step;
}

// Each sample of color moved towards target's by its own weight (a value a
// sample), held at `levels` steps over 0..1 (0: kept as floats) as RoundTo
// holds it; a sample whose weight is not above 0 stays as it is.
void MixTowards(float* color, const float* target, const float* weight, size_t samples,
                float levels);

// Colour laid on paper: out = alpha * colour + (1 - alpha) * white, white
// being the paper's sample (1, or 0 for ink amounts).
void LayOnWhite(int channels, const float* color, const float* alpha, size_t count, float white,
                float* out);

// Dissolve's alpha: each pixel becomes wholly opaque, with probability equal
// to its alpha, or wholly transparent, by a fixed pattern over document
// coordinates (x0 is the first pixel's column), so a render repeats itself.
void DissolveAlphaRow(float* alpha, size_t count, uint32_t x0, uint32_t y);

}  // namespace engine
