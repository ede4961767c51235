// Reads descriptors as the public format description lays them out. Real
// files agree with it for every type read here, and add one it does not
// describe: "ObAr", an object array (in the warps of placed layers), a
// count and then a descriptor whose items hold one number per object.
#include "Descriptor.h"

#include "LayerSection.h"
#include "PsdDocument.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

using records::Get32;
using records::Key;

// The bytes of one descriptor block; every read checks what is left.
class Reader {
public:
    // block names the block in every error message; it is held by reference, so the string must
    // outlive the reader.
    Reader(const uint8_t* data, size_t size, const std::string& block)
        : data_(data), size_(size), block_(block) {}

    size_t position() const { return position_; }

    // For block "X" and why "ends inside a key" the message reads "The descriptor of X ends inside
    // a key."
    [[noreturn]] void fail(const std::string& why) const {
        throw FormatError{"The descriptor of " + block_ + " " + why + "."};
    }

    // Comparing with the bytes left, rather than adding count to position_, cannot overflow, so
    // position_ never passes size_; the pointer returned is good for count bytes.
    const uint8_t* take(size_t count, const char* what) {
        if (count > size_ - position_) {
            fail(std::string("ends inside ") + what);
        }
        const uint8_t* at = data_ + position_;
        position_ += count;
        return at;
    }
    uint32_t u32(const char* what) { return Get32(take(4, what)); }
    // Two 32-bit words, the first one read being the high half.
    int64_t i64(const char* what) {
        const uint8_t* p = take(8, what);
        return int64_t(uint64_t(Get32(p)) << 32 | Get32(p + 4));
    }
    // The same 64 bits, copied into a double so they are read as its bit pattern without breaking
    // aliasing rules.
    double f64(const char* what) {
        const uint8_t* p = take(8, what);
        const uint64_t bits = uint64_t(Get32(p)) << 32 | Get32(p + 4);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // A count of things each at least `smallest` bytes long, which the
    // bytes left must be able to hold.
    size_t count(size_t smallest, const char* what) {
        const uint32_t n = u32(what);
        // Dividing instead of multiplying n by smallest cannot overflow; with 20 bytes left and
        // smallest 12, any count above 1 fails.
        if (n > (size_ - position_) / smallest) {
            fail("counts " + std::to_string(n) + " for " + what + ", more than it holds");
        }
        return n;
    }

    // A Unicode string: a count of UTF-16 units, then the units.
    std::string unicode(const char* what) {
        // units * 2 cannot overflow, since count has bounded units by the bytes left.
        const size_t units = count(2, what);
        return records::Utf8OfUtf16(take(units * 2, what), units * 2);
    }

    // A key or class id: a length, then that many bytes, or four bytes when
    // the length is 0.
    std::string id(const char* what) {
        // A length of 0 marks a four-byte key: length 0 reads 4 bytes, length 9 reads 9.
        const uint32_t length = u32(what);
        const size_t size = length == 0 ? 4 : length;
        if (size > size_ - position_) {
            fail(std::string("ends inside ") + what);
        }
        const uint8_t* p = take(size, what);
        return std::string(reinterpret_cast<const char*>(p), size);
    }

    // A length-prefixed run of bytes, copied out.
    std::vector<uint8_t> bytes(const char* what) {
        const uint32_t length = u32(what);
        const uint8_t* p = take(length, what);
        return std::vector<uint8_t>(p, p + length);
    }

    // depth starts at 1 from ReadDescriptor and rises with each object, object array or list
    // inside it. The reserve is capped at 16, so a count near what the block could hold allocates
    // nothing before its items are actually read.
    Descriptor descriptor(int depth) {
        if (depth > kDeepestDescriptor) {
            fail("is nested more than " + std::to_string(kDeepestDescriptor) + " levels deep");
        }
        Descriptor result;
        result.className = unicode("a class name");
        result.classId = id("a class id");
        // Each item is at least a key (4 + 4 bytes) and a type.
        const size_t items = count(12, "items");
        result.items.reserve(std::min<size_t>(items, 16));
        for (size_t i = 0; i < items; ++i) {
            // Each item is its key, then a four-byte type, then the value that type selects.
            std::string key = id("a key");
            DescriptorValue value = this->value(u32("a type"), depth);
            result.items.emplace_back(std::move(key), std::move(value));
        }
        return result;
    }

    // values_ counts every value read through this method across the whole block, nested ones
    // included, so one deep or wide descriptor meets the limit as surely as many small ones.
    DescriptorValue value(uint32_t type, int depth) {
        using Type = DescriptorValue::Type;
        // A value in memory is some ten times its smallest form in the
        // block: the count of values, not only the bytes, is bounded.
        if (++values_ > kMostDescriptorValues) {
            fail("holds more than " + std::to_string(kMostDescriptorValues) + " values");
        }
        DescriptorValue value;
        switch (type) {
            case Key("Objc"):
            case Key("GlbO"):
                value.type = Type::Object;
                value.object = std::make_shared<const Descriptor>(descriptor(depth + 1));
                break;
            case Key("ObAr"):
                value.type = Type::ObjectArray;
                // integer keeps the count that comes before the descriptor.
                value.integer = u32("an object array");
                value.object = std::make_shared<const Descriptor>(descriptor(depth + 1));
                break;
            case Key("VlLs"): {
                value.type = Type::List;
                // List elements recurse through value, not descriptor, so without this check a
                // list of lists would nest without limit.
                if (depth + 1 > kDeepestDescriptor) {
                    fail("is nested more than " + std::to_string(kDeepestDescriptor) +
                         " levels deep");
                }
                // Each element is at least a type and a byte.
                const size_t n = count(5, "list elements");
                value.list.reserve(std::min<size_t>(n, 16));
                for (size_t i = 0; i < n; ++i) {
                    value.list.push_back(this->value(u32("a type"), depth + 1));
                }
                break;
            }
            case Key("doub"):
                value.type = Type::Double;
                value.number = f64("a number");
                break;
            case Key("UntF"):
                value.type = Type::UnitFloat;
                value.unit = u32("a unit");
                value.number = f64("a number");
                break;
            // One unit shared by all the numbers that follow it.
            case Key("UnFl"): {
                value.type = Type::UnitFloats;
                value.unit = u32("a unit");
                const size_t n = count(8, "numbers");
                value.numbers.reserve(n);  // 8 bytes each, as in the block
                for (size_t i = 0; i < n; ++i) {
                    value.numbers.push_back(f64("a number"));
                }
                break;
            }
            case Key("TEXT"):
                value.type = Type::Text;
                value.text = unicode("a text");
                break;
            case Key("enum"):
                value.type = Type::Enumerated;
                value.typeId = id("an enumeration's type");
                value.text = id("an enumeration's value");
                break;
            case Key("long"):
                value.type = Type::Integer;
                // The word is reinterpreted as signed, so 0xFFFFFFFF becomes -1; object array
                // counts and reference indexes stay unsigned.
                value.integer = int32_t(u32("an integer"));
                break;
            case Key("comp"):
                value.type = Type::LargeInteger;
                value.integer = i64("an integer");
                break;
            case Key("bool"):
                value.type = Type::Boolean;
                // Any nonzero byte is true, stored as 1.
                value.integer = *take(1, "a boolean") != 0 ? 1 : 0;
                break;
            case Key("type"):
            case Key("GlbC"):
                value.type = Type::Class;
                // typeId takes the class name and text the class id, as the reference forms below
                // do.
                value.typeId = unicode("a class name");
                value.text = id("a class id");
                break;
            case Key("obje"):
                value.type = Type::Reference;
                reference(value);
                break;
            // Aliases, raw data and paths are kept as their bytes, unparsed.
            case Key("alis"):
                value.type = Type::Alias;
                value.bytes = bytes("an alias");
                break;
            case Key("tdta"):
                value.type = Type::RawData;
                value.bytes = bytes("raw data");
                break;
            case Key("Pth "):
                value.type = Type::Path;
                value.bytes = bytes("a path");
                break;
            default:
                // An unknown type gives no length to skip by, so reading cannot go on past it.
                fail("has an item of the unknown type \"" + KeyName(type) + "\"");
        }
        return value;
    }

    // A reference: its items, each kept as the class (or enumeration) it
    // names; offsets, indexes and identifiers as integers.
    void reference(DescriptorValue& value) {
        using Type = DescriptorValue::Type;
        // Each item is a four-byte form followed by fields that depend on it.
        const size_t n = count(4, "reference items");
        for (size_t i = 0; i < n; ++i) {
            const uint32_t form = u32("a reference's form");
            DescriptorValue item;
            switch (form) {
                case Key("prop"):
                case Key("Clss"):
                case Key("Enmr"):
                case Key("rele"):
                case Key("name"):
                    item.type = Type::Class;
                    item.typeId = unicode("a reference's class name");
                    item.text = id("a reference's class id");
                    if (form == Key("prop")) {
                        // For a property the key replaces, in text, the class id read just above.
                        item.text = id("a reference's key");
                    } else if (form == Key("Enmr")) {
                        // Enmr's own type and value likewise overwrite the class fields just read.
                        item.type = Type::Enumerated;
                        item.typeId = id("a reference's type");
                        item.text = id("a reference's value");
                    } else if (form == Key("rele")) {
                        item.type = Type::Integer;
                        // rele keeps a signed offset, while Idnt and indx below keep unsigned
                        // values.
                        item.integer = int32_t(u32("a reference's offset"));
                    } else if (form == Key("name")) {
                        item.type = Type::Text;
                        item.text = unicode("a reference's name");
                    }
                    break;
                case Key("Idnt"):
                case Key("indx"):
                    item.type = Type::Integer;
                    item.integer = u32("a reference's index");
                    break;
                default:
                    fail("has a reference of the unknown form \"" + KeyName(form) + "\"");
            }
            // Items are built here directly, so they are not counted against
            // kMostDescriptorValues.
            value.list.push_back(std::move(item));
        }
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    size_t values_ = 0;
    const std::string& block_;
};

}  // namespace

// Each byte of the key, highest first, becomes a character; any outside printable ASCII (32 to
// 126) shows as '?', so a key whose top byte is 0x0A starts with '?'.
std::string KeyName(uint32_t key) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(key >> (24 - 8 * i));
        text[size_t(i)] = c >= 32 && c < 127 ? c : '?';
    }
    return text;
}

