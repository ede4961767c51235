// Blend modes and the compositor. Each mode's expected pixel is worked by
// hand from its public formula: the W3C "Compositing and Blending Level 1"
// recommendation (separable modes, soft light with its cubic, hue,
// saturation, color, luminosity with weights 0.3/0.59/0.11 and ClipColor)
// and Adobe's Photoshop manual ("List of blending modes": linear burn and
// dodge, vivid, linear, pin light, hard mix, subtract, divide, darker and
// lighter colour). Where Photoshop's stored composites of the blend-mode
// sample documents show otherwise (vivid light's extremes, hard mix's
// threshold), the row says so. The compositor is driven by fake layer
// sources giving constant rows.
#include "BlendModes.h"
#include "Compositor.h"
#include "PsdDocument.h"

#include <QTest>
#include <cmath>
#include <limits>
#include <set>

using engine::BlendMode;
using engine::BlendSpace;
using engine::Compositor;
using engine::Layer;
using engine::LayerList;
using engine::LayerSource;

Q_DECLARE_METATYPE(engine::BlendMode)

namespace {

// One layer of a test document: its record and the constant row its source gives.
struct Spec {
    Layer layer;
    float value = 0.f;     // every colour channel
    float coverage = 1.f;  // every pixel
};
using Stack = std::vector<Spec>;  // bottom to top, as stored

Spec Pixels(float value, BlendMode mode = BlendMode::Normal, float coverage = 1.f,
            uint8_t opacity = 255, uint8_t fill = 255) {
    Spec spec;
    spec.layer.blend = mode;
    spec.layer.opacity = opacity;
    spec.layer.fillOpacity = fill;
    spec.layer.rect = {0, 0, 1000, 1000};
    spec.value = value;
    spec.coverage = coverage;
    return spec;
}

Spec Clipped(Spec spec) {
    spec.layer.clipped = true;
    return spec;
}

Spec Hidden(Spec spec) {
    spec.layer.visible = false;
    return spec;
}

Spec GroupEnd() {
    Spec spec;
    spec.layer.kind = Layer::Kind::GroupEnd;
    return spec;
}

Spec GroupStart(BlendMode mode, uint8_t opacity = 255, bool visible = true) {
    Spec spec;
    spec.layer.kind = Layer::Kind::GroupStart;
    spec.layer.blend = mode;
    spec.layer.opacity = opacity;
    spec.layer.visible = visible;
    return spec;
}

class ConstantSource : public LayerSource {
public:
    ConstantSource(const Spec& spec, int channels, uint32_t width, std::vector<uint32_t>* rows)
        : spec_(spec), channels_(channels), width_(width), rows_(rows) {}
    void row(uint32_t y, float* color, float* coverage) override {
        if (rows_)
            rows_->push_back(y);
        std::fill(color, color + size_t(width_) * size_t(channels_), spec_.value);
        std::fill(coverage, coverage + width_, spec_.coverage);
    }

private:
    Spec spec_;
    int channels_;
    uint32_t width_;
    std::vector<uint32_t>* rows_;
};

LayerList ListOf(const Stack& stack) {
    LayerList list;
    for (const Spec& spec : stack)
        list.layers.push_back(spec.layer);
    return list;
}

// Renders row 0 of a one-pixel gray document: the value on white and the alpha.
std::pair<float, float> Render(const Stack& stack, std::set<size_t>* opened = nullptr) {
    const LayerList list = ListOf(stack);
    Compositor compositor(list, 1, false, 1, [&](size_t index) -> std::unique_ptr<LayerSource> {
        if (opened)
            opened->insert(index);
        return std::make_unique<ConstantSource>(stack[index], 1, 1, nullptr);
    });
    float value = -1.f, alpha = -1.f;
    compositor.row(0, &value, &alpha);
    return {value, alpha};
}

}  // namespace

Q_DECLARE_METATYPE(Stack)

class EngineBlendTest : public QObject {
    Q_OBJECT

private slots:
    void modes_data();
    void modes();
    void compositeRow();
    void wideRowsAsPixelByPixel();
    void mixTowardsHoldsNaNAsZero();
    void dissolvePattern();
    void layers_data();
    void layers();
    void hiddenLayersAreNeverOpened();
    void sourcesSeeOnlyTheirRowsOnce();
    void partlyCoveredRow();
    void hostileLayerLists();
};

