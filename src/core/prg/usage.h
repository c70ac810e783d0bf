#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/prg/emulator.h"
#include "core/result.h"

namespace zentaril {

// The raster time of one viewer program: CPU cycles a phi2 cycle of the
// machine it runs on (1, 20 for the SuperCPU, 47 or 63 for the turbo 6510),
// the clock as shown, a PAL and an NTSC frame in those CPU cycles, whether
// no time is left on either standard, and how the figures were made.
struct Usage {
    uint64_t per_phi2 = 1;
    std::string clock;
    UsageCycles pal;
    UsageCycles ntsc;
    bool whole = false;
    std::string how;

    friend bool operator==(const Usage&, const Usage&) = default;
};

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

// Counts the sprites on each of `lines` lines from the spans (first line,
// line count; parts outside 0..lines-1 are left out).
[[nodiscard]] SpriteUsage sprite_usage(uint64_t hardware,
                                       std::span<const std::pair<int64_t, int64_t>> spans,
                                       uint64_t lines, std::vector<std::string> roles);

// {"clock", "how", "ntsc", "pal", "per_phi2", "whole"}, the cycles as
// {"frame", "kernel", "left", "vic"}; fails with the JSON writer's message
// when a text is not UTF-8.
[[nodiscard]] Result<nlohmann::json> usage_to_json(const Usage& usage);

// {"bands", "hardware", "most", "placed", "roles"}, each band [first, last, count].
[[nodiscard]] nlohmann::json serialize_sprite_usage(const SpriteUsage& usage);

}  // namespace zentaril
