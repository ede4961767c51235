// Photoshop's blend modes. The separable formulas and the non-separable ones
// (luminosity weights 0.3/0.59/0.11, the clip-colour rule) are those of the
// W3C "Compositing and Blending Level 1" recommendation; vivid light, linear
// light, pin light, hard mix, subtract and divide, which that text lacks,
// follow Adobe's descriptions of them. Where Photoshop's own composites show
// otherwise the files win, and the function says so.
#include "BlendModes.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace engine {
namespace {

// The largest sample a 32-bit document's blend may give: a half float's
// largest value, far beyond any light a document shows, and finite.
constexpr float kLinearMax = 65504.f;

float Clamp01(float v) {
    return v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
}

float Screen(float b, float s) {
    return b + s - b * s;
}

float ColorBurn(float b, float s) {
    if (b >= 1.f)
        return 1.f;
    if (s <= 0.f)
        return 0.f;
    return 1.f - std::min(1.f, (1.f - b) / s);
}

float ColorDodge(float b, float s) {
    if (b <= 0.f)
        return 0.f;
    if (s >= 1.f)
        return 1.f;
    return std::min(1.f, b / (1.f - s));
}

float HardLight(float b, float s) {
    return s <= 0.5f ? b * 2.f * s : Screen(b, 2.f * s - 1.f);
}

// Photoshop's files follow the W3C formula (the cubic below a quarter), not
// the sqrt-everywhere one often quoted for it.
float SoftLight(float b, float s) {
    if (s <= 0.5f)
        return b - (1.f - 2.f * s) * b * (1.f - b);
    const float d = b <= 0.25f ? ((16.f * b - 12.f) * b + 4.f) * b : std::sqrt(b);
    return b + (2.f * s - 1.f) * (d - b);
}

// Inside vivid light the source's extremes win over the backdrop's (black
// burns even a white backdrop to black, white dodges even black to white),
// unlike colour burn and dodge as modes of their own: so Photoshop's
// composites show.
float VividLight(float b, float s) {
    if (s <= 0.f)
        return 0.f;
    if (s >= 1.f)
        return 1.f;
    return s <= 0.5f ? ColorBurn(b, 2.f * s) : ColorDodge(b, 2.f * s - 1.f);
}

float PinLight(float b, float s) {
    return s <= 0.5f ? std::min(b, 2.f * s) : std::max(b, 2.f * s - 1.f);
}

// Adobe describes hard mix as "sum of 255 or more gives 255"; Photoshop's
// composites show the threshold of vivid light instead, whose exact half
// (a sum of exactly 1) rounds down: a sum must exceed 1, save that a white
// backdrop stays white and a black one black. The margin keeps an 8-bit or
// 16-bit sum of exactly 1 from passing through float rounding.
float HardMix(float b, float s) {
    if (b >= 1.f)
        return 1.f;
    return b > 0.f && b + s > 1.f + 7.6e-6f ? 1.f : 0.f;
}

// Hard mix under a fill f < 1: a ramp of slope 1/(1-f) whose foot moves with
// the source, Cb at fill 0 and the threshold of Cb + Cs at fill 1.
float HardMixFill(float b, float s, float f) {
    if (f >= 1.f)
        return HardMix(b, s);
    return Clamp01((b - f * (1.f - s)) / (1.f - f));
}

float Divide(float b, float s, float most) {
    if (s <= 0.f)
        return b <= 0.f ? 0.f : most;
    return std::min(most, b / s);
}

// Applies f to every sample, through inverted values where the samples are
// ink amounts so that multiply still darkens.
template <typename F>
void EachSample(const BlendSpace& space, const float* b, const float* s, float* out, size_t n,
                F f) {
    if (space.inkValues) {
        for (size_t i = 0; i < n; ++i)
            out[i] = 1.f - f(1.f - b[i], 1.f - s[i]);
    } else {
        for (size_t i = 0; i < n; ++i)
            out[i] = f(b[i], s[i]);
    }
}

// The source sample the special eight blend with under fill f: moved towards
// the mode's neutral colour (the one that leaves the backdrop as it is), so
// that fill 0 changes nothing and the pixel's alpha stays whole.
float TowardsNeutral(BlendMode mode, float s, float f) {
    switch (mode) {
        case BlendMode::ColorBurn:
        case BlendMode::LinearBurn:
            return 1.f - f * (1.f - s);
        case BlendMode::VividLight:
        case BlendMode::LinearLight:
            return 0.5f + f * (s - 0.5f);
        default:  // colour and linear dodge, difference
            return f * s;
    }
}

float Lum(const float* c) {
    return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
}

inline void ClipColor(float* c, bool linear) {
    const float l = Lum(c);
    const float lo = std::min({c[0], c[1], c[2]});
    const float hi = std::max({c[0], c[1], c[2]});
    if (lo < 0.f && l - lo > 1e-12f) {
        for (int i = 0; i < 3; ++i)
            c[i] = l + (c[i] - l) * l / (l - lo);
    }
    // Light in a 32-bit document has no ceiling to clip to.
    if (!linear && hi > 1.f && hi - l > 1e-12f) {
        for (int i = 0; i < 3; ++i)
            c[i] = l + (c[i] - l) * (1.f - l) / (hi - l);
    }
}

inline void SetLum(float* c, float l, bool linear) {
    const float d = l - Lum(c);
    for (int i = 0; i < 3; ++i)
        c[i] += d;
    ClipColor(c, linear);
}

float Sat(const float* c) {
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}

void SetSat(float* c, float s) {
    int lo = 0, mid = 1, hi = 2;
    if (c[lo] > c[mid])
        std::swap(lo, mid);
    if (c[mid] > c[hi])
        std::swap(mid, hi);
    if (c[lo] > c[mid])
        std::swap(lo, mid);
    if (c[hi] > c[lo]) {
        c[mid] = (c[mid] - c[lo]) * s / (c[hi] - c[lo]);
        c[hi] = s;
    } else {
        c[mid] = c[hi] = 0.f;
    }
    c[lo] = 0.f;
}

// One RGB pixel of a non-separable mode.
inline void NonSeparable(BlendMode mode, const float* b, const float* s, float* out, bool linear) {
    switch (mode) {
        case BlendMode::Hue:
            std::copy(s, s + 3, out);
            SetSat(out, Sat(b));
            SetLum(out, Lum(b), linear);
            break;
        case BlendMode::Saturation:
            std::copy(b, b + 3, out);
            SetSat(out, Sat(s));
            SetLum(out, Lum(b), linear);
            break;
        case BlendMode::Color:
            std::copy(s, s + 3, out);
            SetLum(out, Lum(b), linear);
            break;
        case BlendMode::Luminosity:
            std::copy(b, b + 3, out);
            SetLum(out, Lum(s), linear);
            break;
        case BlendMode::DarkerColor:
            std::copy(Lum(s) < Lum(b) ? s : b, (Lum(s) < Lum(b) ? s : b) + 3, out);
            break;
        default:  // LighterColor
            std::copy(Lum(s) > Lum(b) ? s : b, (Lum(s) > Lum(b) ? s : b) + 3, out);
            break;
    }
}

// Non-separable modes over 1, 3 or 4 channels. One gray channel has neither
// hue nor saturation: hue, saturation and color keep the backdrop,
// luminosity takes the source, darker and lighter colour the smaller and
// larger value. CMYK goes through RGB = (1-C)(1-K) per ink and back, keeping
// the backdrop's black (the source's for luminosity, whose lightness it
// carries); darker and lighter colour take the whole pixel, black included.
// RGB's own loop, the mode chosen once for the row rather than for each
// pixel; the same arithmetic as the general loop below.
template <BlendMode Mode>
void NonSeparableRgb(const float* backdrop, const float* source, float* out, size_t count,
                     bool linear) {
    for (size_t p = 0; p < count; ++p) {
        NonSeparable(Mode, backdrop + 3 * p, source + 3 * p, out + 3 * p, linear);
    }
}

void NonSeparableRow(BlendMode mode, const BlendSpace& space, const float* backdrop,
                     const float* source, float* out, size_t count) {
    const int n = space.channels;
    const bool ink = space.inkValues;
    if (n == 3 && !ink) {
        switch (mode) {
            case BlendMode::Hue:
                return NonSeparableRgb<BlendMode::Hue>(backdrop, source, out, count, space.linear);
            case BlendMode::Saturation:
                return NonSeparableRgb<BlendMode::Saturation>(backdrop, source, out, count,
                                                              space.linear);
            case BlendMode::Color:
                return NonSeparableRgb<BlendMode::Color>(backdrop, source, out, count,
                                                         space.linear);
            case BlendMode::Luminosity:
                return NonSeparableRgb<BlendMode::Luminosity>(backdrop, source, out, count,
                                                              space.linear);
            case BlendMode::DarkerColor:
                return NonSeparableRgb<BlendMode::DarkerColor>(backdrop, source, out, count,
                                                               space.linear);
            default:
                return NonSeparableRgb<BlendMode::LighterColor>(backdrop, source, out, count,
                                                                space.linear);
        }
    }
    auto light = [ink](float v) { return ink ? 1.f - v : v; };
    for (size_t p = 0; p < count; ++p) {
        const float* b = backdrop + p * size_t(n);
        const float* s = source + p * size_t(n);
        float* o = out + p * size_t(n);
        if (n == 3 || n == 4) {
            float bl[3], sl[3], r[3];
            const float bk = n == 4 ? light(b[3]) : 1.f;
            const float sk = n == 4 ? light(s[3]) : 1.f;
            for (int i = 0; i < 3; ++i) {
                bl[i] = light(b[i]) * bk;
                sl[i] = light(s[i]) * sk;
            }
            if (n == 4 && (mode == BlendMode::DarkerColor || mode == BlendMode::LighterColor)) {
                const bool takeSource =
                    mode == BlendMode::DarkerColor ? Lum(sl) < Lum(bl) : Lum(sl) > Lum(bl);
                std::copy(takeSource ? s : b, (takeSource ? s : b) + 4, o);
                continue;
            }
            NonSeparable(mode, bl, sl, r, space.linear);
            if (n == 3) {
                for (int i = 0; i < 3; ++i)
                    o[i] = light(r[i]);
                continue;
            }
            const bool sourceBlack = mode == BlendMode::Luminosity;
            const float k = sourceBlack ? sk : bk;
            const float* keep = sourceBlack ? s : b;
            for (int i = 0; i < 3; ++i)
                o[i] = k > 0.f ? light(Clamp01(r[i] / k)) : keep[i];
            o[3] = keep[3];
            continue;
        }
        for (int i = 0; i < n; ++i) {
            const float bv = light(b[i]), sv = light(s[i]);
            float r = bv;
            if (mode == BlendMode::Luminosity)
                r = sv;
            else if (mode == BlendMode::DarkerColor)
                r = std::min(bv, sv);
            else if (mode == BlendMode::LighterColor)
                r = std::max(bv, sv);
            o[i] = light(r);
        }
    }
}

// The modes Photoshop's 32-bit documents offer, blended there on unbounded
// light; every other mode has no 32-bit form and blends clamped to 0..1.
bool UnboundedInLinear(BlendMode mode) {
    switch (mode) {
        case BlendMode::Normal:
        case BlendMode::Dissolve:
        case BlendMode::Darken:
        case BlendMode::Multiply:
        case BlendMode::Lighten:
        case BlendMode::LinearDodge:
        case BlendMode::Difference:
        case BlendMode::Subtract:
        case BlendMode::Divide:
        case BlendMode::Hue:
        case BlendMode::Saturation:
        case BlendMode::Color:
        case BlendMode::Luminosity:
        case BlendMode::DarkerColor:
        case BlendMode::LighterColor:
            return true;
        default:
            return false;
    }
}

void SeparableRow(BlendMode mode, const BlendSpace& space, const float* b, const float* s,
                  float* out, size_t n, float fill) {
    const bool unbounded = space.linear && UnboundedInLinear(mode);
    const float most = unbounded ? kLinearMax : 1.f;
    const bool inside = FillActsInsideBlend(mode) && fill < 1.f;
    const float f = Clamp01(fill);
    auto run = [&](auto blend) {
        if (space.linear && !unbounded) {
            EachSample(space, b, s, out, n,
                       [&](float cb, float cs) { return blend(Clamp01(cb), Clamp01(cs)); });
        } else {
            EachSample(space, b, s, out, n, blend);
        }
    };
    auto special = [&](auto blend) {
        if (!inside) {
            run(blend);
            return;
        }
        run([&](float cb, float cs) { return blend(cb, TowardsNeutral(mode, cs, f)); });
    };
    switch (mode) {
        case BlendMode::Darken:
            run([](float cb, float cs) { return std::min(cb, cs); });
            break;
        case BlendMode::Multiply:
            run([](float cb, float cs) { return cb * cs; });
            break;
        case BlendMode::ColorBurn:
            special(ColorBurn);
            break;
        case BlendMode::LinearBurn:
            special([](float cb, float cs) { return std::max(0.f, cb + cs - 1.f); });
            break;
        case BlendMode::Lighten:
            run([](float cb, float cs) { return std::max(cb, cs); });
            break;
        case BlendMode::Screen:
            run(Screen);
            break;
        case BlendMode::ColorDodge:
            special(ColorDodge);
            break;
        case BlendMode::LinearDodge:
            special([most](float cb, float cs) { return std::min(most, cb + cs); });
            break;
        case BlendMode::Overlay:
            run([](float cb, float cs) { return HardLight(cs, cb); });
            break;
        case BlendMode::SoftLight:
            run(SoftLight);
            break;
        case BlendMode::HardLight:
            run(HardLight);
            break;
        case BlendMode::VividLight:
            special(VividLight);
            break;
        case BlendMode::LinearLight:
            special([](float cb, float cs) { return Clamp01(cb + 2.f * cs - 1.f); });
            break;
        case BlendMode::PinLight:
            run(PinLight);
            break;
        case BlendMode::HardMix:
            run([f](float cb, float cs) { return HardMixFill(cb, cs, f); });
            break;
        case BlendMode::Difference:
            special([](float cb, float cs) { return std::fabs(cb - cs); });
            break;
        case BlendMode::Exclusion:
            run([](float cb, float cs) { return cb + cs - 2.f * cb * cs; });
            break;
        case BlendMode::Subtract:
            run([](float cb, float cs) { return std::max(0.f, cb - cs); });
            break;
        case BlendMode::Divide:
            run([most](float cb, float cs) { return Divide(cb, cs, most); });
            break;
        default:
            std::copy(s, s + n, out);
            break;
    }
}

bool IsNonSeparable(BlendMode mode) {
    return mode == BlendMode::Hue || mode == BlendMode::Saturation || mode == BlendMode::Color ||
           mode == BlendMode::Luminosity || mode == BlendMode::DarkerColor ||
           mode == BlendMode::LighterColor;
}

}  // namespace