// A linear search returning the first item with the key; a later item with the same key is never
// found.
const DescriptorValue* Descriptor::find(std::string_view key) const {
    for (const auto& [name, value] : items) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

// Only the numeric types answer; plain doubles and integers report unit 0, and a 64-bit integer
// beyond 2^53 loses precision in the conversion to double.
std::optional<DescriptorNumber> Descriptor::number(std::string_view key) const {
    using Type = DescriptorValue::Type;
    const DescriptorValue* value = find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    switch (value->type) {
        case Type::Double:
            return DescriptorNumber{value->number, 0};
        case Type::UnitFloat:
            return DescriptorNumber{value->number, value->unit};
        case Type::Integer:
        case Type::LargeInteger:
            return DescriptorNumber{double(value->integer), 0};
        default:
            return std::nullopt;
    }
}

// Only a Boolean item answers; an Integer of 1 under the key gives nullopt.
std::optional<bool> Descriptor::boolean(std::string_view key) const {
    const DescriptorValue* value = find(key);
    if (value == nullptr || value->type != DescriptorValue::Type::Boolean) {
        return std::nullopt;
    }
    return value->integer != 0;
}

// Both 32- and 64-bit integers answer; a Double under the key does not.
std::optional<int64_t> Descriptor::integer(std::string_view key) const {
    const DescriptorValue* value = find(key);
    if (value == nullptr || (value->type != DescriptorValue::Type::Integer &&
                             value->type != DescriptorValue::Type::LargeInteger)) {
        return std::nullopt;
    }
    return value->integer;
}

// The enumeration's value, not its type, which stays in typeId.
std::optional<std::string> Descriptor::enumValue(std::string_view key) const {
    const DescriptorValue* value = find(key);
    if (value == nullptr || value->type != DescriptorValue::Type::Enumerated) {
        return std::nullopt;
    }
    return value->text;
}

std::optional<std::string> Descriptor::text(std::string_view key) const {
    const DescriptorValue* value = find(key);
    if (value == nullptr || value->type != DescriptorValue::Type::Text) {
        return std::nullopt;
    }
    return value->text;
}

// Only Object items answer, not ObjectArray; the pointer is owned by the item's shared_ptr and
// stays valid at least as long as this descriptor.
const Descriptor* Descriptor::object(std::string_view key) const {
    const DescriptorValue* value = find(key);
    if (value == nullptr || value->type != DescriptorValue::Type::Object) {
        return nullptr;
    }
    return value->object.get();
}

// A pointer into the item itself, valid while this descriptor is unchanged.
const std::vector<DescriptorValue>* Descriptor::list(std::string_view key) const {
    const DescriptorValue* value = find(key);
    if (value == nullptr || value->type != DescriptorValue::Type::List) {
        return nullptr;
    }
    return &value->list;
}

std::optional<DescriptorColor> Descriptor::color(std::string_view key) const {
    using Model = DescriptorColor::Model;
    // The colour is an object item whose class id picks the model and its component keys.
    const Descriptor* object = this->object(key);
    if (object == nullptr) {
        return std::nullopt;
    }
    struct Layout {
        const char* classId;
        Model model;
        const char* keys[4];
    };
    // Photoshop writes "Grn " and "Bl  " for RGB, "H   " as an angle for HSB.
    static const Layout layouts[] = {
        {"RGBC", Model::Rgb, {"Rd  ", "Grn ", "Bl  ", nullptr}},
        {"HSBC", Model::Hsb, {"H   ", "Strt", "Brgh", nullptr}},
        {"CMYC", Model::Cmyk, {"Cyn ", "Mgnt", "Ylw ", "Blck"}},
        {"LbCl", Model::Lab, {"Lmnc", "A   ", "B   ", nullptr}},
        {"Grsc", Model::Gray, {"Gry ", nullptr, nullptr, nullptr}},
    };
    for (const Layout& layout : layouts) {
        if (object->classId != layout.classId) {
            continue;
        }
        DescriptorColor color;
        color.model = layout.model;
        // Reading stops at the first null key, so RGB, HSB and Lab read three components, CMYK
        // four and gray one; the remaining entries of values are left untouched.
        for (int i = 0; i < 4 && layout.keys[i] != nullptr; ++i) {
            const auto component = object->number(layout.keys[i]);
            // A component missing or not a number rejects the whole colour rather than leaving a
            // gap.
            if (!component) {
                return std::nullopt;
            }
            color.values[i] = component->value;
        }
        return color;
    }
    // A class id matching no layout gives nullopt.
    return std::nullopt;
}

Descriptor ReadDescriptor(const uint8_t* data, size_t size, const std::string& block,
                          size_t* used) {
    Reader reader(data, size, block);
    // The top level is depth 1; used reports how many bytes the descriptor took, so a caller can
    // read what follows it.
    Descriptor descriptor = reader.descriptor(1);
    if (used != nullptr) {
        *used = reader.position();
    }
    return descriptor;
}

Descriptor ReadVersionedDescriptor(const uint8_t* data, size_t size, int versions,
                                   const std::string& block) {
    // Each version is a four-byte word before the descriptor: versions 2 skips 8 bytes, and a
    // block shorter than that is a format error.
    const size_t skipped = size_t(versions) * 4;
    if (size < skipped) {
        throw FormatError{"The descriptor of " + block + " ends inside its version."};
    }
    return ReadDescriptor(data + skipped, size - skipped, block);
}

}  // namespace engine