void EngineBlendTest::modes_data() {
    QTest::addColumn<BlendMode>("mode");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("ink");
    QTest::addColumn<bool>("linear");
    QTest::addColumn<float>("fill");
    QTest::addColumn<std::vector<float>>("backdrop");
    QTest::addColumn<std::vector<float>>("source");
    QTest::addColumn<std::vector<float>>("expected");
    using V = std::vector<float>;
    auto rgb = [](const char* name, BlendMode mode, float fill, V b, V s, V e) {
        QTest::newRow(name) << mode << 3 << false << false << fill << b << s << e;
    };
    const V b0{0.2f, 0.5f, 0.8f}, s0{0.6f, 0.3f, 0.9f};
    rgb("normal", BlendMode::Normal, 1, b0, s0, s0);
    rgb("dissolve blends as normal", BlendMode::Dissolve, 1, b0, s0, s0);
    rgb("darken", BlendMode::Darken, 1, b0, s0, {0.2f, 0.3f, 0.8f});
    rgb("multiply", BlendMode::Multiply, 1, b0, s0, {0.12f, 0.15f, 0.72f});
    // 1-(1-Cb)/Cs; a white backdrop stays white before a black source burns it.
    rgb("color burn", BlendMode::ColorBurn, 1, {0.8f, 0.5f, 1.f}, {0.5f, 0.f, 0.25f},
        {0.6f, 0.f, 1.f});
    // The special eight under fill 50 %: the source moves halfway to the
    // mode's neutral colour (white here) and the pixel keeps its alpha.
    rgb("color burn fill 50%", BlendMode::ColorBurn, 0.5f, {0.8f, 0.5f, 1.f}, {0.5f, 0.f, 0.25f},
        {1.f - 0.2f / 0.75f, 0.f, 1.f});
    rgb("linear burn", BlendMode::LinearBurn, 1, {0.8f, 0.5f, 0.3f}, {0.5f, 0.7f, 0.2f},
        {0.3f, 0.2f, 0.f});
    rgb("linear burn fill 50%", BlendMode::LinearBurn, 0.5f, {0.8f, 0.5f, 0.3f}, {0.5f, 0.7f, 0.2f},
        {0.55f, 0.35f, 0.f});
    // Luminosity 0.277 against 0.338 keeps the backdrop; comparing the sums
    // of the channels, as Adobe's manual words it, would take the source.
    rgb("darker color", BlendMode::DarkerColor, 1, {0.2f, 0.2f, 0.9f}, {0.5f, 0.3f, 0.1f},
        {0.2f, 0.2f, 0.9f});
    rgb("lighten", BlendMode::Lighten, 1, b0, s0, {0.6f, 0.5f, 0.9f});
    rgb("screen", BlendMode::Screen, 1, b0, s0, {0.68f, 0.65f, 0.98f});
    // Cb/(1-Cs); a black backdrop stays black even under a white source.
    rgb("color dodge", BlendMode::ColorDodge, 1, {0.f, 0.3f, 0.5f}, {1.f, 0.4f, 0.75f},
        {0.f, 0.5f, 1.f});
    rgb("color dodge fill 50%", BlendMode::ColorDodge, 0.5f, {0.f, 0.3f, 0.5f}, {1.f, 0.4f, 0.75f},
        {0.f, 0.375f, 0.8f});
    rgb("linear dodge", BlendMode::LinearDodge, 1, b0, s0, {0.8f, 0.8f, 1.f});
    rgb("linear dodge fill 50%", BlendMode::LinearDodge, 0.5f, b0, s0, {0.5f, 0.65f, 1.f});
    rgb("lighter color", BlendMode::LighterColor, 1, {0.2f, 0.2f, 0.9f}, {0.5f, 0.3f, 0.1f},
        {0.5f, 0.3f, 0.1f});
    rgb("overlay", BlendMode::Overlay, 1, {0.25f, 0.75f, 0.5f}, {0.6f, 0.6f, 0.2f},
        {0.3f, 0.8f, 0.2f});
    // The cubic D(Cb) for Cb <= 0.25 is W3C's; the blend-mode samples'
    // composites follow it, not the sqrt-only formula often given for Photoshop.
    rgb("soft light", BlendMode::SoftLight, 1, {0.16f, 0.64f, 0.5f}, {0.75f, 0.75f, 0.25f},
        {0.279168f, 0.72f, 0.375f});
    rgb("hard light", BlendMode::HardLight, 1, {0.5f, 0.5f, 0.2f}, {0.25f, 0.75f, 0.5f},
        {0.25f, 0.75f, 0.2f});
    // Photoshop's composites: a black source burns even white, a white one
    // dodges even black (unlike the burn and dodge modes themselves).
    rgb("vivid light", BlendMode::VividLight, 1, {1.f, 0.f, 0.6f}, {0.f, 1.f, 0.25f},
        {0.f, 1.f, 0.2f});
    rgb("vivid light fill 50%", BlendMode::VividLight, 0.5f, {1.f, 0.f, 0.6f}, {0.f, 1.f, 0.25f},
        {1.f, 0.f, 1.f - 0.4f / 0.75f});
    rgb("linear light", BlendMode::LinearLight, 1, b0, s0, {0.4f, 0.1f, 1.f});
    rgb("linear light fill 50%", BlendMode::LinearLight, 0.5f, b0, s0, {0.3f, 0.3f, 1.f});
    rgb("pin light", BlendMode::PinLight, 1, b0, {0.8f, 0.1f, 0.3f}, {0.6f, 0.2f, 0.6f});
    // Photoshop's composites: a sum of exactly 1 gives black; white and
    // black backdrops stay as they are.
    rgb("hard mix edges", BlendMode::HardMix, 1, {1.f, 0.f, 0.4f}, {0.f, 1.f, 0.6f},
        {1.f, 0.f, 0.f});
    rgb("hard mix", BlendMode::HardMix, 1, {0.5f, 0.3f, 0.7f}, {0.6f, 0.2f, 0.31f},
        {1.f, 0.f, 1.f});
    rgb("hard mix fill 50%", BlendMode::HardMix, 0.5f, {0.5f, 0.3f, 0.7f}, {0.6f, 0.2f, 0.31f},
        {0.6f, 0.f, 0.71f});
    rgb("difference", BlendMode::Difference, 1, b0, s0, {0.4f, 0.2f, 0.1f});
    rgb("difference fill 50%", BlendMode::Difference, 0.5f, b0, s0, {0.1f, 0.35f, 0.35f});
    rgb("exclusion", BlendMode::Exclusion, 1, b0, s0, {0.56f, 0.5f, 0.26f});
    rgb("subtract", BlendMode::Subtract, 1, b0, s0, {0.f, 0.2f, 0.f});
    rgb("divide", BlendMode::Divide, 1, {0.2f, 0.5f, 0.3f}, {0.4f, 0.f, 0.2f}, {0.5f, 1.f, 1.f});
    const V b1{0.2f, 0.4f, 0.6f}, s1{0.9f, 0.1f, 0.5f};
    rgb("hue", BlendMode::Hue, 1, b1, s1, {0.62f, 0.22f, 0.42f});
    rgb("saturation", BlendMode::Saturation, 1, b1, s1, {0.038f, 0.438f, 0.838f});
    rgb("color", BlendMode::Color, 1, b1, s1, {0.878f, 0.078f, 0.478f});
    rgb("luminosity", BlendMode::Luminosity, 1, b1, s1, {0.222f, 0.422f, 0.622f});
    rgb("color clipped to white", BlendMode::Color, 1, {0.9f, 0.9f, 0.9f}, {1.f, 0.f, 0.f},
        {1.f, 0.6f / 0.7f, 0.6f / 0.7f});
    // Modes that fill does not enter: fill changes nothing in the blend.
    rgb("multiply ignores fill", BlendMode::Multiply, 0.5f, b0, s0, {0.12f, 0.15f, 0.72f});

    // One gray channel has no hue or saturation: those keep the backdrop.
    auto gray = [](const char* name, BlendMode mode, float b, float s, float e) {
        QTest::newRow(name) << mode << 1 << false << false << 1.f << V{b} << V{s} << V{e};
    };
    gray("gray multiply", BlendMode::Multiply, 0.5f, 0.4f, 0.2f);
    gray("gray hue", BlendMode::Hue, 0.5f, 0.4f, 0.5f);
    gray("gray color", BlendMode::Color, 0.5f, 0.4f, 0.5f);
    gray("gray luminosity", BlendMode::Luminosity, 0.5f, 0.4f, 0.4f);
    gray("gray darker color", BlendMode::DarkerColor, 0.5f, 0.4f, 0.4f);
    gray("gray lighter color", BlendMode::LighterColor, 0.5f, 0.4f, 0.5f);

    // Ink amounts blend inverted, so multiply adds ink.
    QTest::newRow("cmyk ink multiply")
        << BlendMode::Multiply << 4 << true << false << 1.f << V{0.2f, 0.f, 0.5f, 0.1f}
        << V{0.5f, 0.3f, 0.f, 0.2f} << V{0.6f, 0.3f, 0.5f, 0.28f};
    QTest::newRow("cmyk ink darker color takes the whole pixel")
        << BlendMode::DarkerColor << 4 << true << false << 1.f << V{0.f, 0.f, 0.f, 0.1f}
        << V{0.f, 0.f, 0.f, 0.6f} << V{0.f, 0.f, 0.f, 0.6f};

    // 32-bit: modes Photoshop offers there work on unbounded light; the
    // others are clamped to 0..1 first; nothing gives NaN.
    auto linear = [](const char* name, BlendMode mode, V b, V s, V e) {
        QTest::newRow(name) << mode << 1 << false << true << 1.f << b << s << e;
    };
    linear("linear dodge unbounded", BlendMode::LinearDodge, {2.f}, {1.5f}, {3.5f});
    linear("multiply unbounded", BlendMode::Multiply, {4.f}, {0.5f}, {2.f});
    linear("screen clamped", BlendMode::Screen, {2.f}, {0.5f}, {1.f});
    linear("divide by zero finite", BlendMode::Divide, {0.f}, {0.f}, {0.f});
    linear("not a number", BlendMode::Multiply, {0.5f}, {std::numeric_limits<float>::quiet_NaN()},
           {0.f});
    linear("luminosity keeps light above 1", BlendMode::Luminosity, {0.f}, {2.f}, {2.f});
}

