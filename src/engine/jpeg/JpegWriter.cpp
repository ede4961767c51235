// Encodes the JPEG with libjpeg-turbo: one encoder a row at a time, or the
// strips side by side.
#include "JpegWriter.h"

#include "Compressor.h"
#include "StripEncoder.h"
#include "WorkCount.h"

#include <jerror.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace engine {

namespace {

uint16_t DotsPerInch(uint32_t fixed) {
    const uint32_t rounded = (fixed >> 16) + ((fixed & 0xffffu) >= 0x8000u ? 1u : 0u);
    return static_cast<uint16_t>(std::clamp<uint32_t>(rounded, 1, 65535));
}

// The rows one at a time, in the order the encoder takes them. A large
// picture is decoded on a thread of its own a few rows ahead of the encoder,
// so the two work side by side; memory stays a few rows, whatever the size
// of the picture.
class RowSource {
public:
    RowSource(ChannelRows& rows, RgbRows& colors, const PsdDocument& document)
        : rows_(rows),
          colors_(colors),
          document_(document),
          rowBytes_(size_t(document.width) * size_t(colors.components())) {
        constexpr uint64_t kThreadFromPixels = 1u << 20;
        if (uint64_t(document.width) * document.height >= kThreadFromPixels) {
            ring_.assign(kRing, std::vector<uint8_t>(rowBytes_));
            // Through a colour table the conversion is most of a row's work:
            // the encoder's thread converts every other row itself, from a
            // copy of its samples, or it would mostly wait.
            if (colors.copyBytes() > 0) {
                copies_.assign(kRing / 2, std::vector<uint8_t>(colors.copyBytes()));
            }
            decoder_ = std::thread([this] { decodeAll(); });
        } else {
            row_.resize(rowBytes_);
        }
    }
    ~RowSource() {
        if (decoder_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stop_ = true;
            }
            changed_.notify_all();
            decoder_.join();
        }
    }
    RowSource(const RowSource&) = delete;
    RowSource& operator=(const RowSource&) = delete;

    // The next row of the JPEG's colours; raises what the decoding raised.
    uint8_t* next() {
        if (!decoder_.joinable()) {
            rows_.next();
            colors_.convert(rows_, row_.data());
            return row_.data();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (taken_ > 0) {
            ++freed_;  // the row handed out last time is the encoder's no more
            if (decoderWaiting_ && freed_ + kRing - decoded_ >= kBatch) {
                changed_.notify_all();
            }
        }
        if (decoded_ <= taken_ && !failure_) {
            // Waking a thread costs far more than a row on some machines:
            // wait for a batch of rows, or the end.
            consumerWaiting_ = true;
            changed_.wait(lock, [this] {
                return decoded_ >= std::min<uint64_t>(taken_ + kBatch, document_.height) ||
                       failure_;
            });
            consumerWaiting_ = false;
        }
        if (decoded_ <= taken_ && failure_) {
            std::rethrow_exception(failure_);
        }
        const uint64_t row = taken_++;
        lock.unlock();
        uint8_t* rgb = ring_[row % kRing].data();
        if (copied(row)) {
            colors_.convertCopy(copies_[row % kRing / 2].data(), rgb);
        }
        return rgb;
    }

private:
    static constexpr uint64_t kRing = 128;
    static constexpr uint64_t kBatch = 32;

    // Whether the encoder's thread converts the row, from a copy.
    bool copied(uint64_t y) const { return !copies_.empty() && y % 2 == 1; }

    void decodeAll() {
        try {
            for (uint64_t y = 0; y < document_.height; ++y) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    if (!(stop_ || y < freed_ + kRing)) {
                        decoderWaiting_ = true;
                        changed_.wait(lock, [&] { return stop_ || y + kBatch <= freed_ + kRing; });
                        decoderWaiting_ = false;
                    }
                    if (stop_) {
                        return;
                    }
                }
                rows_.next();
                if (copied(y)) {
                    colors_.copy(rows_, copies_[y % kRing / 2].data());
                } else {
                    colors_.convert(rows_, ring_[y % kRing].data());
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    decoded_ = y + 1;
                    if (consumerWaiting_ &&
                        (decoded_ >= taken_ + kBatch || decoded_ == document_.height)) {
                        changed_.notify_all();
                    }
                }
            }
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                failure_ = std::current_exception();
            }
            changed_.notify_all();
        }
    }

    ChannelRows& rows_;
    RgbRows& colors_;
    const PsdDocument& document_;
    size_t rowBytes_;
    std::vector<uint8_t> row_;
    std::vector<std::vector<uint8_t>> ring_;
    std::vector<std::vector<uint8_t>> copies_;  // of the odd rows of the ring
    std::thread decoder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t decoded_ = 0;  // rows ready
    uint64_t taken_ = 0;    // rows handed to the encoder
    uint64_t freed_ = 0;    // rows the encoder is done with
    bool stop_ = false;
    bool consumerWaiting_ = false;
    bool decoderWaiting_ = false;
    std::exception_ptr failure_;
};

// Runs the encoder; false (with errors.message) when libjpeg gave up. Only
// plain locals live here: libjpeg's errors jump back to the setjmp.
bool Encode(jpeg_compress_struct& info, JpegErrors& errors, RowSource& source,
            const PsdDocument& document, int components, const EncodeSettings& settings) {
    if (setjmp(errors.back) != 0) {
        return false;
    }
    SetParameters(info, document.width, document.height, components, settings, 0);
    jpeg_start_compress(&info, TRUE);
    WriteMarkers(info, settings);
    for (uint32_t y = 0; y < document.height; ++y) {
        JSAMPROW row = source.next();
        jpeg_write_scanlines(&info, &row, 1);
        CountWork();
        if (settings.rowWritten) {
            settings.rowWritten(y + 1);
        }
    }
    jpeg_finish_compress(&info);
    return true;
}

}  // namespace

Density DensityOf(const PsdDocument& document) {
    if (document.horizontalResolution == 0 && document.verticalResolution == 0) {
        return Density{};
    }
    return Density{1, DotsPerInch(document.horizontalResolution),
                   DotsPerInch(document.verticalResolution)};
}

bool EncodeJpeg(std::FILE* out, const PsdDocument& document, ChannelRows& rows, RgbRows& colors,
                const EncodeSettings& settings, std::string& error, int& systemError) {
    systemError = 0;
    const uint32_t stripRows =
        StripRowsFor(document.width, document.height, colors.components(), settings);
    if (stripRows != 0) {
        return EncodeInStrips(out, document, rows, colors, settings, stripRows, error, systemError);
    }
    RowSource source(rows, colors, document);
    JpegErrors errors{};
    Compressor compressor(errors);
    jpeg_stdio_dest(&compressor.info, out);
    if (!Encode(compressor.info, errors, source, document, colors.components(), settings)) {
        if (errors.manager.msg_code == JERR_OUT_OF_MEMORY) {
            throw std::bad_alloc();
        }
        error = errors.message;
        if (errors.manager.msg_code == JERR_FILE_WRITE) {
            systemError = errors.systemError;
        }
        return false;
    }
    return true;
}

}  // namespace engine
