#include "core/chars/logo_mode.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "core/chars/cell_pattern.h"
#include "core/prg/logo_viewer.h"

namespace zentaril {
namespace {

const char* charset_article(const LogoLimits& limits) {
    return limits.charset_mode ? "a" : "an ECM";
}

nlohmann::json places_json(std::span<const std::pair<size_t, size_t>> places) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [c, r] : places) out.push_back({c, r});
    return out;
}

Picture edited_logo(const EcmLogoSolution& solution, std::span<const uint8_t> edited) {
    return letter_and_ink(edited, solution.picture_.width, solution.picture_.height);
}

}  // namespace

LogoLimits logo_limits(const Ecm& ecm) {
    LogoLimits out;
    out.charset_mode = ecm.mode == EcmMode::charset;
    out.max = out.charset_mode ? 256 : 64;
    out.reserved = std::min<size_t>(out.max - 2, ecm.reserved);
    out.limit = std::clamp<size_t>(ecm.limit, out.reserved + 2, out.max);
    return out;
}

Result<std::vector<uint8_t>> encode_logo_charset(const Picture& picture, const LogoLimits& limits) {
    const LogoGlyphTable table = logo_glyph_table(picture);
    const size_t needed = limits.reserved + table.patterns.size() + 2;
    if (limits.max < needed)
        return std::unexpected(fmt::format("the logo needs {} glyphs: {} more than {} charset holds",
                                           needed, needed - limits.max, charset_article(limits)));
    std::vector<uint8_t> data(limits.max * 8 + table.cells.size(), 0);
    std::fill_n(data.begin() + long(8 * (limits.reserved + 1)), 8, uint8_t(0xFF));
    for (size_t i = 0; i < table.patterns.size(); ++i)
        for (size_t r = 0; r < 8; ++r)
            data[8 * (limits.reserved + 2 + i) + r] = uint8_t(table.patterns[i] >> (8 * r));
    uint8_t* map = data.data() + limits.max * 8;
    for (size_t i = 0; i < table.cells.size(); ++i) {
        const int32_t k = table.cells[i];
        map[i] = uint8_t(k == -2   ? limits.reserved + 1
                         : k == -1 ? limits.reserved
                                   : limits.reserved + 2 + size_t(k));
    }
    return data;
}

nlohmann::json logo_fit_report(const Picture& picture, const LogoLimits& limits,
                               std::span<const std::pair<size_t, size_t>> changed, EcmShape shape,
                               std::span<const std::string> notes) {
    const LogoGlyphTable table = logo_glyph_table(picture);
    const size_t n = table.patterns.size();
    const size_t glyphs = limits.reserved + n + 2;
    nlohmann::json warnings = nlohmann::json::array();
    for (const std::string& note : notes) warnings.push_back(note);
    if (glyphs > limits.max)
        warnings.push_back(fmt::format(
            "{} glyphs: {} more than {} charset holds. The outlined cells hold the rarest "
            "patterns: make them like other cells' (Snap) or simplify them.",
            glyphs, glyphs - limits.max, charset_article(limits)));
    else if (glyphs > limits.limit)
        warnings.push_back(fmt::format("{} glyphs, over the limit of {}.", glyphs, limits.limit));
    nlohmann::json out = nlohmann::json::object();
    out["mode"] = limits.charset_mode ? "charset" : "ecm";
    out["max"] = limits.max;
    out["glyphs"] = glyphs;
    out["patterns"] = n;
    out["limit"] = limits.limit;
    out["reserved"] = limits.reserved;
    out["over"] = glyphs > limits.max ? glyphs - limits.max : 0;
    out["cells"] = {table.cols, table.rows};
    out["letter_cells"] = size_t(std::count_if(table.cells.begin(), table.cells.end(),
                                               [](int32_t k) { return k != -2; }));
    out["lone"] = places_json(lone_glyph_cells(table));
    out["changed"] = places_json(changed);
    out["shape"] = enum_id(shape);
    out["warnings"] = std::move(warnings);
    return out;
}

std::vector<std::pair<size_t, size_t>> over_charset_cells(const Picture& picture,
                                                          const LogoLimits& limits) {
    const LogoGlyphTable table = logo_glyph_table(picture);
    const size_t n = table.patterns.size();
    const size_t room = limits.max - limits.reserved - 2;
    std::vector<std::pair<size_t, size_t>> out;
    if (n <= room) return out;
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return table.counts[a] < table.counts[b]; });
    std::vector<bool> left_out(n, false);
    for (size_t i = 0; i < n - room; ++i) left_out[order[i]] = true;
    for (size_t i = 0; i < table.cells.size(); ++i) {
        const int32_t k = table.cells[i];
        if (k >= 0 && left_out[size_t(k)]) out.emplace_back(i % table.cols, i / table.cols);
    }
    return out;
}

ModeView EcmLogoSolution::view(const Picture& edited) const {
    ModeView out;
    out.picture = edited_logo(*this, edited.pixels);
    for (const auto& [c, r] : over_charset_cells(out.picture, limits))
        out.cells.emplace_back(uint32_t(c), uint32_t(r));
    out.report = logo_fit_report(out.picture, limits, changed, shape, notes);
    return out;
}

Result<std::vector<uint8_t>> EcmLogoSolution::c64_data(std::span<const uint8_t> edited) const {
    return encode_logo_charset(edited_logo(*this, edited), limits);
}

Result<Program> EcmLogoSolution::viewer_program(std::span<const uint8_t> edited) const {
    return viewer_program_playing(edited, nullptr);
}

Result<Program> EcmLogoSolution::viewer_program_playing(std::span<const uint8_t> edited,
                                                        const ViewerTune* tune) const {
    const Picture logo = edited_logo(*this, edited);
    auto data = encode_logo_charset(logo, limits);
    if (!data) return std::unexpected(std::move(data.error()));
    LogoCharsetData viewer;
    const long charset = long(limits.max * 8);
    viewer.charset.assign(data->begin(), data->begin() + charset);
    viewer.map.assign(data->begin() + charset, data->end());
    viewer.cols = logo.width / 8;
    viewer.rows = logo.height / 8;
    viewer.fill = uint8_t(limits.reserved + 1);
    viewer.ink = 0;
    viewer.letter = 1;
    viewer.border = 0;
    viewer.ecm_mode = !limits.charset_mode;
    return build_logo_viewer(viewer, tune);
}

}  // namespace zentaril