bool FillActsInsideBlend(BlendMode mode) {
    switch (mode) {
        case BlendMode::ColorBurn:
        case BlendMode::LinearBurn:
        case BlendMode::ColorDodge:
        case BlendMode::LinearDodge:
        case BlendMode::VividLight:
        case BlendMode::LinearLight:
        case BlendMode::HardMix:
        case BlendMode::Difference:
            return true;
        default:
            return false;
    }
}

void BlendRow(BlendMode mode, const BlendSpace& space, const float* backdrop, const float* source,
              float* out, size_t count, float fill) {
    const size_t n = count * size_t(space.channels > 0 ? space.channels : 1);
    if (IsNonSeparable(mode))
        NonSeparableRow(mode, space, backdrop, source, out, count);
    else
        SeparableRow(mode, space, backdrop, source, out, n, fill);
    if (space.linear) {
        // Whatever a hostile 32-bit file holds, nothing past here sees a NaN.
        for (size_t i = 0; i < n; ++i)
            out[i] = std::isfinite(out[i]) ? std::clamp(out[i], 0.f, kLinearMax) : 0.f;
    }
}

namespace {

// Runs run with the channel count as a constant for the usual counts (so
// that the inner loops unroll), 0 for the others.
template <typename Run>
void WithChannels(int channels, Run run) {
    switch (channels) {
        case 1:
            return run(std::integral_constant<size_t, 1>());
        case 3:
            return run(std::integral_constant<size_t, 3>());
        case 4:
            return run(std::integral_constant<size_t, 4>());
        default:
            return run(std::integral_constant<size_t, 0>());
    }
}

#if defined(__SSE2__)
// Three-channel rows, four pixels (twelve samples, three vectors) at a time:
// compilers do not vectorise interleaved triples by themselves. The
// arithmetic is the scalar loops' own, operation for operation, so the
// result does not depend on where a row's vectors end.
inline __m128 Select(__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// RoundTo's four at a time, NaN going to 0 as there.
inline __m128 RoundTo4(__m128 v, __m128 levels, __m128 step) {
    const __m128 clamped = _mm_max_ps(_mm_min_ps(_mm_set1_ps(1.f), v), _mm_setzero_ps());
    const __m128 scaled = _mm_add_ps(_mm_mul_ps(clamped, levels), _mm_set1_ps(0.5f));
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(scaled)), step);
}

