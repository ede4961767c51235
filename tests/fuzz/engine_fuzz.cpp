// The fuzzing entry point of the PSD engine: open a document from the bytes
// and decode its composite, as the converter would before writing a JPEG.
// Every failure must be a FormatError; anything else (a crash, a read out of
// bounds, a leak, a hang) is a fault of ours.
#include "Engine.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The engine reads from a path, as it does in use: an in-memory file.
    const int fd = ::memfd_create("engine-fuzz", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    size_t written = 0;
    while (written < size) {
        const ssize_t put = ::write(fd, data + written, size - written);
        if (put <= 0) {
            ::close(fd);
            return 0;
        }
        written += size_t(put);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        const auto document = engine::OpenDocument(path);
        unsigned long long sum = 0;
        engine::DecodeComposite(*document, [&](const uint8_t* row) { sum += row[0]; });
        (void)sum;
    } catch (const engine::FormatError&) {
        // A wrong file, told as such: what should happen.
    }
    ::close(fd);
    return 0;
}
