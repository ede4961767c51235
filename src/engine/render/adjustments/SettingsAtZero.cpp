// Kinds rendered only where their settings change nothing: the corpus
// holds no document in which their effect can be compared with Photoshop's
// (their layers there are at zero, or over nothing), and the public
// description of the format gives the layout, not the arithmetic. A layer
// that changes something stays refused rather than drawn by a guess.
//
// Selective colour ("selc"): a version, a method, then ten records of four
// signed percentages (cyan, magenta, yellow, black; the first record
// unused). Vibrance ("vibA", a descriptor): vibrance and Strt (saturation).
// Colour lookup ("clrL": a version, then a versioned descriptor): without a
// table (no profile, no LUT file data) it leaves the colours as they are.

#include "AdjustmentKinds.h"

#include "Descriptor.h"

namespace engine::adjust {

namespace {

std::unique_ptr<Adjustment> Unchanged(const PsdDocument& document) {
    return std::make_unique<PerSample>(document.colorChannels(), document.depth,
                                       [](size_t, float v) { return v; });
}

}  // namespace

std::unique_ptr<Adjustment> MakeSelectiveColor(const AdjustmentBlock& block,
                                               const PsdDocument& document) {
    const std::vector<uint8_t>& data = block.data;
    if (data.size() < 4 + 10 * 8) {
        Fail("selective color");
    }
    for (size_t at = 4 + 8; at < 4 + 10 * 8; at += 2) {
        if (GetSigned16(data, at) != 0) {
            return nullptr;
        }
    }
    return Unchanged(document);
}

std::unique_ptr<Adjustment> MakeVibrance(const AdjustmentBlock& block,
                                         const PsdDocument& document) {
    const Descriptor settings =
        ReadVersionedDescriptor(block.data.data(), block.data.size(), 1, "the vibrance settings");
    for (const char* key : {"vibrance", "Strt"}) {
        const auto value = settings.number(key);
        if (value && value->value != 0.0) {
            return nullptr;
        }
    }
    return Unchanged(document);
}

std::unique_ptr<Adjustment> MakeColorLookup(const AdjustmentBlock& block,
                                            const PsdDocument& document) {
    if (block.data.size() < 6) {
        Fail("color lookup");
    }
    const Descriptor settings =
        ReadDescriptor(block.data.data() + 6, block.data.size() - 6, "the color lookup settings");
    for (const char* key : {"profile", "LUT3DFileData", "LUTFormat", "LUT3DFileName"}) {
        if (settings.find(key) != nullptr) {
            return nullptr;
        }
    }
    return Unchanged(document);
}

}  // namespace engine::adjust