// Four samples rounded to `levels` steps, or left as they are.
template <bool Round>
struct Rounding4 {
    explicit Rounding4(float steps)
        : levels4(_mm_set1_ps(steps)), step4(_mm_set1_ps(Round ? 1.f / steps : 1.f)) {}
    __m128 operator()(__m128 v) const { return Round ? RoundTo4(v, levels4, step4) : v; }
    __m128 levels4, step4;
};

// Four pixels' weights spread over their twelve samples.
inline void Spread(__m128 w, __m128 out[3]) {
    out[0] = _mm_shuffle_ps(w, w, _MM_SHUFFLE(1, 0, 0, 0));
    out[1] = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 1, 1));
    out[2] = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 3, 2));
}

// The pixels [0, return value) of CompositeRowOf<3, Round>.
template <bool Round>
size_t CompositeQuads(float* backdrop, float* backdropAlpha, const float* source,
                      const float* sourceAlpha, const float* blended, size_t count, float levels) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.f);
    const Rounding4<Round> round(levels);
    size_t p = 0;
    for (; p + 4 <= count; p += 4) {
        const __m128 as = _mm_loadu_ps(sourceAlpha + p);
        const __m128 ab = _mm_loadu_ps(backdropAlpha + p);
        const __m128 shows = _mm_cmpgt_ps(as, zero);
        const __m128 both = _mm_mul_ps(as, ab);
        const __m128 a = Select(shows, _mm_sub_ps(_mm_add_ps(as, ab), both), ab);
        const __m128 inverse = _mm_div_ps(one, Select(shows, a, one));
        __m128 wb[3], ws[3], wx[3];
        Spread(Select(shows, _mm_mul_ps(_mm_sub_ps(ab, both), inverse), one), wb);
        Spread(Select(shows, _mm_mul_ps(_mm_sub_ps(as, both), inverse), zero), ws);
        Spread(Select(shows, _mm_mul_ps(both, inverse), zero), wx);
        for (size_t k = 0; k < 3; ++k) {
            float* cb = backdrop + 3 * p + 4 * k;
            const __m128 b = _mm_mul_ps(wb[k], _mm_loadu_ps(cb));
            const __m128 s = _mm_mul_ps(ws[k], _mm_loadu_ps(source + 3 * p + 4 * k));
            const __m128 x = _mm_mul_ps(wx[k], round(_mm_loadu_ps(blended + 3 * p + 4 * k)));
            _mm_storeu_ps(cb, round(_mm_add_ps(_mm_add_ps(b, s), x)));
        }
        _mm_storeu_ps(backdropAlpha + p, round(a));
    }
    return p;
}

