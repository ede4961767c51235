// Strips encoded side by side and joined behind one set of headers.
#include "StripEncoder.h"

#include "Compressor.h"
#include "WorkCount.h"

#include <jerror.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace engine {

namespace {

// Below this many pixels a picture is written by one encoder.
constexpr uint64_t kStripsFromPixels = uint64_t(1) << 20;
// About this many bytes of rows a strip: enough for the restart markers and
// a strip's start to cost nothing worth counting, few enough that the strips
// in flight stay a few megabytes.
constexpr uint64_t kStripBytes = uint64_t(1) << 20;
// Each encoder gets at least this many strips of a picture, so that none
// is left working alone on the last long strip.
constexpr uint32_t kStripsPerEncoder = 4;
// A restart interval is a 16-bit count of MCUs.
constexpr uint32_t kMostRestartMcus = 65535;

// A strip's compressed bytes, kept by its slot from one strip to the next.
// Plain malloc: libjpeg asks for more from C, where no exception may pass.
struct Bytes {
    unsigned char* data = nullptr;
    size_t capacity = 0;
    size_t size = 0;
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { std::free(data); }
};

struct MemoryDestination {
    jpeg_destination_mgr manager;  // first, so that libjpeg's pointer is this one's
    Bytes* bytes;
};

Bytes& BytesOf(j_compress_ptr info) {
    return *reinterpret_cast<MemoryDestination*>(info->dest)->bytes;
}

void Grow(j_compress_ptr info, size_t capacity) {
    Bytes& bytes = BytesOf(info);
    void* grown = std::realloc(bytes.data, capacity);
    if (grown == nullptr) {
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    }
    bytes.data = static_cast<unsigned char*>(grown);
    bytes.capacity = capacity;
}

extern "C" void StartBytes(j_compress_ptr info) {
    if (BytesOf(info).capacity < (size_t(64) << 10)) {
        Grow(info, size_t(64) << 10);
    }
    info->dest->next_output_byte = BytesOf(info).data;
    info->dest->free_in_buffer = BytesOf(info).capacity;
}

// libjpeg asks only when all of it is full.
extern "C" boolean MoreBytes(j_compress_ptr info) {
    const size_t used = BytesOf(info).capacity;
    Grow(info, used * 2);
    info->dest->next_output_byte = BytesOf(info).data + used;
    info->dest->free_in_buffer = BytesOf(info).capacity - used;
    return TRUE;
}

extern "C" void EndBytes(j_compress_ptr info) {
    BytesOf(info).size = BytesOf(info).capacity - info->dest->free_in_buffer;
}

// Where a strip's own JPEG has its picture's height and where its
// entropy-coded data starts; false when it reads otherwise (no strip
// libjpeg wrote does).
bool FindScan(const Bytes& strip, size_t& heightAt, size_t& dataAt) {
    const unsigned char* b = strip.data;
    heightAt = 0;
    size_t at = 2;
    while (at + 4 <= strip.size && b[at] == 0xff) {
        const unsigned marker = b[at + 1];
        const size_t length = size_t(b[at + 2]) << 8 | b[at + 3];
        if (marker == 0xc0 && length >= 5) {
            heightAt = at + 5;  // after the marker, the length and the precision
        }
        if (marker == 0xda) {
            dataAt = at + 2 + length;
            return heightAt != 0 && dataAt + 2 <= strip.size && b[strip.size - 2] == 0xff &&
                   b[strip.size - 1] == 0xd9;
        }
        at += 2 + length;
    }
    return false;
}

// One strip's place in the picture and what it holds between its steps:
// rows in (converted, or copies of their samples for the encoder's thread
// to convert), compressed bytes out.
struct Strip {
    uint32_t first = 0;
    uint32_t rows = 0;
    std::vector<uint8_t> samples;
    Bytes jpeg;
    bool encoded = false;
};

class StripEncoder {
public:
    StripEncoder(std::FILE* out, const PsdDocument& document, ChannelRows& rows, RgbRows& colors,
                 const EncodeSettings& settings, uint32_t stripRows)
        : out_(out),
          document_(document),
          rows_(rows),
          colors_(colors),
          settings_(settings),
          stripRows_(stripRows),
          mcuRows_(int(stripRows / McuOf(colors.components(), settings.subsample).height)),
          count_((document.height + stripRows - 1) / stripRows),
          rowBytes_(size_t(document.width) * size_t(colors.components())),
          copyBytes_(colors.copyBytes()) {
        const uint32_t encoders = std::min<uint32_t>(uint32_t(settings.threads), count_);
        // An encoder's strip, the strip being decoded and a strip done but
        // waiting for an earlier one's, for each encoder.
        strips_ = std::vector<Strip>(std::min<uint32_t>(count_, 2 * encoders + 1));
        for (Strip& strip : strips_) {
            strip.samples.resize(size_t(stripRows) * (copyBytes_ > 0 ? copyBytes_ : rowBytes_));
        }
        try {
            for (uint32_t i = 0; i < encoders; ++i) {
                encoders_.emplace_back([this] { encodeStrips(); });
            }
        } catch (...) {
            stop();
            throw;
        }
    }
    ~StripEncoder() { stop(); }
    StripEncoder(const StripEncoder&) = delete;
    StripEncoder& operator=(const StripEncoder&) = delete;

