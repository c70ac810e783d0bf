#include "core/bitmapspr/sprite_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/bitmapspr/sprite_encode.h"

namespace zentaril {
namespace {

using json = nlohmann::json;

constexpr double pal_frame_cycles = 19656.0;

// The id a pin is known by: its entry in the settings' pin ids, or its
// index + 1 when the list is shorter.
uint64_t pin_id(const KoalaSpritesResult& r, size_t pin) {
    return pin < r.pin_ids.size() ? uint64_t(r.pin_ids[pin]) : uint64_t(pin) + 1;
}

}  // namespace

size_t koala_sprites_data_bytes(bool hires, size_t sprites) {
    return (hires ? hires_layer_bytes : koala_layer_bytes) + 3 +
           (sprite_record_bytes + sprite_block_bytes) * sprites;
}

double raster_percent(int64_t cycles) {
    return std::round(double(cycles) * 1000.0 / pal_frame_cycles) / 10.0;
}

std::vector<std::pair<uint32_t, uint32_t>> unshown_cells(std::span<const uint8_t> unshown) {
    std::array<bool, 1000> marked{};
    // A cell's row of 8 pixels read as one 64-bit word: it holds an unshown
    // pixel when the word isn't 0.
    const size_t rows = std::min<size_t>(unshown.size() / 320, 200);
    for (size_t y = 0; y < rows; ++y) {
        const uint8_t* line = unshown.data() + y * 320;
        bool* cells = marked.data() + (y / 8) * 40;
        for (size_t cx = 0; cx < 40; ++cx) {
            uint64_t word;
            std::memcpy(&word, line + 8 * cx, sizeof word);
            cells[cx] = cells[cx] || word != 0;
        }
    }
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t cell = 0; cell < 1000; ++cell)
        if (marked[cell]) out.emplace_back(cell % 40, cell / 40);
    return out;
}

SpriteUsage describe_sprite_layers(const KoalaSpritesSolution& solution) {
    const KoalaSpritesResult& r = solution.result();
    const std::set<uint8_t> used(r.plan.hardware.begin(), r.plan.hardware.end());
    const uint64_t hardware = r.plan.hardware.empty() ? std::min<uint64_t>(r.sprites.size(), 8) : used.size();
    size_t h = 0, m = 0, p = 0;
    std::vector<std::pair<int64_t, int64_t>> spans;
    spans.reserve(r.sprites.size());
    for (const PlacedSprite& s : r.sprites) {
        (s.multicolor ? m : h) += 1;
        if (s.pin) ++p;
        spans.emplace_back(s.y, 21);
    }
    const char* base = r.hires ? "the hires bitmap" : "the Koala";
    std::vector<std::string> notes;
    if (h != 0) notes.push_back(fmt::format("{} hires (a color of its own each), over {}", h, base));
    if (m != 0)
        notes.push_back(
            fmt::format("{} multicolor (its own color and the shared $D025, $D026), over {}", m, base));
    if (p != 0) notes.push_back(fmt::format("{} placed by pins", p));
    if (!r.plan.ok) notes.push_back(fmt::format("can't be timed: {}", r.plan.message));
    return sprite_usage(hardware, spans, 200, std::move(notes));
}

json koala_sprites_report(const KoalaSpritesSolution& solution, std::span<const uint8_t> unshown) {
    const KoalaSpritesResult& r = solution.result();
    json sprites = json::array();
    size_t hires = 0, mc = 0;
    for (size_t i = 0; i < r.sprites.size(); ++i) {
        const PlacedSprite& s = r.sprites[i];
        (s.multicolor ? mc : hires) += 1;
        sprites.push_back({{"x", s.x},
                           {"y", s.y},
                           {"kind", s.multicolor ? "mc" : "hires"},
                           {"own", s.own},
                           {"pin", s.pin ? json(*s.pin) : json(nullptr)},
                           {"pin_id", s.pin ? json(pin_id(r, *s.pin)) : json(nullptr)},
                           {"slot", i < r.plan.hardware.size() ? json(r.plan.hardware[i]) : json(nullptr)}});
    }
    json dropped = json::array();
    for (const PinRejection& rejection : r.rejected)
        dropped.push_back(json::array({rejection.pin, pin_id(r, rejection.pin), rejection.why}));
    json frame_use = nullptr;
    if (r.usage)
        if (auto usage = usage_to_json(*r.usage)) frame_use = std::move(*usage);
    const double pct = raster_percent(r.plan.cycles);
    // The bytes are 0 or 1; counted in 32-bit sums a line at a time.
    uint64_t unshown_count = 0;
    for (size_t from = 0; from < unshown.size(); from += 320) {
        uint32_t line = 0;
        for (size_t i = from; i < std::min(unshown.size(), from + 320); ++i) line += unshown[i];
        unshown_count += line;
    }

    json report = json::object();
    report["sprite_use"] = serialize_sprite_usage(describe_sprite_layers(solution));
    report["frame_use"] = std::move(frame_use);
    report["base"] = r.hires ? "hires" : "koala";
    report["sprites"] = std::move(sprites);
    report["hires"] = hires;
    report["mc"] = mc;
    report["shared"] = json::array({r.d025, r.d026});
    report["bg"] = r.multicolor ? json(r.background) : json(nullptr);
    report["reserve"] = r.reserve ? json(*r.reserve) : json(nullptr);
    report["dropped"] = std::move(dropped);
    report["time"] = r.plan.ok;
    report["why"] = r.plan.message;
    report["most"] = r.plan.most;
    report["cycles"] = r.plan.cycles;
    report["raster_pct"] = std::isfinite(pct) ? json(pct) : json(nullptr);
    report["handlers"] = r.plan.handlers.size();
    report["unshown"] = unshown_count;
    report["bytes"] = koala_sprites_data_bytes(r.hires, r.sprites.size());
    return report;
}

}  // namespace zentaril
