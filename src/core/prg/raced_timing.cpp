#include "core/prg/raced_timing.h"

#include <fmt/format.h>

#include <algorithm>

namespace zentaril {

int64_t raced_routine_delay(int64_t d1, int64_t d2) { return std::min(d1, d2) - 17; }

int64_t raced_slack(const RacedTiming& t, int64_t line, int64_t cols, int64_t delay) {
    return line - t.fixed - t.per_column * cols - delay;
}

Result<void> check_raced_timing(const RacedTiming& t, int64_t d1, int64_t d2, int64_t cols) {
    if (raced_routine_delay(d1, d2) < 12)
        return std::unexpected("the first write's delay D1 must be 29 cycles or more");
    if (raced_slack(t, t.ntsc_line, cols, d1) < 12 || raced_slack(t, t.pal_line, cols, d2) < 12)
        return std::unexpected(fmt::format("D1 {} / {} doesn't fit a line", d1, d2));
    return {};
}

}  // namespace zentaril
