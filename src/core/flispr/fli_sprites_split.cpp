#include "core/flispr/fli_sprites_split.h"

#include <tbb/parallel_for.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/convert/lanes/lanes.h"
#include "core/convert/dither/pair_table.h"
#include "core/flispr/fli_sprites_geometry.h"
#include "core/flispr/fli_sprites_params.h"
#include "core/flispr/mc_fli_layer.h"

namespace zentaril {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr size_t H = 200;

void check(bool ok, const char* what) {
    if (!ok) throw std::logic_error(what);
}

// sRGB bytes to Lab with the formula of `srgb_to_lab`, in double precision:
// the split prices with the palette alone, so its distances are worked out
// once as exactly as doubles allow.
std::array<double, 3> lab_of(const Rgb8& rgb) {
    const auto linear = [](double c) {
        c /= 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double r = linear(rgb[0]), g = linear(rgb[1]), b = linear(rgb[2]);
    const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.9505;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.089;
    const double fx = f(x), fy = f(y), fz = f(z);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// The sprite code of a chosen sprite colour among $D025, own and $D026, in
// the order the multicolor split and sprite 0 weigh them: $D026 only when
// strictly cheaper than both others, else own only when strictly cheaper
// than $D025, else $D025.
struct CodeChoice {
    uint8_t code = 1;
    float cost = 0.0f;
};

CodeChoice choose_drawn(float a, float own, float b) {
    if (b < a && b < own) return {3, b};
    if (own < a) return {2, own};
    return {1, a};
}

uint8_t code_color(uint8_t code, uint8_t d025, uint8_t d026, uint8_t own) {
    return code == 1 ? d025 : code == 3 ? d026 : own;
}

// A hires sprite pixel's table: T[16a + b] = the sum over its 8 pixels of
// min(D[pixel][a], D[pixel][b]).
using SpriteTable = std::array<float, 256>;

// 256 values added into a sum, apart so that the compiler knows the two
// don't overlap and adds them eight at a time (each entry takes the same
// single addition).
ZENTARIL_WIDE void add_256(float* __restrict sum, const float* __restrict values) {
    for (size_t e = 0; e < 256; ++e) sum[e] += values[e];
}

// min(D[t][a], D[t][b]) for every colour t and pair (a, b), 16a + b.
std::vector<float> pair_minima(const ColorDistances& d) {
    std::vector<float> m(16 * 256);
    for (size_t t = 0; t < 16; ++t)
        for (size_t a = 0; a < 16; ++a)
            for (size_t b = 0; b < 16; ++b) m[256 * t + 16 * a + b] = d[t][a] < d[t][b] ? d[t][a] : d[t][b];
    return m;
}

struct HiresSplitState {
    std::span<const uint8_t> pixels;
    std::span<const float> minima;        // pair_minima
    std::span<const SpriteTable> tables;  // 7200
    const std::array<uint8_t, 7200>& own;
    uint8_t d025 = 0, d026 = 0;
};

// The 256 costs of hires cell (p, c) with the sprites behind it.
void hires_cell_costs(const HiresSplitState& s, size_t p, size_t c, std::span<float, 256> out) {
    if (c < 3) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    if (c == 39) {
        std::fill(out.begin(), out.end(), 0.0f);
        for (size_t y = 2 * p; y < 2 * p + 2; ++y)
            for (size_t x = 312; x < 320; ++x) {
                add_256(out.data(), s.minima.data() + 256 * s.pixels[y * 320 + x]);
            }
        return;
    }
    const BandGrid& grid = band_grid();
    const size_t k0 = fli_sprite_columns * p + 2 * (c - 3);
    std::fill(out.begin(), out.end(), 0.0f);
    for (size_t k = k0; k < k0 + 2; ++k) {
        const SpriteTable& t = s.tables[k];
        const bool usable = grid.own_usable[k] != 0;
        for (size_t a = 0; a < 16; ++a) {
            float m = t[16 * a + s.d025];
            m = min_cost_of(m, t[16 * a + s.d026]);
            if (usable) m = min_cost_of(m, t[16 * a + s.own[k]]);
            for (size_t b = 0; b < 16; ++b) out[16 * a + b] += min_cost_of(t[16 * a + b], m);
        }
    }
}

// The cheapest pair of every cell of line pair p (0-98; 98 counts lines
// 196-199), the lowest index 16a + b on ties.
void solve_hires_line_pair(const HiresSplitState& s, size_t p, std::span<std::array<uint8_t, 2>> cells) {
    std::array<float, 256> costs, more;
    for (size_t c = 0; c < 40; ++c) {
        hires_cell_costs(s, p, c, costs);
        if (p == 98) {
            hires_cell_costs(s, 99, c, more);
            add_256(costs.data(), more.data());
        }
        size_t best = 0;
        for (size_t e = 1; e < 256; ++e)
            if (strictly_better(costs[e], costs[best])) best = e;
        cells[c] = {uint8_t(best / 16), uint8_t(best % 16)};
    }
}

void split_hires(std::span<const uint8_t> pixels, const ColorDistances& d, uint8_t d025, uint8_t d026,
                 const std::array<uint8_t, 7200>& own, FliSpritesSplit& out, std::vector<uint8_t>& grid_codes) {
    const BandGrid& grid = band_grid();
    const std::vector<float> minima = pair_minima(d);
    std::vector<SpriteTable> tables(fli_sprite_pixels);
    tbb::parallel_for(size_t(0), fli_sprite_pixels, [&](size_t k) {
        SpriteTable& t = tables[k];
        t.fill(0.0f);
        const size_t x0 = 24 + 4 * (k % fli_sprite_columns), y0 = 2 * (k / fli_sprite_columns);
        for (size_t y = y0; y < y0 + 2; ++y)
            for (size_t x = x0; x < x0 + 4; ++x) {
                add_256(t.data(), minima.data() + 256 * pixels[y * 320 + x]);
            }
    });
    const HiresSplitState state{pixels, minima, tables, own, d025, d026};
    std::vector<std::array<uint8_t, 2>>& cells = out.layers.cells;
    cells.assign(4000, {0, 0});
    tbb::parallel_for(size_t(0), size_t(99), [&](size_t p) {
        solve_hires_line_pair(state, p, std::span(cells.data() + 40 * p, 40));
    });
    std::copy_n(cells.begin() + 40 * 98, 40, cells.begin() + 40 * 99);
    for (size_t p = 0; p < 100; ++p)
        for (size_t c = 0; c < 3; ++c) cells[40 * p + c] = {0, 0};

    // Each sprite pixel in its cheapest colour over its cell's first colour;
    // a colour that equals the cell's second colour is left to the cell.
    std::vector<uint8_t> sprite_color(fli_sprite_pixels);
    for (size_t k = 0; k < fli_sprite_pixels; ++k) {
        const size_t p = std::min<size_t>(k / fli_sprite_columns, 98);
        const auto [a, b] = cells[40 * p + 3 + (k % fli_sprite_columns) / 2];
        const SpriteTable& t = tables[k];
        // Candidates in order: transparent, $D025, $D026, own; a later one
        // only when strictly cheaper. The code follows the candidate that
        // won, 0 whenever its colour is the cell's second colour anyway.
        const std::array<uint8_t, 4> colors{b, d025, d026, own[k]};
        const std::array<float, 4> costs{t[16 * a + b], t[16 * a + d025], t[16 * a + d026],
                                         grid.own_usable[k] ? t[16 * a + own[k]] : infinity};
        size_t win = 0;
        for (size_t i = 1; i < 4; ++i)
            if (costs[i] < costs[win]) win = i;
        constexpr std::array<uint8_t, 4> code_of{0, 1, 3, 2};
        sprite_color[k] = colors[win];
        grid_codes[k] = colors[win] == b ? 0 : code_of[win];
    }

    std::vector<uint8_t>& shown = out.shown;
    std::vector<uint8_t>& codes = out.layers.codes;
    tbb::parallel_for(size_t(0), H, [&](size_t y) {
        const size_t p = std::min<size_t>(y / 2, 98);
        for (size_t x = 0; x < 320; ++x) {
            const auto [a, b] = cells[40 * p + x / 8];
            const uint8_t o = x >= 24 && x <= 311 ? sprite_color[fli_sprite_columns * (y / 2) + (x - 24) / 4] : b;
            const uint8_t px = pixels[y * 320 + x];
            const bool other = d[px][o] < d[px][a];
            codes[y * 320 + x] = other ? 0 : 1;
            shown[y * 320 + x] = other ? o : a;
        }
    });
}

// The split's per-pixel cost adder of the multicolor layer: row 16s + t of
// `table` holds, for colour RAM colour s and a pixel painted t, the 136
// squared distances of t to its nearest of {background, s, a, b}.
LayerCostAdder mc_pixel_adder(std::span<const uint8_t> pixels, std::span<const float> table) {
    LayerCostAdder add;
    add.add = [pixels, table](size_t pixel, uint8_t color_ram, std::span<float> sum) {
        add_mc_pixel_costs(table, pixels[pixel], color_ram, sum);
    };
    add.table_pixels = pixels;
    add.table = table;
    add.by_table = true;
    return add;
}

void split_mc(std::span<const uint8_t> pixels, const ColorDistances& d, uint8_t d025, uint8_t d026,
              uint8_t background, const std::array<uint8_t, 7200>& own, FliSpritesSplit& out,
              std::vector<uint8_t>& grid_codes) {
    constexpr size_t W = 160;
    const BandGrid& grid = band_grid();
    std::vector<uint8_t> mask(W * H, 1);
    std::vector<uint8_t> drawn_color(fli_sprite_pixels, 0);
    for (size_t k = 0; k < fli_sprite_pixels; ++k) {
        const size_t top = W * 2 * (k / fli_sprite_columns) + 12 + 2 * (k % fli_sprite_columns);
        const size_t at[4] = {top, top + 1, top + W, top + W + 1};
        const auto cost = [&](uint8_t c) {
            return d[pixels[at[0]]][c] + d[pixels[at[1]]][c] + d[pixels[at[2]]][c] + d[pixels[at[3]]][c];
        };
        const CodeChoice pick = choose_drawn(cost(d025), grid.own_usable[k] ? cost(own[k]) : infinity, cost(d026));
        if (pick.cost == 0.0f) {
            grid_codes[k] = pick.code;
            drawn_color[k] = code_color(pick.code, d025, d026, own[k]);
            for (size_t i : at) mask[i] = 0;
        }
    }
    for (size_t y = 0; y < H; ++y) std::fill_n(mask.begin() + y * W, 12, uint8_t(0));

    const std::vector<float> table = mc_split_cost_table(d, background);
    const McFliLayer layer = solve_mc_fli_layer(background, mask, mc_pixel_adder(pixels, table));

    std::vector<uint8_t>& shown = out.shown;
    std::vector<uint8_t>& codes = out.layers.codes;
    tbb::parallel_for(size_t(0), H, [&](size_t y) {
        for (size_t x = 0; x < W; ++x) {
            const auto [first, second] = layer.cells[40 * (y / 2) + x / 4];
            const std::array<uint8_t, 4> colors{background, first, second, layer.color_ram[40 * (y / 8) + x / 4]};
            const float* dp = d[pixels[y * W + x]].data();
            uint8_t code = dp[colors[1]] < dp[colors[0]] ? 1 : 0;
            if (dp[colors[2]] < dp[colors[code]]) code = 2;
            if (dp[colors[3]] < dp[colors[code]]) code = 3;
            codes[y * W + x] = code;
            shown[y * W + x] = colors[code];
            if (x >= 12 && x < 156) {
                const size_t k = sprite_pixel_at(x, y);
                if (grid_codes[k]) shown[y * W + x] = drawn_color[k];
            }
        }
    });
    out.layers.cells = layer.cells;
    for (size_t p = 0; p < 100; ++p)
        for (size_t c = 0; c < 3; ++c) out.layers.cells[40 * p + c] = {0, 0};
    out.layers.color_ram = layer.color_ram;
}

}  // namespace

ColorDistances fli_split_distances(const PaletteRgb& palette) {
    std::array<std::array<double, 3>, 16> lab;
    for (size_t i = 0; i < 16; ++i) lab[i] = lab_of(palette[i]);
    ColorDistances d{};
    for (size_t i = 0; i < 16; ++i)
        for (size_t j = 0; j < 16; ++j) {
            const double dl = lab[i][0] - lab[j][0], da = lab[i][1] - lab[j][1], db = lab[i][2] - lab[j][2];
            d[i][j] = float(std::sqrt(dl * dl + da * da + db * db));
        }
    return d;
}

std::vector<float> mc_split_cost_table(const ColorDistances& d, uint8_t background) {
    check(background < 16, "a background above 15");
    const PairTable& pairs = build_pair_table();
    std::vector<float> q(16 * pair_count);
    for (size_t t = 0; t < 16; ++t)
        for (size_t j = 0; j < pair_count; ++j) {
            const float a = d[t][pairs.pairs[j][0]], b = d[t][pairs.pairs[j][1]];
            q[t * pair_count + j] = std::min(a * a, b * b);
        }
    std::vector<float> r(256 * pair_count);
    for (size_t s = 0; s < 16; ++s)
        for (size_t t = 0; t < 16; ++t) {
            const float g = d[t][background] * d[t][background], own = d[t][s] * d[t][s];
            const float shared = std::min(g, own);
            float* row = r.data() + (16 * s + t) * pair_count;
            for (size_t j = 0; j < pair_count; ++j) row[j] = std::min(q[t * pair_count + j], shared);
        }
    return r;
}

void add_mc_pixel_costs(std::span<const float> table, uint8_t color, uint8_t color_ram, std::span<float> sum) {
    const float* row = table.data() + (16 * size_t(color_ram) + color) * pair_count;
    for (size_t j = 0; j < pair_count; ++j) sum[j] += row[j];
}

SpriteZero solve_sprite_zero(std::span<const uint8_t> pixels, bool multicolor, const ColorDistances& d,
                             uint8_t d025, uint8_t d026, const std::array<uint8_t, 36>& band_colors) {
    const size_t width = multicolor ? 160 : 320, w = multicolor ? 1 : 2;
    check(pixels.size() == width * H, "sprite 0 of a picture of the wrong size");
    const BandGrid& grid = band_grid();
    SpriteZero out;
    out.codes.resize(fli_sprite0_pixels);
    out.colors.resize(fli_sprite0_pixels);
    for (size_t t = 0; t < fli_sprite_rows; ++t) {
        const uint8_t own = band_colors.at(grid.sprite0_band[t]);
        for (size_t i = 0; i < fli_sprite0_columns; ++i) {
            const auto cost = [&](uint8_t c) {
                float sum = 0.0f;
                for (size_t y = 2 * t; y < 2 * t + 2; ++y)
                    for (size_t x = w * i; x < w * i + w; ++x) sum += d[pixels[y * width + x]][c];
                return sum;
            };
            const CodeChoice pick = choose_drawn(cost(d025), cost(own), cost(d026));
            out.codes[fli_sprite0_columns * t + i] = pick.code;
            out.colors[fli_sprite0_columns * t + i] = code_color(pick.code, d025, d026, own);
        }
    }
    return out;
}

std::array<std::array<uint8_t, fli_band_codes>, 36> collect_band_codes(std::span<const uint8_t> sprite0_codes,
                                                                       std::span<const uint8_t> grid_codes) {
    check(sprite0_codes.size() == fli_sprite0_pixels && grid_codes.size() == fli_sprite_pixels,
          "band codes from sprite codes of the wrong size");
    std::array<std::array<uint8_t, fli_band_codes>, 36> bands{};
    const SpriteBands& list = sprite_bands();
    for (size_t i = 0; i < fli_band_count; ++i) {
        const size_t s = list[i].sprite;
        for (size_t r = 0; r < fli_band_rows; ++r) {
            const int q = list[i].first_line / 2 + int(r);
            if (q < 0 || q > 99) continue;
            for (size_t c = 0; c < 12; ++c)
                bands[i][12 * r + c] = s == 0 ? sprite0_codes[12 * size_t(q) + c]
                                              : grid_codes[fli_sprite_columns * size_t(q) + 12 * (s - 1) + c];
        }
    }
    return bands;
}

FliSpritesSplit split_fli_sprites(std::span<const uint8_t> pixels, bool multicolor, uint16_t shared,
                                  const std::array<uint8_t, 36>& band_colors, std::optional<uint8_t> background,
                                  const PaletteRgb& palette) {
    const size_t width = multicolor ? 160 : 320;
    const uint8_t d025 = uint8_t(shared & 0xFF), d026 = uint8_t(shared >> 8);
    const uint8_t g = background.value_or(0);
    // Checked in every build: every step indexes 16-entry tables with these.
    check(pixels.size() == width * H, "an FLI + sprites picture of the wrong number of pixels");
    check(d025 < 16 && d026 < 16 && g < 16, "an FLI + sprites colour above 15");
    for (uint8_t c : band_colors) check(c < 16, "an FLI + sprites band colour above 15");
    for (uint8_t p : pixels) check(p < 16, "an FLI + sprites pixel above 15");

    const ColorDistances d = fli_split_distances(palette);
    const std::array<uint8_t, 7200> own = [&] {
        const BandGrid& grid = band_grid();
        std::array<uint8_t, 7200> o{};
        for (size_t k = 0; k < fli_sprite_pixels; ++k) o[k] = band_colors[grid.band_of[k]];
        return o;
    }();

    FliSpritesSplit out;
    out.shown.resize(width * H);
    out.layers.codes.resize(width * H);
    out.layers.multicolor = multicolor;
    std::vector<uint8_t> grid_codes(fli_sprite_pixels, 0);
    if (multicolor)
        split_mc(pixels, d, d025, d026, g, own, out, grid_codes);
    else
        split_hires(pixels, d, d025, d026, own, out, grid_codes);

    // Sprite 0 is in front of x 0-23 on every line.
    const SpriteZero zero = solve_sprite_zero(pixels, multicolor, d, d025, d026, band_colors);
    const size_t w0 = multicolor ? 1 : 2;
    for (size_t y = 0; y < H; ++y)
        for (size_t x = 0; x < 12 * w0; ++x) {
            out.shown[y * width + x] = zero.colors[fli_sprite0_columns * (y / 2) + x / w0];
            out.layers.codes[y * width + x] = 0;
        }

    out.unshown.resize(width * H);
    for (size_t i = 0; i < out.unshown.size(); ++i) out.unshown[i] = out.shown[i] != pixels[i] ? 1 : 0;
    out.layers.bands = collect_band_codes(zero.codes, grid_codes);
    return out;
}

std::vector<uint8_t> render_fli_layer(const FliSpritesLayers& layers, std::optional<uint8_t> background) {
    const size_t width = layers.multicolor ? 160 : 320;
    check(layers.codes.size() == width * H && layers.cells.size() == 4000, "FLI + sprites layers of the wrong size");
    std::vector<uint8_t> out(width * H);
    for (size_t y = 0; y < H; ++y)
        for (size_t x = 0; x < width; ++x) {
            const uint8_t code = layers.codes[y * width + x];
            if (!layers.multicolor) {
                const auto [a, b] = layers.cells[40 * (y / 2) + x / 8];
                out[y * width + x] = code ? a : b;
                continue;
            }
            const auto [a, b] = layers.cells[40 * (y / 2) + x / 4];
            const uint8_t ram = layers.color_ram ? layers.color_ram->at(40 * (y / 8) + x / 4) : 0;
            const std::array<uint8_t, 4> colors{background.value_or(0), a, b, ram};
            out[y * width + x] = colors[code & 3];
        }
    return out;
}

}  // namespace zentaril