    // A failed write's errno, or 0.
    int systemError() const { return systemError_; }

    bool run(std::string& error) {
        for (uint32_t s = 0; s < count_; ++s) {
            // The strip's slot is free once the strip before it there is written.
            while (s >= written_ + strips_.size()) {
                if (!writeNext(true, error)) {
                    return false;
                }
            }
            fill(s);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                decoded_ = s + 1;
            }
            decodedChanged_.notify_one();
            while (written_ <= s && readyToWrite()) {
                if (!writeNext(false, error)) {
                    return false;
                }
            }
        }
        while (written_ < count_) {
            if (!writeNext(true, error)) {
                return false;
            }
        }
        static const unsigned char kEnd[] = {0xff, 0xd9};
        return put(kEnd, sizeof kEnd, error);
    }

private:
    Strip& slotOf(uint32_t s) { return strips_[s % strips_.size()]; }

    // Decodes the strip's rows; raises what the decoding raises.
    void fill(uint32_t s) {
        Strip& strip = slotOf(s);
        strip.first = s * stripRows_;
        strip.rows = std::min(stripRows_, document_.height - strip.first);
        for (uint32_t r = 0; r < strip.rows; ++r) {
            rows_.next();
            if (copyBytes_ > 0) {
                colors_.copy(rows_, strip.samples.data() + r * copyBytes_);
            } else {
                colors_.convert(rows_, strip.samples.data() + r * rowBytes_);
            }
        }
    }

    void encodeStrips() {
        try {
            JpegErrors errors{};
            Compressor compressor(errors);
            MemoryDestination destination{};
            destination.manager.init_destination = StartBytes;
            destination.manager.empty_output_buffer = MoreBytes;
            destination.manager.term_destination = EndBytes;
            compressor.info.dest = &destination.manager;
            std::vector<uint8_t> row(copyBytes_ > 0 ? rowBytes_ : 0);
            for (;;) {
                uint32_t s = 0;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    decodedChanged_.wait(
                        lock, [this] { return stop_ || taken_ < decoded_ || taken_ == count_; });
                    if (stop_ || taken_ == count_) {
                        return;
                    }
                    s = taken_++;
                }
                Strip& strip = slotOf(s);
                destination.bytes = &strip.jpeg;
                if (!encode(compressor.info, errors, strip, s == 0, row)) {
                    fail(errors.manager.msg_code == JERR_OUT_OF_MEMORY, errors.message, nullptr);
                    return;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    strip.encoded = true;
                }
                encodedChanged_.notify_one();
            }
        } catch (...) {
            fail(false, "", std::current_exception());
        }
    }

    // Runs an encoder over one strip; false (with errors.message) when
    // libjpeg gave up. Only plain locals here: its errors jump back to the
    // setjmp.
    bool encode(jpeg_compress_struct& info, JpegErrors& errors, Strip& strip, bool first,
                std::vector<uint8_t>& row) {
        if (setjmp(errors.back) != 0) {
            jpeg_abort_compress(&info);
            return false;
        }
        // Its own restart interval is the whole strip: libjpeg then puts no
        // marker inside it, and writes the interval into the headers kept.
        SetParameters(info, document_.width, strip.rows, colors_.components(), settings_, mcuRows_);
        jpeg_start_compress(&info, TRUE);
        if (first) {
            WriteMarkers(info, settings_);
        }
        for (uint32_t r = 0; r < strip.rows; ++r) {
            JSAMPROW at = row.data();
            if (copyBytes_ > 0) {
                colors_.convertCopy(strip.samples.data() + r * copyBytes_, at);
            } else {
                at = strip.samples.data() + r * rowBytes_;
            }
            jpeg_write_scanlines(&info, &at, 1);
        }
        jpeg_finish_compress(&info);
        return true;
    }

    void fail(bool outOfMemory, const char* message, std::exception_ptr exception) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failed_) {
                failed_ = true;
                outOfMemory_ = outOfMemory;
                message_ = message;
                exception_ = exception;
            }
            stop_ = true;
        }
        decodedChanged_.notify_all();
        encodedChanged_.notify_all();
    }

    bool readyToWrite() {
        std::lock_guard<std::mutex> lock(mutex_);
        return slotOf(written_).encoded || failed_;
    }

    // Writes the next strip in order, waiting for it when wait is set;
    // false with error set (or raising) when a strip or the write failed.
    bool writeNext(bool wait, std::string& error) {
        Strip& strip = slotOf(written_);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (wait) {
                encodedChanged_.wait(lock, [&] { return strip.encoded || failed_; });
            }
            if (failed_) {
                if (exception_) {
                    std::rethrow_exception(exception_);
                }
                if (outOfMemory_) {
                    throw std::bad_alloc();
                }
                error = message_;
                return false;
            }
            if (!strip.encoded) {
                return true;
            }
        }
        size_t heightAt = 0;
        size_t dataAt = 0;
        if (!FindScan(strip.jpeg, heightAt, dataAt)) {
            error = "A strip of the picture was encoded in a form that cannot be joined.";
            return false;
        }
        const unsigned char* data = strip.jpeg.data + dataAt;
        const size_t dataBytes = strip.jpeg.size - 2 - dataAt;
        if (written_ == 0) {
            strip.jpeg.data[heightAt] = static_cast<unsigned char>(document_.height >> 8);
            strip.jpeg.data[heightAt + 1] = static_cast<unsigned char>(document_.height & 0xff);
            if (!put(strip.jpeg.data, dataAt, error)) {
                return false;
            }
        } else {
            const unsigned char restart[] = {
                0xff, static_cast<unsigned char>(JPEG_RST0 + (written_ - 1) % 8)};
            if (!put(restart, sizeof restart, error)) {
                return false;
            }
        }
        if (!put(data, dataBytes, error)) {
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            strip.encoded = false;
            ++written_;
        }
        CountWork(strip.rows);
        if (settings_.rowWritten) {
            settings_.rowWritten(strip.first + strip.rows);
        }
        return true;
    }

    bool put(const unsigned char* data, size_t size, std::string& error) {
        if (std::fwrite(data, 1, size, out_) != size) {
            systemError_ = errno;
            error = std::strerror(errno);
            return false;
        }
        return true;
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        decodedChanged_.notify_all();
        for (std::thread& encoder : encoders_) {
            encoder.join();
        }
        encoders_.clear();
    }

    std::FILE* out_;
    const PsdDocument& document_;
    ChannelRows& rows_;
    RgbRows& colors_;
    const EncodeSettings& settings_;
    const uint32_t stripRows_;
    const int mcuRows_;
    const uint32_t count_;
    const size_t rowBytes_;
    const size_t copyBytes_;
    std::vector<Strip> strips_;
    std::vector<std::thread> encoders_;
    std::mutex mutex_;
    std::condition_variable decodedChanged_;  // a strip to encode, or the end
    std::condition_variable encodedChanged_;  // a strip to write, or a failure
    uint32_t decoded_ = 0;                    // strips filled
    uint32_t taken_ = 0;                      // strips an encoder has taken
    uint32_t written_ = 0;                    // strips in the file; moved by the caller's thread
    bool stop_ = false;
    bool failed_ = false;
    bool outOfMemory_ = false;
    std::string message_;
    int systemError_ = 0;  // a failed write's errno
    std::exception_ptr exception_;
};

}  // namespace