void EngineBlendTest::modes() {
    QFETCH(BlendMode, mode);
    QFETCH(int, channels);
    QFETCH(bool, ink);
    QFETCH(bool, linear);
    QFETCH(float, fill);
    QFETCH(std::vector<float>, backdrop);
    QFETCH(std::vector<float>, source);
    QFETCH(std::vector<float>, expected);
    BlendSpace space;
    space.channels = channels;
    space.inkValues = ink;
    space.linear = linear;
    std::vector<float> out(expected.size(), -1.f);
    engine::BlendRow(mode, space, backdrop.data(), source.data(), out.data(), 1, fill);
    for (size_t i = 0; i < expected.size(); ++i) {
        if (std::fabs(out[i] - expected[i]) > 1e-5f)
            QFAIL(qPrintable(QStringLiteral("channel %1: %2, expected %3")
                                 .arg(i)
                                 .arg(double(out[i]))
                                 .arg(double(expected[i]))));
    }
}

void EngineBlendTest::compositeRow() {
    // Backdrop 0.2 at alpha 0.5, source 0.8 at alpha 0.5, multiply (0.16):
    // alpha 0.75, colour (0.25*0.2 + 0.25*0.8 + 0.25*0.16) / 0.75. A second
    // pixel with a transparent source is left alone, a third on a
    // transparent backdrop takes the source as it is.
    float backdrop[] = {0.2f, 0.3f, 0.4f};
    float backdropAlpha[] = {0.5f, 0.7f, 0.f};
    const float source[] = {0.8f, 0.9f, 0.6f};
    const float sourceAlpha[] = {0.5f, 0.f, 0.25f};
    const float blended[] = {0.16f, 0.27f, 0.24f};
    engine::CompositeRow(1, backdrop, backdropAlpha, source, sourceAlpha, blended, 3);
    QVERIFY(std::fabs(backdropAlpha[0] - 0.75f) < 1e-6f);
    QVERIFY(std::fabs(backdrop[0] - 0.29f / 0.75f) < 1e-6f);
    QCOMPARE(backdrop[1], 0.3f);
    QCOMPARE(backdropAlpha[1], 0.7f);
    QVERIFY(std::fabs(backdrop[2] - 0.6f) < 1e-6f);
    QVERIFY(std::fabs(backdropAlpha[2] - 0.25f) < 1e-6f);
}

