// The fuzzing entry point of the PSD engine: open a document from the bytes,
// decode its composite and write it as a JPEG, as the automation server does,
// read its layers (and every descriptor their blocks hold) and the rows of
// the first few layers' channels, and render the layers of a small one.
// Every failure must be a FormatError (or, for the JPEG, a WriteFailure);
// anything else (a crash, a read out of bounds, a leak, a hang) is a fault of
// ours.
#include "Descriptor.h"
#include "Engine.h"
#include "LayerChannelRows.h"
#include "LayerRecords.h"

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A folder of this process's own for the JPEGs, made once and removed at
// the end (a plain array, so it still stands when the exit handlers run).
const char* OutputFolder() {
    static char folder[] = "/tmp/engine-fuzz-XXXXXX";
    static const bool made = [] {
        if (::mkdtemp(folder) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] { ::rmdir(folder); });
        return true;
    }();
    (void)made;
    return folder;
}

// Whatever the input, a write leaves the JPEG or nothing: no temporary file.
bool FolderIsEmpty(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        empty = empty && (name == "." || name == "..");
    }
    ::closedir(dir);
    return empty;
}

// Under the sanitizers a picture costs about two microseconds a pixel, and a
// large one runs no code a picture of a megapixel or two does not (the
// decoding thread starts at one): larger ones are opened, not converted, so
// that a seed of tens of megapixels does not stall the run. Below a
// megapixel, the rows are also decoded alone, as the comparisons take them.
constexpr uint64_t kConvertedUpTo = uint64_t(1) << 21;
constexpr uint64_t kDecodedUpTo = uint64_t(1) << 20;

// Layers and rows pulled per input: enough for every path through the
// channel reader, few enough that a file of thousands of layers does not stall.
constexpr size_t kLayersDecoded = 4;
constexpr uint64_t kLayerRowsDecoded = 256;

// Layers rendered whole while layers times pixels stay below this.
constexpr uint64_t kRenderedUpTo = uint64_t(1) << 22;

void ReadLayersOf(const std::string& path) {
    const engine::PsdDocument document = engine::ReadPsdDocument(path);
    // Every descriptor, whether the layer records read it or not yet.
    const engine::LayerList list =
        engine::ReadLayers(document, [](uint32_t key, const std::vector<uint8_t>& data) {
            const int versions = engine::DescriptorVersions(key);
            if (versions < 0) {
                return;
            }
            try {
                const engine::Descriptor descriptor =
                    engine::ReadVersionedDescriptor(data.data(), data.size(), versions, "a block");
                (void)descriptor;
            } catch (const engine::FormatError&) {
            }
        });
    const uint64_t pixels = uint64_t(document.width) * document.height;
    if (pixels * std::max<uint64_t>(list.layers.size(), 1) <= kRenderedUpTo) {
        try {
            unsigned long long sum = 0;
            engine::DecodeLayers(document, [&](const uint8_t* row) { sum += row[0]; });
            (void)sum;
        } catch (const engine::FormatError&) {
            // Layers that cannot be rendered, told as such.
        }
    }
    for (size_t i = 0; i < list.layers.size() && i < kLayersDecoded; ++i) {
        const engine::Layer& layer = list.layers[i];
        for (const engine::LayerChannel& channel : layer.channels) {
            engine::LayerRect rect = layer.rect;
            if (channel.id == -2 && layer.userMask) {
                rect = layer.userMask->rect;
            } else if (channel.id == -3 && layer.realMask) {
                rect = layer.realMask->rect;
            }
            // A rectangle without rows claims a width the reader never checks,
            // as it reads nothing: no row of it is made here either.
            if (rect.width() == 0 || rect.height() == 0) {
                continue;
            }
            try {
                // The reader refuses a layer wider than any real one before
                // the row is allocated here.
                engine::LayerChannelRows rows(document, channel, uint32_t(rect.width()),
                                              uint32_t(rect.height()));
                std::vector<uint8_t> row(size_t(rows.rowBytes()));
                for (int64_t y = 0; y < rect.height() && uint64_t(y) < kLayerRowsDecoded; ++y) {
                    rows.next(row.data());
                }
            } catch (const engine::FormatError&) {
                // One damaged channel does not keep the others from being read.
            }
        }
    }
}

}  // namespace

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
    const std::string target = std::string(OutputFolder()) + "/out.jpg";
    try {
        ReadLayersOf(path);
    } catch (const engine::FormatError&) {
    }
    try {
        const auto document = engine::OpenDocument(path);
        const uint64_t pixels = uint64_t(document->width) * document->height;
        if (pixels <= kDecodedUpTo) {
            unsigned long long sum = 0;
            engine::DecodeComposite(*document, [&](const uint8_t* row) { sum += row[0]; });
            (void)sum;
        }
        if (pixels <= kConvertedUpTo) {
            engine::JpegOptions options;
            options.embedSrgbProfile = true;
            engine::WriteJpeg(*document, target, options);
        }
    } catch (const engine::FormatError&) {
        // A wrong file, told as such: what should happen.
    } catch (const engine::WriteFailure&) {
        // Told as such too.
    }
    ::unlink(target.c_str());
    ::close(fd);
    if (!FolderIsEmpty(OutputFolder())) {
        std::fprintf(stderr, "a temporary file was left in %s\n", OutputFolder());
        std::abort();
    }
    return 0;
}