// The pixels [0, return value) of CompositeNormalRowOf<3, Round>.
template <bool Round>
size_t CompositeNormalQuads(float* backdrop, float* backdropAlpha, const float* source,
                            const float* sourceAlpha, size_t count, float levels) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.f);
    const Rounding4<Round> round(levels);
    size_t p = 0;
    for (; p + 4 <= count; p += 4) {
        const __m128 as = _mm_loadu_ps(sourceAlpha + p);
        const __m128 ab = _mm_loadu_ps(backdropAlpha + p);
        const __m128 shows = _mm_cmpgt_ps(as, zero);
        const __m128 a = Select(shows, _mm_sub_ps(_mm_add_ps(as, ab), _mm_mul_ps(as, ab)), ab);
        __m128 k[3];
        Spread(Select(shows, _mm_div_ps(as, Select(shows, a, one)), zero), k);
        for (size_t i = 0; i < 3; ++i) {
            float* cb = backdrop + 3 * p + 4 * i;
            const __m128 b = _mm_loadu_ps(cb);
            const __m128 s = _mm_loadu_ps(source + 3 * p + 4 * i);
            _mm_storeu_ps(cb, round(_mm_add_ps(b, _mm_mul_ps(k[i], _mm_sub_ps(s, b)))));
        }
        _mm_storeu_ps(backdropAlpha + p, round(a));
    }
    return p;
}