// Rows of three channels go four pixels at a time where they can: every
// pixel of a long row, transparent sources and backdrops among them, comes
// out exactly as it does composited (and laid on white) alone.
void EngineBlendTest::wideRowsAsPixelByPixel() {
    const size_t count = 23;  // eight and eight, four, and three alone
    std::vector<float> backdrop(3 * count), backdropAlpha(count), source(3 * count),
        sourceAlpha(count), blended(3 * count);
    for (size_t i = 0; i < 3 * count; ++i) {
        backdrop[i] = float(i % 7) / 6.f;
        source[i] = float((i * 5) % 11) / 10.f;
        blended[i] = backdrop[i] * source[i];
    }
    const float alphas[] = {0.f, 0.25f, 1.f, 0.5f, 0.f, 0.7f, 1.f, 0.1f, 0.f, 0.9f, 0.33f};
    const size_t kinds = sizeof alphas / sizeof alphas[0];
    for (size_t p = 0; p < count; ++p) {
        sourceAlpha[p] = alphas[p % kinds];
        backdropAlpha[p] = alphas[(p * 3 + 2) % kinds];
    }
    // Each kernel plainly and rounding to 8-bit steps.
    for (const auto& [normal, levels] :
         {std::pair{false, 0.f}, {true, 0.f}, {false, 255.f}, {true, 255.f}}) {
        std::vector<float> rowColor = backdrop, rowAlpha = backdropAlpha;
        std::vector<float> oneColor = backdrop, oneAlpha = backdropAlpha;
        if (normal) {
            engine::CompositeNormalRow(3, rowColor.data(), rowAlpha.data(), source.data(),
                                       sourceAlpha.data(), count, levels);
        } else {
            engine::CompositeRow(3, rowColor.data(), rowAlpha.data(), source.data(),
                                 sourceAlpha.data(), blended.data(), count, levels);
        }
        for (size_t p = 0; p < count; ++p) {
            if (normal) {
                engine::CompositeNormalRow(3, &oneColor[3 * p], &oneAlpha[p], &source[3 * p],
                                           &sourceAlpha[p], 1, levels);
            } else {
                engine::CompositeRow(3, &oneColor[3 * p], &oneAlpha[p], &source[3 * p],
                                     &sourceAlpha[p], &blended[3 * p], 1, levels);
            }
        }
        QCOMPARE(rowColor, oneColor);
        QCOMPARE(rowAlpha, oneAlpha);
        if (levels > 0.f) {
            for (const float v : rowColor) {  // on the steps
                QCOMPARE(std::round(v * levels), v * levels);
            }
        }
        // And laid on white: alpha 0.25 over colour c gives 0.25 c + 0.75.
        std::vector<float> rowPaper(3 * count), onePaper(3 * count);
        engine::LayOnWhite(3, rowColor.data(), sourceAlpha.data(), count, 1.f, rowPaper.data());
        for (size_t p = 0; p < count; ++p) {
            engine::LayOnWhite(3, &rowColor[3 * p], &sourceAlpha[p], 1, 1.f, &onePaper[3 * p]);
        }
        QCOMPARE(rowPaper, onePaper);
        QCOMPARE(rowPaper[3], 0.25f * rowColor[3] + 0.75f);
        // An adjustment's rows laid back by their weights, the same: a
        // weight of 0 keeps the sample, 1 takes the target's (on the steps).
        std::vector<float> weights(3 * count);
        for (size_t i = 0; i < weights.size(); ++i) {
            weights[i] = alphas[i % kinds];
        }
        std::vector<float> mixRow = backdrop, mixOne = backdrop;
        engine::MixTowards(mixRow.data(), source.data(), weights.data(), mixRow.size(), levels);
        for (size_t i = 0; i < mixOne.size(); ++i) {
            engine::MixTowards(&mixOne[i], &source[i], &weights[i], 1, levels);
        }
        QCOMPARE(mixRow, mixOne);
        QCOMPARE(mixRow[0], backdrop[0]);
        QCOMPARE(mixRow[2], levels > 0.f ? std::round(source[2] * levels) / levels : source[2]);
        QCOMPARE(rowPaper[0], 1.f);  // transparent: the paper
        QVERIFY(rowColor != backdrop);
        if (levels == 0.f) {
            // Where the source is transparent the backdrop stays, bit for bit.
            QCOMPARE(rowColor[0], backdrop[0]);
            QCOMPARE(rowAlpha[4], backdropAlpha[4]);
        }
    }
}

