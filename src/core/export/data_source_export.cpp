#include "core/export/data_source_export.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/convert/colour/format_info.h"
#include "core/export/count_text.h"

namespace zentaril {
namespace {

using F = Format;

struct Dialect {
    std::string_view assembler;
    std::string_view marker;
    bool colon;  // whether a label line ends with ":"
    std::string_view directive;
};

Dialect dialect_of(AsmSyntax syntax) {
    switch (syntax) {
        case AsmSyntax::kickass:
            return {"KickAssembler", "//", true, ".byte"};
        case AsmSyntax::acme:
            return {"ACME", ";", false, "!byte"};
        case AsmSyntax::ca65:
            return {"64tass / ca65", ";", true, ".byte"};
    }
    return {"KickAssembler", "//", true, ".byte"};
}

SourceBlock block(std::string label, uint64_t size, uint64_t per_line, std::string comment) {
    return SourceBlock{std::move(comment), std::move(label), size, per_line, std::nullopt};
}

SourceBlock grouped(std::string label, uint64_t size, uint64_t per_line, uint64_t group_size,
                    std::string group_name, std::string comment) {
    return SourceBlock{std::move(comment), std::move(label), size, per_line,
                       SourceGroup{group_size, std::move(group_name)}};
}

// The layout of a format before it is fitted to the data, and the note on
// where the format's own viewer puts the data, empty when it has none.
struct Layout {
    std::vector<SourceBlock> blocks;
    std::string viewer;
};

Layout bitmap_with_sprites(bool multicolor, std::span<const uint8_t> data) {
    Layout out;
    out.blocks = multicolor ? multicolor_bitmap_comments() : hires_bitmap_comments();
    const size_t count_at = multicolor ? 10003 : 9002;
    const uint64_t n = data.size() > count_at ? data[count_at] : 0;
    out.blocks.push_back(
        block("sprite_mc1", 1, 1, "$D025, the multicolor sprites' first shared color"));
    out.blocks.push_back(block("sprite_mc2", 1, 1, "$D026, their second"));
    out.blocks.push_back(block("sprite_count", 1, 1, "the sprites"));
    if (n > 0) {
        out.blocks.push_back(block(
            "sprite_records", 6 * n, 6,
            "a record a sprite: X low, X high (the sprite registers' 24 + x), Y (50 + y), its own "
            "color, flags (bit 0 multicolor, bit 1 behind the bitmap), its hardware sprite 0-7"));
        out.blocks.push_back(grouped("sprite_blocks", 64 * n, 3, 64, "sprite",
                                     "each sprite's 64-byte block: 21 rows of 3 bytes (a line "
                                     "each) and a 0"));
    }
    out.viewer =
        "Zentaril's viewer: VIC bank 1, screen $4000, sprite blocks from $4400 (pointer 16 on), "
        "bitmap $6000; the sprites multiplexed by raster interrupts.";
    return out;
}

Layout charset_logo(const Settings& s) {
    const bool ecm = s.ecm.mode == EcmMode::ecm;
    const uint64_t k = ecm ? 64 : 256;
    const uint64_t blank = std::min<uint64_t>(s.ecm.reserved, k - 2);
    const uint64_t cols = s.w / 8, rows = s.h / 8;
    Layout out;
    out.blocks.push_back(grouped(
        "charset", 8 * k, 8, 8, "glyph",
        fmt::format("{} glyphs, 8 bytes each (a byte a row, bit 7 the leftmost pixel): 1 ink "
                    "(color RAM), 0 a hole (the letter: {}); glyph {} blank, {} full",
                    k, ecm ? "$D021 in ECM" : "$D021", blank, blank + 1)));
    out.blocks.push_back(
        block("map", cols * rows, cols,
              fmt::format("the screen map: a glyph number a cell, {} across, {} down, row by row",
                          cols, rows)));
    out.viewer = fmt::format(
        "Zentaril's viewer: VIC bank 1, screen $4000, charset $4800 ($D018 = $02), the logo "
        "centered, the cells around it the full glyph; color RAM all ink (0, black), $D021 the "
        "letters (1, white){}.",
        ecm ? ", $D011 = $5B (ECM)" : ", $D011 = $1B");
    return out;
}

Layout characters(const Settings& s) {
    struct Kind {
        uint64_t glyphs;
        uint64_t cell_width;
        std::string_view pixels;
        std::string_view shared;
        std::string_view d011;
        std::string_view d016;
    };
    const Kind kind =
        s.format == F::hireschars ? Kind{256,
                                         8,
                                         "1 the cell's color (color RAM), 0 $D021",
                                         "$D021 (then three unused bytes)",
                                         "$1B",
                                         "$08"}
        : s.format == F::mcchars
            ? Kind{256,
                   4,
                   "two bits a wide pixel, bits 7-6 the leftmost: %00 $D021, %01 $D022, %10 $D023, "
                   "%11 the cell's color (color RAM, 0-7)",
                   "$D021, $D022, $D023 (then an unused byte)",
                   "$1B",
                   "$18 (multicolor)"}
            : Kind{64,
                   8,
                   "1 the cell's color (color RAM), 0 the background its screen code picks "
                   "($D021-$D024)",
                   "$D021, $D022, $D023, $D024",
                   "$5B (ECM)",
                   "$08"};
    const uint64_t blank = std::min<uint64_t>(s.chars.reserved, kind.glyphs - 1);
    const uint64_t cols = s.w / kind.cell_width, rows = s.h / 8;
    Layout out;
    out.blocks.push_back(grouped("charset", 8 * kind.glyphs, 8, 8, "glyph",
                                 fmt::format("{} glyphs, 8 bytes each (a byte a row, bit 7 the "
                                             "leftmost pixel): {}; glyph {} blank",
                                             kind.glyphs, kind.pixels, blank)));
    out.blocks.push_back(
        block("map", cols * rows, cols,
              fmt::format("the screen map: a screen code a cell, {} across, {} down, row by row{}",
                          cols, rows,
                          s.format == F::ecmchars
                              ? " (the glyph in bits 0-5, the background register in bits 6-7)"
                              : "")));
    out.blocks.push_back(
        block("colors", cols * rows, cols,
              fmt::format("color RAM: a byte a cell, row by row{}",
                          s.format == F::mcchars ? " (bit 3 set: multicolor)" : "")));
    out.blocks.push_back(block("shared_colors", 4, 4, std::string(kind.shared)));
    out.viewer = fmt::format(
        "Zentaril's viewer: VIC bank 1, screen $4000, charset $4800 ($D018 = $02), color RAM "
        "copied from $5000 to $D800, the picture centered, the cells around it the blank glyph; "
        "$D011 = {}, $D016 = {}, the border $D021's color.",
        kind.d011, kind.d016);
    return out;
}

Layout sprite_sheet(const Settings& s) {
    const uint64_t cols = s.w / 12, rows = s.h / 21, n = cols * rows;
    Layout out;
    out.blocks.push_back(grouped(
        "sprites", 64 * n, 3, 64, "sprite",
        fmt::format("{} sprites' 64-byte blocks ({} across, {} down, row by row): 21 rows of 3 "
                    "bytes (4 pixels a byte, bits 7-6 the leftmost: 00 transparent, 01 $D025, 10 "
                    "its own color, 11 $D026), then a 0",
                    n, cols, rows)));
    out.blocks.push_back(block("sprite_mc1", 1, 1, "$D025 (01 pixels)"));
    out.blocks.push_back(block("sprite_mc2", 1, 1, "$D026 (11 pixels)"));
    out.blocks.push_back(
        block("own_colors", cols, cols, "each sprite column's own color ($D027 on: 10 pixels)"));
    // The sheet stands centred on the screen, at least 6 lines below its top.
    const int64_t x0 = (320 - 24 * int64_t(cols)) / 2 + 24;
    const int64_t spare = std::max<int64_t>(0, 200 - 21 * int64_t(rows));
    const int64_t y0 = 50 + std::max<int64_t>(6, spare / 2);
    out.viewer = fmt::format(
        "Zentaril's viewer: VIC bank 1, the sprite rows' pointers in {} screens from $4000 (one a "
        "row, $D018 switched between rows), 15 blocks a 1 KB; X from {}, Y from {}, 24 and 21 "
        "apart.",
        rows, x0, y0);
    return out;
}

Layout whole(std::span<const uint8_t> data, std::string comment) {
    Layout out;
    out.blocks.push_back(block("picture", data.size(), 16, std::move(comment)));
    return out;
}

Layout layout_of(const Settings& s, std::span<const uint8_t> data) {
    const uint64_t w = s.w, h = s.h;
    switch (s.format) {
        case F::hires: {
            Layout out{hires_bitmap_comments(), {}};
            out.viewer =
                "Zentaril's viewer: VIC bank 1 ($DD00 = $02), bitmap $6000, screen $4000 ($D018 = "
                "$08); $D011 = $3B, $D016 = $08.";
            return out;
        }
        case F::koala: {
            Layout out{multicolor_bitmap_comments(), {}};
            out.viewer =
                "Zentaril's viewer: VIC bank 1 ($DD00 = $02), bitmap $6000, screen $4000 ($D018 = "
                "$08), colors copied to $D800, background to $D021; $D011 = $3B, $D016 = $18.";
            return out;
        }
        case F::hiresspr:
            return bitmap_with_sprites(false, data);
        case F::koalaspr:
            return bitmap_with_sprites(true, data);
        case F::hiresfli:
        case F::koalafli:
            return whole(data,
                         "the FLI picture and its sprite grid, as Zentaril's viewer reads them");
        case F::afli:
            return Layout{{block("screens", 8192, 40,
                                 "eight screens of 1 KB: screen k holds the colors of every line y "
                                 "with y mod 8 = k"),
                           block("bitmap", 8000, 16, "the hires bitmap, cell by cell"),
                           block("padding", 191, 16, "(the rest of AFLI's file)")},
                          {}};
        case F::fli:
            return Layout{{block("line_backgrounds", 256, 16,
                                 "a background color ($D021) for each line (200 used)"),
                           block("color_ram", 1024, 40, "color RAM (1,000 used)"),
                           block("screens", 8192, 40,
                                 "eight screens of 1 KB: screen k holds the colors of every line y "
                                 "with y mod 8 = k"),
                           block("bitmap", 8000, 16, "the multicolor bitmap, cell by cell")},
                          {}};
        case F::ecm:
            return charset_logo(s);
        case F::hireschars:
        case F::mcchars:
        case F::ecmchars:
            return characters(s);
        case F::sprites:
            return sprite_sheet(s);
        case F::hires16:
            return whole(data, fmt::format("{} x {} pixels, two a byte (the left one in the low "
                                           "nybble), column pairs top to bottom: the raced "
                                           "hires-16 viewer's data",
                                           w, h));
        case F::mixed:
            return whole(data, "the mixed picture's chunks as the raced viewer reads them");
        case F::chunky160:
        case F::chunky80:
            return whole(data, fmt::format("{} x {} pixels, a byte each, column by column: the "
                                           "raced chunky viewer's data",
                                           w, h));
        case F::hires240:
            return whole(data, fmt::format("{} x {} pixels (1, 1, 2 hires pixels wide in turn), "
                                           "two a byte (the left one in the low nybble), column "
                                           "pairs top to bottom: the 48 MHz Hires 240 viewer's "
                                           "data",
                                           w - w / 4, h));
        case F::drazlace:
            return Layout{{block("color_ram", 1024, 40, "color RAM (1,000 used), shared by both frames"),
                           block("screen", 1024, 40, "the screen of both frames (1,000 used)"),
                           block("bitmap1", 8000, 16, "frame 1's multicolor bitmap, cell by cell"),
                           block("settings", 192, 16, "the background ($D021) first, then the second "
                                                      "frame's x scroll at +2"),
                           block("bitmap2", 8000, 16, "frame 2's bitmap, shown one hires pixel right")},
                          {}};
        case F::mci:
            return Layout{{block("screen1", 1000, 40, "frame 1's screen"),
                           block("background", 24, 16, "the background ($D021), then unused bytes"),
                           block("bitmap1", 8192, 16, "frame 1's multicolor bitmap (8,000 used)"),
                           block("bitmap2", 8192, 16, "frame 2's bitmap, shown one hires pixel right"),
                           block("screen2", 1024, 40, "frame 2's screen (1,000 used)"),
                           block("color_ram", 1000, 40, "color RAM, shared by both frames")},
                          {}};
        case F::koalascpu: {
            Layout out{
                {block("bitmap", 8000, 16, "the multicolor bitmap, cell by cell"),
                 block("screen", 1000, 40, "the screen: bits %01 the high nybble, %10 the low"),
                 block("color_ram", 1000, 40, "color RAM: bits %11"),
                 block("backgrounds", 8000, 40,
                       "$D021 for each 4 x 1 cell, 40 a line, 200 lines (a badline's 40 all "
                       "its one color)")},
                {}};
            out.viewer =
                "Zentaril's viewer (a SuperCPU at 20 MHz): VIC bank 0, screen $0C00, bitmap $2000 "
                "($D018 = $38), colors copied to $D800; $D011 = $3B, $D016 = $19 (x scroll 1); "
                "each "
                "line's backgrounds from a table a cell ($4000 + 200 (cell - 1)) written to $D021 "
                "once a phi2 cycle.";
            return out;
        }
    }
    return whole(data, "");
}

// The blocks cut to the data: a block in which the data ends is shortened,
// the blocks after it dropped, and the last block grows over whatever the
// layout does not name, so that the blocks cover the data exactly.
void fit_blocks(std::vector<SourceBlock>& blocks, uint64_t length) {
    uint64_t offset = 0;
    size_t kept = 0;
    for (; kept < blocks.size() && offset < length; ++kept) {
        blocks[kept].size = std::min(blocks[kept].size, length - offset);
        offset += blocks[kept].size;
    }
    blocks.resize(kept);
    if (!blocks.empty() && offset < length) blocks.back().size += length - offset;
}

bool lists_colors(F f) {
    return f == F::ecm || f == F::hireschars || f == F::mcchars || f == F::ecmchars ||
           f == F::sprites;
}

constexpr char hex_digits[] = "0123456789abcdef";

void append_data_line(std::string& out, std::string_view directive, const uint8_t* bytes,
                      size_t n) {
    out.append("    ");
    out.append(directive);
    out.push_back(' ');
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) out.push_back(',');
        out.push_back('$');
        out.push_back(hex_digits[bytes[i] >> 4]);
        out.push_back(hex_digits[bytes[i] & 15]);
    }
    out.push_back('\n');
}

}  // namespace

