// Turns the composite's stored rows into 8-bit sRGB rows: samples scaled to
// 8 bits, colours converted through the embedded ICC profile (or the mode's
// standard one) with Little CMS, transparent pixels laid on white.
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
    RgbRows(const PsdDocument& document, const std::string& cmykProfile);
    ~RgbRows();
    RgbRows(const RgbRows&) = delete;
    RgbRows& operator=(const RgbRows&) = delete;

    // The channels to decode, in the order convert() expects them.
    const std::vector<int>& channels() const { return channels_; }
    // Writes width * 3 bytes of sRGB from the current rows.
    void convert(const CompositeRows& rows, uint8_t* rgb);

    // The same from a copy of the current rows' samples, so that another
    // thread can convert a row while the next ones are decoded: the bytes a
    // copy takes (0 when the conversion cannot work from one), the copy, and
    // the conversion, which may run beside convert() and itself.
    size_t copyBytes() const;
    void copy(const CompositeRows& rows, uint8_t* into) const;
    void convertCopy(const uint8_t* copy, uint8_t* rgb) const;

private:
    // An ink a Multichannel document shows a spot channel in: its sRGB
    // colour and its solidity (0 to 1).
    struct Ink {
        float red, green, blue;
        float solidity;
    };

    void setUpTransform(const std::string& cmykProfile);
    void setUpInks(const std::string& cmykProfile);
    void mixInks(const CompositeRows& rows, uint8_t* rgb);

    const PsdDocument& document_;
    std::vector<int> channels_;
    int alpha_ = -1;                     // index into channels_, or -1
    std::unique_ptr<ColorTable> table_;  // 8 and 16 bits through a profile
    void* transform_ = nullptr;          // the rest through a profile
    uint32_t inputFormat_ = 0;
    int inputBytes_ = 1;  // bytes per sample fed to the transform
    std::vector<uint8_t> planar_;
    std::vector<uint8_t> lookup_;  // 8-bit gray to sRGB, 256 x 3
    std::vector<Ink> inks_;        // one per colour channel when the channels are inks
    std::vector<float> paper_;     // a row of mixed inks
};

}  // namespace engine
