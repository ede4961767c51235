// The automation server's objects and members, behind the request and answer
// frames of AutomationProtocol.h: the application (Open, quit), its documents (SaveAs,
// Close) and JPEG save options (EmbedColorProfile, FormatOptions, Matte,
// Quality, and for the batch converter JpegQuality, Subsampling,
// KeepMetadata, DocumentColors and Threads), on our own engine. SaveAs answers which
// colours it wrote: "document" or "srgb". Plain C++.
#pragma once

#include "AutomationProtocol.h"
#include "Engine.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace automation {

// Error numbers of the answers, as a late-bound client reports them.
enum Error : uint32_t {
    kServed = 0,
    kInvalidArgument = 5,
    kOutOfMemory = 7,
    kTypeMismatch = 13,
    kBadFileName = 52,
    kFileAccess = 75,
    kInvalidFileFormat = 321,
    kObjectRequired = 424,
    kCannotCreate = 429,
    kNoSuchMember = 438,
    kMalformed = 440,
    kWrongArguments = 450,
};

struct SaveOptions {
    bool embedColorProfile = false;
    int16_t quality = 8;
    // The JPEG quality 1 to 100 itself, in place of the level; 0 for none.
    int16_t jpegQuality = 0;
    // 444 or 420; 0 chooses by quality, as the levels do.
    int16_t subsampling = 0;
    // Where the picture comes from: 0 the composite, or the layers when the
    // document has none; 1 the composite only; 2 the layers.
    int16_t render = 0;
    // The document's XMP, EXIF and IPTC go into the JPEG, as a save from
    // Photoshop keeps them; the batch converter may leave them out.
    bool keepMetadata = true;
    // The document's own colours and profile where it has them, not sRGB.
    bool documentColors = false;
    // The threads a save may use; 0 for one a processor. The batch converter,
    // which runs several servers side by side, shares the processors out.
    int16_t threads = 0;
};

// The JPEG settings of a save at Quality level 1 to 10: quality 45 + 5 per
// level up to 100; full colour resolution from level 7 (quality 80) up, as
// high-quality saves usually keep it. A JPEG quality put directly takes the
// level's place, with the same rule for the colour resolution unless a
// subsampling was put too.
engine::JpegOptions JpegSettings(const SaveOptions& options);

class Server {
public:
    // Serves one request payload; the answer frame, or nothing for a request
    // that gets none. quit is set once the application was told to quit.
    std::string serve(std::string_view payload, bool& quit);

    // Told how far a long call (a save) has come, from the serving thread:
    // rows done and rows in all.
    std::function<void(uint32_t done, uint32_t total)> progress;
    // Told the temporary file a save is about to write, and "" once the save
    // has ended either way.
    std::function<void(const std::string& path)> writing;

private:
    struct Object {
        enum class Kind { Application, Document, SaveOptions } kind;
        std::unique_ptr<engine::PsdDocument> document;  // until it is closed
        SaveOptions options;
    };

    Answer handle(const Request& request, bool& quit);
    Answer create(const std::string& progId);
    Answer call(Object& object, const Request& request, bool& quit);
    Answer put(Object& object, const Request& request);
    uint32_t add(Object object);

    std::map<uint32_t, Object> objects_;
    uint32_t next_ = 1;
};

}  // namespace automation