// A NaN the adjustment made is held as 0 on the steps, in any lane.
void EngineBlendTest::mixTowardsHoldsNaNAsZero() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> color = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    const std::vector<float> target = {0.2f, nan, 0.2f, 0.2f, nan};
    const std::vector<float> weights(5, 1.f);
    engine::MixTowards(color.data(), target.data(), weights.data(), color.size(), 255.f);
    QCOMPARE(color[1], 0.f);
    QCOMPARE(color[4], 0.f);
    QCOMPARE(color[0], 51.f / 255.f);
}

void EngineBlendTest::dissolvePattern() {
    // Whole pixels or none, about alpha of them, the same on every render,
    // and not one pattern for every row.
    const size_t count = 20000;
    std::vector<float> first(count, 0.3f), again(count, 0.3f), other(count, 0.3f);
    engine::DissolveAlphaRow(first.data(), count, 0, 7);
    engine::DissolveAlphaRow(again.data(), count, 0, 7);
    engine::DissolveAlphaRow(other.data(), count, 0, 8);
    size_t taken = 0;
    for (float a : first) {
        QVERIFY(a == 0.f || a == 1.f);
        taken += a == 1.f;
    }
    QVERIFY2(taken > count * 27 / 100 && taken < count * 33 / 100,
             qPrintable(QString::number(taken)));
    QVERIFY(first == again);
    QVERIFY(first != other);
}

