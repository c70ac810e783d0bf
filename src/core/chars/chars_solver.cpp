#include "core/chars/chars_solver.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/chars/cell_display.h"
#include "core/chars/charset_fit.h"
#include "core/chars/color_search.h"
#include "core/convert/cells/cell_choice.h"
#include "core/convert/colour/colour.h"
#include "core/convert/dither/dither.h"
#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/format_info.h"
#include "core/convert/colour/hex_color.h"
#include "core/convert/lanes/lanes.h"
#include "core/convert/colour/nearest_colour.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/dither/quantize.h"
#include "core/convert/target.h"
#include "core/fixedset/fixed_solver.h"

namespace zentaril {
namespace {

using FixedColors = std::array<std::optional<uint8_t>, 4>;

bool source_is_blank(const ConvertJob& job, const Rgb8& matte) {
    if (job.alpha) return false;
    return view_is_uniform(job.source, Rgb{float(matte[0]), float(matte[1]), float(matte[2])});
}

// The shared colours of a blank picture: the background, then the free
// slots from one sequence (the allowed colours ascending, then 11, 12, 15, 0
// and 1) that never restarts, skipping colours that aren't allowed, the
// background and the fixed colours.
std::array<uint8_t, 4> blank_shared(uint8_t kind, const FixedColors& fixed, uint8_t background,
                                    uint16_t allowed) {
    std::array<uint8_t, 4> shared{background, 0, 0, 0};
    const size_t slots = kind == chars_hires ? 1 : kind == chars_multi ? 3 : 4;
    std::vector<uint8_t> sequence;
    for (uint8_t c = 0; c < 16; ++c)
        if (allowed >> c & 1) sequence.push_back(c);
    for (uint8_t c : {11, 12, 15, 0, 1}) sequence.push_back(c);
    size_t next = 0;
    for (size_t s = 1; s < slots; ++s) {
        if (fixed[s]) {
            shared[s] = *fixed[s];
            continue;
        }
        shared[s] = background;
        while (next < sequence.size()) {
            const uint8_t c = sequence[next++];
            bool taken = !(allowed >> c & 1) || c == background;
            for (size_t f = 0; f < slots; ++f) taken = taken || fixed[f] == c;
            if (!taken) {
                shared[s] = c;
                break;
            }
        }
    }
    return shared;
}

// votes[c] += the pixels whose nearest allowed colour is c, exactly as
// `nearest_allowed` finds it (the lower colour on equal distances), eight
// pixels side by side. Built for AVX2 beside the baseline.
ZENTARIL_WIDE void count_nearest(const Lab* lab, size_t n, uint16_t allowed, const PaletteLab& palette,
                                 uint64_t* votes) {
    using lanes::F8;
    using lanes::M8;
    uint8_t first = 0;
    while (first < 15 && !(allowed >> first & 1)) ++first;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        F8 l, a, b;
        for (size_t k = 0; k < 8; ++k) l[k] = lab[i + k].l, a[k] = lab[i + k].a, b[k] = lab[i + k].b;
        F8 best{};
        M8 index{};
        for (uint8_t c = first; c < 16; ++c) {
            if (!(allowed >> c & 1)) continue;
            const float pl = palette[c].l, pa = palette[c].a, pb = palette[c].b;
            const F8 dl = l - F8{pl, pl, pl, pl, pl, pl, pl, pl};
            const F8 da = a - F8{pa, pa, pa, pa, pa, pa, pa, pa};
            const F8 db = b - F8{pb, pb, pb, pb, pb, pb, pb, pb};
            const F8 d = dl * dl + da * da + db * db;
            if (c == first) {
                best = d;
                index = M8{c, c, c, c, c, c, c, c};
                continue;
            }
            const M8 nearer = d < best;
            best = nearer ? d : best;
            index = nearer ? M8{c, c, c, c, c, c, c, c} : index;
        }
        for (size_t k = 0; k < 8; ++k) ++votes[size_t(index[k]) & 15];
    }
    for (; i < n; ++i) ++votes[nearest_allowed(lab[i], allowed, palette)];
}

// The multicolor colour search, which reads every pixel's pair costs. They
// run to 136 floats a pixel (17 MB at 160 x 200): one table a thread, kept
// from solve to solve, spares mapping and clearing that many fresh pages
// every time a slider moves. A thread that waits inside a solve may be
// handed another solve's work (a solve run as a task), which then takes a
// table of its own.
CharColors search_multi_colors(std::span<const Lab> lab, size_t w, size_t h, const PaletteLab& palette,
                               size_t cw, const DitherContext& context, float weight,
                               const std::array<uint64_t, 16>& votes, uint16_t allowed,
                               const FixedColors& fixed) {
    thread_local PairCostTable kept_costs;
    thread_local bool kept_in_use = false;
    PairCostTable own_costs;
    const bool keep = !kept_in_use;
    PairCostTable& costs = keep ? kept_costs : own_costs;
    kept_in_use = true;
    struct Release {
        bool keep;
        ~Release() {
            if (keep) kept_in_use = false;
        }
    } release{keep};
    cell_pair_costs_into(costs, lab, w, h, palette, cw, 8, context, weight);
    return search_char_colors(chars_multi, std::span<const float>(costs.data(), costs.size()), cw * 8,
                              votes, allowed, fixed);
}

// Whether a dither carries errors on (which a fixed set can follow, cell by
// cell) rather than laying a pattern (which glyphs of their own shapes can't
// take).
bool diffuses(DitherMethod method) {
    switch (method) {
        case DitherMethod::floyd:
        case DitherMethod::atkinson:
        case DitherMethod::sierra:
        case DitherMethod::jjn:
        case DitherMethod::stucki:
        case DitherMethod::burkes:
        case DitherMethod::sierra3:
        case DitherMethod::sierra2: return true;
        default: return false;
    }
}

// A picture drawn from the settings' fixed set: each cell's glyph and
// colours are chosen under shared colours chosen for the whole picture.
Result<CharsSolution> solve_fixed(const ConvertJob& job, const RgbImage* given, CharsSolution out,
                                  const FixedColors& fixed, uint16_t allowed) {
    const Settings& s = job.settings;
    auto set = glyph_set_of(*s.chars.set, out.kind);
    if (!set) return std::unexpected(std::move(set.error()));
    const size_t w = size_t(s.w), h = size_t(s.h);
    RgbImage prepared;
    if (!given) prepared = prepare_target(job, w, h);
    const RgbImage& target = given ? *given : prepared;
    const std::vector<Lab> lab = colors_to_lab(target.pixels);
    // A fixed set's glyphs take one colour each cell as it is.
    out.mode.per_char = false;
    FixedSearch search;
    search.kind = out.kind;
    search.allowed = allowed;
    search.fixed = fixed;
    const bool majority = s.frame.filter == Filter::majority;
    if (!majority && diffuses(s.dither.method)) search.diffusion = std::clamp(s.dither.strength, 0.0f, 1.0f);
    const FixedPicture solved = solve_fixed_set(search, *set, lab, w, h, job.lab);
    out.mode.shared = solved.shared;
    out.picture_ = Picture{draw_fixed_picture(out.kind, *set, solved), w, h};
    out.set = std::move(*set);
    return out;
}

// The solver; `given` is the prepared target when the caller has it, else
// it is prepared here once the settings are known to be sound.
Result<CharsSolution> solve(const ConvertJob& job, const RgbImage* given) {
    const Settings& s = job.settings;
    const std::optional<uint8_t> kind_of_format = chars_kind_of(s.format);
    if (!kind_of_format) return std::unexpected("not a character format");
    const uint8_t kind = *kind_of_format;
    const CharsetLimits limits = charset_limits(kind, s.chars);
    const size_t cw = char_cell_width(kind);
    const size_t w = size_t(s.w), h = size_t(s.h);
    if (h % 8 != 0 || w == 0 || w % cw != 0 || h < 8)
        return std::unexpected(fmt::format("a picture in characters is whole {} \u00d7 8 cells", cw));

    FixedColors fixed{};
    const size_t used = kind == chars_hires ? 1 : kind == chars_multi ? 3 : 4;
    for (size_t i = 0; i < used; ++i) fixed[i] = s.chars.colors[i];
    const Rgb8 matte = parse_hex_color(s.frame.matte);
    const uint16_t allowed = job.allowed == 0 ? uint16_t(1) : job.allowed;

    CharsSolution out;
    out.limits = limits;
    out.kind = kind;
    out.palette = job.palette;
    out.mode.per_char = s.chars.per_char;
    out.mode.kind = kind;
    if (s.chars.set) return solve_fixed(job, given, std::move(out), fixed, allowed);

    if (source_is_blank(job, matte)) {
        const uint8_t background = fixed[0].value_or(nearest_allowed(
            srgb_to_lab(float(matte[0]), float(matte[1]), float(matte[2])), allowed, job.lab));
        out.mode.shared = blank_shared(kind, fixed, background, allowed);
        out.picture_ = Picture::filled(w, h, background);
        return out;
    }

    const FormatInfo& info = format_info(s.format);
    RgbImage prepared;
    if (!given) prepared = prepare_target(job, w, h);
    const RgbImage& target = given ? *given : prepared;
    const std::vector<Lab> lab = colors_to_lab(target.pixels);
    const bool majority = s.frame.filter == Filter::majority;
    const DitherMethod method = majority ? DitherMethod::none : s.dither.method;
    const DitherContext context = dither_context(job.lab, method, info.px_w, info.px_h, s.dither.wide);
    const std::array<uint64_t, 16> votes = nearest_votes(lab, allowed, job.lab);
    const CharColors colours = kind == chars_multi
                                   ? search_multi_colors(lab, w, h, job.lab, cw, context, s.dither.spread,
                                                         votes, allowed, fixed)
                                   : search_char_colors_of_sums(
                                         kind,
                                         cell_pair_sums_of_pixels(lab, w, h, job.lab, cw, 8, context,
                                                                  s.dither.spread),
                                         votes, allowed, fixed);
    const std::vector<uint16_t> masks = expand_cell_masks(colours.masks, w, h, cw, 8);
    Picture quantised{{}, w, h};
    if (majority) {
        quantised.pixels = quantize_nearest(target, job.lab, masks);
    } else {
        const std::optional<EdgeMask> edges = edge_mask(target, s.edges.protect, s.edges.grow);
        quantised.pixels = quantize(target, job.lab, s.dither, masks, edges, info.px_w, info.px_h);
    }

    out.mode.shared = colours.shared;
    const CharCells encoded = encode_char_cells(out.mode, job.palette, quantised);
    FittedCells fitted;
    if (s.chars.reduce) {
        fitted = fit_chars_to_charset(out.mode, job.lab, encoded.cells,
                                      limits.limit - limits.reserved - 1);
    } else {
        fitted.cells = encoded.cells;
        fitted.changed.assign(encoded.cells.size(), false);
    }
    if (std::find(encoded.repaired.begin(), encoded.repaired.end(), true) != encoded.repaired.end())
        out.notes.emplace_back(repaired_cells_note);

    const uint8_t fallback = default_cell_color(out.mode, fitted.cells);
    out.picture_ = Picture::filled(w, h, 0);
    const size_t columns = encoded.columns;
    for (size_t k = 0; k < fitted.cells.size(); ++k) {
        const size_t col = k % columns, row = k / columns;
        const std::vector<uint8_t> px = cell_pixels(out.mode, fitted.cells[k], fallback);
        for (size_t i = 0; i < px.size(); ++i)
            out.picture_.pixels[(row * 8 + i / cw) * w + col * cw + i % cw] = px[i];
        if (fitted.changed[k]) out.changed.emplace_back(col, row);
    }
    return out;
}

}  // namespace

std::array<uint64_t, 16> nearest_votes(std::span<const Lab> lab, uint16_t allowed,
                                       const PaletteLab& palette) {
    std::array<uint64_t, 16> votes{};
    count_nearest(lab.data(), lab.size(), allowed == 0 ? uint16_t(1) : allowed, palette, votes.data());
    return votes;
}

Result<CharsSolution> solve_chars(const ConvertJob& job) { return solve(job, nullptr); }

Result<CharsSolution> solve_chars(const ConvertJob& job, const RgbImage& target) {
    return solve(job, &target);
}

}  // namespace zentaril
