#include "core/export/element_data.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/chars/char_encoding.h"
#include "core/export/glyph_layout.h"
#include "core/export/sprite_files.h"
#include "core/sprites/sheet_data.h"

namespace zentaril {
namespace {

bool within_screen(uint64_t across, uint64_t rows) {
    return across >= 1 && across <= 40 && rows >= 1 && rows <= 25;
}

std::vector<uint64_t> charset_glyphs(std::span<const uint8_t> charset) {
    std::vector<uint64_t> out(charset.size() / 8);
    for (size_t k = 0; k < out.size(); ++k) out[k] = glyph_pattern(charset, k);
    return out;
}

}  // namespace

Result<OpenedPicture> read_logo_data(std::span<const uint8_t> data, uint64_t across, uint64_t rows) {
    if (!within_screen(across, rows))
        return std::unexpected(fmt::format(
            "The file name's map ({}x{}) isn't a charset logo's (at most 40 × 25 cells).", across, rows));
    const size_t cells = across * rows;
    if (data.size() != cells + 512 && data.size() != cells + 2048)
        return std::unexpected("the charset logo's data isn't the size its name says");
    const bool ecm = data.size() == cells + 512;
    const std::vector<uint64_t> glyphs = charset_glyphs(data.first(data.size() - cells));
    const std::span<const uint8_t> map = data.last(cells);
    std::vector<uint64_t> shown(cells);
    for (size_t k = 0; k < cells; ++k) {
        if (map[k] >= glyphs.size())
            return std::unexpected(
                fmt::format("the charset logo's map names glyph {}: an ECM charset has 64", map[k]));
        shown[k] = glyphs[map[k]];
    }
    Picture picture = lay_out_logo(shown, across, rows);
    OpenedPicture out = opened_data_record(Format::ecm, std::move(picture.pixels), picture.width,
                                           picture.height, "charset logo data (.bin)");
    Ecm settings;
    settings.limit = ecm ? 64 : 256;
    settings.mode = ecm ? EcmMode::ecm : EcmMode::charset;
    // Glyphs before the first solid one are kept free, less the one that
    // stands for the solid ink.
    const auto solid = std::find(glyphs.begin(), glyphs.end(), ~uint64_t(0));
    settings.reserved = solid == glyphs.end() ? 0 : uint64_t(std::max<ptrdiff_t>(solid - glyphs.begin(), 1) - 1);
    out.ecm = settings;
    return out;
}

Result<OpenedPicture> read_chars_data(std::span<const uint8_t> data, uint8_t kind, uint64_t across,
                                      uint64_t rows) {
    if (!within_screen(across, rows))
        return std::unexpected(fmt::format(
            "The file name's map ({}x{}) isn't a screen's (at most 40 × 25 cells).", across, rows));
    const size_t cells = across * rows;
    const size_t charset_bytes = kind == chars_ecm ? 512 : 2048;
    if (data.size() != 2 * cells + charset_bytes + 4)
        return std::unexpected("the characters' data isn't the size its name says");
    const std::vector<uint64_t> glyphs = charset_glyphs(data.first(charset_bytes));
    const std::span<const uint8_t> map = data.subspan(charset_bytes, cells);
    const std::span<const uint8_t> colors = data.subspan(charset_bytes + cells, cells);
    const std::span<const uint8_t> shared_colors = data.last(4);
    const std::vector<uint16_t> codes(map.begin(), map.end());

    const size_t shared = kind == chars_ecm ? 4 : kind == chars_multi ? 3 : 1;
    CharsMode mode;
    mode.kind = kind;
    for (size_t i = 0; i < shared; ++i) mode.shared[i] = shared_colors[i] & 15;
    const ReadCells read = read_char_cells(kind, glyphs, codes, colors);
    Picture picture = lay_out_glyphs(mode, read.cells, across, rows);
    OpenedPicture out = opened_data_record(chars_format_of(kind), std::move(picture.pixels), picture.width,
                                           picture.height, "characters data (.bin)");
    Chars chars;
    for (size_t i = 0; i < shared; ++i) chars.colors[i] = mode.shared[i];
    chars.limit = kind == chars_ecm ? 64 : 256;
    chars.reduce = true;
    chars.reserved = reserved_glyphs(glyphs, codes, kind == chars_ecm);
    chars.per_char = repeats_a_glyph(glyphs);
    out.chars = chars;
    if (read.hires > 0)
        out.note = fmt::format(
            "{} hires cell(s) read as multicolor (their pixels in pairs): Zentaril's multicolor "
            "characters are all multicolor.",
            read.hires);
    return out;
}

Result<OpenedPicture> read_sprites_data(std::span<const uint8_t> data, uint64_t across, uint64_t rows) {
    if (across < 1 || across > 8 || rows < 1 || rows > 9)
        return std::unexpected(fmt::format(
            "The file name's grid ({}x{}) isn't a sprite sheet's (at most 8 across, 9 down).", across, rows));
    const size_t blocks = 64 * across * rows;
    if (data.size() != blocks + 2 + across)
        return std::unexpected("the sprite sheet's data isn't the size its name says");
    std::vector<std::string> notes;
    const SheetRoles roles = sheet_roles_from_colors(SpriteSheet{}.colors[0], data[blocks], data[blocks + 1],
                                                     data.subspan(blocks + 2, across), notes);
    auto decoded = decode_sprite_blocks(data, across, rows);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    Picture picture = sheet_roles_to_pixels(decoded->roles, across * 12, rows * 21, roles);
    OpenedPicture out = opened_data_record(Format::sprites, std::move(picture.pixels), picture.width,
                                           picture.height, "sprite sheet data (.bin)");
    out.sprites = sheet_settings_from_roles(roles);
    notes.push_back("A .bin keeps no transparent color: the sheet's default shows (Format panel).");
    out.note = join_notes(notes);
    return out;
}

}  // namespace zentaril