void EngineBlendTest::layers_data() {
    QTest::addColumn<Stack>("stack");
    QTest::addColumn<float>("value");  // on white
    QTest::addColumn<float>("alpha");  // before white
    const BlendMode normal = BlendMode::Normal, multiply = BlendMode::Multiply;
    const BlendMode pass = BlendMode::PassThrough;
    const float half = 128.f / 255.f;  // an opacity of 128

    QTest::newRow("opacity and fill both scale a normal layer")
        << Stack{Pixels(0.2f, normal, 1.f, 128, 128)} << 1.f - half * half * 0.8f << half * half;
    // Linear dodge 0.6 on 0.8: fill 50 % adds half the source (clipped at
    // white, alpha whole); opacity 50 % mixes the clipped sum with the backdrop.
    QTest::newRow("special eight: fill inside the blend")
        << Stack{Pixels(0.8f), Pixels(0.6f, BlendMode::LinearDodge, 1.f, 255, 128)} << 1.f << 1.f;
    QTest::newRow("special eight: opacity outside the blend")
        << Stack{Pixels(0.8f), Pixels(0.6f, BlendMode::LinearDodge, 1.f, 128, 255)}
        << 0.8f + half * 0.2f << 1.f;

    // Multiply 0.4 on 0.5 inside a 50 % group: pass-through blends it on
    // the backdrop (0.2) and goes halfway back (0.35); an isolated group
    // multiplies on transparency (0.4) and lays that at 50 % (0.45).
    QTest::newRow("pass-through group at 50%")
        << Stack{Pixels(0.5f), GroupEnd(), Pixels(0.4f, multiply), GroupStart(pass, 128)}
        << 0.5f - half * 0.3f << 1.f;
    QTest::newRow("isolated group at 50%")
        << Stack{Pixels(0.5f), GroupEnd(), Pixels(0.4f, multiply), GroupStart(normal, 128)}
        << 0.5f - half * 0.1f << 1.f;
    // Two black layers in a 50 % pass-through group on white: the group's
    // opacity applies once to what they make together.
    QTest::newRow("pass-through opacity applied once")
        << Stack{Pixels(1.f), GroupEnd(), Pixels(0.f), Pixels(0.f), GroupStart(pass, 128)}
        << 1.f - half << 1.f;
    QTest::newRow("pass-through group on transparency")
        << Stack{GroupEnd(), Pixels(0.f, normal, 0.5f), GroupStart(pass, 128)} << 1.f - 0.5f * half
        << 0.5f * half;
    QTest::newRow("hidden group") << Stack{Pixels(0.5f), GroupEnd(), Pixels(0.f),
                                           GroupStart(pass, 255, false)}
                                  << 0.5f << 1.f;
    QTest::newRow("hidden layer in a group")
        << Stack{Pixels(0.5f), GroupEnd(), Hidden(Pixels(0.f)), GroupStart(normal)} << 0.5f << 1.f;

    // A screen base 0.2 covering half the pixel on a 0.5 backdrop, a normal
    // 0.4 clipped to it. As a group: 0.4 inside the base's coverage, laid
    // with screen (0.7) at half: 0.6. One by one (oov's clipping.psd shows
    // how): the base screened as if it covered the pixel (0.6), the 0.4
    // normal on that, mixed back by the base's coverage: 0.45 (limiting the
    // clipped layer's alpha instead would give 0.475).
    Spec base = Pixels(0.2f, BlendMode::Screen, 0.5f);
    QTest::newRow("clipped layers blended as group")
        << Stack{Pixels(0.5f), base, Clipped(Pixels(0.4f))} << 0.6f << 1.f;
    Spec apart = base;
    apart.layer.blendClippedAsGroup = false;
    QTest::newRow("clipped layers blended one by one")
        << Stack{Pixels(0.5f), apart, Clipped(Pixels(0.4f))} << 0.45f << 1.f;
    QTest::newRow("clipped layers blended one by one with the base's opacity")
        << Stack{Pixels(0.5f),
                 [&] {
                     Spec faint = apart;
                     faint.layer.opacity = 128;
                     return faint;
                 }(),
                 Clipped(Pixels(0.4f))}
        << 0.5f - 0.5f * half * 0.1f << 1.f;
    QTest::newRow("clipped layer outside the base")
        << Stack{Pixels(0.8f, normal, 0.f), Clipped(Pixels(0.f))} << 1.f << 0.f;
    QTest::newRow("base opacity limits its clipped layers")
        << Stack{Pixels(0.6f, normal, 1.f, 128), Clipped(Pixels(0.f))} << 1.f - half << half;
    // A base at fill 0 still clips: only the clipped half-covering black shows.
    QTest::newRow("base fill scales only the base")
        << Stack{Pixels(0.6f, normal, 1.f, 255, 0), Clipped(Pixels(0.f, normal, 0.5f))} << 0.5f
        << 0.5f;
    Spec interior = Pixels(0.6f, normal, 1.f, 255, 0);
    interior.layer.blendInteriorElements = true;
    QTest::newRow("blend interior elements: base fill scales its clipped layers")
        << Stack{interior, Clipped(Pixels(0.f, normal, 0.5f))} << 1.f << 0.f;
    QTest::newRow("hidden base hides its clipped layers")
        << Stack{Pixels(0.5f), Hidden(Pixels(0.6f)), Clipped(Pixels(0.f))} << 0.5f << 1.f;
    QTest::newRow("clipped layer with no base is drawn")
        << Stack{Clipped(Pixels(0.2f))} << 0.2f << 1.f;
    // Lighter colour (gray: the larger) clipped to a pass-through group whose
    // multiply child made the backdrop 0.4: compared with 0.4, not with 0.5.
    QTest::newRow("clipped to a pass-through group")
        << Stack{Pixels(0.8f), GroupEnd(), Pixels(0.5f, multiply), GroupStart(pass),
                 Clipped(Pixels(0.45f, BlendMode::LighterColor))}
        << 0.45f << 1.f;
    // A pass-through group covering half the pixel with black on white
    // (0.5), a 0.6 layer clipped to it: blended on the group as if the group
    // covered the pixel (0.6), then mixed back by the group's coverage: 0.8.
    QTest::newRow("clipped to a half-covering pass-through group")
        << Stack{Pixels(1.f), GroupEnd(), Pixels(0.f, normal, 0.5f), GroupStart(pass),
                 Clipped(Pixels(0.6f))}
        << 0.8f << 1.f;
}

