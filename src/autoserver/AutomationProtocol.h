// The requests and answers between Jopalite's automation client and the
// automation server, one frame each (see FrameCodec.h). Plain C++, shared by
// both sides.
//
// Request: op (1 byte), object (4 bytes: the handle the request is made on,
//          0 for none), name (string: the member, or the program identifier
//          of a creation), argument count (1 byte), the arguments (values),
//          then a scratch path (string: a file the server may write a result
//          to before it puts the result in place; empty when none).
// Value:   type (1 byte), then a string for String, 1 byte for Boolean,
//          4 bytes for Integer16 (the 16-bit pattern) and Object (a handle),
//          nothing for Empty.
// Answer:  error (4 bytes: 0 when the request was served, else the error
//          number), result (a value), then a message (the rest).
// A Release request gets no answer.
#pragma once

#include "FrameCodec.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace automation {

// What every server answers to Hello.
inline constexpr std::string_view kGreeting = "jopalite-automation 1";

// The error of an answer whose file could not be written for want of room
// (no space left, or the quota used up): a batch ends on it rather than
// fail every file left.
inline constexpr uint32_t kDiskFull = 61;

enum class Op : uint8_t { Hello = 1, Create = 2, Call = 3, Put = 4, Release = 5 };

enum class Type : uint8_t { Empty = 0, String = 1, Boolean = 2, Integer16 = 3, Object = 4 };

struct Value {
    Type type = Type::Empty;
    std::string text;
    bool flag = false;
    int16_t number = 0;
    uint32_t object = 0;

    static Value String(std::string text) {
        Value value;
        value.type = Type::String;
        value.text = std::move(text);
        return value;
    }
    static Value Boolean(bool flag) {
        Value value;
        value.type = Type::Boolean;
        value.flag = flag;
        return value;
    }
    static Value Integer16(int16_t number) {
        Value value;
        value.type = Type::Integer16;
        value.number = number;
        return value;
    }
    static Value Object(uint32_t handle) {
        Value value;
        value.type = Type::Object;
        value.object = handle;
        return value;
    }
};

struct Request {
    Op op = Op::Hello;
    uint32_t object = 0;
    std::string name;
    std::vector<Value> arguments;
    std::string scratch;
};

struct Answer {
    uint32_t error = 0;
    Value result;
    std::string message;
};

// The most arguments a request carries.
constexpr size_t kMaxArguments = 16;

inline void PutValue(frames::Writer& writer, const Value& value) {
    writer.byte(static_cast<uint8_t>(value.type));
    switch (value.type) {
        case Type::Empty:
            break;
        case Type::String:
            writer.string(value.text);
            break;
        case Type::Boolean:
            writer.byte(value.flag ? 1 : 0);
            break;
        case Type::Integer16:
            writer.word(static_cast<uint16_t>(value.number));
            break;
        case Type::Object:
            writer.word(value.object);
            break;
    }
}

inline bool TakeValue(frames::Reader& reader, Value& value) {
    uint8_t type = 0;
    if (!reader.byte(type)) {
        return false;
    }
    switch (type) {
        case uint8_t(Type::Empty):
            value = Value();
            return true;
        case uint8_t(Type::String): {
            std::string_view text;
            if (!reader.string(text)) {
                return false;
            }
            value = Value::String(std::string(text));
            return true;
        }
        case uint8_t(Type::Boolean): {
            uint8_t flag = 0;
            if (!reader.byte(flag) || flag > 1) {
                return false;
            }
            value = Value::Boolean(flag == 1);
            return true;
        }
        case uint8_t(Type::Integer16): {
            uint32_t word = 0;
            if (!reader.word(word) || word > 0xffffu) {
                return false;
            }
            value = Value::Integer16(static_cast<int16_t>(static_cast<uint16_t>(word)));
            return true;
        }
        case uint8_t(Type::Object): {
            uint32_t handle = 0;
            if (!reader.word(handle)) {
                return false;
            }
            value = Value::Object(handle);
            return true;
        }
        default:
            return false;
    }
}

inline std::string EncodeRequest(const Request& request) {
    frames::Writer writer;
    writer.byte(static_cast<uint8_t>(request.op)).word(request.object).string(request.name);
    writer.byte(static_cast<uint8_t>(request.arguments.size()));
    for (const Value& argument : request.arguments) {
        PutValue(writer, argument);
    }
    writer.string(request.scratch);
    return writer.frame();
}

inline bool DecodeRequest(std::string_view payload, Request& request) {
    frames::Reader reader(payload);
    uint8_t op = 0;
    uint8_t count = 0;
    std::string_view name;
    if (!reader.byte(op) || op < uint8_t(Op::Hello) || op > uint8_t(Op::Release) ||
        !reader.word(request.object) || !reader.string(name) || !reader.byte(count) ||
        count > kMaxArguments) {
        return false;
    }
    request.op = static_cast<Op>(op);
    request.name = std::string(name);
    request.arguments.assign(count, Value());
    for (Value& argument : request.arguments) {
        if (!TakeValue(reader, argument)) {
            return false;
        }
    }
    std::string_view scratch;
    if (!reader.string(scratch) || !reader.rest().empty()) {
        return false;
    }
    request.scratch = std::string(scratch);
    return true;
}

inline std::string EncodeAnswer(uint32_t error, const Value& result, std::string_view message) {
    frames::Writer writer;
    writer.word(error);
    PutValue(writer, result);
    writer.text(frames::AnswerMessage(message));
    return writer.frame();
}

inline bool DecodeAnswer(std::string_view payload, Answer& answer) {
    frames::Reader reader(payload);
    if (!reader.word(answer.error) || !TakeValue(reader, answer.result)) {
        return false;
    }
    answer.message = std::string(reader.rest());
    return true;
}

}  // namespace automation
