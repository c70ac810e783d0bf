#include "core/prg/sprite_usage.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

namespace zentaril {

using nlohmann::json;

SpriteUsage sprite_usage(uint64_t hardware, std::span<const std::pair<int64_t, int64_t>> spans,
                         uint64_t lines, std::vector<std::string> roles) {
    std::vector<uint64_t> counts(lines, 0);
    const int64_t line_count = int64_t(std::min<uint64_t>(lines, uint64_t(INT64_MAX)));
    for (const auto& [first, count] : spans) {
        const int64_t from = std::max<int64_t>(first, 0);
        // first + count, held within the signed range.
        const int64_t end = count > 0 && first > INT64_MAX - count ? INT64_MAX : first + count;
        for (int64_t y = from; y < std::min(line_count, end); ++y) ++counts[size_t(y)];
    }
    SpriteUsage usage;
    usage.roles = std::move(roles);
    usage.hardware = hardware;
    usage.placed = spans.size();
    for (uint64_t y = 0; y < lines; ++y) {
        const uint64_t n = counts[y];
        usage.most = std::max(usage.most, n);
        if (!usage.bands.empty() && usage.bands.back().count == n && usage.bands.back().last + 1 == y)
            usage.bands.back().last = y;
        else if (n != 0)
            usage.bands.push_back({y, y, n});
    }
    return usage;
}

json serialize_sprite_usage(const SpriteUsage& usage) {
    json bands = json::array();
    for (const SpriteRun& b : usage.bands) bands.push_back(json::array({b.first, b.last, b.count}));
    return {{"hardware", usage.hardware}, {"placed", usage.placed}, {"roles", usage.roles},
            {"bands", std::move(bands)},  {"most", usage.most}};
}

}  // namespace zentaril
