#include "core/chars/chars_mode.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "core/chars/cell_display.h"
#include "core/chars/charpad_file.h"
#include "core/chars/charset_data.h"
#include "core/fixedset/fixed_solver.h"
#include "core/fixedset/petscii_json.h"
#include "core/fixedset/print_stream.h"
#include "core/fixedset/rom_viewer.h"
#include "core/prg/chars_viewer.h"
#include "core/prg/program.h"

namespace zentaril {
namespace {

// The picture's cells; with a fixed set, each cell is first drawn as the
// set's nearest glyph (a cell painted over keeps to the set), and the cells
// that changed in that are flagged as repaired.
struct Encoded {
    CharCells cells;
    uint8_t fallback = 1;
    std::optional<FixedPicture> fixed;
};

Encoded encode(const CharsSolution& solution, const Picture& picture) {
    Encoded out;
    if (!solution.set) {
        out.cells = encode_char_cells(solution.mode, solution.palette, picture);
        out.fallback = default_cell_color(solution.mode, out.cells.cells);
        return out;
    }
    const uint8_t kind = solution.mode.kind;
    out.fixed = match_fixed_picture(kind, *solution.set, solution.mode.shared, picture.pixels,
                                    picture.width, picture.height);
    const Picture snapped{draw_fixed_picture(kind, *solution.set, *out.fixed), picture.width,
                          picture.height};
    out.cells = encode_char_cells(solution.mode, solution.palette, snapped);
    const size_t cw = char_cell_width(kind), columns = out.cells.columns;
    for (size_t k = 0; k < out.cells.cells.size(); ++k) {
        const size_t x = (k % columns) * cw, y = (k / columns) * 8;
        bool same = true;
        for (size_t r = 0; r < 8 && same; ++r) {
            const size_t at = (y + r) * picture.width + x;
            same = std::equal(picture.pixels.begin() + long(at), picture.pixels.begin() + long(at + cw),
                              snapped.pixels.begin() + long(at));
        }
        out.cells.repaired[k] = !same;
    }
    out.fallback = default_cell_color(solution.mode, out.cells.cells);
    return out;
}

// The C64 data of a fixed-set picture in the layout of `encode_chars_data`:
// the set's own glyphs as the charset and its codes on the screen.
std::vector<uint8_t> fixed_data(const CharsSolution& solution, const FixedPicture& fixed) {
    const size_t max = solution.limits.max, n = fixed.cells.size();
    std::vector<uint8_t> out(max * 8 + 2 * n + 4, 0);
    for (size_t code = 0; code < max; ++code)
        for (size_t b = 0; b < 8; ++b) out[code * 8 + b] = uint8_t(solution.set->glyphs[code] >> (8 * b));
    for (size_t i = 0; i < n; ++i) {
        out[max * 8 + i] = fixed.cells[i].code;
        out[max * 8 + n + i] = solution.mode.kind == chars_multi ? uint8_t((fixed.cells[i].color & 7) | 8)
                                                                 : uint8_t(fixed.cells[i].color & 15);
    }
    std::copy(fixed.shared.begin(), fixed.shared.end(), out.begin() + long(max * 8 + 2 * n));
    return out;
}

// The code of a blank glyph (no 1 bits) the screen around a smaller picture
// shows, the lowest such code; 32 (a space in the C64's sets) when none is.
uint8_t blank_code(const GlyphSet& set, uint8_t kind) {
    const size_t codes = kind == chars_ecm ? 64 : 256;
    for (size_t c = 0; c < codes; ++c)
        if (set.glyphs[c] == 0) return uint8_t(c);
    return 32;
}

// The edited pixels at the solved picture's size; fewer pixels than that
// size is a caller's fault, not the user's.
Picture edited_picture(const CharsSolution& solution, std::span<const uint8_t> edited) {
    const Picture& own = solution.picture();
    if (edited.size() < own.width * own.height)
        throw std::logic_error("edited pixels fewer than the character picture's size");
    return Picture{std::vector<uint8_t>(edited.begin(), edited.begin() + own.width * own.height),
                   own.width, own.height};
}

nlohmann::json places_json(std::span<const std::pair<size_t, size_t>> places) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [c, r] : places) out.push_back({c, r});
    return out;
}

}  // namespace

