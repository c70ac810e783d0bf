#pragma once
// The plain form of the frame's across pass, one column after another,
// that the tests hold the wide form to, bit for bit; the conversion never
// calls it.
#include <cstddef>

#include "core/convert/colour/resample.h"

namespace zentaril::resample_detail {

// frame_row_sums written plainly, one output column after another.
void frame_row_sums_plain(const SampleWeights* cols, size_t count, size_t span_begin,
                          const float* packed, float* dst);

}  // namespace zentaril::resample_detail
