// Our own reader of Photoshop documents, in the three steps the automation
// server offers: open a document (everything but the pixels read and
// checked), write its composite image as a JPEG, close it. No Qt: the
// server, the benchmarks and the fuzzer link it alone.
#pragma once

#include "PsdDocument.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace engine {

// A JPEG that could not be written: the message names the problem.
struct WriteFailure {
    std::string message;
    int error = 0;  // the system's errno, when it told one
};

// Where a JPEG's picture comes from.
enum class Render : uint8_t {
    Auto,       // the stored composite, or the layers when the document was saved without one
    Composite,  // the stored composite only
    Layers,     // the layers, even when a composite is stored
};

struct JpegOptions {
    Render render = Render::Auto;
    int quality = 85;        // 1 to 100
    bool subsample = false;  // 4:2:0 chroma; 4:4:4 otherwise
    // Embeds the profile of the JPEG's colours: sRGB, or a gray of sRGB's
    // tone curve for a one-component JPEG.
    bool embedSrgbProfile = false;
    // Keeps the document's XMP, EXIF and IPTC, brought up to date for the JPEG.
    bool keepMetadata = true;
    // Writes an RGB or Grayscale document's own values with its own profile
    // embedded (whatever embedSrgbProfile says), in place of sRGB. Documents
    // without a usable profile of their mode, all other modes and 32-bit
    // documents still go to sRGB.
    bool documentColors = false;
    // Threads for the whole conversion: rendering layers side by side, and
    // encoding a large picture's strips side by side; 0 for one a processor
    // this process may use. 1 writes every picture with one encoder.
    int threads = 0;
    // The temporary file to write before the rename, handed over by the
    // caller so that it can remove it should this process die; it must not
    // exist yet. Empty: a fresh name beside the target.
    std::string temporaryPath;
    // Told the number of rows written so far after each row (each strip of
    // rows when a large picture is written in strips), from the calling
    // thread, for a caller that shows the work advancing; may be empty.
    std::function<void(uint32_t rowsWritten)> rowWritten;
};

// Why a document saved without its composite image is refused.
inline constexpr char kNoCompositeMessage[] =
    "This document was saved without a composite image, so there is nothing to convert without "
    "its layers. Open it in Photoshop and save it again with \"Maximize Compatibility\" turned "
    "on.";

// Whether the document at path says it was saved without its composite
// image. A file that cannot be read that far says nothing.
bool SavedWithoutComposite(const std::string& path);

// The CMYK profile for documents that embed none (from Ghostscript's ICC
// profiles, Debian's libgs-common).
inline constexpr char kDefaultCmykProfile[] = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// Opens a document: throws FormatError when it cannot be converted, a
// document saved without its composite image among them unless its layers
// can be rendered instead.
std::unique_ptr<PsdDocument> OpenDocument(const std::string& path);

// Whether WriteJpeg renders the document's layers for this choice.
bool RendersLayers(const PsdDocument& document, Render render);

// What WriteJpeg wrote.
struct WrittenJpeg {
    bool documentColors = false;  // the document's own colours and profile, not sRGB
};

// Writes the composite (or the layers rendered, as options.render says) as a
// JPEG at target, through a temporary file beside it that is renamed only
// when complete; nothing is left on failure. Gray documents (Grayscale,
// Bitmap, Duotone and Multichannel shown as gray) give a one-component JPEG,
// all others an sRGB one (or the document's own colours, see
// documentColors); the density is the document's resolution in dots per
// inch, when it states one, and the document's XMP, EXIF and IPTC go along
// unless keepMetadata is off (Metadata.h), a malformed block left out.
// Throws FormatError for a fault found in the pixels, WriteFailure for one
// in the writing.
WrittenJpeg WriteJpeg(const PsdDocument& document, const std::string& target,
                      const JpegOptions& options,
                      const std::string& cmykProfile = kDefaultCmykProfile);

// Called with each decoded row: width * 3 bytes of 8-bit sRGB.
using RowDone = std::function<void(const uint8_t* row)>;

// Decodes the composite into 8-bit sRGB rows without writing anything:
// rowDone is called with each row (the gray of a gray document in all
// three). For the fuzzer and the comparisons.
void DecodeComposite(const PsdDocument& document, const RowDone& rowDone,
                     const std::string& cmykProfile = kDefaultCmykProfile);

// The same for the document's layers rendered; throws FormatError when they
// cannot be read or rendered.
void DecodeLayers(const PsdDocument& document, const RowDone& rowDone,
                  const std::string& cmykProfile = kDefaultCmykProfile);

// The engine's work so far in this process (rows read, composited, blurred,
// written...): it moves for as long as a conversion does, whatever the
// thread, and stands still when nothing is being done.
uint64_t WorkDone();

}  // namespace engine
