#include "core/sprites/sheet_data.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/convert/colour/hex_color.h"
#include "core/prg/sheet_viewer.h"
#include "core/sprites/sheet_sprite.h"

namespace zentaril {
namespace {

using nlohmann::json;

using sheet_sprite::sprite_h;
using sheet_sprite::sprite_w;
constexpr size_t block_bytes = 64;

size_t column_of(size_t x) { return std::min<size_t>(x / sprite_w, 7); }

void check_roles(const SheetRoles& roles) {
    for (uint8_t c : roles.colors)
        if (c > 15) throw std::logic_error("a sheet role colour above 15");
    for (uint8_t c : roles.owns)
        if (c > 15) throw std::logic_error("a sheet own colour above 15");
}

// The role of each colour in each of the eight columns.
std::array<std::array<uint8_t, 16>, 8> role_tables(const SheetRoles& roles) {
    std::array<std::array<uint8_t, 16>, 8> tables{};
    for (size_t k = 0; k < 8; ++k) {
        tables[k][roles.colors[1]] = 1;
        tables[k][roles.owns[k]] = 2;
        tables[k][roles.colors[3]] = 3;
    }
    return tables;
}

}  // namespace

ShownSheet sheet_sprite_colors(const Picture& sheet, const SheetRoles& roles,
                               const PaletteLab& palette) {
    const size_t columns = std::min<size_t>((sheet.width + sprite_w - 1) / sprite_w, 8);
    std::array<std::array<uint8_t, 16>, 8> luts{};
    for (size_t k = 0; k < columns; ++k) luts[k] = sprite_lut(roles, k, palette);
    std::array<bool, 16> has_role{};
    for (size_t r : {0, 1, 3}) has_role[roles.colors[r]] = true;
    for (uint8_t c : roles.owns) has_role[c] = true;

    ShownSheet out{Picture::filled(sheet.width, sheet.height),
                   std::vector<uint8_t>(sheet.pixels.size(), 0)};
    for (size_t i = 0; i < sheet.pixels.size(); ++i) {
        const uint8_t c = sheet.pixels[i] & 0x0F;
        out.picture.pixels[i] = luts[column_of(i % sheet.width)][c];
        out.unshown[i] = has_role[c] ? 0 : 1;
    }
    return out;
}

std::vector<uint8_t> sheet_role_indices(const Picture& sheet, const SheetRoles& roles) {
    check_roles(roles);
    const auto tables = role_tables(roles);
    std::vector<uint8_t> out(sheet.pixels.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = tables[column_of(i % sheet.width)][sheet.pixels[i] & 0x0F];
    return out;
}

std::vector<uint8_t> sheet_blocks(const Picture& shown, const SheetRoles& roles) {
    if (shown.width % sprite_w != 0 || shown.height % sprite_h != 0)
        throw std::logic_error("a sprite sheet that is not whole sprites");
    const size_t cols = shown.width / sprite_w, rows = shown.height / sprite_h;
    if (cols > 8) throw std::logic_error("a sprite sheet more than 8 sprites across");
    const std::vector<uint8_t> role = sheet_role_indices(shown, roles);
    std::vector<uint8_t> out(block_bytes * cols * rows + 2 + cols, 0);
    for (size_t s = 0; s < rows; ++s)
        for (size_t k = 0; k < cols; ++k) {
            uint8_t* block = out.data() + block_bytes * (s * cols + k);
            for (size_t l = 0; l < sprite_h; ++l) {
                const uint8_t* line = role.data() + (sprite_h * s + l) * shown.width + sprite_w * k;
                for (size_t j = 0; j < 3; ++j) {
                    const uint8_t* p = line + 4 * j;
                    block[3 * l + j] = uint8_t(p[0] << 6 | p[1] << 4 | p[2] << 2 | p[3]);
                }
            }
        }
    uint8_t* colours = out.data() + block_bytes * cols * rows;
    colours[0] = roles.colors[1];
    colours[1] = roles.colors[3];
    for (size_t k = 0; k < cols; ++k) colours[2 + k] = roles.owns[k];
    return out;
}

Result<DecodedSheet> decode_sprite_blocks(std::span<const uint8_t> data, size_t across,
                                          size_t rows) {
    const size_t n = across * rows;
    if (data.size() < block_bytes * n + 3)
        return std::unexpected(fmt::format("{} bytes: {} × {} sprites need {} and their colors",
                                           data.size(), across, rows, block_bytes * n));
    const size_t w = sprite_w * across;
    DecodedSheet out;
    out.roles.assign(w * sprite_h * rows, 0);
    for (size_t m = 0; m < n; ++m) {
        const size_t s = m / across, k = m % across;
        for (size_t l = 0; l < sprite_h; ++l)
            for (size_t j = 0; j < 3; ++j) {
                const uint8_t b = data[block_bytes * m + 3 * l + j];
                uint8_t* p = out.roles.data() + (sprite_h * s + l) * w + sprite_w * k + 4 * j;
                for (size_t q = 0; q < 4; ++q) p[q] = (b >> (6 - 2 * q)) & 3;
            }
    }
    const size_t at = block_bytes * n;
    out.colors = {data[at], data[at + 1]};
    const bool per_column = data.size() == at + 2 + across;
    for (size_t k = 0; k < across; ++k) out.colors.push_back(data[at + 2 + (per_column ? k : 0)]);
    return out;
}

json sheet_info(const Picture& shown, const SheetRoles& roles, uint64_t unshown) {
    const size_t cols = shown.width / sprite_w, rows = shown.height / sprite_h;
    const std::vector<uint8_t> role = sheet_role_indices(shown, roles);
    std::array<uint64_t, 4> pixels{};
    for (uint8_t r : role) ++pixels[r & 3];
    json empty = json::array();
    for (size_t s = 0; s < rows; ++s)
        for (size_t k = 0; k < cols; ++k) {
            bool blank = true;
            for (size_t l = 0; l < sprite_h && blank; ++l)
                for (size_t x = 0; x < sprite_w && blank; ++x)
                    if (role[(sprite_h * s + l) * shown.width + sprite_w * k + x] != 0) blank = false;
            if (blank) empty.push_back(json::array({k, s}));
        }
    json matches = json::array();
    for (const Rgb8& m : roles.matches) matches.push_back(format_hex_color(m));
    json warnings = json::array();
    if (unshown != 0)
        warnings.push_back(fmt::format(
            "{} painted pixel{} in colors no role has: they show as the nearest of their "
            "column's four.",
            unshown, unshown == 1 ? "" : "s"));
    return {{"cols", cols},
            {"rows", rows},
            {"sprites", cols * rows},
            {"empty", std::move(empty)},
            {"pixels", pixels},
            {"colors", roles.colors},
            {"owns", std::vector<uint8_t>(roles.owns.begin(),
                                          roles.owns.begin() + long(std::min<size_t>(cols, 8)))},
            {"matches", std::move(matches)},
            {"unshown", unshown},
            {"warnings", std::move(warnings)}};
}

SpriteUsage sheet_sprite_usage(size_t cols, size_t rows) {
    std::vector<std::pair<int64_t, int64_t>> spans;
    spans.reserve(cols * rows);
    for (size_t i = 0; i < cols * rows; ++i)
        spans.emplace_back(int64_t((i / cols) * sprite_h), int64_t(sprite_h));
    std::vector<std::string> notes{fmt::format("the sheet's sprites, multicolor, {} across", cols)};
    if (rows > 1)
        notes.push_back(fmt::format("moved down after each row: {} rows of {} lines", rows, sprite_h));
    return sprite_usage(cols, spans, rows * sprite_h, std::move(notes));
}

namespace {

struct FrameUsageStore {
    std::mutex lock;
    std::map<std::pair<size_t, size_t>, json> known;
    // Set when an operation failed while holding the lock: the map may be
    // half written, so it is neither read nor written again.
    std::atomic<bool> broken{false};
    std::atomic<uint64_t> measured{0};
};

FrameUsageStore& frame_usage_store() {
    static FrameUsageStore store;
    return store;
}

json measure_sheet_frame(size_t cols, size_t rows) {
    SheetData blank;
    blank.blocks.assign(cols * rows, std::array<uint8_t, 64>{});
    blank.owns.assign(cols, 0);
    blank.across = cols;
    blank.rows = rows;
    auto program = build_sheet_viewer(blank);
    if (!program) return nullptr;
    const std::vector<uint8_t> prg = program->prg();
    auto usage = measure_usage(prg,
                               "One interrupt at line 40 polls the raster down to the last row's "
                               "end, the sprites' Y and pointers set again between the rows.");
    if (!usage) return nullptr;
    auto value = usage_to_json(*usage);
    if (!value) throw std::logic_error("the sheet viewer's usage has no JSON form: " + value.error());
    return std::move(*value);
}

}  // namespace

json sheet_frame_usage(size_t cols, size_t rows) {
    FrameUsageStore& store = frame_usage_store();
    const std::pair<size_t, size_t> key{cols, rows};
    if (!store.broken) {
        std::lock_guard<std::mutex> hold(store.lock);
        try {
            const auto it = store.known.find(key);
            if (it != store.known.end()) return it->second;
        } catch (...) {
            store.broken = true;
            throw;
        }
    }
    json value = measure_sheet_frame(cols, rows);
    ++store.measured;
    if (!store.broken) {
        std::lock_guard<std::mutex> hold(store.lock);
        try {
            store.known.insert_or_assign(key, value);
        } catch (...) {
            store.broken = true;
            throw;
        }
    }
    return value;
}

uint64_t sheet_frame_measurements() { return frame_usage_store().measured; }

}  // namespace zentaril
