// The engine's face: each step picks the stages it needs (the stored
// composite's rows or the layers rendered, the colours, the metadata) and
// hands them to the JPEG writer, through a temporary file renamed into place.
#include "Engine.h"

#include "JpegWriter.h"
#include "LayerRecords.h"
#include "LayerRender.h"
#include "Metadata.h"
#include "RgbRows.h"
#include "TemporaryFile.h"
#include "WorkCount.h"

#include <sched.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace engine {

namespace {

// The processors this process may run on: taskset and container limits
// narrow them below what the machine has.
int UsableProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return std::max(1, CPU_COUNT(&allowed));
    }
    return int(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace

std::unique_ptr<PsdDocument> OpenDocument(const std::string& path) {
    auto document = std::make_unique<PsdDocument>(ReadPsdDocument(path));
    if (!document->hasRealComposite) {
        // What the document shows is its layers: it opens when they can be rendered.
        const LayerList layers = ReadLayers(*document);
        if (layers.layers.empty()) {
            throw FormatError{kNoCompositeMessage};
        }
        const std::string why = WhyLayersCannotRender(*document, layers);
        if (!why.empty()) {
            throw FormatError{why};
        }
    }
    return document;
}

bool RendersLayers(const PsdDocument& document, Render render) {
    return render == Render::Layers || (render == Render::Auto && !document.hasRealComposite);
}

bool SavedWithoutComposite(const std::string& path) {
    try {
        return !ReadPsdDocument(path).hasRealComposite;
    } catch (const FormatError&) {
        return false;
    }
}

WrittenJpeg WriteJpeg(const PsdDocument& stored, const std::string& target,
                      const JpegOptions& options, const std::string& cmykProfile) {
    if (options.render == Render::Composite && !stored.hasRealComposite) {
        throw FormatError{kNoCompositeMessage};
    }
    // Rendered layers come laid on white, in the document's colour channels alone.
    const bool layers = RendersLayers(stored, options.render);
    const PsdDocument rendered = layers ? RenderedRows::AsRendered(stored) : PsdDocument();
    const PsdDocument& document = layers ? rendered : stored;
    RgbRows colors(document, cmykProfile, options.documentColors);
    std::unique_ptr<ChannelRows> rows;
    if (layers) {
        rows = std::make_unique<RenderedRows>(stored, options.threads);
    } else {
        rows = std::make_unique<CompositeRows>(document, colors.channels());
    }
    EncodeSettings settings;
    settings.quality = options.quality;
    settings.subsample = options.subsample;
    settings.rowWritten = options.rowWritten;
    settings.threads = options.threads > 0 ? options.threads : UsableProcessors();
    settings.profile = colors.documentColors()    ? document.iccProfile
                       : options.embedSrgbProfile ? OutputProfile(colors.components())
                                                  : std::vector<uint8_t>();
    settings.density = DensityOf(document);
    if (options.keepMetadata) {
        JpegFacts facts;
        facts.width = document.width;
        facts.height = document.height;
        facts.gray = colors.components() == 1;
        if (settings.density.unit == 1) {
            facts.dpiX = settings.density.x;
            facts.dpiY = settings.density.y;
        }
        if (!colors.documentColors()) {
            facts.convertedTo = facts.gray ? kGrayOutputName : kSrgbOutputName;
        }
        settings.metadata = MetadataSegments(document, facts);
    }

    std::string temporary = options.temporaryPath;
    const int fd = temporary.empty() ? tempfile::CreateBeside(target, temporary)
                                     : tempfile::CreateNamed(temporary);
    if (fd < 0) {
        throw WriteFailure{
            "The temporary file " + temporary + " cannot be created: " + std::strerror(errno),
            errno};
    }
    // Outlives the stream that uses it.
    std::vector<char> outBuffer(size_t(256) << 10);
    FILE* out = ::fdopen(fd, "wb");
    if (out == nullptr) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw WriteFailure{"The JPEG cannot be written: " + std::string(std::strerror(errno)),
                           errno};
    }
    // libjpeg hands over 4 KB at a time; a larger buffer saves most of the
    // system calls (the C library would choose 4 KB itself).
    std::setvbuf(out, outBuffer.data(), _IOFBF, outBuffer.size());
    // Whatever goes wrong from here, no part of a JPEG stays behind.
    struct Abandon {
        FILE*& file;
        const std::string& path;
        bool done = false;
        ~Abandon() {
            if (!done) {
                if (file != nullptr) {
                    std::fclose(file);
                }
                ::unlink(path.c_str());
            }
        }
    } abandon{out, temporary};

    std::string error;
    int systemError = 0;
    if (!EncodeJpeg(out, document, *rows, colors, settings, error, systemError)) {
        // A write that failed for want of room says so, in its own words.
        const bool full = systemError == ENOSPC || systemError == EDQUOT;
        throw WriteFailure{"The JPEG cannot be written: " +
                               (full ? std::string(std::strerror(systemError)) : error),
                           systemError};
    }
    // On the disk before its name is: after a power cut, a target renamed
    // into place must not turn out empty (ext4 and XFS may write the name
    // first).
    const bool flushed =
        std::fflush(out) == 0 && std::ferror(out) == 0 && ::fsync(::fileno(out)) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(out) == 0;
    const int closeError = errno;
    out = nullptr;
    if (!flushed || !closed) {
        const int failure = !flushed ? flushError : closeError;
        throw WriteFailure{
            "The JPEG could not be written in full: " + std::string(std::strerror(failure)),
            failure};
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        throw WriteFailure{"The JPEG cannot be put in place: " + std::string(std::strerror(errno)),
                           errno};
    }
    abandon.done = true;
    tempfile::SyncFolderOf(target);
    return WrittenJpeg{colors.documentColors()};
}

namespace {

// Converts every row of rows to 8-bit sRGB and hands it to rowDone.
void DecodeRows(const PsdDocument& document, RgbRows& colors, ChannelRows& rows,
                const RowDone& rowDone) {
    const size_t width = document.width;
    std::vector<uint8_t> rgb(width * 3);
    for (uint32_t y = 0; y < document.height; ++y) {
        rows.next();
        colors.convert(rows, rgb.data());
        if (colors.components() == 1) {
            // Spread from the right end, so no gray is overwritten before it is read.
            for (size_t x = width; x-- > 0;) {
                rgb[x * 3] = rgb[x * 3 + 1] = rgb[x * 3 + 2] = rgb[x];
            }
        }
        rowDone(rgb.data());
    }
}

}  // namespace

void DecodeComposite(const PsdDocument& document, const RowDone& rowDone,
                     const std::string& cmykProfile) {
    RgbRows colors(document, cmykProfile);
    CompositeRows rows(document, colors.channels());
    DecodeRows(document, colors, rows, rowDone);
}

void DecodeLayers(const PsdDocument& document, const RowDone& rowDone,
                  const std::string& cmykProfile) {
    const PsdDocument rendered = RenderedRows::AsRendered(document);
    RgbRows colors(rendered, cmykProfile);
    RenderedRows rows(document);
    DecodeRows(rendered, colors, rows, rowDone);
}

uint64_t WorkDone() {
    return WorkCounter().load(std::memory_order_relaxed);
}

}  // namespace engine