// The same two kernels eight pixels at a time, for processors with AVX2
// (asked once, at the first row): the arithmetic is again the scalar loops'
// own, so a row comes out the same on every processor.
#define JOPALITE_AVX2 __attribute__((target("avx2")))

JOPALITE_AVX2 inline __m256 Select8(__m256 mask, __m256 yes, __m256 no) {
    return _mm256_or_ps(_mm256_and_ps(mask, yes), _mm256_andnot_ps(mask, no));
}

JOPALITE_AVX2 inline void Spread8(__m256 w, __m256 out[3]) {
    out[0] = _mm256_permutevar8x32_ps(w, _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2));
    out[1] = _mm256_permutevar8x32_ps(w, _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5));
    out[2] = _mm256_permutevar8x32_ps(w, _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7));
}

template <bool Round>
struct Rounding8 {
    JOPALITE_AVX2 explicit Rounding8(float steps)
        : levels8(_mm256_set1_ps(steps)), step8(_mm256_set1_ps(Round ? 1.f / steps : 1.f)) {}
    JOPALITE_AVX2 __m256 operator()(__m256 v) const {
        if (!Round) {
            return v;
        }
        const __m256 clamped =
            _mm256_max_ps(_mm256_min_ps(_mm256_set1_ps(1.f), v), _mm256_setzero_ps());
        const __m256 scaled = _mm256_add_ps(_mm256_mul_ps(clamped, levels8), _mm256_set1_ps(0.5f));
        return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvttps_epi32(scaled)), step8);
    }
    __m256 levels8, step8;
};

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

