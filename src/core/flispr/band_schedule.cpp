#include "core/flispr/band_schedule.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/flispr/fli_sprites_geometry.h"

namespace zentaril {
namespace {

// Where each sprite's pixels begin in the picture (hires pixels), and how
// far into the sprite the beam must be before its colour may change: the
// colour write has to land after the previous band's last pixels are drawn.
constexpr std::array<int32_t, 7> sprite_x{0, 24, 72, 120, 168, 216, 264};
constexpr std::array<int32_t, 7> colour_width{20, 26, 32, 38, 44, 50, 55};

// The last line between of the kernel: pair 98's.
constexpr int32_t last_between = 197;

}  // namespace

std::string_view kernel_chip_display_name(const KernelChip& chip) {
    return chip.name == "pal" ? "PAL (6569)" : "NTSC (6567R8)";
}

FirstBandYs first_band_ys() {
    const SpriteBands& bands = sprite_bands();
    FirstBandYs out;
    for (const SpriteBand& band : bands) {
        const uint8_t y = uint8_t(band.first_line + 50);
        if (band.number == 0) out.first.emplace_back(band.sprite, y);
        out.largest[band.sprite] = std::max(out.largest[band.sprite], y);
    }
    std::stable_sort(out.first.begin(), out.first.end(), [](const auto& a, const auto& b) {
        return std::pair(a.second, a.first) < std::pair(b.second, b.first);
    });
    return out;
}

std::vector<BandChange> band_changes() {
    const SpriteBands& bands = sprite_bands();
    std::vector<BandChange> out;
    out.reserve(6 * bands.size());
    for (size_t i = 0; i < bands.size(); ++i) {
        const SpriteBand& band = bands[i];
        if (band.number == 0) continue;
        const int32_t g = band.first_line;
        const uint8_t s = band.sprite;
        // The Y may change once the previous band's DMA has started (it
        // compares only while no DMA runs) and must before the new band's
        // first line.
        out.push_back({std::max(1, g - 40), g - 3, 0, uint16_t(0xD001 + 2 * s), 1, uint8_t(g + 50)});
        // Each screen's pointer changes in the two line pairs before the
        // first line pair that reads the new band's block from that screen.
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t j = g / 2 + k;
            out.push_back({2 * j - 5, 2 * j - 1, 0, uint16_t(0x4000 + 0x400 * (j % 4) + 0x3F8 + s), 1,
                           uint8_t(64 + i)});
        }
        const int32_t cycle = std::min(54, (sprite_x[s] + colour_width[s] + 134) / 8) + 1;
        out.push_back({g - 1, g - 1, uint32_t(cycle), uint16_t(0xD027 + s), 0, 0});
    }
    std::stable_sort(out.begin(), out.end(), [](const BandChange& a, const BandChange& b) {
        return std::pair(a.last_row, a.first_row) < std::pair(b.last_row, b.first_row);
    });
    return out;
}

uint32_t band_change_room(const KernelChip& chip, uint32_t row) {
    const uint32_t q = ((row - 1) / 2) % 4;
    const int64_t len = q == 0 ? chip.plain_between_len : chip.between_len;
    // A line too short for its own $D018 (and $D011) write has no room at all.
    return uint32_t(std::max<int64_t>(0, len / 6 - 2 - (q == 3 ? 1 : 0)));
}

Result<BandSchedule> schedule_band_changes(const KernelChip& chip) {
    BandSchedule out;
    for (const BandChange& change : band_changes()) {
        int32_t row = std::max(change.first_row, 1);
        if (row % 2 == 0) ++row;
        bool placed = false;
        for (; row <= std::min(change.last_row, last_between) && !placed; row += 2) {
            std::vector<ScheduledWrite>& writes = out[uint32_t(row)];
            if (writes.size() < band_change_room(chip, uint32_t(row))) {
                writes.push_back({change.cycle, change.reg, change.immediate, change.value});
                placed = true;
            }
        }
        if (!placed && change.last_row < 198)
            return std::unexpected(fmt::format("{}: no line for ${:04X} (rows {}-{})", chip.name, change.reg,
                                               change.first_row, change.last_row));
    }
    // Rows looked at but given nothing are no part of the schedule.
    std::erase_if(out, [](const auto& row) { return row.second.empty(); });
    return out;
}

}  // namespace zentaril
