// Photoshop's descriptors, the key-value structure in which it keeps layer
// effects, fills, strokes, adjustments, artboards and much else: read once,
// whole, into a small tree that the layer readers look up by key.
//
// The layout is the public format description's: a Unicode class name, a
// class id, a count, then that many items, each a key, a four-character type
// and its value. Every length and count is checked against the block before
// anything is allocated, and nesting is limited, so a malformed descriptor
// costs no more than its bytes and ends in a FormatError naming the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

class Descriptor;

// One value of a descriptor, of one of the types the format has.
struct DescriptorValue {
    enum class Type : uint8_t {
        Object,        // "Objc", "GlbO": a descriptor of its own
        List,          // "VlLs"
        Double,        // "doub"
        UnitFloat,     // "UntF": a number with its unit
        UnitFloats,    // "UnFl": numbers sharing one unit
        Text,          // "TEXT"
        Enumerated,    // "enum": a type id and a value id
        Integer,       // "long"
        LargeInteger,  // "comp"
        Boolean,       // "bool"
        Class,         // "type", "GlbC": a class name and id
        Reference,     // "obje": a list of reference items, kept as their ids
        Alias,         // "alis": raw bytes
        RawData,       // "tdta": raw bytes
        Path,          // "Pth ": raw bytes
        ObjectArray,   // "ObAr": a count, then a descriptor of "UnFl" lists, one number per object
    };

    Type type = Type::Integer;
    double number = 0;            // Double, UnitFloat
    int64_t integer = 0;          // Integer, LargeInteger, Boolean (0 or 1); ObjectArray: the count
    uint32_t unit = 0;            // UnitFloat, UnitFloats: "#Ang", "#Pxl", "#Prc"...
    std::string text;             // Text (UTF-8); Enumerated: the value id; Class: the class id
    std::string typeId;           // Enumerated: the type id
    std::vector<double> numbers;  // UnitFloats
    std::vector<uint8_t> bytes;   // Alias, RawData, Path
    std::vector<DescriptorValue> list;         // List; Reference: each item a Class or Enumerated
    std::shared_ptr<const Descriptor> object;  // Object, ObjectArray
};

// A number with its unit: "#Ang" degrees, "#Pxl" pixels, "#Prc" percent,
// "#Rlt" points, "#Nne" none, "#Rsl" resolution; 0 for a plain double or
// integer.
struct DescriptorNumber {
    double value = 0;
    uint32_t unit = 0;
};

// A colour as a descriptor states it, in its own model.
struct DescriptorColor {
    enum class Model : uint8_t { Rgb, Hsb, Cmyk, Lab, Gray };
    Model model = Model::Rgb;
    // Rgb: red, green, blue 0-255; Hsb: hue in degrees, saturation and
    // brightness 0-100; Cmyk: 0-100 each; Lab: L 0-100, a and b -128-127;
    // Gray: 0-100 (percent of black).
    double values[4] = {0, 0, 0, 0};
};

class Descriptor {
public:
    std::string className;  // the Unicode class name, often empty
    std::string classId;    // "null", "Lefx", "Grdn"...
    std::vector<std::pair<std::string, DescriptorValue>> items;

    // The first item of the key, or nothing.
    const DescriptorValue* find(std::string_view key) const;

    // Typed look-ups: nothing when the key is absent or of another type.
    std::optional<DescriptorNumber> number(std::string_view key) const;  // doub, UntF, long, comp
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<int64_t> integer(std::string_view key) const;
    std::optional<std::string> enumValue(std::string_view key) const;
    std::optional<std::string> text(std::string_view key) const;
    const Descriptor* object(std::string_view key) const;
    const std::vector<DescriptorValue>* list(std::string_view key) const;
    // An object of class "RGBC", "HSBC", "CMYC", "LbCl" or "Grsc".
    std::optional<DescriptorColor> color(std::string_view key) const;
};

// How deep a descriptor may nest, and how many values it may hold: real
// ones go a few levels deep and hold hundreds (a gradient of many stops, a
// curve of many points, a few thousand).
inline constexpr int kDeepestDescriptor = 64;
inline constexpr size_t kMostDescriptorValues = size_t(1) << 16;

// Reads the descriptor that fills bytes [0, size) of data, or starts there
// (the bytes after it are left). `block` names the block in messages, for
// example "the layer effects (lfx2) of layer \"Title\"". Throws FormatError.
Descriptor ReadDescriptor(const uint8_t* data, size_t size, const std::string& block,
                          size_t* used = nullptr);

// Reads a block that begins with a four-byte version (16 for descriptors)
// before its descriptor, as fills, artboards and strokes do; effects blocks
// (lfx2, lmfx) have an object-effects version first, then that.
Descriptor ReadVersionedDescriptor(const uint8_t* data, size_t size, int versions,
                                   const std::string& block);

// A key as text, for messages: "Md  ", "Opct".
std::string KeyName(uint32_t key);

}  // namespace engine