template <bool Round>
JOPALITE_AVX2 size_t CompositeOctets(float* backdrop, float* backdropAlpha, const float* source,
                                     const float* sourceAlpha, const float* blended, size_t count,
                                     float levels) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.f);
    const Rounding8<Round> round(levels);
    size_t p = 0;
    for (; p + 8 <= count; p += 8) {
        const __m256 as = _mm256_loadu_ps(sourceAlpha + p);
        const __m256 ab = _mm256_loadu_ps(backdropAlpha + p);
        const __m256 shows = _mm256_cmp_ps(as, zero, _CMP_GT_OQ);
        const __m256 both = _mm256_mul_ps(as, ab);
        const __m256 a = Select8(shows, _mm256_sub_ps(_mm256_add_ps(as, ab), both), ab);
        const __m256 inverse = _mm256_div_ps(one, Select8(shows, a, one));
        __m256 wb[3], ws[3], wx[3];
        Spread8(Select8(shows, _mm256_mul_ps(_mm256_sub_ps(ab, both), inverse), one), wb);
        Spread8(Select8(shows, _mm256_mul_ps(_mm256_sub_ps(as, both), inverse), zero), ws);
        Spread8(Select8(shows, _mm256_mul_ps(both, inverse), zero), wx);
        for (size_t k = 0; k < 3; ++k) {
            float* cb = backdrop + 3 * p + 8 * k;
            const __m256 b = _mm256_mul_ps(wb[k], _mm256_loadu_ps(cb));
            const __m256 s = _mm256_mul_ps(ws[k], _mm256_loadu_ps(source + 3 * p + 8 * k));
            const __m256 x = _mm256_mul_ps(wx[k], round(_mm256_loadu_ps(blended + 3 * p + 8 * k)));
            _mm256_storeu_ps(cb, round(_mm256_add_ps(_mm256_add_ps(b, s), x)));
        }
        _mm256_storeu_ps(backdropAlpha + p, round(a));
    }
    return p;
}

template <bool Round>
JOPALITE_AVX2 size_t CompositeNormalOctets(float* backdrop, float* backdropAlpha,
                                           const float* source, const float* sourceAlpha,
                                           size_t count, float levels) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.f);
    const Rounding8<Round> round(levels);
    size_t p = 0;
    for (; p + 8 <= count; p += 8) {
        const __m256 as = _mm256_loadu_ps(sourceAlpha + p);
        const __m256 ab = _mm256_loadu_ps(backdropAlpha + p);
        const __m256 shows = _mm256_cmp_ps(as, zero, _CMP_GT_OQ);
        const __m256 a =
            Select8(shows, _mm256_sub_ps(_mm256_add_ps(as, ab), _mm256_mul_ps(as, ab)), ab);
        __m256 k[3];
        Spread8(Select8(shows, _mm256_div_ps(as, Select8(shows, a, one)), zero), k);
        for (size_t i = 0; i < 3; ++i) {
            float* cb = backdrop + 3 * p + 8 * i;
            const __m256 b = _mm256_loadu_ps(cb);
            const __m256 s = _mm256_loadu_ps(source + 3 * p + 8 * i);
            _mm256_storeu_ps(cb, round(_mm256_add_ps(b, _mm256_mul_ps(k[i], _mm256_sub_ps(s, b)))));
        }
        _mm256_storeu_ps(backdropAlpha + p, round(a));
    }
    return p;
}
#endif

// A sample rounded to `levels` steps, or left as it is.
template <bool Round>
struct Rounding {
    explicit Rounding(float steps) : levels(steps), step(Round ? 1.f / steps : 1.f) {}
    float operator()(float v) const { return Round ? RoundTo(v, levels, step) : v; }
    float levels, step;
};

