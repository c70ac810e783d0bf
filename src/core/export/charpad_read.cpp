#include "core/export/charpad_read.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "core/export/glyph_layout.h"
#include "core/export/sprite_files.h"

namespace zentaril {
namespace {

const std::string ends_too_soon = "This CharPad file ends too soon.";
const std::string misplaced_block = "This CharPad file's blocks aren't where its version puts them.";

// A reading position over the file. The first read past the end, or a
// marker missing where one is due, fails the reader: later reads give 0 or
// nothing, so no count read after a failure can make anything large, and
// the first failure is the one reported.
class Reader {
public:
    Reader(std::span<const uint8_t> bytes, size_t at) : bytes_(bytes), at_(at) {}

    [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }

    uint8_t byte() { return take(1).empty() ? 0 : bytes_[at_ - 1]; }
    size_t word() {
        const auto two = take(2);
        return two.empty() ? 0 : two[0] | size_t(two[1]) << 8;
    }
    // n items of `size` bytes, checked against what is left (without
    // overflow) before any is taken.
    std::span<const uint8_t> take(size_t n, size_t size = 1) {
        if (failure_) return {};
        if (size != 0 && n > (bytes_.size() - at_) / size) {
            failure_ = ends_too_soon;
            return {};
        }
        const auto out = bytes_.subspan(at_, n * size);
        at_ += n * size;
        return out;
    }
    void marker() {
        const auto two = take(2);
        if (!two.empty() && (two[0] != 0xDA || (two[1] & 0xF0) != 0xB0)) failure_ = misplaced_block;
    }
    void skip_text() {
        while (!failure_ && take(1).size() == 1 && bytes_[at_ - 1] != 0) {
        }
    }

private:
    std::span<const uint8_t> bytes_;
    size_t at_;
    std::optional<std::string> failure_;
};

std::vector<uint16_t> read_codes(std::span<const uint8_t> bytes) {
    std::vector<uint16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

// What the header of a version says, and where the rest begins.
struct Header {
    bool multicolor = false;
    bool ecm = false;
    bool tiles = false;
    bool expanded = false;
    size_t rest = 0;
};

Result<Header> read_header(std::span<const uint8_t> bytes, CharPadProject& project) {
    const uint8_t v = project.version;
    if (bytes.size() < (v == 7 ? 12u : 10u)) return std::unexpected(ends_too_soon);
    Header h;
    if (v == 7) {
        std::copy_n(bytes.begin() + 4, 4, project.colors.begin());
        project.colors[4] = bytes[8];
        project.color_method = bytes[9];
        h.multicolor = bytes[10] == 1;
        h.ecm = bytes[10] > 1;
        h.tiles = bytes[11] & 1;
        h.rest = 12;
    } else {
        std::copy_n(bytes.begin() + 4, 3, project.colors.begin());
        project.colors[3] = 0;
        project.colors[4] = bytes[7];
        project.color_method = bytes[8];
        if (v == 5) {
            h.multicolor = bytes[9] & 4;
            h.tiles = bytes[9] & 1;
            h.expanded = bytes[9] & 2;
        } else {
            h.multicolor = bytes[9] & 1;
            h.tiles = bytes[9] & 2;
        }
        h.rest = 10;
    }
    for (uint8_t& c : project.colors) c &= 15;
    project.mode = h.ecm ? 2 : h.multicolor ? 1 : 0;
    return h;
}

// The tiles as the file gives them; `codes` is empty for expanded tiles.
struct Tiles {
    size_t width = 1;
    size_t height = 1;
    std::vector<uint16_t> codes;
    std::span<const uint8_t> colors;
};

}  // namespace

Result<CharPadProject> parse_charpad_file(std::span<const uint8_t> bytes) {
    if (bytes.size() <= 3 || std::memcmp(bytes.data(), "CTM", 3) != 0)
        return std::unexpected("Not a CharPad file.");
    CharPadProject project;
    project.version = bytes[3];
    if (project.version < 5 || project.version > 7)
        return std::unexpected(fmt::format(
            "This is a CharPad file of version {}: Zentaril reads versions 5 to 7 (CharPad 2.0 on). Save "
            "it as one of those.",
            project.version));
    auto header = read_header(bytes, project);
    if (!header) return std::unexpected(std::move(header.error()));
    Reader in(bytes, header->rest);
    const bool blocks = project.version != 5;
    const bool tile_colors = project.color_method == 1;

    std::span<const uint8_t> charset, attributes, map_bytes;
    Tiles tiles;
    size_t map_width = 0, map_height = 0;
    if (!blocks) {
        const size_t chars = in.word() + 1;
        const size_t tile_count = in.word() + 1;
        tiles.width = in.byte();
        tiles.height = in.byte();
        map_width = in.word();
        map_height = in.word();
        charset = in.take(chars, 8);
        attributes = in.take(chars);
        if (header->tiles) {
            if (!header->expanded) tiles.codes = read_codes(in.take(tile_count, 2 * tiles.width * tiles.height));
            if (tile_colors) tiles.colors = in.take(tile_count);
        }
        map_bytes = in.take(map_width * map_height, 2);
    } else {
        in.marker();
        const size_t chars = in.word() + 1;
        charset = in.take(chars, 8);
        in.marker();
        attributes = in.take(chars);
        if (header->tiles) {
            in.marker();
            const size_t tile_count = in.word() + 1;
            tiles.width = in.byte();
            tiles.height = in.byte();
            tiles.codes = read_codes(in.take(tile_count, 2 * tiles.width * tiles.height));
            if (tile_colors) {
                in.marker();
                tiles.colors = in.take(tile_count);
            }
            in.marker();
            (void)in.take(tile_count);  // one tag a tile
            in.marker();
            for (size_t t = 0; t < tile_count && !in.failure(); ++t) in.skip_text();  // one name a tile
        }
        in.marker();
        map_width = in.word();
        map_height = in.word();
        map_bytes = in.take(map_width * map_height, 2);
    }
    if (in.failure()) return std::unexpected(*in.failure());

    project.glyphs.resize(charset.size() / 8);
    for (size_t k = 0; k < project.glyphs.size(); ++k) project.glyphs[k] = glyph_pattern(charset, k);

    // The expanded size is known before the expansion is built; a map that
    // no opener takes is left unbuilt.
    const size_t tw = header->tiles ? tiles.width : 1, th = header->tiles ? tiles.height : 1;
    project.map_width = map_width * tw;
    project.map_height = map_height * th;
    if (project.map_width > charpad_max_width || project.map_height > charpad_max_height) return project;

    const std::vector<uint16_t> read_map = read_codes(map_bytes);
    const size_t cells = project.map_width * project.map_height;
    project.map.resize(cells);
    std::vector<size_t> cell_tile(cells, 0);
    if (!header->tiles) {
        project.map = read_map;
    } else {
        for (size_t y = 0; y < map_height; ++y)
            for (size_t x = 0; x < map_width; ++x) {
                const size_t t = read_map[y * map_width + x];
                for (size_t r = 0; r < th; ++r)
                    for (size_t c = 0; c < tw; ++c) {
                        const size_t index = t * tw * th + r * tw + c;
                        const size_t at = (y * th + r) * project.map_width + x * tw + c;
                        uint16_t code = 0;
                        if (header->expanded) code = index <= 0xFFFF ? uint16_t(index) : 0;
                        else if (index < tiles.codes.size()) code = tiles.codes[index];
                        project.map[at] = code;
                        cell_tile[at] = t;
                    }
            }
    }

    const uint8_t char_color = project.colors[4];
    project.cell_colors.resize(cells);
    for (size_t i = 0; i < cells; ++i) {
        uint8_t color = char_color;
        if (project.color_method == 2) {
            if (project.map[i] < attributes.size()) color = attributes[project.map[i]];
        } else if (project.color_method == 1) {
            if (header->tiles && cell_tile[i] < tiles.colors.size()) color = tiles.colors[cell_tile[i]];
        }
        project.cell_colors[i] = color & 15;
    }
    return project;
}

namespace {

std::string opened_as(const CharPadProject& project) {
    return fmt::format("CharPad (version {})", project.version);
}

std::string missing_note(size_t n) {
    return fmt::format("{} map cell(s) named a character the file doesn't have: read as blank.", n);
}

bool is_logo(const CharPadProject& p) {
    const auto& c = p.colors;
    return p.color_method == 0 && c[0] == 1 && c[4] == 0 &&
           (p.mode == 0 || (p.mode == 2 && c[1] == 1 && c[2] == 1 && c[3] == 1));
}

bool fits_a_screen(const CharPadProject& p) {
    return p.map_width >= 1 && p.map_height >= 1 && p.map_width <= charpad_max_width &&
           p.map_height <= charpad_max_height;
}

Result<OpenedPicture> charpad_logo(const CharPadProject& project) {
    if (!fits_a_screen(project))
        return std::unexpected(fmt::format(
            "The CharPad map is {} × {} characters: a charset logo is at most 40 × 25 (a screen).",
            project.map_width, project.map_height));
    const bool ecm = project.mode == 2;
    std::vector<uint64_t> cells(project.map.size(), 0);
    size_t missing = 0;
    bool backgrounds = false;
    for (size_t k = 0; k < cells.size(); ++k) {
        const size_t glyph = ecm ? project.map[k] & 63 : project.map[k];
        if (ecm && project.map[k] > 63) backgrounds = true;
        if (glyph < project.glyphs.size()) cells[k] = project.glyphs[glyph];
        else ++missing;
    }
    Picture picture = lay_out_logo(cells, project.map_width, project.map_height);
    OpenedPicture out = opened_data_record(Format::ecm, std::move(picture.pixels), picture.width,
                                           picture.height, opened_as(project));
    Ecm settings;
    settings.limit = ecm ? 64 : 256;
    settings.reserved = 0;
    settings.mode = ecm ? EcmMode::ecm : EcmMode::charset;
    out.ecm = settings;
    std::vector<std::string> notes;
    if (missing > 0) notes.push_back(missing_note(missing));
    if (ecm && backgrounds)
        notes.push_back("Its ECM background colors are left out: the logo is its letters (the 0 bits) and ink.");
    out.note = join_notes(notes);
    return out;
}

}  // namespace

Result<OpenedPicture> charpad_to_picture(const CharPadProject& project) {
    if (!fits_a_screen(project))
        return std::unexpected(fmt::format(
            "The CharPad map is {} × {} characters: Zentaril opens up to 40 × 25 (a screen).",
            project.map_width, project.map_height));
    const uint8_t kind = project.mode == 2 ? chars_ecm : project.mode == 1 ? chars_multi : chars_hires;
    const size_t shared = kind == chars_ecm ? 4 : kind == chars_multi ? 3 : 1;
    CharsMode mode;
    mode.kind = kind;
    mode.per_char = project.color_method == 2;
    for (size_t i = 0; i < shared; ++i) mode.shared[i] = project.colors[i];

    const ReadCells read = read_char_cells(kind, project.glyphs, project.map, project.cell_colors);
    Picture picture = lay_out_glyphs(mode, read.cells, project.map_width, project.map_height);
    OpenedPicture out = opened_data_record(chars_format_of(kind), std::move(picture.pixels), picture.width,
                                           picture.height, opened_as(project));

    Chars chars;
    for (size_t i = 0; i < shared; ++i) chars.colors[i] = project.colors[i];
    chars.limit = kind == chars_ecm ? 64 : 256;
    chars.reduce = true;
    const std::span<const uint64_t> considered =
        std::span(project.glyphs).first(std::min<size_t>(chars.limit, project.glyphs.size()));
    chars.reserved = reserved_glyphs(considered, project.map, kind == chars_ecm);
    chars.per_char = kind == chars_ecm || project.color_method != 2 ? project.color_method == 2
                                                                     : repeats_a_glyph(considered);
    out.chars = chars;

    std::vector<std::string> notes;
    if (read.missing > 0) notes.push_back(missing_note(read.missing));
    if (read.hires > 0)
        notes.push_back(fmt::format(
            "{} hires cell(s) read as multicolor (their pixels in pairs): Zentaril's multicolor "
            "characters are all multicolor.",
            read.hires));
    out.note = join_notes(notes);
    return out;
}

Result<OpenedPicture> read_charpad_picture(std::span<const uint8_t> bytes) {
    auto project = parse_charpad_file(bytes);
    if (!project) return std::unexpected(std::move(project.error()));
    return is_logo(*project) ? charpad_logo(*project) : charpad_to_picture(*project);
}

}  // namespace zentaril