nlohmann::json chars_report(const CharsMode& mode, const CharsetLimits& limits,
                            const CharCells& cells,
                            std::span<const std::pair<size_t, size_t>> changed, size_t overflow,
                            std::span<const std::string> notes) {
    const CharsetMap map = build_charset_map(mode, cells.cells);
    const size_t total = charset_total(limits, map);
    nlohmann::json warnings = nlohmann::json::array();
    for (const std::string& note : notes) warnings.push_back(note);
    if (total > limits.max)
        warnings.push_back(fmt::format(
            "{} characters: {} more than {} charset holds. The outlined cells hold the rarest "
            "characters: make them like other cells' (Snap) or simplify them.",
            total, total - limits.max, mode.kind == chars_ecm ? "an ECM" : "a"));
    else if (total > limits.limit)
        warnings.push_back(fmt::format("{} characters, over the limit of {}.", total, limits.limit));
    const size_t clashes = size_t(std::count(cells.repaired.begin(), cells.repaired.end(), true));
    nlohmann::json shared = nlohmann::json::array();
    const size_t used = mode.kind == chars_hires ? 1 : mode.kind == chars_multi ? 3 : 4;
    for (size_t i = 0; i < used; ++i) shared.push_back(mode.shared[i]);
    nlohmann::json out = nlohmann::json::object();
    out["cells"] = {cells.columns, cells.rows};
    out["changed"] = places_json(changed);
    out["clashes"] = clashes;
    out["fallback"] = default_cell_color(mode, cells.cells);
    out["glyphs"] = total;
    out["kind"] = "chars";
    out["limit"] = limits.limit;
    out["lone"] = places_json(lone_char_cells(map, cells.columns));
    out["max"] = limits.max;
    out["mode"] = mode.kind == chars_hires ? "hires" : mode.kind == chars_multi ? "multi" : "ecm";
    out["over"] = total > limits.max ? total - limits.max : 0;
    out["overflow"] = overflow;
    out["per_char"] = mode.per_char;
    out["reserved"] = limits.reserved;
    out["shared"] = std::move(shared);
    out["warnings"] = std::move(warnings);
    return out;
}

