#include "core/fli/fli_data.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/convert/colour/colour.h"
#include "core/small_sort.h"

namespace zentaril {
namespace {

constexpr size_t height = 200;
constexpr size_t last_line = 196;
constexpr size_t columns = 40;

// The colours of a cell line ordered by count, most first; equal counts
// keep the lower colour first. Returns how many entries `out` holds.
size_t ordered_counts(const std::array<uint32_t, 16>& tally, std::array<ColorCount, 16>& out) {
    size_t n = 0;
    for (uint8_t c = 0; c < 16; ++c)
        if (tally[c]) out[n++] = ColorCount{c, tally[c]};
    small_stable_sort(out.begin(), out.begin() + ptrdiff_t(n),
                      [](const ColorCount& a, const ColorCount& b) { return a.count > b.count; });
    return n;
}

// The lines whose pixels a colour line counts: line 196 stands for 196-199.
size_t line_end(size_t y) { return y == last_line ? height : y + 1; }

void check_data(const FliData& data) {
    const uint8_t kind = data.multicolor ? fli_kind_multicolor : fli_kind_afli;
    if (data.codes.size() != fli_full_width(kind) * height || data.cell_colors.size() != columns * height ||
        (data.color_ram && data.color_ram->size() != columns * 25))
        throw std::logic_error("FLI data of the wrong size");
}

}  // namespace

ColorDistances color_distances(const PaletteRgb& palette) {
    std::array<Lab, 16> lab;
    for (size_t i = 0; i < 16; ++i)
        lab[i] = srgb_to_lab(float(palette[i][0]), float(palette[i][1]), float(palette[i][2]));
    ColorDistances out;
    for (size_t i = 0; i < 16; ++i)
        for (size_t j = 0; j < 16; ++j) {
            const float dl = lab[i].l - lab[j].l, da = lab[i].a - lab[j].a, db = lab[i].b - lab[j].b;
            out[i][j] = std::sqrt(dl * dl + da * da + db * db);
        }
    return out;
}

CellPair pick_cell_pair(std::span<const ColorCount> counts, std::span<const uint8_t> fixed,
                        const ColorDistances& distances) {
    if (counts.empty()) return CellPair{0.0f, 0, 0};
    CellPair best{std::numeric_limits<float>::infinity(), counts[0].color, counts[0].color};
    for (size_t i = 0; i < counts.size(); ++i) {
        const uint8_t ci = counts[i].color & 15;
        for (size_t j = i; j < counts.size(); ++j) {
            const uint8_t cj = counts[j].color & 15;
            float cost = 0.0f;
            for (const ColorCount& entry : counts) {
                const auto& d = distances[entry.color & 15];
                float near = d[ci];
                if (d[cj] < near) near = d[cj];
                for (uint8_t f : fixed)
                    if (d[f & 15] < near) near = d[f & 15];
                cost += float(entry.count) * near;
            }
            if (cost < best.cost) best = CellPair{cost, ci, cj};
        }
    }
    return best;
}

FliEncoding encode_fli(std::span<const uint8_t> pixels, uint8_t kind,
                       std::optional<uint8_t> background, const PaletteRgb& palette) {
    if (kind > fli_kind_multicolor) throw std::logic_error("an FLI kind other than 0 or 1");
    const size_t pw = fli_picture_width(kind), fw = fli_full_width(kind), band = fli_band_width(kind);
    // The size is checked in every build: a wrong count would read past the
    // picture.
    if (pixels.size() != pw * height)
        throw std::logic_error("an FLI picture of the wrong number of pixels");
    const ColorDistances dist = color_distances(palette);
    const bool mc = kind == fli_kind_multicolor;

    // The picture at the full width, the band's columns in front.
    std::vector<uint8_t> wide(fw * height, 0);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < pw; ++x) wide[y * fw + band + x] = pixels[y * pw + x] & 15;

    FliData data;
    data.multicolor = mc;
    data.codes.assign(fw * height, 0);
    data.cell_colors.assign(columns * height, 0);
    const uint8_t b = mc ? uint8_t(background.value_or(0) & 15) : 0;
    const size_t cw = fli_cell_width(kind);