std::vector<SourceBlock> hires_bitmap_comments() {
    return {block("bitmap", 8000, 16,
                  "the bitmap, cell by cell (8 bytes an 8 x 8 cell, 40 cells a row), bit 7 the "
                  "leftmost pixel: 1 the screen's high nybble, 0 its low nybble"),
            block("screen", 1000, 40, "a byte a cell, row by row: its two colors")};
}

std::vector<SourceBlock> multicolor_bitmap_comments() {
    return {block("bitmap", 8000, 16,
                  "the bitmap, cell by cell (8 bytes a 4 x 8 cell, 40 cells a row), 4 pixels a "
                  "byte, bits 7-6 the leftmost: 00 background, 01 the screen's high nybble, 10 its "
                  "low nybble, 11 color RAM"),
            block("screen", 1000, 40,
                  "a byte a cell, row by row: two of its colors (high, low nybble)"),
            block("colors", 1000, 40, "color RAM, a byte a cell: its third color (low nybble)"),
            block("background", 1, 1, "the background color ($D021)")};
}

void append_source_line(std::string_view marker, std::string& out, std::string_view text) {
    out.append(marker);
    if (!text.empty()) {
        out.push_back(' ');
        out.append(text);
    }
    out.push_back('\n');
}

std::string export_data_source(const Settings& settings, std::span<const uint8_t> data,
                               std::string_view layout_name, AsmSyntax syntax) {
    const Dialect d = dialect_of(syntax);
    Layout layout = layout_of(settings, data);
    fit_blocks(layout.blocks, data.size());

    std::string out;
    // A data line holds at least 3 bytes of "$xx," a byte; the lines of one
    // byte (the colour bytes) are few. Reserving enough up front keeps the
    // text one allocation however large the picture.
    out.reserve(4096 + 5 * data.size() + 64 * (data.size() / 8 + layout.blocks.size()));
    const auto line = [&](std::string_view text) { append_source_line(d.marker, out, text); };
    line(fmt::format("{}, {} x {}: exported by Zentaril for {}", format_info(settings.format).name,
                     settings.w, settings.h, d.assembler));
    line(fmt::format("Zentaril layout: {}", layout_name.empty() ? "plain" : layout_name));
    line(fmt::format("{} bytes in all, no load address:", note_text::format_count(data.size())));
    uint64_t offset = 0;
    for (const SourceBlock& b : layout.blocks) {
        line(fmt::format("  {:<16} +{:<6} {:>6} bytes  {}", b.label, offset,
                         note_text::format_count(b.size), b.comment));
        offset += b.size;
    }
    if (lists_colors(settings.format)) line("Colors are C64 color numbers 0-15.");
    if (!layout.viewer.empty()) line(layout.viewer);

    offset = 0;
    for (const SourceBlock& b : layout.blocks) {
        out.push_back('\n');
        out.append(b.label);
        if (d.colon) out.push_back(':');
        out.push_back('\n');
        const uint64_t per_line = std::max<uint64_t>(b.per_line, 1);
        const uint64_t group = b.group && b.group->size > 0 ? b.group->size : b.size;
        uint64_t index = 0;
        for (uint64_t at = 0; at < b.size; at += group, ++index) {
            const uint64_t end = std::min(b.size, at + group);
            if (b.group) {
                out.append("    ");
                out.append(d.marker);
                out.push_back(' ');
                out.append(b.group->name);
                out.push_back(' ');
                out.append(std::to_string(index));
                out.push_back('\n');
            }
            for (uint64_t from = at; from < end; from += per_line)
                append_data_line(out, d.directive, data.data() + offset + from,
                                 size_t(std::min(per_line, end - from)));
        }
        offset += b.size;
    }
    return out;
}

}  // namespace zentaril
