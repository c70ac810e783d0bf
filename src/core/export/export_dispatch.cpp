#include "core/export/export_dispatch.h"

#include "core/interlace/interlace_solution.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "core/chars/charpad_file.h"
#include "core/disk/d64_image.h"
#include "core/disk/petscii_name.h"
#include "core/settings/settings_value.h"
#include "core/chars/chars_mode.h"
#include "core/export/bitmap_codec.h"
#include "core/export/bitmap_program.h"
#include "core/export/catalogue.h"
#include "core/export/data_source_export.h"
#include "core/export/known_formats.h"
#include "core/export/meta.h"
#include "core/export/picture_data.h"
#include "core/export/png_export.h"
#include "core/export/spritepad_export.h"
#include "core/export/viewer_source.h"
#include "core/fli/fli_files.h"
#include "core/pack/program_pack.h"

namespace zentaril {
namespace {

using F = Format;

Meta note_of(const Conversion& c, const Picture& picture, std::string view) {
    const Settings& s = c.settings;
    Meta m;
    m.format = s.format;
    m.w = picture.width;
    m.h = picture.height;
    m.bg = s.format == F::koala
               ? std::optional<uint8_t>(
                     multicolor_encode(picture, c.background, s.cells.reserve, c.palette).background)
               : c.background;
    m.view = std::move(view);
    m.palette = c.palette;
    if (s.format == F::mixed) m.mixed = s.mixed;
    if (s.format == F::mixed || s.format == F::chunky160 || s.format == F::chunky80)
        m.clock = s.clock;
    const ReopenSettings reopen = exact_reopen_settings(c);
    m.ks = reopen.ks;
    m.sheet = reopen.sheet;
    if (s.format == F::koala || s.format == F::koalaspr) m.reserve = s.cells.reserve;
    // "chars" carries the colours the character solution shares across its
    // cells, so the PNG reopens with them rather than with a fresh search.
    if (const CharsSolution* chars = solution_cast<CharsSolution>(c.solution)) {
        Chars record = s.chars;
        const size_t shared = chars->mode.kind == chars_hires ? 1 : chars->mode.kind == chars_multi ? 3 : 4;
        for (size_t i = 0; i < shared; ++i) record.colors[i] = chars->mode.shared[i];
        m.chars = record;
    }
    return m;
}

Result<std::vector<uint8_t>> png_export(const Conversion& c, const Picture& picture, bool screen,
                                        const ExportOptions& options) {
    const Picture shown = as_shown(c, picture);
    const Meta note = note_of(c, picture, screen ? "screen" : "native");
    const std::string look = settings_to_value(c.settings).dump();
    CoreResult<std::vector<uint8_t>> png;
    if (!screen) {
        const auto rgb = picture_to_rgb(shown, c.palette);
        png = write_png_with_note(uint32_t(shown.width), uint32_t(shown.height), rgb, &note, look);
    } else {
        const auto [pw, ph] = pixel_factors(c.settings.format);
        const unsigned scale = unsigned(std::clamp<uint64_t>(options.scale, 1, 8));
        const RgbPixels rgb = render_png_pixels(shown, c.palette, pw, ph, scale, options.aspect);
        png = write_png_with_note(rgb.width, rgb.height, rgb.bytes, &note, look);
    }
    if (!png) return std::unexpected(png.error().text());
    return std::move(*png);
}

Result<std::vector<uint8_t>> known_format_export(const Conversion& c, const Picture& picture,
                                                 const KnownFormat& row,
                                                 const ExportOptions& options) {
    const Settings& s = c.settings;
    if (s.format == F::hiresspr || s.format == F::koalaspr) {
        auto layer = bitmap_layer_data(c, picture);
        const size_t wanted = row.multicolor ? multicolor_data_bytes : hires_data_bytes;
        if (!layer || layer->size() != wanted)
            return std::unexpected("the picture has sprites: a bitmap file can't hold them");
        if (row.multicolor) {
            const MulticolorEncoding parts = multicolor_encoding_from_data(std::move(*layer));
            return encode_known_format(row, parts, options.border.value_or(parts.background));
        }
        return encode_known_hires(row, *layer, options.border.value_or(0));
    }
    if (row.multicolor) {
        const MulticolorEncoding e =
            multicolor_encode(picture, c.background, s.cells.reserve, c.palette);
        return encode_known_format(row, e, options.border.value_or(e.background));
    }
    return encode_known_hires(row, hires_encode(picture, c.palette).data, options.border.value_or(0));
}

// A sprite sheet's sprites as the mode's data holds them (64 bytes each,
// row by row, then $D025, $D026 and one own colour a column), each sprite
// with its column's colour.
struct SheetParts {
    std::vector<std::array<uint8_t, 64>> blocks;
    std::vector<uint8_t> owns;
    uint8_t d025 = 0;
    uint8_t d026 = 0;
};

Result<SheetParts> sheet_parts(const Conversion& c, const Picture& picture) {
    if (!c.solution) return std::unexpected("this sprite sheet has no data");
    auto data = c.solution->c64_data(picture.pixels);
    if (!data) return std::unexpected(std::move(data.error()));
    const size_t cols = picture.width / 12, rows = picture.height / 21, n = cols * rows;
    if (data->size() != 64 * n + 2 + cols)
        return std::unexpected("the sprite data isn't its sprites and their colors");
    SheetParts out;
    out.blocks.resize(n);
    out.owns.resize(n);
    for (size_t i = 0; i < n; ++i) {
        std::copy_n(data->begin() + long(64 * i), 64, out.blocks[i].begin());
        out.owns[i] = (*data)[64 * n + 2 + i % cols];
    }
    out.d025 = (*data)[64 * n];
    out.d026 = (*data)[64 * n + 1];
    return out;
}

Result<std::vector<uint8_t>> sprite_sheet_export(const Conversion& c, const Picture& picture,
                                                 bool spritepad) {
    auto parts = sheet_parts(c, picture);
    if (!parts) return std::unexpected(std::move(parts.error()));
    if (!spritepad) return sprite_blocks_bytes(parts->blocks, parts->owns);
    // The sheet's transparent colour is the first of the colours its view
    // reports; a report without one leaves the background black.
    const nlohmann::json report = c.solution->view(picture).report;
    uint8_t background = 0;
    if (report.is_object() && report.contains("colors") && report["colors"].is_array() &&
        !report["colors"].empty()) {
        const nlohmann::json& first = report["colors"][0];
        if (first.is_number_unsigned() || (first.is_number_integer() && first.get<int64_t>() >= 0))
            background = uint8_t(first.get<uint64_t>() & 0xFF);
    }
    return write_spritepad_file(parts->blocks, parts->owns, background, parts->d025, parts->d026);
}

// The charset logo's files: its charset, its map, or the CharPad project of
// the two with the charset cut to the glyphs the map uses.
Result<std::vector<uint8_t>> logo_export(const Conversion& c, const Picture& picture,
                                         std::string_view target) {
    auto data = picture_data(c, picture);
    if (!data) return std::unexpected(std::move(data.error()));
    const size_t across = picture.width / 8, cells = across * (picture.height / 8);
    if (data->size() < cells || (data->size() - cells) % 8 != 0)
        return std::unexpected("the charset data isn't a charset and a map");
    const std::span<const uint8_t> bytes(*data);
    const auto charset = bytes.first(data->size() - cells);
    const auto map = bytes.subspan(data->size() - cells);
    if (target == "charset") return std::vector<uint8_t>(charset.begin(), charset.end());
    if (target == "screen-map") return std::vector<uint8_t>(map.begin(), map.end());
    const size_t used = map.empty() ? 1 : size_t(*std::max_element(map.begin(), map.end())) + 1;
    // A map naming a glyph past the charset keeps the whole charset, and the
    // writer refuses it.
    return write_charpad_logo(charset.first(std::min(charset.size(), 8 * used)), map, across,
                              c.settings.ecm.mode == EcmMode::charset);
}

// The character data's parts: the whole charset (`max` glyphs, the unused
// ones zero), the screen map and the colour map, a byte a cell each; or the
// CharPad project of the picture.
Result<std::vector<uint8_t>> chars_export(const Conversion& c, const Picture& picture,
                                          std::string_view target, const ExportOptions& options) {
    const CharsSolution* solution = solution_cast<CharsSolution>(c.solution);
    if (!solution) return std::unexpected("this picture has no characters");
    if (target == "charpad") return check_charpad_single_color(*solution, picture);
    if (target == "seq") return fixed_set_print_stream(*solution, picture);
    // The editor's border is the one the user gives the export, else the
    // picture's background, which the viewer's border shows too.
    if (target == "petscii-json")
        return fixed_set_petscii_json(*solution, picture, options.name.value_or("picture"),
                                      options.border.value_or(solution->mode.shared[0]));
    auto data = picture_data(c, picture);
    if (!data) return std::unexpected(std::move(data.error()));
    const size_t charset = solution->limits.max * 8;
    const size_t cells = (picture.width / char_cell_width(solution->mode.kind)) * (picture.height / 8);
    const size_t from = target == "charset" ? 0 : target == "screen-map" ? charset : charset + cells;
    const size_t size = target == "charset" ? charset : cells;
    if (data->size() < charset + 2 * cells)
        throw std::logic_error("character data shorter than its charset and two maps");
    return std::vector<uint8_t>(data->begin() + long(from), data->begin() + long(from + size));
}

// An FLI file of the target's kind from the mode's plain data, decoded as
// the kind's own (hires or multicolor) so that data of the other kind fails.
Result<std::vector<uint8_t>> fli_file_export(const ModeSolution& solution, const Picture& picture,
                                             std::string_view target) {
    const auto kinds = fli_file_kinds();
    const auto kind = std::find_if(kinds.begin(), kinds.end(),
                                   [&](const FliFileKind& k) { return k.id == target; });
    if (kind == kinds.end()) throw std::logic_error("an FLI export of no FLI file kind");
    auto bytes = solution.c64_data(picture.pixels);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto data = decode_fli_bytes(*bytes, kind->multicolor);
    if (!data) return std::unexpected(std::move(data.error()));
    return write_fli_file(*kind, *data);
}

// A disk of the one program, the disk and the file named after the picture.
Result<std::vector<uint8_t>> program_disk(std::string_view name, std::span<const uint8_t> program) {
    const std::string petscii = petscii_name(name);
    D64Image disk(petscii, d64_id_for(petscii));
    auto added = disk.add_program(petscii, program);
    if (!added) return std::unexpected(std::move(added.error()));
    return disk.bytes();
}

// Why a character picture or logo can't have a target that its format
// offers whenever its data can be built: the encoder's own sentence (the
// charset over-full). The catalogue offers such a picture its PNGs alone,
// and the user must learn what keeps the rest back. None when the target
// isn't one of those or the data can be built. The PETSCII editor's file,
// offered only for hires characters of the ROM, says why it isn't.
std::optional<std::string> character_export_refusal(const Conversion& c, const Picture& picture,
                                                    std::string_view target) {
    const F f = c.settings.format;
    const bool chars = f == F::hireschars || f == F::mcchars || f == F::ecmchars;
    if ((!chars && f != F::ecm) || !c.solution) return std::nullopt;
    // The editor's file says which pictures it can't hold.
    if (chars && target == "petscii-json")
        if (const CharsSolution* solution = solution_cast<CharsSolution>(c.solution))
            if (auto file = fixed_set_petscii_json(*solution, picture, "picture", 0); !file)
                return std::move(file.error());
    constexpr std::string_view data_targets[] = {"bin",     "asm",        "prg",     "viewer-asm",
                                                 "d64",     "charset",    "screen-map", "charpad"};
    if (std::find(std::begin(data_targets), std::end(data_targets), target) == std::end(data_targets) &&
        !(chars && target == "color-map"))
        return std::nullopt;
    auto data = c.solution->c64_data(picture.pixels);
    if (!data) return std::move(data.error());
    return std::nullopt;
}

}  // namespace

Result<std::vector<uint8_t>> export_picture(const Conversion& c, const Picture& picture,
                                            std::string_view target,
                                            const ExportOptions& options, TuneFit* fit) {
    const Settings& s = c.settings;
    if (picture.width != s.w || picture.height != s.h)
        return std::unexpected(fmt::format("the picture is {} × {}, its settings {} × {}",
                                           picture.width, picture.height, s.w, s.h));
    const auto catalogue = export_catalogue(c, picture);
    if (std::none_of(catalogue.begin(), catalogue.end(),
                     [&](const ExportTarget& t) { return t.id == target; })) {
        if (auto refusal = character_export_refusal(c, picture, target))
            return std::unexpected(std::move(*refusal));
        return std::unexpected(fmt::format("{} isn't an export this picture can have", target));
    }

    if (options.pack && target != "prg" && target != "d64")
        return std::unexpected(fmt::format(
            "packing applies to the C64 program exports only (prg, d64): {} is not a program", target));

    if (target == "bin") return picture_data(c, picture);
    if (target == "asm") {
        auto data = picture_data(c, picture);
        if (!data) return std::unexpected(std::move(data.error()));
        // The layout name is the data file's name part without its dots.
        std::string layout = format_file_extension(c, *data);
        layout.erase(0, std::min(layout.find_first_not_of('.'), layout.size()));
        const std::string text = export_data_source(s, *data, layout, options.asm_);
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    const ViewerTune* tune = options.tune ? &*options.tune : nullptr;
    if (target == "prg") {
        auto program = build_format_program(c, picture, tune, fit);
        if (!program) return std::unexpected(std::move(program.error()));
        if (!options.pack.value_or(true)) return std::move(*program).into_prg();
        return pack_viewer_program(*program);
    }
    if (target == "d64") {
        // The disk holds the program the program export gives, whatever
        // that export makes of it.
        auto program = export_picture(c, picture, "prg", options);
        if (!program) return std::unexpected(std::move(program.error()));
        return program_disk(options.name.value_or("picture"), *program);
    }
    if (target == "viewer-asm") {
        // Refused before anything is built, whether the format has a program or not.
        if (options.asm_ == AsmSyntax::ca65)
            return std::unexpected(std::string(viewer_source_ca65_refusal));
        auto program = build_format_program(c, picture, tune, fit);
        if (!program) return std::unexpected(std::move(program.error()));
        auto text = export_viewer_source(c, *program, options.asm_, options.file);
        if (!text) return std::unexpected(std::move(text.error()));
        return std::vector<uint8_t>(text->begin(), text->end());
    }
    if (target == "png") return png_export(c, picture, false, options);
    if (target == "png-screen") return png_export(c, picture, true, options);
    if (target == "drazlace" || target == "mci") {
        const InterlaceSolution* il = solution_cast<InterlaceSolution>(c.solution);
        if (!il) return std::unexpected("this picture has no interlace data");
        return write_interlace_file(fit_interlace(il->data, picture.pixels, palette_to_lab(il->palette)).data);
    }
    if (target == "afl" || target == "fli" || target == "bml") {
        if (!c.solution) return std::unexpected("this picture has no FLI data");
        return fli_file_export(*c.solution, picture, target);
    }
    const bool chars = s.format == F::hireschars || s.format == F::mcchars ||
                       s.format == F::ecmchars;
    if (chars && (target == "charset" || target == "screen-map" || target == "color-map" ||
                  target == "charpad" || target == "seq" || target == "petscii-json"))
        return chars_export(c, picture, target, options);
    if (target == "charset" || target == "screen-map" || target == "charpad")
        return logo_export(c, picture, target);
    if (target == "spritepad" || target == "sprite-blocks")
        return sprite_sheet_export(c, picture, target == "spritepad");
    const KnownFormat* row = known_format_by_id(target);
    if (!row) return std::unexpected(fmt::format("no export called {}", target));
    return known_format_export(c, picture, *row, options);
}

std::string format_file_extension(const Conversion& c, std::span<const uint8_t> data) {
    const Settings& s = c.settings;
    const uint64_t w = s.w, h = s.h;
    const char* at48 = s.clock == Clock::mhz48 ? "-48" : "";
    switch (s.format) {
        case F::hires:
        case F::koala: return "";
        case F::hiresspr: return fmt::format(".hs-{}", data.size() > 9002 ? data[9002] : 0);
        case F::koalaspr: return fmt::format(".ks-{}", data.size() > 10003 ? data[10003] : 0);
        case F::hiresfli: return ".hfli";
        case F::koalafli: return ".kfli";
        case F::afli: return ".afli";
        case F::fli: return ".fli";
        case F::ecm: return fmt::format(".ecm-{}x{}", w / 8, h / 8);
        case F::hireschars: return fmt::format(".hchars-{}x{}", w / 8, h / 8);
        case F::mcchars: return fmt::format(".mchars-{}x{}", w / 4, h / 8);
        case F::ecmchars: return fmt::format(".echars-{}x{}", w / 8, h / 8);
        case F::sprites: return fmt::format(".spr-{}x{}", w / 12, h / 21);
        case F::hires16: return fmt::format(".hires16-{}x{}", w, h);
        case F::mixed:
            return fmt::format(".mixed-h{}-y{}-{}-{}{}", h, s.mixed.y0, s.mixed.y1,
                               enum_id(s.mixed.chunky), at48);
        case F::chunky160: return fmt::format(".chunky160{}", at48);
        case F::chunky80: return fmt::format(".chunky80{}", at48);
        case F::hires240: return fmt::format(".hires240-{}x{}", w, h);
        case F::koalascpu: return ".scpu";
        case F::drazlace: return ".drazlace";
        case F::mci: return ".mci";
    }
    return "";
}

std::string export_file_name(const Conversion& c, std::string_view target, std::string_view stem,
                             std::span<const uint8_t> exported) {
    const Settings& s = c.settings;
    if (target == "bin") return fmt::format("{}{}.bin", stem, format_file_extension(c, exported));
    if (target == "png") return fmt::format("{}.png", stem);
    if (target == "png-screen") return fmt::format("{}.screen.png", stem);
    if (target == "screen-map") return fmt::format("{}.map.bin", stem);
    if (target == "color-map") return fmt::format("{}.colors.bin", stem);
    if (target == "viewer-asm") return fmt::format("{}.viewer.asm", stem);
    if (target == "spritepad" || target == "sprite-blocks") {
        const bool eight_across = s.w >= 96 && s.w <= 107;
        const bool one_row = s.h >= 21 && s.h <= 41;
        if (!eight_across && !one_row)
            return fmt::format("{}.spr-{}x{}.{}", stem, s.w / 12, s.h / 21,
                               target == "spritepad" ? "spd" : "spr");
    }
    for (const ExportTarget& t : export_catalogue(c, c.picture))
        if (t.id == target) return fmt::format("{}.{}", stem, t.ext);
    return fmt::format("{}.bin", stem);
}

}  // namespace zentaril
