#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/convert/conversion.h"
#include "core/prg/emulator.h"
#include "core/prg/raster_usage.h"
#include "core/prg/sprite_usage.h"
#include "core/result.h"
#include "core/settings/enums.h"

namespace zentaril {

// The estimate for a raced turbo viewer of `lines` picture lines, each loop
// a raster line long, after its sync, with the screen blanked.
[[nodiscard]] Usage raced_usage(uint64_t lines, Clock clock);


// The render reply's "usage": {"frame", "sprites"}. The raced formats
// estimate their frame from the picture's lines and clock; every other
// format, and a raced picture of no or too many lines, takes the mode
// report's "frame_use"; "sprites" is always the report's "sprite_use". A
// member the report lacks, or a report that is no object, gives null.
[[nodiscard]] nlohmann::json usage_report(const Conversion& conversion,
                                          const nlohmann::json& report);

}  // namespace zentaril