void EngineBlendTest::layers() {
    QFETCH(Stack, stack);
    QFETCH(float, value);
    QFETCH(float, alpha);
    const auto [gotValue, gotAlpha] = Render(stack);
    QVERIFY2(std::fabs(gotValue - value) < 1e-4f,
             qPrintable(
                 QStringLiteral("value %1, expected %2").arg(double(gotValue)).arg(double(value))));
    QVERIFY2(std::fabs(gotAlpha - alpha) < 1e-4f,
             qPrintable(
                 QStringLiteral("alpha %1, expected %2").arg(double(gotAlpha)).arg(double(alpha))));
}

void EngineBlendTest::hiddenLayersAreNeverOpened() {
    Spec needy = Pixels(0.f);
    needy.layer.needs = "is an adjustment layer";
    const Stack stack{Pixels(0.5f), Hidden(Pixels(0.f)), needy,
                      GroupEnd(),   Pixels(0.f),         GroupStart(BlendMode::Normal, 255, false)};
    std::set<size_t> opened;
    QCOMPARE(Render(stack, &opened).first, 0.5f);
    QCOMPARE(opened, std::set<size_t>{0});
}

void EngineBlendTest::sourcesSeeOnlyTheirRowsOnce() {
    // A layer over rows 2 to 4 of a six-row document is asked for those rows
    // in order, once each, and let go once past them.
    Spec spec = Pixels(0.f);
    spec.layer.rect = {2, 0, 5, 3};
    const Stack stack{Pixels(1.f), spec};
    const LayerList list = ListOf(stack);
    std::vector<uint32_t> rows;
    bool released = false;
    struct Watched : ConstantSource {
        using ConstantSource::ConstantSource;
        bool* released = nullptr;
        ~Watched() override { *released = true; }
    };
    Compositor compositor(list, 3, false, 3, [&](size_t index) -> std::unique_ptr<LayerSource> {
        if (index == 0)
            return std::make_unique<ConstantSource>(stack[0], 3, 3, nullptr);
        auto source = std::make_unique<Watched>(stack[1], 3, 3, &rows);
        source->released = &released;
        return source;
    });
    std::vector<float> row(9);
    for (uint32_t y = 0; y < 6; ++y) {
        compositor.row(y, row.data());
        QCOMPARE(row[4], (y >= 2 && y <= 4) ? 0.f : 1.f);
        QCOMPARE(released, y >= 5);
    }
    QCOMPARE(rows, (std::vector<uint32_t>{2, 3, 4}));
}

