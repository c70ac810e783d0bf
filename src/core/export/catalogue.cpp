#include "core/export/catalogue.h"

#include <fmt/format.h>

#include "core/chars/chars_mode.h"
#include "core/export/known_formats.h"
#include "core/export/picture_data.h"
#include "core/fli/fli_files.h"

namespace zentaril {
namespace {

using F = Format;

ExportTarget entry(std::string id, std::string name, std::string ext, std::string description,
                   ExportKind kind) {
    return ExportTarget{std::move(id), std::move(name), std::move(ext), std::move(description),
                        kind};
}

std::string bytes(uint64_t n) { return format_byte_count(n); }

bool one_of(F f, std::initializer_list<F> formats) {
    for (const F g : formats)
        if (f == g) return true;
    return false;
}

bool is_chars(F f) { return one_of(f, {F::hireschars, F::mcchars, F::ecmchars}); }

// A sheet that is neither 8 sprites across nor one row high cannot be laid
// out again from SpritePad's list alone, so its file name keeps the width.
bool sheet_needs_width(const Settings& s) { return s.w / 12 != 8 && s.h / 21 != 1; }

// The glyphs of a charset: ECM characters and the ECM logo have 64.
uint64_t glyphs(const Settings& s) {
    if (s.format == F::ecm) return s.ecm.mode == EcmMode::charset ? 256 : 64;
    return s.format == F::ecmchars ? 64 : 256;
}

uint64_t cells_across(const Settings& s) { return s.format == F::mcchars ? s.w / 4 : s.w / 8; }

std::pair<std::string, std::string> raw_data_text(const Settings& s) {
    const uint64_t w = s.w, h = s.h;
    switch (s.format) {
        case F::hires:
            return {"Hires data",
                    "Bitmap (8,000 bytes) and screen (1,000): 9,000 bytes, no load address."};
        case F::koala:
            return {"Koala data",
                    "Bitmap (8,000 bytes), screen (1,000), color RAM (1,000), background (1): "
                    "10,001 bytes, a Koala Painter file without its load address."};
        case F::hiresspr:
        case F::koalaspr: {
            const bool mc = s.format == F::koalaspr;
            return {"Bitmap and sprites",
                    fmt::format("The {} data ({} bytes), then $D025, $D026, the sprite count, and "
                                "for each sprite a 6-byte record (position, color, kind, hardware "
                                "sprite) and its 64-byte block.",
                                mc ? "Koala" : "hires", mc ? "10,001" : "9,000")};
        }
        case F::hiresfli:
        case F::koalafli: {
            const bool mc = s.format == F::koalafli;
            return {"FLI and sprites",
                    fmt::format("The {} bitmap (8,000 bytes), its four screens (1,000 each, a "
                                "character row's line pairs){}, $D025 and $D026, the 36 sprite "
                                "bands' own colors and their 64-byte blocks: {} bytes, no load "
                                "address, as Zentaril's viewer reads them.",
                                mc ? "Koala FLI" : "hires FLI",
                                mc ? ", the color RAM (1,000) and the background (1)" : "",
                                mc ? "15,343" : "14,342")};
        }
        case F::afli:
            return {"AFLI data",
                    "The AFLI file without its load address (16,383 bytes): eight screens of "
                    "1,024 bytes, then the bitmap."};
        case F::fli:
            return {"FLI data",
                    "The Blackmail FLI file without its load address (17,472 bytes): a "
                    "background for each line, color RAM, eight screens, the bitmap."};
        case F::ecm: {
            const uint64_t g = glyphs(s);
            return {"Charset and screen map",
                    fmt::format("The {}-glyph charset ({} bytes, 8 a glyph), then the screen map: "
                                "a glyph number for each of the {} × {} cells, row by row ({} "
                                "bytes). No load address.",
                                g, bytes(g * 8), w / 8, h / 8, bytes((w / 8) * (h / 8)))};
        }
        case F::hireschars:
        case F::mcchars:
        case F::ecmchars: {
            const uint64_t g = glyphs(s), across = cells_across(s), down = h / 8;
            return {"Charset, screen and colors",
                    fmt::format("The {}-glyph charset ({} bytes, 8 a glyph), the screen map (a "
                                "screen code for each of the {} × {} cells, row by row{}: {} "
                                "bytes), color RAM (a byte a cell{}: {} bytes), then $D021-$D024 "
                                "(4 bytes). No load address.",
                                g, bytes(g * 8), across, down,
                                s.format == F::ecmchars ? ", the background register in bits 6-7"
                                                        : "",
                                bytes(across * down), s.format == F::mcchars ? ", bit 3 set" : "",
                                bytes(across * down))};
        }
        case F::sprites: {
            const uint64_t across = w / 12, n = across * (h / 21);
            return {"Sprites and colors",
                    fmt::format("{} ({} across, {} down) as 64-byte blocks, row by row ({} bytes), "
                                "then $D025, $D026 and each column's own color ({} byte{}). No "
                                "load address.",
                                count_phrase(n, "sprite"), across, h / 21, bytes(64 * n),
                                bytes(across), across == 1 ? "" : "s")};
        }
        case F::hires16:
            return {"Raced data",
                    fmt::format("{} × {} pixels, two a byte (the left one in the low 4 bits), "
                                "column pairs top to bottom: {} bytes, what the hires-16 viewer "
                                "reads. The file name records the size.",
                                w, h, bytes((w - w / 2) * h))};
        case F::mixed: {
            const bool at48 = s.clock == Clock::mhz48;
            return {"Raced data",
                    fmt::format("The {}-line picture's hires band (lines {}-{}{}) and chunky parts "
                                "as the {} MHz raced viewer reads them. The file name records the "
                                "band, so Zentaril can open it again.",
                                h, s.mixed.y0, s.mixed.y1, at48 ? ", Hires 240's pixels" : "",
                                at48 ? 48 : 64)};
        }
        case F::chunky160:
        case F::chunky80:
            return {"Raced data",
                    fmt::format("{} × {} pixels, a byte each, column by column ({} bytes), for "
                                "the chunky viewer.",
                                w, h, bytes(w * h))};
        case F::hires240: {
            const uint64_t v = w - w / 4;
            return {"Raced data",
                    fmt::format("Its {} × {} pixels (1, 1, 2 hires pixels wide), two a byte (the "
                                "left one in the low 4 bits), column pairs top to bottom: {} "
                                "bytes, what the 48 MHz Hires 240 viewer reads. The file name "
                                "records the size.",
                                v, h, bytes((v - v / 2) * h))};
        }
        case F::drazlace:
            return {"Drazlace data",
                    "A Drazlace file without its load address ($5800): color RAM, screen at "
                    "+$0400, bitmap 1 at +$0800, the background at +$2740, bitmap 2 at +$2800: "
                    "18,240 bytes."};
        case F::mci:
            return {"MCI data",
                    "An MCI file without its load address ($9C00): screen 1, the background at "
                    "+$03E8, bitmap 1 at +$0400, bitmap 2 at +$2400, screen 2 at +$4400, color RAM "
                    "at +$4800: 19,432 bytes."};
        case F::koalascpu:
            return {"SuperCPU multicolor data",
                    "Bitmap (8,000 bytes, a Koala's layout), screen (1,000), color RAM (1,000), "
                    "then each line's 40 backgrounds ($D021 for each 4 × 1 cell, line by line; a "
                    "badline's 40 all its one color: 8,000): 18,000 bytes, no load address."};
    }
    return {};
}

std::pair<std::string, std::string> data_source_labels(F f) {
    const char* viewer = " and the addresses Zentaril's viewer uses";
    const char* layout = " and layout";
    switch (f) {
        case F::hires: return {"bitmap, screen", viewer};
        case F::koala: return {"bitmap, screen, colors, background", viewer};
        case F::hiresspr:
        case F::koalaspr: return {"bitmap, screen, then the sprites' colors, records and blocks", viewer};
        case F::hiresfli:
        case F::koalafli: return {"the picture data", layout};
        case F::afli: return {"screens, bitmap", layout};
        case F::fli: return {"line backgrounds, color RAM, screens, bitmap", layout};
        case F::ecm: return {"charset, map", viewer};
        case F::hireschars:
        case F::mcchars:
        case F::ecmchars: return {"charset, screen map, color RAM, shared colors", viewer};
        case F::sprites: return {"sprites, their shared and own colors", viewer};
        case F::koalascpu: return {"bitmap, screen, colors, line backgrounds", viewer};
        default: return {"the picture data", layout};
    }
}

void element_files(const Settings& s, std::vector<ExportTarget>& out) {
    const F f = s.format;
    if (f == F::ecm || is_chars(f)) {
        const uint64_t g = glyphs(s);
        out.push_back(entry("charset", "Charset only", "chr",
                            fmt::format("The {}-glyph charset alone, 8 bytes a glyph ({} bytes, no "
                                        "load address).",
                                        g, bytes(g * 8)),
                            ExportKind::bin));
    }
    if (f == F::ecm) {
        out.push_back(entry("screen-map", "Screen map only", "bin",
                            fmt::format("A glyph number for each of the {} × {} cells, row by row "
                                        "({} bytes, no load address).",
                                        s.w / 8, s.h / 8, bytes((s.w / 8) * (s.h / 8))),
                            ExportKind::bin));
    } else if (is_chars(f)) {
        const uint64_t across = cells_across(s), down = s.h / 8;
        out.push_back(entry(
            "screen-map", "Screen map only", "bin",
            fmt::format("A screen code for each of the {} × {} cells, row by row{} ({} bytes, no "
                        "load address).",
                        across, down,
                        f == F::ecmchars ? ": the glyph in bits 0-5, the background register in "
                                           "bits 6-7"
                                         : "",
                        bytes(across * down)),
            ExportKind::bin));
        out.push_back(entry("color-map", "Colors only", "bin",
                            fmt::format("Color RAM: a byte for each of the {} × {} cells, row by "
                                        "row{} ({} bytes, no load address).",
                                        across, down, f == F::mcchars ? ", bit 3 set" : "",
                                        bytes(across * down)),
                            ExportKind::bin));
    } else if (f == F::sprites) {
        const uint64_t n = (s.w / 12) * (s.h / 21);
        out.push_back(entry(
            "sprite-blocks", "Sprites only", "spr",
            fmt::format("The {} alone, 64 bytes each, row by row ({} bytes, no load address). "
                        "Each sprite's 64th byte is its color byte, as in SpritePad's: bit 7 "
                        "multicolor, the low 4 bits its own color{}.",
                        count_phrase(n, "sprite"), bytes(64 * n),
                        sheet_needs_width(s) ? "; the file name keeps the sheet's width for Zentaril"
                                             : ""),
            ExportKind::bin));
    }
}

void known_format_files(bool multicolor, std::vector<ExportTarget>& out) {
    for (ExportTarget& t : known_format_targets(multicolor)) out.push_back(std::move(t));
}

void other_programs_files(const Conversion& c, const Picture& picture,
                          std::vector<ExportTarget>& out) {
    const Settings& s = c.settings;
    const bool has_solution = c.solution != nullptr;
    switch (s.format) {
        case F::hires: known_format_files(false, out); break;
        case F::koala: known_format_files(true, out); break;
        case F::hiresspr:
        case F::koalaspr:
            if (bitmap_layer_data(c, c.picture)) known_format_files(s.format == F::koalaspr, out);
            break;
        case F::ecm:
            if (has_solution)
                out.push_back(entry(
                    "charpad", "CharPad project", "ctm",
                    fmt::format("The charset and the {} × {} screen map in {}, for CharPad 2.7 or "
                                "later (a CTM version 7 file) and C64 Studio: the letters white "
                                "(background 1), the ink black (the character color).",
                                s.w / 8, s.h / 8,
                                s.ecm.mode == EcmMode::ecm ? "ECM" : "hires character mode"),
                    ExportKind::standardfile));
            break;
        case F::sprites:
            if (has_solution) {
                const uint64_t n = (s.w / 12) * (s.h / 21);
                out.push_back(entry(
                    "spritepad", "SpritePad project", "spd",
                    fmt::format("The {} and their colors, for SpritePad (a version 1 file, "
                                "SpritePad 2.0's), Spritemate and C64 Studio. SpritePad lists "
                                "sprites without a grid{}.",
                                count_phrase(n, "multicolor sprite"),
                                sheet_needs_width(s)
                                    ? ": the file name keeps the sheet's width for Zentaril"
                                    : ""),
                    ExportKind::standardfile));
            }
            break;
        case F::hireschars:
        case F::mcchars:
        case F::ecmchars:
            if (const CharsSolution* chars = solution_cast<CharsSolution>(c.solution);
                chars && can_write_charpad(*chars, picture))
                out.push_back(entry(
                    "charpad", "CharPad project", "ctm",
                    fmt::format("The charset and the {} × {} map in {}, each character with its "
                                "color (CharPad's per-character coloring), for CharPad 2.7 or "
                                "later (a CTM version 7 file) and C64 Studio.",
                                cells_across(s), s.h / 8,
                                chars->mode.kind == chars_hires   ? "hires characters"
                                : chars->mode.kind == chars_multi ? "multicolor characters"
                                                                  : "ECM characters"),
                    ExportKind::standardfile));
            if (const CharsSolution* chars = solution_cast<CharsSolution>(c.solution); chars && chars->set)
                out.push_back(entry(
                    "seq", "PRINT stream", "seq",
                    fmt::format("The {} × {} cells as PETSCII to PRINT on a cleared screen (a SEQ "
                                "file: the {} case, colors and reverse on and off, no BASIC); the "
                                "border, the shared colors and the mode stay for your own code "
                                "to set.",
                                cells_across(s), s.h / 8,
                                chars->set->lower ? "lower/upper" : "upper case/graphics"),
                    ExportKind::standardfile));
            if (const CharsSolution* chars = solution_cast<CharsSolution>(c.solution);
                chars && chars->set && chars->set->rom && chars->mode.kind == chars_hires)
                out.push_back(entry(
                    "petscii-json", "PETSCII editor JSON", "json",
                    fmt::format("The {} × {} cells in the JSON file of the PETSCII editor (a screen of "
                                "its \"framebufs\": screen codes, colors, background, border and the "
                                "ROM's {} set), to go on editing there; Zentaril opens it again "
                                "with your character ROM.",
                                cells_across(s), s.h / 8,
                                chars->set->lower ? "lower/upper case" : "upper case/graphics"),
                    ExportKind::standardfile));
            break;
        case F::afli:
        case F::fli:
            // FLI Designer files have no background: they are offered only
            // for a picture whose background is black.
            if (has_solution)
                for (const FliFileKind& k : fli_file_kinds()) {
                    if (k.multicolor != (s.format == F::fli)) continue;
                    if (k.ext == "fli" && c.background != uint8_t(0)) continue;
                    std::string_view name = k.name;
                    name = name.substr(0, name.rfind(" ("));
                    out.push_back(entry(std::string(k.ext), std::string(name), std::string(k.ext),
                                        std::string(k.description), ExportKind::standardfile));
                }
            break;
        case F::drazlace:
        case F::mci:
            if (has_solution) {
                const bool drazlace = s.format == F::drazlace;
                out.push_back(entry(drazlace ? "drazlace" : "mci", drazlace ? "Drazlace" : "MCI",
                                    drazlace ? "drl" : "mci",
                                    drazlace ? "Drazlace's file, unpacked: 18,242 bytes loading at $5800 "
                                               "(both frames' bitmaps, the shared screen and color RAM, "
                                               "the background)."
                                             : "True Paint's Multi Color Interlace file, unpacked: 19,434 "
                                               "bytes loading at $9C00 (each frame's bitmap and screen, "
                                               "the color RAM, the background).",
                                    ExportKind::standardfile));
            }
            break;
        default: break;
    }
}

}  // namespace

std::vector<ExportTarget> known_format_targets(bool multicolor) {
    std::vector<ExportTarget> out;
    for (const KnownFormat& k : known_formats())
        if (k.multicolor == multicolor)
            out.push_back(entry(std::string(k.id), std::string(k.name),
                                std::string(k.extensions[0]), std::string(k.description),
                                ExportKind::standardfile));
    return out;
}

ExportTarget png_target(const Conversion& c) {
    const Settings& s = c.settings;
    const F f = s.format;
    std::string note;
    if (one_of(f, {F::koala, F::koalafli, F::fli, F::mcchars, F::sprites, F::chunky160,
                   F::koalascpu}))
        note = " (a C64 shows each 2 pixels wide)";
    else if (f == F::chunky80)
        note = fmt::format(" (a C64 shows each as a {} × {} block)", 4, 4);
    const char* reopen = one_of(f, {F::hiresfli, F::koalafli})
                             ? "Zentaril opens it again as a picture to edit: the sprites are "
                               "placed again, and some cells may not fit."
                         : one_of(f, {F::drazlace, F::mci})
                             ? "Each frame's wide pixels side by side, frame 1's in the odd columns. "
                               "Zentaril opens it as a picture to convert again, not as the two frames."
                             : "Zentaril opens it again exactly.";
    return entry("png", "PNG, 1:1", "png",
                 fmt::format("One PNG pixel per C64 pixel: {}. {}",
                             fmt::format("{} × {}{}", s.w, s.h, note), reopen),
                 ExportKind::png);
}

ExportTarget png_screen_target(const Conversion& c) {
    const Settings& s = c.settings;
    const F f = s.format;
    uint64_t pw = 1, ph = 1;
    if (one_of(f, {F::koala, F::koalafli, F::fli, F::mcchars, F::sprites, F::chunky160,
                   F::koalascpu}))
        pw = 2;
    else if (f == F::chunky80)
        pw = ph = 4;
    return entry("png-screen", "PNG as shown on screen", "png",
                 fmt::format("The picture as a screen shows it: {} × {} screen pixels at 1×, "
                             "times the scale you choose, in square, PAL or NTSC pixel shape.",
                             s.w * pw, s.h * ph),
                 ExportKind::png);
}

ExportTarget program_target(const Conversion& c) {
    const Settings& s = c.settings;
    const char* run = "LOAD and RUN it on any C64, PAL or NTSC (or an emulator).";
    std::string text;
    switch (s.format) {
        case F::ecm:
            text = fmt::format("Shows the logo centered on the screen in {}, white letters on "
                               "black ink. {}",
                               s.ecm.mode == EcmMode::ecm ? "extended color mode (ECM)"
                                                          : "character mode",
                               run);
            break;
        case F::hireschars:
        case F::mcchars:
        case F::ecmchars:
            text = fmt::format("Shows the picture centered on the screen in {}, the cells around "
                               "it blank, the border the background color. {}",
                               s.format == F::hireschars ? "hires characters"
                               : s.format == F::mcchars  ? "multicolor characters"
                                                         : "ECM characters",
                               run);
            break;
        case F::sprites:
            text = fmt::format("Shows the {} edge to edge, {} across and {} down, over the "
                               "transparent color. {}",
                               count_phrase((s.w / 12) * (s.h / 21), "sprite"), s.w / 12,
                               s.h / 21, run);
            break;
        case F::hires16:
        case F::mixed:
        case F::chunky160:
        case F::chunky80:
        case F::hires240:
            text = s.clock == Clock::mhz64
                       ? "Runs at 64 MHz: needs a C64 Ultimate or Ultimate 64 Elite-II with Turbo "
                         "Control set to its turbo registers (C64U Turbo Registers, or U64 Turbo "
                         "Registers on an Ultimate 64), PAL or NTSC. The screen stays black for "
                         "about 6 seconds while the turbo starts, then the picture shows; when "
                         "the machine isn't running 64 MHz the viewer says so on the screen "
                         "instead."
                       : "Runs at 48 MHz: made for the C64 Ultimate (tested) and Ultimate 64 "
                         "Elite-II (untested, as is any other machine) with Turbo Control set to "
                         "its turbo registers (C64U Turbo Registers, or U64 Turbo Registers on an "
                         "Ultimate 64), PAL or NTSC. The screen stays black for about 6 seconds "
                         "while the turbo starts, then the picture shows; the viewer measures the "
                         "speed first and, when it can't race the picture (another Turbo Control "
                         "setting, or a 48 MHz that isn't 47 cycles a phi2), says so on the "
                         "screen instead.";
            break;
        case F::drazlace:
        case F::mci:
            text = fmt::format("Shows the two frames in turn, switched in the lower border every "
                               "frame, the second one hires pixel right. {}",
                               run);
            break;
        case F::koalascpu:
            text = "Needs a SuperCPU set to Turbo (20 MHz; VICE's xscpu64 runs it), PAL or NTSC; "
                   "without one, or at 1 MHz, it says so and returns to BASIC. The timing was "
                   "measured in VICE only: if the backgrounds look 8 pixels off on a real "
                   "SuperCPU, + and - move them a step right or left, and T shows a test pattern "
                   "(plain 8-pixel columns of one color each when the timing is right; thin "
                   "stripes of the other color in each column when it is off) and T again the "
                   "picture.";
            break;
        default: text = fmt::format("Shows the picture. {}", run); break;
    }
    return entry("prg", "C64 program", "prg", std::move(text), ExportKind::prg);
}

ExportTarget disk_target() {
    return entry("d64", "C64 program on a disk", "d64",
                 "The C64 program on a 1541 disk image, the only file on it, under the picture's "
                 "name (16 characters at most, in the letters a C64 shows): LOAD\"*\",8,1 and RUN "
                 "start it, in an emulator or from a drive that takes disk images.",
                 ExportKind::prg);
}

std::vector<ExportTarget> export_catalogue(const Conversion& c, const Picture& picture) {
    const Settings& s = c.settings;
    const F f = s.format;
    const bool has_solution = c.solution != nullptr;
    std::vector<ExportTarget> out;

    // A character picture whose data cannot be built offers its PNGs only.
    if ((f == F::ecm || is_chars(f)) && has_solution && !c.solution->c64_data(picture.pixels))
        return {png_target(c), png_screen_target(c)};

    other_programs_files(c, picture, out);

    const bool raw_always = one_of(f, {F::hires, F::koala, F::hiresfli, F::afli, F::hires16,
                                       F::mixed, F::chunky160, F::chunky80, F::hires240});
    if (raw_always || has_solution) {
        auto [name, description] = raw_data_text(s);
        out.push_back(entry("bin", std::move(name), "bin", std::move(description), ExportKind::bin));
        if (has_solution) element_files(s, out);
        const auto [labels, ending] = data_source_labels(f);
        out.push_back(entry("asm", "Assembly source", "asm",
                            fmt::format("The data as byte lines under labels ({}), with a header "
                                        "that gives each part's size{}. For KickAssembler, ACME "
                                        "or 64tass / ca65 (choose below).",
                                        labels, ending),
                            ExportKind::source));
    }

    out.push_back(png_target(c));
    out.push_back(png_screen_target(c));

    const bool program_always = one_of(f, {F::hires, F::koala, F::hires16, F::mixed, F::chunky160,
                                           F::chunky80, F::hires240});
    if (program_always || has_solution) {
        out.push_back(program_target(c));
        out.push_back(entry(
            "viewer-asm", "Viewer source", "asm",
            "The C64 program as one assembly source, to build your own project on: its code with "
            "labels and notes, the picture's data as labeled blocks, each part at its address, a "
            "header with the memory map. Assembled unchanged it builds the same program as the "
            "C64 program export, byte for byte. For KickAssembler or ACME (choose below).",
            ExportKind::source));
        out.push_back(disk_target());
    }
    return out;
}

}  // namespace zentaril
