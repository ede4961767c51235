// Brightness/contrast. The older block ("brit": brightness, contrast and
// mean as 16-bit numbers, a Lab-only flag) holds the settings of layers made
// before the newer algorithm existed; newer layers keep it zeroed and hold
// their settings in a descriptor ("CgEd": Brgh, Cntr, means, useLegacy),
// the block the layer reading keeps when both are there.
//
// The legacy algorithm, as Photoshop's composites show: a raising contrast
// c (0..100) comes after the brightness is added and stretches the range
// [127 c / 100, 255 - 127 c / 100] over the whole scale; a lowering one
// (-100..0) comes first and scales the distance from the middle by
// 1 + c / 100 (Photoshop's rounding of the two steps leaves the result
// within one level of this).
// The newer, non-linear algorithm is rendered only at zero, where it
// changes nothing.
#include "AdjustmentKinds.h"

#include "Descriptor.h"
#include "LayerSection.h"

#include <algorithm>

namespace engine::adjust {

namespace {

std::unique_ptr<Adjustment> Legacy(float brightness, float contrast, const PsdDocument& document) {
    brightness = std::clamp(brightness, -255.f, 255.f);
    contrast = std::clamp(contrast, -100.f, 100.f);
    return std::make_unique<PerSample>(
        document.colorChannels(), document.depth, [=](size_t, float v) {
            float level = v * 255.f;
            if (contrast >= 0.f) {
                const float low = 127.f * contrast / 100.f;
                level = (level + brightness - low) * 255.f / std::max(255.f - 2.f * low, 1.f);
            } else {
                level = 127.5f + (level - 127.5f) * (1.f + contrast / 100.f) + brightness;
            }
            return std::clamp(level, 0.f, 255.f) / 255.f;
        });
}

}  // namespace

std::unique_ptr<Adjustment> MakeBrightnessContrast(const AdjustmentBlock& block,
                                                   const PsdDocument& document) {
    if (block.key == records::Key("brit")) {
        if (block.data.size() < 6) {
            Fail("brightness/contrast");
        }
        return Legacy(GetSigned16(block.data, 0), GetSigned16(block.data, 2), document);
    }
    const Descriptor settings = ReadVersionedDescriptor(block.data.data(), block.data.size(), 1,
                                                        "the brightness/contrast settings");
    auto value = [&](const char* key) {
        const auto number = settings.number(key);
        return number ? float(number->value) : 0.f;
    };
    if (settings.boolean("useLegacy").value_or(false)) {
        return Legacy(value("Brgh"), value("Cntr"), document);
    }
    // At zero the newer algorithm changes nothing (so real files show).
    if (value("Brgh") == 0.f && value("Cntr") == 0.f) {
        return std::make_unique<PerSample>(document.colorChannels(), document.depth,
                                           [](size_t, float v) { return v; });
    }
    return nullptr;
}

}  // namespace engine::adjust