void EngineBlendTest::partlyCoveredRow() {
    // A multiply layer covering columns 2 and 3 of six, half then fully, on
    // an RGB backdrop that differs by column: only those columns change,
    // each with its own backdrop.
    struct Columns : LayerSource {
        void row(uint32_t, float* color, float* coverage) override {
            const float cover[] = {0.f, 0.f, 0.5f, 1.f, 0.f, 0.f};
            for (int x = 0; x < 6; ++x) {
                coverage[x] = cover[x];
                for (int c = 0; c < 3; ++c)
                    color[x * 3 + c] = x < 2 || x > 3 ? 0.f : 0.5f;
            }
        }
    };
    struct Ramp : LayerSource {
        void row(uint32_t, float* color, float* coverage) override {
            for (int x = 0; x < 6; ++x) {
                coverage[x] = 1.f;
                for (int c = 0; c < 3; ++c)
                    color[x * 3 + c] = 0.1f * float(x + 1);
            }
        }
    };
    const Stack stack{Pixels(0.f), Pixels(0.f, BlendMode::Multiply)};
    const LayerList list = ListOf(stack);
    Compositor compositor(list, 3, false, 6, [](size_t index) -> std::unique_ptr<LayerSource> {
        if (index == 0)
            return std::make_unique<Ramp>();
        return std::make_unique<Columns>();
    });
    std::vector<float> row(18);
    compositor.row(0, row.data());
    const float expected[] = {0.1f, 0.2f, 0.3f * 0.75f, 0.4f * 0.5f, 0.5f, 0.6f};
    for (int x = 0; x < 6; ++x) {
        for (int c = 0; c < 3; ++c)
            QVERIFY2(
                std::fabs(row[size_t(x * 3 + c)] - expected[x]) < 1e-6f,
                qPrintable(
                    QStringLiteral("column %1: %2").arg(x).arg(double(row[size_t(x * 3 + c)]))));
    }
}

void EngineBlendTest::hostileLayerLists() {
    // Nesting deeper than any writer makes is refused before any row, with
    // a sentence as the engine's other refusals are; as deep as allowed is not.
    for (const int depth : {Compositor::kMaxDepth, Compositor::kMaxDepth + 1}) {
        Stack deep;
        for (int i = 0; i < depth; ++i)
            deep.push_back(GroupEnd());
        for (int i = 0; i < depth; ++i)
            deep.push_back(GroupStart(BlendMode::Normal, 255));
        const LayerList deepList = ListOf(deep);
        try {
            Compositor(deepList, 1, false, 1, [](size_t) { return nullptr; });
            QVERIFY2(depth <= Compositor::kMaxDepth, "nesting too deep was drawn");
        } catch (const engine::FormatError& error) {
            QVERIFY2(depth > Compositor::kMaxDepth, error.message.c_str());
            QCOMPARE(QString::fromStdString(error.message),
                     QStringLiteral("The layer groups are nested too deeply."));
        }
    }

    // Ends that nothing opened close nothing, however many there are.
    Stack ends;
    for (int i = 0; i <= Compositor::kMaxDepth + 1; ++i)
        ends.push_back(GroupEnd());
    ends.push_back(Pixels(0.5f));

    // Groups that hold nothing (a masked one, one holding only empty ones,
    // thousands side by side) are left out: not even their masks are opened.
    Stack empty{Pixels(0.5f)};
    Spec masked = GroupStart(BlendMode::Multiply, 128);
    masked.layer.userMask = engine::RasterMask{};
    for (int i = 0; i < 1000; ++i) {
        empty.push_back(GroupEnd());
        empty.push_back(masked);
    }
    empty.push_back(GroupEnd());
    empty.push_back(GroupEnd());
    empty.push_back(masked);
    empty.push_back(masked);
    std::set<size_t> opened;
    const auto drawn = Render(empty, &opened);
    QCOMPARE(drawn.first, 0.5f);
    QCOMPARE(drawn.second, 1.f);
    QCOMPARE(opened, std::set<size_t>{0});

    // Unbalanced group records leave their layers drawn where they are.
    for (const Stack& stack : {Stack{Pixels(0.5f), GroupStart(BlendMode::Normal, 128)},
                               Stack{GroupEnd(), Pixels(0.5f)}, ends}) {
        const auto [value, alpha] = Render(stack);
        QCOMPARE(value, 0.5f);
        QCOMPARE(alpha, 1.f);
    }
}

QTEST_MAIN(EngineBlendTest)
#include "tst_engine_blend.moc"