uint32_t StripRowsFor(uint32_t width, uint32_t height, int components,
                      const EncodeSettings& settings) {
    // A picture libjpeg refuses is left to the one encoder to refuse.
    if (settings.threads < 2 || width == 0 || height == 0 || width > JPEG_MAX_DIMENSION ||
        height > JPEG_MAX_DIMENSION) {
        return 0;
    }
    const McuSize mcu = McuOf(components, settings.subsample);
    const uint32_t mcusPerRow = (width + mcu.width - 1) / mcu.width;
    uint32_t mcuRows = 0;
    if (settings.stripRows != 0) {
        mcuRows = (settings.stripRows + mcu.height - 1) / mcu.height;
    } else {
        if (uint64_t(width) * height < kStripsFromPixels) {
            return 0;
        }
        const uint64_t mcuRowBytes = uint64_t(width) * uint64_t(components) * mcu.height;
        const uint32_t allMcuRows = (height + mcu.height - 1) / mcu.height;
        mcuRows = uint32_t(std::max<uint64_t>(1, kStripBytes / mcuRowBytes));
        const uint32_t enough = allMcuRows / (kStripsPerEncoder * uint32_t(settings.threads));
        mcuRows = std::min(mcuRows, std::max<uint32_t>(1, enough));
    }
    // At most 65500 pixels wide, a row is at most 8188 MCUs: eight rows fit.
    mcuRows = std::min(mcuRows, kMostRestartMcus / mcusPerRow);
    return mcuRows * mcu.height;
}

bool EncodeInStrips(std::FILE* out, const PsdDocument& document, ChannelRows& rows, RgbRows& colors,
                    const EncodeSettings& settings, uint32_t stripRows, std::string& error,
                    int& systemError) {
    StripEncoder encoder(out, document, rows, colors, settings, stripRows);
    const bool done = encoder.run(error);
    systemError = encoder.systemError();
    return done;
}

}  // namespace engine
