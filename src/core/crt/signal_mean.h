#pragma once
#include <cstdint>

#include "core/crt/video_signal.h"

namespace zentaril {

// A binary16 number as a 32-bit float (exact: every binary16 value is one).
[[nodiscard]] float binary16_to_float(uint16_t half);

// Two pictures shown in turn, one a frame, as the eye integrates them: each
// decoded sample of `into` becomes the mean of its own and `other`'s. Both
// must be the signals of pictures of one size on one chip with one set of
// options (the same geometry); another pair is an internal error.
void mean_signal_into(SignalFrame& into, const SignalFrame& other);

}  // namespace zentaril