// The compositing of one row with the number of channels known, so that the
// inner loop unrolls; one division a pixel. Round: the blended colour read,
// and the colour and alpha left, rounded to `levels` steps.
template <size_t N, bool Round>
void CompositeRowOf(size_t n, float* backdrop, float* backdropAlpha, const float* source,
                    const float* sourceAlpha, const float* blended, size_t count, float levels) {
    const size_t channels = N > 0 ? N : n;
    const Rounding<Round> round(levels);
    size_t p = 0;
#if defined(__SSE2__)
    if constexpr (N == 3) {
        if (HasAvx2()) {
            p = CompositeOctets<Round>(backdrop, backdropAlpha, source, sourceAlpha, blended, count,
                                       levels);
        }
        p += CompositeQuads<Round>(backdrop + 3 * p, backdropAlpha + p, source + 3 * p,
                                   sourceAlpha + p, blended + 3 * p, count - p, levels);
    }
#endif
    // Without branches, so that the loop vectorises: where the source is
    // transparent the weights leave the backdrop as it is.
    for (; p < count; ++p) {
        const float as = sourceAlpha[p];
        const bool shows = as > 0.f;
        const float ab = backdropAlpha[p];
        const float both = as * ab;
        const float a = shows ? as + ab - both : ab;
        const float inverse = 1.f / (shows ? a : 1.f);
        const float wb = shows ? (ab - both) * inverse : 1.f;
        const float ws = shows ? (as - both) * inverse : 0.f;
        const float wx = shows ? both * inverse : 0.f;
        float* cb = backdrop + p * channels;
        const float* cs = source + p * channels;
        const float* bx = blended + p * channels;
        for (size_t i = 0; i < channels; ++i) {
            cb[i] = round(wb * cb[i] + ws * cs[i] + wx * round(bx[i]));
        }
        backdropAlpha[p] = round(a);
    }
}

template <size_t N, bool Round>
void CompositeNormalRowOf(size_t n, float* backdrop, float* backdropAlpha, const float* source,
                          const float* sourceAlpha, size_t count, float levels) {
    const size_t channels = N > 0 ? N : n;
    const Rounding<Round> round(levels);
    size_t p = 0;
#if defined(__SSE2__)
    if constexpr (N == 3) {
        if (HasAvx2()) {
            p = CompositeNormalOctets<Round>(backdrop, backdropAlpha, source, sourceAlpha, count,
                                             levels);
        }
        p += CompositeNormalQuads<Round>(backdrop + 3 * p, backdropAlpha + p, source + 3 * p,
                                         sourceAlpha + p, count - p, levels);
    }
#endif
    for (; p < count; ++p) {
        const float as = sourceAlpha[p];
        const bool shows = as > 0.f;
        const float ab = backdropAlpha[p];
        const float a = shows ? as + ab - as * ab : ab;
        const float k = shows ? as / (shows ? a : 1.f) : 0.f;  // the division never by 0
        float* cb = backdrop + p * channels;
        const float* cs = source + p * channels;
        for (size_t i = 0; i < channels; ++i) {
            cb[i] = round(cb[i] + k * (cs[i] - cb[i]));
        }
        backdropAlpha[p] = round(a);
    }
}

// Normal compositing in a gamma space, a pixel at a time: type layers are
// small, and pow is most of the work.
template <bool Round>
void CompositeNormalGammaRowOf(size_t n, float* backdrop, float* backdropAlpha, const float* source,
                               const float* sourceAlpha, size_t count, float gamma, float levels) {
    const Rounding<Round> round(levels);
    const float inverse = 1.f / gamma;
    for (size_t p = 0; p < count; ++p) {
        const float as = sourceAlpha[p];
        if (!(as > 0.f)) {
            continue;
        }
        const float ab = backdropAlpha[p];
        const float a = as + ab - as * ab;
        const float k = as / a;
        float* cb = backdrop + p * n;
        const float* cs = source + p * n;
        for (size_t i = 0; i < n; ++i) {
            const float b = std::pow(std::clamp(cb[i], 0.f, 1.f), gamma);
            const float s = std::pow(std::clamp(cs[i], 0.f, 1.f), gamma);
            cb[i] = round(std::pow(b + k * (s - b), inverse));
        }
        backdropAlpha[p] = round(a);
    }
}

}  // namespace

