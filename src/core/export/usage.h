#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/convert/conversion.h"
#include "core/prg/emulator.h"
#include "core/prg/usage_note.h"
#include "core/result.h"
#include "core/settings/enums.h"

namespace zentaril {

// The sprites a raster line: the caller's lines on what the sprites do, the
// runs of lines with the same non-zero count ([first, last, count]), the
// hardware sprites in use, the spans given and the most on one line.
struct SpriteBand {
    uint64_t first;
    uint64_t last;
    uint64_t count;

    friend bool operator==(const SpriteBand&, const SpriteBand&) = default;
};

struct SpriteUsage {
    std::vector<std::string> roles;
    std::vector<SpriteBand> bands;
    uint64_t hardware = 0;
    uint64_t placed = 0;
    uint64_t most = 0;
};

// Measures a 1 MHz viewer on the PAL and the NTSC model. `text` is the
// viewer's own description of its kernel; the how text adds how the counts
// were made. Fails with the model's error (an image it refuses, an opcode it
// cannot decode).
[[nodiscard]] Result<Usage> measure_usage(std::span<const uint8_t> prg, std::string_view text);

// The estimate for a raced turbo viewer of `lines` picture lines, each loop
// a raster line long, after its sync, with the screen blanked.
[[nodiscard]] Usage raced_usage(uint64_t lines, Clock clock);

// Counts the sprites on each of `lines` lines from the spans (first line,
// line count; parts outside 0..lines-1 are left out).
[[nodiscard]] SpriteUsage sprite_usage(uint64_t hardware,
                                       std::span<const std::pair<int64_t, int64_t>> spans,
                                       uint64_t lines, std::vector<std::string> roles);

// {"bands", "hardware", "most", "placed", "roles"}, each band [first, last, count].
[[nodiscard]] nlohmann::json sprite_usage_to_json(const SpriteUsage& usage);

// The render reply's "usage": {"frame", "sprites"}. The raced formats
// estimate their frame from the picture's lines and clock; every other
// format, and a raced picture of no or too many lines, takes the mode
// report's "frame_use"; "sprites" is always the report's "sprite_use". A
// member the report lacks, or a report that is no object, gives null.
[[nodiscard]] nlohmann::json usage_report(const Conversion& conversion,
                                          const nlohmann::json& report);

}  // namespace zentaril
