// The requests and answers between Jopalite and its image-library worker, one
// frame each (see FrameCodec.h).
//
// Request: op (1 byte), argument (4 bytes), then text (the rest; for a save,
//          the target path, a NUL and the temporary path).
// Answer:  done (1 byte: 1 the call was made, 0 the library could not make
//          it, 2 the call was refused before the library saw it, 3 the call
//          ran out of memory and the worker ends), value (4 bytes: the
//          call's result), then a message (the rest).
// While a call runs the worker sends progress notes (FrameCodec.h) before
// its answer; the library tells nothing of its progress, so they say 0 of 0.
#pragma once

#include "FrameCodec.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ilworker {

enum class Op : uint8_t {
    Init = 1,
    GenImage = 2,
    BindImage = 3,
    LoadImage = 4,
    SaveImage = 5,
    DeleteImage = 6,
};

struct Request {
    Op op = Op::Init;
    uint32_t argument = 0;
    std::string_view text;
};

struct Answer {
    bool done = false;
    bool refused = false;
    bool outOfMemory = false;
    uint32_t value = 0;
    std::string_view message;
};

inline std::string EncodeRequest(Op op, uint32_t argument, std::string_view text) {
    return frames::Writer().byte(static_cast<uint8_t>(op)).word(argument).text(text).frame();
}

inline bool DecodeRequest(std::string_view payload, Request& request) {
    frames::Reader reader(payload);
    uint8_t op = 0;
    if (!reader.byte(op) || !reader.word(request.argument)) {
        return false;
    }
    request.op = static_cast<Op>(op);
    request.text = reader.rest();
    return true;
}

inline std::string EncodeAnswer(bool done, uint32_t value, std::string_view message) {
    return frames::Writer()
        .byte(done ? 1 : 0)
        .word(value)
        .text(frames::AnswerMessage(message))
        .frame();
}

// A call refused before the library saw it: the message says why.
inline std::string EncodeRefusal(std::string_view message) {
    return frames::Writer().byte(2).word(0).text(frames::AnswerMessage(message)).frame();
}

// A call that ran out of memory: the worker ends after this answer, so that
// the next call finds the library in a fresh process.
inline std::string EncodeOutOfMemory() {
    return frames::Writer().byte(3).word(0).text("Out of memory").frame();
}

inline bool DecodeAnswer(std::string_view payload, Answer& answer) {
    frames::Reader reader(payload);
    uint8_t done = 0;
    if (!reader.byte(done) || !reader.word(answer.value)) {
        return false;
    }
    answer.done = done == 1;
    answer.refused = done == 2;
    answer.outOfMemory = done == 3;
    answer.message = reader.rest();
    return true;
}

}  // namespace ilworker