void CompositeNormalGammaRow(int channels, float* backdrop, float* backdropAlpha,
                             const float* source, const float* sourceAlpha, size_t count,
                             float gamma, float levels) {
    if (levels > 0.f) {
        CompositeNormalGammaRowOf<true>(size_t(channels), backdrop, backdropAlpha, source,
                                        sourceAlpha, count, gamma, levels);
    } else {
        CompositeNormalGammaRowOf<false>(size_t(channels), backdrop, backdropAlpha, source,
                                         sourceAlpha, count, gamma, levels);
    }
}

void CompositeNormalRow(int channels, float* backdrop, float* backdropAlpha, const float* source,
                        const float* sourceAlpha, size_t count, float levels) {
    WithChannels(channels, [&](auto known) {
        if (levels > 0.f) {
            CompositeNormalRowOf<known, true>(size_t(channels), backdrop, backdropAlpha, source,
                                              sourceAlpha, count, levels);
        } else {
            CompositeNormalRowOf<known, false>(size_t(channels), backdrop, backdropAlpha, source,
                                               sourceAlpha, count, levels);
        }
    });
}

void CompositeRow(int channels, float* backdrop, float* backdropAlpha, const float* source,
                  const float* sourceAlpha, const float* blended, size_t count, float levels) {
    WithChannels(channels, [&](auto known) {
        if (levels > 0.f) {
            CompositeRowOf<known, true>(size_t(channels), backdrop, backdropAlpha, source,
                                        sourceAlpha, blended, count, levels);
        } else {
            CompositeRowOf<known, false>(size_t(channels), backdrop, backdropAlpha, source,
                                         sourceAlpha, blended, count, levels);
        }
    });
}

void LayOnWhite(int channels, const float* color, const float* alpha, size_t count, float white,
                float* out) {
    size_t p = 0;
#if defined(__SSE2__)
    if (channels == 3) {
        const __m128 one = _mm_set1_ps(1.f);
        const __m128 paper = _mm_set1_ps(white);
        for (; p + 4 <= count; p += 4) {
            const __m128 a = _mm_loadu_ps(alpha + p);
            __m128 kept[3], rest[3];
            Spread(a, kept);
            Spread(_mm_sub_ps(one, a), rest);
            for (size_t k = 0; k < 3; ++k) {
                const __m128 c = _mm_loadu_ps(color + 3 * p + 4 * k);
                _mm_storeu_ps(out + 3 * p + 4 * k,
                              _mm_add_ps(_mm_mul_ps(kept[k], c), _mm_mul_ps(rest[k], paper)));
            }
        }
    }
#endif
    const size_t n = size_t(channels);
    for (; p < count; ++p) {
        const float a = alpha[p];
        for (size_t c = 0; c < n; ++c) {
            out[p * n + c] = a * color[p * n + c] + (1.f - a) * white;
        }
    }
}

void DissolveAlphaRow(float* alpha, size_t count, uint32_t x0, uint32_t y) {
    for (size_t i = 0; i < count; ++i) {
        // A small integer hash of the pixel's place (Chris Wellons' "lowbias32").
        uint32_t h = (x0 + uint32_t(i)) * 0x9e3779b1u ^ (y + 0x7f4a7c15u) * 0x85ebca77u;
        h ^= h >> 16;
        h *= 0x7feb352du;
        h ^= h >> 15;
        h *= 0x846ca68bu;
        h ^= h >> 16;
        const float threshold = float(h >> 8) * (1.f / 16777216.f);
        alpha[i] = threshold < alpha[i] ? 1.f : 0.f;
    }
}

void MixTowards(float* color, const float* target, const float* weight, size_t samples,
                float levels) {
    const float step = levels > 0.f ? 1.f / levels : 0.f;
    size_t k = 0;
#if defined(__SSE2__)
    const __m128 levels4 = _mm_set1_ps(levels);
    const __m128 step4 = _mm_set1_ps(step);
    for (; k + 4 <= samples; k += 4) {
        const __m128 c = _mm_loadu_ps(color + k);
        const __m128 w = _mm_loadu_ps(weight + k);
        __m128 v = _mm_add_ps(c, _mm_mul_ps(w, _mm_sub_ps(_mm_loadu_ps(target + k), c)));
        if (levels > 0.f)
            v = RoundTo4(v, levels4, step4);
        _mm_storeu_ps(color + k, Select(_mm_cmpgt_ps(w, _mm_setzero_ps()), v, c));
    }
#endif
    for (; k < samples; ++k) {
        const float v = color[k] + weight[k] * (target[k] - color[k]);
        if (weight[k] > 0.f)
            color[k] = levels > 0.f ? RoundTo(v, levels, step) : v;
    }
}

}  // namespace engine
