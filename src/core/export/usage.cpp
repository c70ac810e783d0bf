#include "core/export/usage.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/export/count_text.h"

namespace zentaril {
namespace {

using nlohmann::json;

// a x b + c in unsigned 64 bits, held at 0 and at the largest value instead
// of wrapping.
uint64_t saturating_line_sum(uint64_t per_line, uint64_t lines, int64_t adjust) {
    constexpr uint64_t top = std::numeric_limits<uint64_t>::max();
    if (lines != 0 && per_line > top / lines) return top;
    const uint64_t product = per_line * lines;
    if (adjust >= 0) return product > top - uint64_t(adjust) ? top : product + uint64_t(adjust);
    const uint64_t down = uint64_t(-adjust);
    return product < down ? 0 : product - down;
}

json member_or_null(const json& report, const char* key) {
    if (!report.is_object()) return nullptr;
    const auto it = report.find(key);
    return it == report.end() ? json(nullptr) : *it;
}

}  // namespace

Usage raced_usage(uint64_t lines, Clock clock) {
    const bool fast = clock == Clock::mhz64;
    const uint64_t per_phi2 = fast ? 63 : 47;
    const uint64_t sync = fast ? 7 : 3;
    const int64_t adjust = fast ? 8 : -5;
    auto standard = [&](const VideoStandard& video) {
        const uint64_t frame = per_phi2 * video.frame_cycles();
        const uint64_t kernel =
            saturating_line_sum(per_phi2 * video.cycles_per_line, lines + sync, adjust);
        return UsageCycles{frame, kernel, frame > kernel ? frame - kernel : 0, 0};
    };
    std::string how = fmt::format(
        "Each of the picture's {} lines is a loop exactly a raster line long ({} turbo cycles "
        "PAL, {} NTSC), after a sync of {} lines; the screen is blanked, so the VIC takes "
        "nothing. The time from the picture's end to the next frame's sync is free{}. The "
        "kernel's lines include the cycles they wait          for the line's end: only "
        "cycle-exact code could use those.",
        lines, note_text::format_count(per_phi2 * pal_6569.cycles_per_line),
        note_text::format_count(per_phi2 * ntsc_6567r8.cycles_per_line), sync,
        fast ? " (the viewer counts it, at $0340)" : "");
    return Usage{per_phi2,           fmt::format("{} MHz", fast ? 64 : 48),
                 standard(pal_6569), standard(ntsc_6567r8),
                 false,              std::move(how)};
}

json usage_report(const Conversion& conversion, const json& report) {
    const Settings& settings = conversion.settings;
    const uint64_t h = conversion.picture.height;
    std::optional<std::pair<uint64_t, Clock>> raced;
    switch (settings.format) {
        case Format::hires16: raced = std::pair(h, Clock::mhz64); break;
        case Format::mixed:
        case Format::chunky160: raced = std::pair(h, settings.clock); break;
        case Format::chunky80: raced = std::pair(4 * h, settings.clock); break;
        case Format::hires240: raced = std::pair(h, Clock::mhz48); break;
        default: break;
    }
    json frame;
    if (raced && raced->first >= 1 && raced->first <= 200) {
        auto estimate = usage_to_json(raced_usage(raced->first, raced->second));
        frame = estimate ? std::move(*estimate) : json(nullptr);
    } else {
        frame = member_or_null(report, "frame_use");
    }
    return {{"frame", std::move(frame)}, {"sprites", member_or_null(report, "sprite_use")}};
}

}  // namespace zentaril
