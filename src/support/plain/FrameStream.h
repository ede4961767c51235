// Frames (FrameCodec.h) over a helper program's standard input and output,
// with blocking reads and writes. Header-only and without Qt, for the
// helper programs.
#pragma once

#include "FrameCodec.h"

#include <unistd.h>
#include <cerrno>
#include <string>

namespace frames {

// Reads exactly size bytes; false when the input ends or fails first.
inline bool ReadAll(int fd, char* into, size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, into, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        into += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// Writes all the bytes; false when the output no longer takes them.
inline bool WriteAll(int fd, const char* from, size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, from, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        from += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

inline bool WriteFrame(int fd, const std::string& frame) {
    return WriteAll(fd, frame.data(), frame.size());
}

enum class Read { Frame, Ended, TooLong };

// Reads one frame's payload.
inline Read ReadFrame(int fd, std::string& payload) {
    char header[kLengthBytes];
    if (!ReadAll(fd, header, sizeof header)) {
        return Read::Ended;
    }
    uint32_t length = 0;
    Reader(std::string_view(header, sizeof header)).word(length);
    if (length > kMaxPayload) {
        return Read::TooLong;
    }
    payload.assign(length, '\0');
    return ReadAll(fd, payload.data(), length) ? Read::Frame : Read::Ended;
}

}  // namespace frames
