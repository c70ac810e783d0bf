#include "core/prg/usage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace zentaril {
namespace {

using nlohmann::json;

json cycles_json(const UsageCycles& c) {
    return {{"frame", c.frame}, {"kernel", c.kernel}, {"left", c.left}, {"vic", c.vic}};
}

}  // namespace

Result<Usage> measure_usage(std::span<const uint8_t> prg, std::string_view text) {
    auto pal = measure_frame(prg, false);
    if (!pal) return std::unexpected(std::move(pal.error()));
    auto ntsc = measure_frame(prg, true);
    if (!ntsc) return std::unexpected(std::move(ntsc.error()));
    std::string how = fmt::format(
        "{} Counted by running the viewer's code on a model of the C64: the cycles outside its "
        "idle loop are the kernel's (the VIC's cycles in them too); the idle loop's, less the "
        "VIC's, are left.",
        text);
    how.erase(0, how.find_first_not_of(" \t\n\r\f\v"));
    return Usage{1, "1 MHz", *pal, *ntsc, pal->left == 0 && ntsc->left == 0, std::move(how)};
}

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

Result<json> usage_to_json(const Usage& usage) {
    json out = {{"per_phi2", usage.per_phi2}, {"clock", usage.clock},
                {"pal", cycles_json(usage.pal)}, {"ntsc", cycles_json(usage.ntsc)},
                {"whole", usage.whole},        {"how", usage.how}};
    // The value holds the texts as they are; writing them out is where a
    // text that is not UTF-8 fails, so fail here, before anyone stores it.
    try {
        (void)out.dump();
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return out;
}

json serialize_sprite_usage(const SpriteUsage& usage) {
    json bands = json::array();
    for (const SpriteBand& b : usage.bands) bands.push_back(json::array({b.first, b.last, b.count}));
    return {{"hardware", usage.hardware}, {"placed", usage.placed}, {"roles", usage.roles},
            {"bands", std::move(bands)},  {"most", usage.most}};
}

}  // namespace zentaril
