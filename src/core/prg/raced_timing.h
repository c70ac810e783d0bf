#pragma once
#include <cstdint>

#include "core/result.h"

namespace zentaril {

// The cycle budget of a raced viewer's raster line at one turbo clock, in
// CPU cycles at the 6502's documented counts.
struct RacedTiming {
    int64_t per_phi2;    // CPU cycles a phi2 cycle: the beam's time for 8 hires pixels
    int64_t pal_line;    // 63 phi2 cycles
    int64_t ntsc_line;   // 65 phi2 cycles
    int64_t per_column;  // a column of a line routine: the copy (or a wait as
                         // long) and the writes
    int64_t fixed;       // a pass of the line loop outside its delays and the columns
};

inline constexpr RacedTiming raced_64mhz{63, 3969, 4095, 70, 55};
inline constexpr RacedTiming raced_48mhz{47, 2961, 3055, 54, 71};

// The delay at the head of every line routine: min(D1, D2) - 17.
[[nodiscard]] int64_t raced_routine_delay(int64_t d1, int64_t d2);

// The cycles a line of `line` cycles leaves over after the loop's fixed
// cycles, `cols` columns and the line delay `delay`.
[[nodiscard]] int64_t raced_slack(const RacedTiming& t, int64_t line, int64_t cols, int64_t delay);

// Whether the line delays D1 (NTSC) and D2 (PAL) fit `cols` columns: every
// delay of the line loop and the routines must be 12 cycles or more, the
// least the delay loops make.
[[nodiscard]] Result<void> check_raced_timing(const RacedTiming& t, int64_t d1, int64_t d2,
                                              int64_t cols);

}  // namespace zentaril
