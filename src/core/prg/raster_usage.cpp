#include "core/prg/raster_usage.h"

#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tbb/parallel_invoke.h>

namespace zentaril {
namespace {

using nlohmann::json;

json cycles_json(const UsageCycles& c) {
    return {{"frame", c.frame}, {"kernel", c.kernel}, {"left", c.left}, {"vic", c.vic}};
}

}  // namespace

Result<Usage> measure_usage(std::span<const uint8_t> prg, std::string_view text) {
    // The two models run apart from each other, side by side; the PAL
    // model's refusal is the one told when both refuse.
    std::optional<Result<UsageCycles>> pal, ntsc;
    tbb::parallel_invoke([&] { pal = measure_frame(prg, false); }, [&] { ntsc = measure_frame(prg, true); });
    if (!*pal) return std::unexpected(std::move(pal->error()));
    if (!*ntsc) return std::unexpected(std::move(ntsc->error()));
    std::string how = fmt::format(
        "{} Counted by running the viewer's code on a model of the C64: the cycles outside its "
        "idle loop are the kernel's (the VIC's cycles in them too); the idle loop's, less the "
        "VIC's, are left.",
        text);
    how.erase(0, how.find_first_not_of(" \t\n\r\f\v"));
    const UsageCycles& p = **pal;
    const UsageCycles& n = **ntsc;
    return Usage{1, "1 MHz", p, n, p.left == 0 && n.left == 0, std::move(how)};
}

Usage scpu_usage_note() {
    return Usage{
        20,
        "20 MHz (SuperCPU)",
        {399'006, 255'915, 143'091, 0},
        {334'302, 254'320, 79'982, 0},
        false,
        "The kernel holds raster lines 51-250 by construction: each line polls for the next, "
        "then writes $D021 once a phi2 cycle. From line 251 to line 50 the viewer only waits for "
        "the next frame. The SuperCPU runs from its own memory: the VIC slows only its I/O. Its "
        "20 MHz isn't locked to phi2:               20.30 cycles a phi2 cycle on PAL, 19.56 on "
        "NTSC."};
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

}  // namespace zentaril
