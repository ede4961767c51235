// The two ways Photoshop packs a row of samples that the composite and the
// layers' channels share: PackBits, and the prediction of ZIP with
// prediction. Pure functions over one row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

// Both buffers of a PackBits row must have this much room past their end:
// short runs are copied in one fixed-size move instead of a call per run
// (real rows are mostly runs of a few bytes).
constexpr size_t kRowSlack = 32;

// PackBits: a header byte n, then n + 1 literal bytes (n >= 0) or one byte
// repeated 1 - n times (n < 0; -128 is nothing). Throws FormatError when the
// packed bytes do not make exactly rowBytes.
void UnpackRow(const uint8_t* packed, size_t size, uint8_t* row, size_t rowBytes);

// Undoes ZIP's prediction on one row in place. 8 and 16 bits: each sample is
// stored as the difference to the one before it. 32 bits: the row's bytes
// are regrouped (all first bytes of its samples, then all second bytes...)
// and stored as byte differences; regrouped is rowBytes of scratch room.
void UndoPrediction(uint8_t* row, uint64_t rowBytes, int depth, uint8_t* regrouped);

}  // namespace engine
