#include "core/export/sprite_files.h"

#include <algorithm>

#include <fmt/core.h>

#include "core/sprites/sheet_data.h"

namespace zentaril {
namespace {

constexpr size_t sprite_width = 12;   // wide pixels
constexpr size_t sprite_height = 21;
constexpr size_t sheet_max_across = 8;
constexpr size_t sheet_max_down = 9;

const char* plural(size_t n) { return n == 1 ? "" : "s"; }

}  // namespace

std::optional<LayoutSize> sheet_grid(std::string_view name_part) {
    if (!name_part.starts_with("spr-")) return std::nullopt;
    return parse_layout_size(name_part.substr(4));
}

std::optional<std::string> join_notes(const std::vector<std::string>& notes) {
    if (notes.empty()) return std::nullopt;
    std::string out;
    for (const std::string& note : notes) out += (out.empty() ? "" : " ") + note;
    return out;
}

Result<OpenedPicture> read_chr_charset(std::span<const uint8_t> bytes) {
    const std::span<const uint8_t> glyphs = bytes.size() % 8 == 2 ? bytes.subspan(2) : bytes;
    const size_t n = glyphs.size();
    if (n < 8 || n > 2048 || n % 8 != 0)
        return std::unexpected(fmt::format(
            "A .chr is a charset of 1 to 256 glyphs, 8 bytes each: {} bytes isn't.", bytes.size()));
    const size_t count = n / 8;
    const size_t across = std::min<size_t>(count, 40);
    const size_t rows = (count + across - 1) / across;
    Picture picture = Picture::filled(across * 8, rows * 8, 1);
    for (size_t k = 0; k < count; ++k)
        for (size_t r = 0; r < 8; ++r)
            for (size_t c = 0; c < 8; ++c)
                if ((glyphs[8 * k + r] >> (7 - c)) & 1) picture.at(k % across * 8 + c, k / across * 8 + r) = 0;

    OpenedPicture out = opened_data_record(Format::ecm, std::move(picture.pixels), picture.width,
                                           picture.height, "a charset (.chr)");
    Ecm ecm;
    ecm.limit = 256;
    ecm.reserved = 0;
    ecm.mode = EcmMode::charset;
    out.ecm = ecm;
    out.note = fmt::format("A .chr has no screen map: its {} glyph{} shown in order, {} across.", count,
                           plural(count), across);
    return out;
}

SheetRoles sheet_roles_from_colors(uint8_t background, uint8_t d025, uint8_t d026,
                                   std::span<const uint8_t> columns, std::vector<std::string>& notes) {
    background &= 15;
    d025 &= 15;
    d026 &= 15;
    if (d026 == d025) {
        d026 = d025 == 0 ? 1 : 0;
        notes.push_back(fmt::format("Its two multicolors were the same color: $D026 shows {} here.", d026));
    }
    std::array<uint8_t, 8> owns{};
    const size_t across = std::clamp<size_t>(columns.size(), 1, 8);
    size_t moved = 0;
    for (size_t k = 0; k < across; ++k) {
        uint8_t own = k < columns.size() ? uint8_t(columns[k] & 15) : 0;
        if (own == d025 || own == d026) {
            own = 0;
            while (own == d025 || own == d026) ++own;
            ++moved;
        }
        owns[k] = own;
    }
    if (moved > 0)
        notes.push_back(fmt::format(
            "{} sprite column(s) had a multicolor as their own color: they show another here.", moved));
    const auto used = [&](uint8_t c) {
        return c == d025 || c == d026 || std::find(owns.begin(), owns.begin() + long(across), c) !=
                                             owns.begin() + long(across);
    };
    uint8_t transparent = background;
    if (used(transparent)) {
        transparent = 0;
        while (used(transparent)) ++transparent;
    }
    for (size_t k = across; k < 8; ++k) owns[k] = owns[across - 1];

    SpriteSheet sheet;
    sheet.colors = {transparent, d025, owns[0], d026};
    sheet.owns.assign(owns.begin(), owns.end());
    sheet.auto_ = false;
    return sheet_color_roles(sheet);
}

Result<BuiltSheet> build_sprite_sheet(std::span<const SpriteBlock> sprites, uint8_t background,
                                      uint8_t d025, uint8_t d026, std::string_view name_part,
                                      std::string read_as) {
    const size_t n = sprites.size();
    if (n == 0) return std::unexpected("There are no sprites to open.");
    size_t across = 0, down = 0;
    if (const auto grid = sheet_grid(name_part)) {
        // Both sides are checked before they are multiplied, so that no
        // product of a name's numbers can overflow.
        if (grid->w < 1 || grid->w > sheet_max_across || grid->h < 1 || grid->h > sheet_max_down ||
            grid->w * grid->h < n)
            return std::unexpected(fmt::format(
                "The file name's grid ({}) doesn't fit its {} sprites (at most 8 across, 9 down).",
                name_part, n));
        across = grid->w;
        down = grid->h;
    } else {
        across = std::min(n, sheet_max_across);
        down = (n + across - 1) / across;
        if (down > sheet_max_down)
            return std::unexpected(fmt::format(
                "{} sprites: a sprite sheet holds at most {} (8 across, 9 down).", n,
                sheet_max_across * sheet_max_down));
    }

    BuiltSheet out;
    const size_t hires = size_t(std::count_if(sprites.begin(), sprites.end(),
                                              [](const SpriteBlock& s) { return (s[63] & 0x80) == 0; }));
    if (hires > 0)
        out.notes.push_back(fmt::format(
            "{} hires sprite(s) read as multicolor: Zentaril's sprite sheets are multicolor.", hires));

    std::vector<uint8_t> columns(across, 0);
    size_t mixed_columns = 0;
    for (size_t k = 0; k < across; ++k) {
        std::array<size_t, 16> counts{};
        for (size_t i = k; i < n; i += across) ++counts[sprites[i][63] & 15];
        columns[k] = uint8_t(std::max_element(counts.begin(), counts.end()) - counts.begin());
        if (std::count_if(counts.begin(), counts.end(), [](size_t c) { return c > 0; }) >= 2)
            ++mixed_columns;
    }
    if (mixed_columns > 0)
        out.notes.push_back(fmt::format(
            "{} sprite column(s) had sprites of different colors: a sheet's column shares one (the one "
            "most of its sprites have).",
            mixed_columns));

    const SheetRoles roles = sheet_roles_from_colors(background, d025, d026, columns, out.notes);

    std::vector<uint8_t> data(64 * across * down + 2 + across, 0);
    for (size_t i = 0; i < n; ++i) std::copy(sprites[i].begin(), sprites[i].end(), data.begin() + long(64 * i));
    size_t at = 64 * across * down;
    data[at++] = roles.colors[1];
    data[at++] = roles.colors[3];
    for (size_t k = 0; k < across; ++k) data[at++] = roles.owns[k];
    auto decoded = decode_sprite_blocks(data, across, down);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    Picture picture = sheet_roles_to_pixels(decoded->roles, across * sprite_width, down * sprite_height, roles);
    out.opened = opened_data_record(Format::sprites, std::move(picture.pixels), picture.width,
                                    picture.height, std::move(read_as));
    out.opened.sprites = sheet_settings_from_roles(roles);
    return out;
}

Result<OpenedPicture> read_spr_sprites(std::span<const uint8_t> bytes, std::string_view name_part) {
    if (bytes.empty() || bytes.size() % 64 != 0)
        return std::unexpected(fmt::format("A .spr is sprites of 64 bytes each: {} bytes isn't.", bytes.size()));
    std::vector<SpriteBlock> sprites(bytes.size() / 64);
    for (size_t i = 0; i < sprites.size(); ++i)
        std::copy_n(bytes.begin() + long(64 * i), 64, sprites[i].begin());
    const SpriteSheet defaults;
    auto built = build_sprite_sheet(sprites, defaults.colors[0], defaults.colors[1], defaults.colors[3],
                                    name_part, "sprites (.spr)");
    if (!built) return std::unexpected(std::move(built.error()));
    const size_t across = std::max<size_t>(built->opened.width / sprite_width, 1);
    built->notes.push_back(fmt::format(
        "Read as {} sprite{} {} across; a .spr keeps no shared colors, so $D025 and $D026 are the "
        "defaults (Format panel).",
        sprites.size(), plural(sprites.size()), across));
    built->opened.note = join_notes(built->notes);
    return std::move(built->opened);
}

}  // namespace zentaril
