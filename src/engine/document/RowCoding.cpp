// PackBits and ZIP's prediction, one row at a time.
#include "RowCoding.h"

#include "PsdDocument.h"

#include <cstring>

namespace engine {

namespace {

[[noreturn]] void Fail(const char* message) {
    throw FormatError{message};
}

}  // namespace

void UnpackRow(const uint8_t* packed, size_t size, uint8_t* row, size_t rowBytes) {
    size_t in = 0;
    size_t out = 0;
    while (out < rowBytes && in < size) {
        const int n = static_cast<int8_t>(packed[in++]);
        if (n >= 0) {
            const size_t count = static_cast<size_t>(n) + 1;
            if (count > size - in || count > rowBytes - out) {
                Fail("A compressed row overruns its data.");
            }
            // In fixed-size moves, the last one reaching into the slack: a
            // copy of a size known only here would cost more than the run.
            for (size_t done = 0; done < count; done += kRowSlack) {
                std::memcpy(row + out + done, packed + in + done, kRowSlack);
            }
            in += count;
            out += count;
        } else if (n != -128) {
            const size_t count = static_cast<size_t>(1 - n);
            if (in >= size || count > rowBytes - out) {
                Fail("A compressed row overruns its data.");
            }
            const uint8_t value = packed[in++];
            for (size_t done = 0; done < count; done += kRowSlack) {
                std::memset(row + out + done, value, kRowSlack);
            }
            out += count;
        }
    }
    if (out < rowBytes) {
        Fail("A compressed row is too short.");
    }
}

// As Adobe's public description of the file format gives it (compression
// 3), and the public ZIP-with-prediction readers of the Paint.NET PSD plug-in
// and psd-tools.
void UndoPrediction(uint8_t* row, uint64_t rowBytes, int depth, uint8_t* regrouped) {
    if (depth == 16) {
        uint16_t previous = 0;
        for (uint64_t i = 0; i + 1 < rowBytes; i += 2) {
            const uint16_t value = static_cast<uint16_t>(previous + (row[i] << 8 | row[i + 1]));
            row[i] = static_cast<uint8_t>(value >> 8);
            row[i + 1] = static_cast<uint8_t>(value & 0xff);
            previous = value;
        }
        return;
    }
    for (uint64_t i = 1; i < rowBytes; ++i) {
        row[i] = static_cast<uint8_t>(row[i] + row[i - 1]);
    }
    if (depth == 32) {
        const uint64_t samples = rowBytes / 4;
        for (uint64_t s = 0; s < samples; ++s) {
            for (uint64_t b = 0; b < 4; ++b) {
                regrouped[s * 4 + b] = row[b * samples + s];
            }
        }
        std::memcpy(row, regrouped, rowBytes);
    }
}

}  // namespace engine
