#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>


namespace zentaril {

// The sprites a raster line: the caller's lines on what the sprites do, the
// runs of lines with the same non-zero count ([first, last, count]), the
// hardware sprites in use, the spans given and the most on one line.
struct SpriteRun {
    uint64_t first;
    uint64_t last;
    uint64_t count;

    friend bool operator==(const SpriteRun&, const SpriteRun&) = default;
};

struct SpriteUsage {
    std::vector<std::string> roles;
    std::vector<SpriteRun> bands;
    uint64_t hardware = 0;
    uint64_t placed = 0;
    uint64_t most = 0;
};

// Counts the sprites on each of `lines` lines from the spans (first line,
// line count; parts outside 0..lines-1 are left out).
[[nodiscard]] SpriteUsage sprite_usage(uint64_t hardware,
                                       std::span<const std::pair<int64_t, int64_t>> spans,
                                       uint64_t lines, std::vector<std::string> roles);

// {"bands", "hardware", "most", "placed", "roles"}, each band [first, last, count].
[[nodiscard]] nlohmann::json serialize_sprite_usage(const SpriteUsage& usage);

}  // namespace zentaril
