// The gradient map adjustment ("grdm").
#pragma once

#include "Adjustments.h"

namespace engine {

// Throws FormatError for a block that cannot be read.
std::unique_ptr<Adjustment> GradientMapOf(const AdjustmentBlock& block,
                                          const PsdDocument& document);

}  // namespace engine