    if (!mc) {
        tbb::parallel_for(size_t(0), last_line + 1, [&](size_t y) {
            for (size_t i = 0; i < columns; ++i) {
                uint16_t& value = data.cell_colors[y * columns + i];
                if (i < 3) {
                    value = 0x0F0F;
                    continue;
                }
                std::array<uint32_t, 16> tally{};
                for (size_t yy = y; yy < line_end(y); ++yy)
                    for (size_t x = i * cw; x < i * cw + cw; ++x) ++tally[wide[yy * fw + x]];
                std::array<ColorCount, 16> counts;
                const size_t n = ordered_counts(tally, counts);
                const CellPair pick = pick_cell_pair(std::span(counts.data(), n), {}, dist);
                value = uint16_t(pick.second + 256 * pick.first);
            }
        });
    } else {
        data.color_ram.emplace(columns * 25, 0);
        std::vector<uint8_t>& ram = *data.color_ram;
        tbb::parallel_for(size_t(0), columns * 25, [&](size_t index) {
            const size_t r = index / columns, c = index % columns;
            if (c < 3) return;  // colour RAM and every line's value stay 0
            const size_t y0 = 8 * r, y1 = r < 24 ? y0 + 8 : last_line + 1;
            std::array<std::array<ColorCount, 16>, 8> counts;
            std::array<size_t, 8> sizes{};
            for (size_t y = y0; y < y1; ++y) {
                std::array<uint32_t, 16> tally{};
                for (size_t yy = y; yy < line_end(y); ++yy)
                    for (size_t x = c * cw; x < c * cw + cw; ++x) ++tally[wide[yy * fw + x]];
                sizes[y - y0] = ordered_counts(tally, counts[y - y0]);
            }
            float best_sum = std::numeric_limits<float>::infinity();
            uint8_t best_k = 0;
            std::array<CellPair, 8> best_picks{}, picks{};
            for (uint8_t k = 0; k < 16; ++k) {
                // No later candidate is cheaper than a sum of 0: each pick
                // costs counts times distances, none below 0.
                if (k != 0 && best_sum == 0.0f) break;
                const std::array<uint8_t, 2> fixed{b, k};
                float sum = 0.0f;
                bool beaten = false;
                for (size_t l = 0; l < y1 - y0 && !beaten; ++l) {
                    picks[l] = pick_cell_pair(std::span(counts[l].data(), sizes[l]), fixed, dist);
                    sum += picks[l].cost;
                    // Adding costs of 0 or more never lowers a sum: one
                    // that reaches the held one already can't replace it.
                    beaten = k != 0 && sum >= best_sum;
                }
                // The first candidate is held whatever its sum, so that a
                // NaN sum still leaves a choice; later ones must be cheaper.
                if (k == 0 || (!beaten && sum < best_sum)) {
                    best_sum = sum;
                    best_k = k;
                    best_picks = picks;
                }
            }
            ram[index] = best_k;
            for (size_t y = y0; y < y1; ++y) {
                const CellPair& p = best_picks[y - y0];
                const uint16_t value = uint16_t(p.first + 256 * p.second);
                for (size_t yy = y; yy < line_end(y); ++yy) data.cell_colors[yy * columns + c] = value;
            }
        });
    }
    if (!mc)
        for (size_t y = last_line + 1; y < height; ++y)
            std::copy_n(data.cell_colors.begin() + ptrdiff_t(last_line * columns), columns,
                        data.cell_colors.begin() + ptrdiff_t(y * columns));

    tbb::parallel_for(size_t(0), height, [&](size_t y) {
        const size_t line = std::min(y, last_line);
        for (size_t x = band; x < fw; ++x) {
            const uint8_t v = wide[y * fw + x];
            const uint16_t value = data.cell_colors[line * columns + x / cw];
            const uint8_t lo = uint8_t(value & 15), hi = uint8_t((value >> 8) & 15);
            uint8_t& code = data.codes[y * fw + x];
            if (!mc) {
                code = dist[v][lo] < dist[v][hi] ? 1 : 0;
                continue;
            }
            const std::array<uint8_t, 4> options{b, lo, hi, (*data.color_ram)[(y / 8) * columns + x / 4]};
            uint8_t best = 0;
            for (uint8_t k = 1; k < 4; ++k)
                if (dist[v][options[k]] < dist[v][options[best]]) best = k;
            code = best;
        }
    });
    if (mc) data.background = b;

    FliEncoding out;
    out.shown = crop_fli_band(render_fli(data), kind);
    out.unshown.resize(out.shown.size());
    for (size_t i = 0; i < out.shown.size(); ++i)
        out.unshown[i] = out.shown[i] != (pixels[i] & 15) ? 1 : 0;
    out.data = std::move(data);
    return out;
}

std::vector<uint8_t> render_fli(const FliData& data) {
    check_data(data);
    const uint8_t kind = data.multicolor ? fli_kind_multicolor : fli_kind_afli;
    const size_t fw = fli_full_width(kind), band = fli_band_width(kind), cw = fli_cell_width(kind);
    const uint8_t bg = uint8_t(data.background.value_or(0) & 15);
    std::vector<uint8_t> out(fw * height);
    tbb::parallel_for(size_t(0), height, [&](size_t y) {
        const size_t line = std::min(y, last_line);
        for (size_t x = 0; x < fw; ++x) {
            const uint8_t code = data.codes[y * fw + x];
            uint8_t& px = out[y * fw + x];
            if (x < band) {
                px = data.multicolor && code == 0 ? bg : 15;
                continue;
            }
            const uint16_t value = data.cell_colors[line * columns + x / cw];
            const uint8_t lo = uint8_t(value & 15), hi = uint8_t((value >> 8) & 15);
            if (!data.multicolor) {
                px = code == 0 ? hi : lo;
                continue;
            }
            switch (code) {
                case 0: px = bg; break;
                case 1: px = lo; break;
                case 2: px = hi; break;
                default:
                    px = data.color_ram ? uint8_t((*data.color_ram)[(y / 8) * columns + x / 4] & 15) : 0;
            }
        }
    });
    return out;
}

std::vector<uint8_t> crop_fli_band(std::span<const uint8_t> pixels, uint8_t kind) {
    const size_t fw = fli_full_width(kind), band = fli_band_width(kind), pw = fw - band;
    if (pixels.size() % fw != 0) throw std::logic_error("FLI rows of the wrong width");
    const size_t rows = pixels.size() / fw;
    std::vector<uint8_t> out(rows * pw);
    for (size_t y = 0; y < rows; ++y)
        std::copy_n(pixels.begin() + ptrdiff_t(y * fw + band), pw, out.begin() + ptrdiff_t(y * pw));
    return out;
}

Picture fli_data_to_picture(const FliData& data) {
    const uint8_t kind = data.multicolor ? fli_kind_multicolor : fli_kind_afli;
    return Picture{crop_fli_band(render_fli(data), kind), fli_picture_width(kind), height};
}

}  // namespace zentaril
