// Turns the composite's stored rows into the JPEG's 8-bit rows: samples
// scaled to 8 bits, colours converted through the embedded ICC profile (or
// the mode's standard one) with Little CMS, transparent pixels laid on white.
// Documents of one gray channel give gray with sRGB's tone curve, one
// component a pixel; all others give sRGB, three.
#pragma once

#include "PsdDocument.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class ColorTable;

class RgbRows {
public:
    // cmykProfile: the ICC profile for CMYK documents that embed none.
    // documentColors: an RGB or Grayscale document of 8 or 16 bits with a
    // usable profile of its mode keeps its own values (scaled to 8 bits).
    RgbRows(const PsdDocument& document, const std::string& cmykProfile,
            bool documentColors = false);
    ~RgbRows();
    RgbRows(const RgbRows&) = delete;
    RgbRows& operator=(const RgbRows&) = delete;

    // The channels to decode, in the order convert() expects them.
    const std::vector<int>& channels() const { return channels_; }
    // 1 for gray rows, 3 for RGB rows.
    int components() const { return components_; }
    // Whether the rows are in the document's own colour space (its embedded
    // profile), not sRGB.
    bool documentColors() const { return documentColors_; }
    // Writes width * components() bytes from the current rows.
    void convert(const ChannelRows& rows, uint8_t* rgb);

    // The same from a copy of the current rows' samples, so that another
    // thread can convert a row while the next ones are decoded: the bytes a
    // copy takes (0 when the conversion cannot work from one), the copy, and
    // the conversion, which may run beside convert() and itself.
    size_t copyBytes() const;
    void copy(const ChannelRows& rows, uint8_t* into) const;
    void convertCopy(const uint8_t* copy, uint8_t* rgb) const;

private:
    // An ink a Multichannel document shows a spot channel in: its sRGB
    // colour and its solidity (0 to 1).
    struct Ink {
        float red, green, blue;
        float solidity;
    };

    void setUpTransform(const std::string& cmykProfile, bool documentColors);
    void setUpInks(const std::string& cmykProfile);
    void mixInks(const ChannelRows& rows, uint8_t* rgb);
    void convertPlain(const ChannelRows& rows, uint8_t* rgb) const;

    const PsdDocument& document_;
    std::vector<int> channels_;
    int alpha_ = -1;  // index into channels_, or -1
    int components_ = 3;
    bool documentColors_ = false;
    std::unique_ptr<ColorTable> table_;  // 8 and 16 bits through a profile
    void* transform_ = nullptr;          // the rest through a profile
    uint32_t inputFormat_ = 0;
    int inputBytes_ = 1;  // bytes per sample fed to the transform
    std::vector<uint8_t> planar_;
    std::vector<uint8_t> lookup_;  // 8-bit gray to the output's gray, 256
    std::vector<Ink> inks_;        // one per colour channel when the channels are inks
    std::vector<float> paper_;     // a row of mixed inks
};

// The names the converted colours' profiles go by, as metadata names them
// and as the embedded profiles describe themselves.
inline constexpr char kSrgbOutputName[] = "sRGB IEC61966-2.1";
inline constexpr char kGrayOutputName[] = "Gray, sRGB tone curve";

// The ICC profile of the rows' colour space, to embed in the JPEG: sRGB for
// three components; for one, a gray of sRGB's tone curve and a D50 white.
// Made once, the same bytes every time.
const std::vector<uint8_t>& OutputProfile(int components);

// One ink laid over what lies under it, one colour component at a time, all
// values 0 to 1: amount (1 full ink), the ink's colour and its solidity. A
// transparent ink (solidity 0) multiplies with what lies under it, as process
// inks on paper do; an opaque one (solidity 1) covers it.
inline float LayInk(float under, float amount, float ink, float solidity) {
    const float transparent = under * (1.0f - amount + amount * ink);
    const float opaque = under * (1.0f - amount) + amount * ink;
    return transparent + solidity * (opaque - transparent);
}

}  // namespace engine
