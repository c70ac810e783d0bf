#include "core/export/open_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <fmt/core.h>

#include "core/chars/char_encoding.h"
#include "core/export/charpad_read.h"
#include "core/export/data_file.h"
#include "core/export/data_source_read.h"
#include "core/export/known_formats.h"
#include "core/interlace/interlace_solution.h"
#include "core/export/picture_data.h"
#include "core/export/png_read.h"
#include "core/export/sprite_files.h"
#include "core/export/spritepad_read.h"
#include "core/fixedset/fixed_solver.h"
#include "core/fixedset/petscii_json.h"
#include "core/fli/fli_files.h"
#include "core/pack/packer.h"

namespace zentaril {
namespace {

constexpr std::array<uint8_t, 8> png_signature{137, 80, 78, 71, 13, 10, 26, 10};

bool begins_with(std::span<const uint8_t> bytes, std::string_view text) {
    return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

// Whether the text stands wholly within the first `limit` bytes.
bool holds_near_top(std::span<const uint8_t> bytes, std::string_view text, size_t limit) {
    const auto top = bytes.first(std::min(bytes.size(), limit));
    return std::search(top.begin(), top.end(), text.begin(), text.end()) != top.end();
}

CoreError message(std::string text) { return CoreError::message(std::move(text)); }

OpenedPicture from_png(PngPicture png) {
    OpenedPicture out;
    out.width = png.picture.width;
    out.height = png.picture.height;
    out.pixels = std::move(png.picture.pixels);
    out.read_as = "PNG";
    out.format = png.format;
    out.sprites = std::move(png.sheet);
    out.ks = std::move(png.ks);
    out.chars = std::move(png.chars);
    out.mixed = png.mixed;
    out.background = png.bg;
    out.reserve = png.reserve;
    out.palette = png.palette;
    out.clock = png.clock;
    out.note = std::move(png.note);
    out.look = std::move(png.look);
    return out;
}

CoreError nothing_reads(size_t n) {
    std::string known, fli;
    for (const std::string& name : known_format_names()) known += (known.empty() ? "" : ", ") + name;
    for (const std::string_view name : fli_format_names()) fli += (fli.empty() ? "" : ", ") + std::string(name);
    return message(fmt::format(
        "Not a picture file Zentaril knows ({} bytes): it opens {}, {}, SpritePad (.spd) and CharPad "
        "(.ctm) projects, sprites (.spr) and charsets (.chr), Zentaril .bin data and assembly source, "
        "and PNGs.",
        format_byte_count(n), known, fli));
}

// A PETSCII editor's screen drawn with the ROM the user gave, as a picture
// in hires characters of that ROM's half, so that it converts back to the
// same cells.
Result<OpenedPicture> read_petscii_picture(std::span<const uint8_t> bytes, std::string_view glyphs) {
    auto screen = read_petscii_json(bytes);
    if (!screen) return std::unexpected(std::move(screen.error()));
    const auto not_a_rom = [] {
        return std::unexpected(std::string(
            "A PETSCII editor's file is drawn with the C64's character ROM: give your character ROM "
            "image first (the Format panel's Character set, or --charset)."));
    };
    if (glyphs.empty()) return not_a_rom();
    CharSet set;
    set.glyphs = std::string(glyphs);
    set.lower = screen->lower;
    auto glyph_set = glyph_set_of(set, chars_hires);
    if (!glyph_set || !glyph_set->rom) return not_a_rom();
    std::vector<uint8_t> pixels = draw_fixed_picture(chars_hires, *glyph_set, screen->picture);
    OpenedPicture out = opened_data_record(Format::hireschars, std::move(pixels), 320, 200,
                                           "PETSCII editor JSON");
    out.background = screen->picture.shared[0];
    out.border = screen->border;
    Chars chars;
    chars.colors[0] = screen->picture.shared[0];
    chars.set = std::move(set);
    out.chars = std::move(chars);
    return out;
}

}  // namespace

std::optional<OpenedPicture> open_known_format(std::string_view ext, std::span<const uint8_t> bytes) {
    const KnownFormat* format = find_known_format(bytes, ext);
    if (!format) return std::nullopt;
    DecodedKnownFile decoded = decode_known_format(*format, bytes);
    OpenedPicture out = opened_data_record(format->multicolor ? Format::koala : Format::hires,
                                           std::move(decoded.picture.pixels), decoded.picture.width,
                                           decoded.picture.height, std::string(format->name));
    out.background = decoded.background;
    out.border = decoded.border;
    return out;
}

CoreResult<OpenedPicture> open_picture_file(std::span<const uint8_t> bytes, std::string_view file_name,
                                            std::string_view glyphs) {
    if (bytes.size() >= 8 && std::equal(png_signature.begin(), png_signature.end(), bytes.begin())) {
        auto png = read_png_picture(bytes);
        if (!png) return std::unexpected(std::move(png.error()));
        return from_png(std::move(*png));
    }

    const FileNameParts parts = file_name_parts(file_name);
    const std::string& ext = parts.ext;

    const auto answer = [](Result<OpenedPicture> read) -> CoreResult<OpenedPicture> {
        if (!read) return std::unexpected(message(std::move(read.error())));
        return std::move(*read);
    };
    // A file that begins with a project's signature is answered by its
    // reader alone.
    if (begins_with(bytes, "CTM")) return answer(read_charpad_picture(bytes));
    if (begins_with(bytes, "SPD")) return answer(read_spritepad_file(bytes, parts.name_part));
    if (ext == "json" || looks_like_petscii_json(bytes)) return answer(read_petscii_picture(bytes, glyphs));
    if (ext.size() == 3) {
        if (ext == "spd" && bytes.size() >= 67 && bytes.size() % 64 == 3)
            return answer(read_spritepad_file(bytes, parts.name_part));
        if (ext == "spr") return answer(read_spr_sprites(bytes, parts.name_part));
        if (ext == "chr") return answer(read_chr_charset(bytes));
    }

    if (holds_near_top(bytes, "Zentaril viewer source", 200))
        return std::unexpected(message(
            "This is a viewer program's source (Zentaril's Viewer source export): open the picture's "
            "project, its PNG or its data instead."));
    if (holds_near_top(bytes, "Zentaril layout:", 400)) {
        auto source = read_data_source(bytes);
        if (!source) return std::unexpected(message(std::move(source.error())));
        auto data = open_data_file(source->data, source->layout);
        if (!data) return std::unexpected(message(std::move(data.error())));
        if (!*data)
            return std::unexpected(message(fmt::format(
                "The source's {} bytes aren't a picture's data Zentaril knows.", source->data.size())));
        OpenedPicture out = std::move(**data);
        out.read_as = fmt::format("Zentaril assembly source ({})", out.read_as);
        return out;
    }

    if (ext == "bin" && (parts.name_part == "map" || parts.name_part == "colors"))
        return std::unexpected(message(fmt::format(
            "This is a charset's {} alone: open its CharPad file (.ctm), its data (.bin) or its "
            "project instead.",
            parts.name_part == "map" ? "screen map" : "colors")));

    if (ext == "drl" || ext == "mci") return answer(read_interlace_picture(bytes, ext == "drl"));

    if (const FliFileKind* kind = fli_file_kind(bytes, ext)) {
        auto data = read_fli_file(*kind, bytes);
        if (!data) return std::unexpected(message(std::move(data.error())));
        Picture picture = fli_data_to_picture(*data);
        OpenedPicture out = opened_data_record(kind->multicolor ? Format::fli : Format::afli,
                                               std::move(picture.pixels), picture.width, picture.height,
                                               std::string(kind->name));
        // Blackmail FLI carries a background for each line; the picture keeps
        // the one they vote for, as its plain data does. FLI Designer files
        // hold none, so theirs stays unset.
        if (kind->id == "bml") out.background = data->background;
        out.note =
            "The FLI bug's columns (the left 24 pixels) show as a C64 shows them, and lines 197-199 "
            "with line 196's colors.";
        return out;
    }

    // A program Zentaril packed, under any name: a damaged one is told as
    // such, and none is ever read as picture data.
    if (is_packed_program(bytes)) {
        if (auto unpacked = unpack_program(bytes); !unpacked)
            return std::unexpected(message(fmt::format(
                "This is a C64 program that Zentaril packed, and it is damaged ({}): export it "
                "again from the picture's project.",
                unpacked.error())));
        return std::unexpected(message(c64_program_message()));
    }
    if (ext == "prg" && bytes.size() >= 3 && bytes[0] == 0x01 && bytes[1] == 0x08)
        return std::unexpected(message(c64_program_message()));

    const auto as_data = [&]() -> CoreResult<std::optional<OpenedPicture>> {
        auto data = open_data_file(bytes, parts.name_part);
        if (!data) return std::unexpected(message(std::move(data.error())));
        return std::move(*data);
    };
    if (ext == "bin") {
        auto data = as_data();
        if (!data) return std::unexpected(std::move(data.error()));
        if (*data) return std::move(**data);
        if (auto known = open_known_format("bin", bytes)) return std::move(*known);
        return std::unexpected(nothing_reads(bytes.size()));
    }
    if (auto known = open_known_format(ext, bytes)) return std::move(*known);
    auto data = as_data();
    if (!data) return std::unexpected(std::move(data.error()));
    if (*data) return std::move(**data);
    return std::unexpected(nothing_reads(bytes.size()));
}

}  // namespace zentaril
