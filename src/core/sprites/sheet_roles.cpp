#include "core/sprites/sheet_roles.h"

#include <algorithm>
#include <stdexcept>

#include "core/convert/colour/hex_color.h"
#include "core/convert/colour/nearest_colour.h"
#include "core/sprites/sheet_sprite.h"

namespace zentaril {
namespace {

constexpr std::array<uint8_t, 4> default_colors{4, 0, 12, 1};
constexpr std::array<std::string_view, 4> default_matches{"#ff00ff", "#000000", "#808080", "#ffffff"};

// A sprite sheet is 12 wide pixels a sprite column.
using sheet_sprite::sprite_w;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length of the Unicode white space character that starts `text`, or 0.
size_t space_at_start(std::string_view text) {
    const auto b = [&](size_t i) { return i < text.size() ? uint8_t(text[i]) : uint8_t(0); };
    const uint8_t c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 ||
                                      b(2) == 0xA9 || b(2) == 0xAF))
        return 3;  // U+2000-200A, U+2028, U+2029, U+202F
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

// The length of the Unicode white space character that ends `text`, or 0.
size_t space_at_end(std::string_view text) {
    for (size_t len = 1; len <= std::min<size_t>(3, text.size()); ++len)
        if (space_at_start(text.substr(text.size() - len)) == len) return len;
    return 0;
}

std::string_view trim_space(std::string_view text) {
    while (size_t n = space_at_start(text)) text.remove_prefix(n);
    while (size_t n = space_at_end(text)) text.remove_suffix(n);
    return text;
}

void check_colour(uint8_t c) {
    if (c > 15) throw std::logic_error("a sheet role colour above 15");
}

}  // namespace

std::optional<Rgb8> parse_sheet_color(std::string_view text) {
    const std::string_view t = trim_space(text);
    if (t.size() != 7 || t[0] != '#' || !std::all_of(t.begin() + 1, t.end(), is_hex_digit))
        return std::nullopt;
    return parse_hex_color(t);
}

SheetRoles sheet_color_roles(const SpriteSheet& sheet) {
    SheetRoles roles;
    std::array<uint8_t, 4> colors = sheet.colors;
    bool colours_ok = std::all_of(colors.begin(), colors.end(), [](uint8_t c) { return c <= 15; });
    for (size_t i = 0; i < 4 && colours_ok; ++i)
        for (size_t j = i + 1; j < 4; ++j)
            if (colors[i] == colors[j]) colours_ok = false;
    if (!colours_ok) colors = default_colors;

    roles.clear = sheet.clear <= 3 ? sheet.clear : 0;

    bool matches_ok = true;
    for (size_t i = 0; i < 4; ++i) {
        const auto parsed = parse_sheet_color(sheet.matches[i]);
        if (!parsed) {
            matches_ok = false;
            break;
        }
        roles.matches[i] = *parsed;
    }
    if (!matches_ok)
        for (size_t i = 0; i < 4; ++i) roles.matches[i] = *parse_sheet_color(default_matches[i]);

    for (size_t k = 0; k < 8; ++k) {
        const bool usable = k < sheet.owns.size() && sheet.owns[k] <= 15 &&
                            sheet.owns[k] != colors[0] && sheet.owns[k] != colors[1] &&
                            sheet.owns[k] != colors[3];
        roles.owns[k] = usable ? sheet.owns[k] : colors[2];
    }
    colors[2] = roles.owns[0];
    roles.colors = colors;
    return roles;
}

SpriteSheet sheet_settings_from_roles(const SheetRoles& roles) {
    SpriteSheet out;
    out.colors = roles.colors;
    out.clear = roles.clear;
    for (size_t i = 0; i < 4; ++i) out.matches[i] = format_hex_color(roles.matches[i]);
    out.owns.assign(roles.owns.begin(), roles.owns.end());
    out.auto_ = false;
    return out;
}

std::array<uint8_t, 16> sprite_lut(const SheetRoles& roles, size_t column,
                                   const PaletteLab& palette) {
    const size_t k = std::min<size_t>(column, 7);
    const std::array<uint8_t, 4> shown{roles.colors[0], roles.colors[1], roles.owns[k],
                                       roles.colors[3]};
    uint16_t mask = 0;
    for (uint8_t c : shown) {
        check_colour(c);
        mask = uint16_t(mask | 1u << c);
    }
    std::array<uint8_t, 16> lut{};
    for (uint8_t c = 0; c < 16; ++c) {
        if (std::find(shown.begin(), shown.end(), c) != shown.end()) {
            lut[c] = c;
        } else if (std::find(roles.owns.begin(), roles.owns.end(), c) != roles.owns.end()) {
            // Another sprite's own colour shows as this sprite's own.
            lut[c] = roles.owns[k];
        } else {
            lut[c] = nearest_allowed(palette[c], mask, palette);
        }
    }
    return lut;
}

Picture sheet_roles_to_pixels(std::span<const uint8_t> roles, size_t width, size_t height,
                              const SheetRoles& sheet) {
    Picture out = Picture::filled(width, height);
    const size_t n = std::min(roles.size(), out.pixels.size());
    for (size_t i = 0; i < n; ++i) {
        const size_t k = std::min<size_t>((i % width) / sprite_w, 7);
        switch (roles[i] & 3) {
            case 0: out.pixels[i] = sheet.colors[0]; break;
            case 1: out.pixels[i] = sheet.colors[1]; break;
            case 2: out.pixels[i] = sheet.owns[k]; break;
            default: out.pixels[i] = sheet.colors[3]; break;
        }
    }
    return out;
}

RoleRemap sheet_role_change(const SheetRoles& before, const SheetRoles& after) {
    RoleRemap remap;
    remap.old = before;
    for (size_t k = 0; k < 8; ++k) {
        const std::array<uint8_t, 4> old_set{before.colors[0], before.colors[1], before.owns[k],
                                             before.colors[3]};
        const std::array<uint8_t, 4> new_set{after.colors[0], after.colors[1], after.owns[k],
                                             after.colors[3]};
        for (uint8_t c : old_set) check_colour(c);
        for (uint8_t c : new_set) check_colour(c);
        std::array<uint8_t, 16>& table = remap.tables[k];
        for (uint8_t c = 0; c < 16; ++c) table[c] = c;
        for (size_t r = 0; r < 4; ++r) table[old_set[r]] = new_set[r];

        const auto in = [](const std::array<uint8_t, 4>& set, uint8_t c) {
            return std::find(set.begin(), set.end(), c) != set.end();
        };
        // A colour that enters the set takes the place of the next one that
        // left it, in role order, never going back.
        size_t next_old = 0;
        for (uint8_t c : new_set) {
            if (in(old_set, c)) continue;
            while (next_old < 4 && in(new_set, old_set[next_old])) ++next_old;
            if (next_old == 4) break;
            table[c] = old_set[next_old++];
        }
    }
    return remap;
}

void remap_edits_to_roles(const RoleRemap& remap, EditLayer& layer) {
    const size_t w = layer.width;
    if (w == 0) return;
    for (size_t i = 0; i < layer.bytes.size(); ++i) {
        uint8_t& b = layer.bytes[i];
        if (b == EditLayer::no_edit) continue;
        b = remap.tables[std::min<size_t>((i % w) / sprite_w, 7)][b & 0x0F];
    }
}

}  // namespace zentaril