ModeView CharsSolution::view(const Picture& edited) const {
    const Encoded e = encode(*this, edited);
    const CharsetMap map = build_charset_map(mode, e.cells.cells);
    const size_t columns = e.cells.columns, n = e.cells.cells.size();
    const size_t cw = char_cell_width(mode.kind);
    // A cell counts as edited when any of its pixel rows differs from the
    // solved picture; a picture of another size has no edited cells.
    std::vector<bool> edited_cells(n, false);
    if (edited.width == picture_.width && edited.height == picture_.height) {
        for (size_t i = 0; i < n; ++i) {
            const size_t x = (i % columns) * cw, y = (i / columns) * 8;
            for (size_t r = 0; r < 8 && !edited_cells[i]; ++r) {
                const size_t at = (y + r) * edited.width + x;
                edited_cells[i] = !std::equal(edited.pixels.begin() + at, edited.pixels.begin() + at + cw,
                                              picture_.pixels.begin() + at);
            }
        }
    }
    const std::vector<CellPlace> over = over_limit_cells(map, limits, columns, edited_cells);
    std::vector<CellPlace> marked = over;
    for (size_t i = 0; i < n; ++i)
        if (e.cells.repaired[i]) marked.emplace_back(i % columns, i / columns);
    std::sort(marked.begin(), marked.end(), [](const CellPlace& a, const CellPlace& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
    ModeView out;
    out.picture = edited;
    for (const auto& [c, r] : marked) out.cells.emplace_back(uint32_t(c), uint32_t(r));
    out.report = chars_report(mode, limits, e.cells, changed, over.size(), notes);
    return out;
}

Result<std::vector<uint8_t>> CharsSolution::c64_data(std::span<const uint8_t> edited) const {
    const Encoded e = encode(*this, edited_picture(*this, edited));
    if (e.fixed) return fixed_data(*this, *e.fixed);
    return encode_chars_data(mode, limits, e.cells.cells, e.fallback);
}

Result<Program> CharsSolution::viewer_program(std::span<const uint8_t> edited) const {
    return viewer_program_playing(edited, nullptr);
}

Result<Program> CharsSolution::viewer_program_playing(std::span<const uint8_t> edited,
                                                      const ViewerTune* tune) const {
    const Encoded e = encode(*this, edited_picture(*this, edited));
    if (e.fixed && set->rom)
        return build_rom_set_viewer(mode.kind, set->lower, *e.fixed, blank_code(*set, mode.kind), tune);
    auto data = e.fixed ? Result<std::vector<uint8_t>>(fixed_data(*this, *e.fixed))
                        : encode_chars_data(mode, limits, e.cells.cells, e.fallback);
    if (!data) return std::unexpected(std::move(data.error()));
    const size_t n = e.cells.cells.size(), charset = limits.max * 8;
    CharsViewerData v;
    v.charset.assign(data->begin(), data->begin() + long(charset));
    v.map.assign(data->begin() + long(charset), data->begin() + long(charset + n));
    v.colors.assign(data->begin() + long(charset + n), data->begin() + long(charset + 2 * n));
    v.columns = e.cells.columns;
    v.rows = e.cells.rows;
    v.shared = mode.shared;
    // Code `reserved` holds the empty glyph, so the screen around a smaller
    // picture shows the background alone.
    v.reserved = e.fixed ? blank_code(*set, mode.kind) : uint8_t(limits.reserved);
    v.kind = mode.kind;
    return build_chars_viewer(v, tune);
}

bool can_write_charpad(const CharsSolution& solution, const Picture& picture) {
    const Encoded e = encode(solution, picture);
    const auto data = encode_chars_data(solution.mode, solution.limits, e.cells.cells, e.fallback);
    if (!data) return false;
    const size_t n = e.cells.cells.size();
    const std::span<const uint8_t> screen(data->data() + solution.limits.max * 8, n);
    return per_char_colors(solution.mode.kind, e.cells.cells, screen, e.fallback).has_value();
}

Result<std::vector<uint8_t>> check_charpad_single_color(const CharsSolution& solution,
                                                        const Picture& picture) {
    const Encoded e = encode(solution, picture);
    auto data = encode_chars_data(solution.mode, solution.limits, e.cells.cells, e.fallback);
    if (!data) return std::unexpected(std::move(data.error()));
    const size_t n = e.cells.cells.size();
    const std::span<const uint8_t> screen(data->data() + solution.limits.max * 8, n);
    const auto colors = per_char_colors(solution.mode.kind, e.cells.cells, screen, e.fallback);
    if (!colors)
        return std::unexpected(
            "A character shows in more than one color: CharPad's per-character coloring can't "
            "hold the picture (choose one color per character).");
    const std::span<const uint8_t> charset(data->data(), solution.limits.max * 8);
    return write_charpad_file(solution.mode.kind, charset, colors->size(), screen,
                              e.cells.columns, *colors, solution.mode.shared);
}

Result<std::vector<uint8_t>> fixed_set_print_stream(const CharsSolution& solution, const Picture& picture) {
    if (!solution.set) return std::unexpected("a picture of its own character set has no PRINT stream");
    const Encoded e = encode(solution, picture);
    return print_stream(*e.fixed, solution.mode.kind, solution.set->lower);
}

Result<std::vector<uint8_t>> fixed_set_petscii_json(const CharsSolution& solution, const Picture& picture,
                                                    std::string_view name, uint8_t border) {
    if (!solution.set)
        return std::unexpected(
            "A picture of its own character set has no PETSCII editor file: the editor draws with the "
            "C64's own characters alone.");
    if (!solution.set->rom)
        return std::unexpected(
            "The picture's set is not a character ROM: a PETSCII editor's file holds the C64's own "
            "characters alone.");
    if (solution.mode.kind != chars_hires)
        return std::unexpected(
            "A PETSCII editor's file holds hires characters: the picture's multicolor or ECM cells "
            "have no place in it.");
    const Encoded e = encode(solution, picture);
    auto text = write_petscii_json(PetsciiScreen{*e.fixed, solution.set->lower, border, std::string(name)},
                                   blank_code(*solution.set, solution.mode.kind));
    if (!text) return std::unexpected(std::move(text.error()));
    return std::vector<uint8_t>(text->begin(), text->end());
}

Picture render_chars_as_shown(const CharsSolution& solution, const Picture& picture) {
    const Encoded e = encode(solution, picture);
    Picture out = picture;
    const size_t cw = char_cell_width(solution.mode.kind), columns = e.cells.columns;
    for (size_t i = 0; i < e.cells.cells.size(); ++i) {
        if (!e.cells.repaired[i]) continue;
        const size_t x0 = (i % columns) * cw, y0 = (i / columns) * 8;
        const std::vector<uint8_t> px = cell_pixels(solution.mode, e.cells.cells[i], e.fallback);
        for (size_t j = 0; j < px.size(); ++j)
            out.pixels[(y0 + j / cw) * out.width + x0 + j % cw] = px[j];
    }
    return out;
}

}  // namespace zentaril
