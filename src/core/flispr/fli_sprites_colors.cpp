#include "core/flispr/fli_sprites_colors.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "core/convert/metric/metric.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/dither/quantize.h"
#include "core/convert/optimize/refine_block.h"
#include "core/flispr/fli_sprites_geometry.h"

namespace zentaril {
namespace {

void check_color(uint8_t c) {
    if (c >= 16) throw std::logic_error("a colour above 15 indexes a 16-entry table");
}

// The first smallest of 16 summed costs among the allowed colours; 0 when
// none is allowed.
uint8_t cheapest_allowed(const std::array<double, 16>& totals, uint16_t allowed) {
    std::optional<uint8_t> best;
    for (uint8_t c = 0; c < 16; ++c)
        if ((allowed & fli_sprites_bit(c)) && (!best || strictly_better(totals[c], totals[*best])))
            best = c;
    return best.value_or(0);
}

}  // namespace

void add_pixel_pair_errors(std::span<const float> rows, uint8_t background, size_t pixel,
                           uint8_t second, std::span<float> sum) {
    add_pair_errors_with_shared(rows.subspan(pixel * pair_count, pair_count), background, second, sum);
}

uint8_t best_unused_color(const std::array<double, 16>& values, uint16_t allowed,
                          std::span<const uint8_t> excluded) {
    std::optional<uint8_t> best;
    for (uint8_t c = 0; c < 16; ++c) {
        if (!(allowed & fli_sprites_bit(c))) continue;
        if (std::find(excluded.begin(), excluded.end(), c) != excluded.end()) continue;
        if (!best || values[c] > values[*best]) best = c;
    }
    if (best) return *best;
    for (uint8_t c = 0; c < 16; ++c)
        if (allowed & fli_sprites_bit(c)) return c;
    return 0;
}

SharedColors choose_shared_colors(const Fli& fli, uint16_t allowed, SpriteCostList sprites,
                                  SpriteCostList sprite0) {
    for (const SpriteCostList* list : {&sprites, &sprite0})
        if (list->costs.size() != 16 * list->base.size())
            throw std::logic_error("a sprite cost list without 16 costs an item");
    // A fixed colour is present from the start, so that the free one never
    // repeats it while another colour is allowed.
    std::vector<uint8_t> present;
    for (const std::optional<uint8_t>& fixed : {fli.d025, fli.d026})
        if (fixed) {
            check_color(*fixed);
            present.push_back(*fixed);
        }
    const auto decide = [&](const std::optional<uint8_t>& fixed) -> uint8_t {
        if (fixed) return *fixed;
        // What each colour would win beside the colours already decided:
        // an item's cost can only fall to the colour's own.
        std::array<double, 16> gain{};
        for (const SpriteCostList* list : {&sprites, &sprite0})
            for (size_t i = 0; i < list->base.size(); ++i) {
                const float* cost = list->costs.data() + 16 * i;
                float m = list->base[i];
                for (uint8_t u : present) m = min_cost_of(m, cost[u]);
                for (size_t c = 0; c < 16; ++c) {
                    const double d = double(m) - double(cost[c]);
                    if (d > 0) gain[c] += d;
                }
            }
        const uint8_t chosen = best_unused_color(gain, allowed, present);
        present.push_back(chosen);
        return chosen;
    };
    SharedColors out;
    out.d025 = decide(fli.d025);
    out.d026 = decide(fli.d026);
    return out;
}

void choose_band_colors(uint16_t allowed, std::span<const float> gains, uint8_t d025,
                        uint8_t d026, std::array<uint8_t, 36>& bands) {
    if (gains.size() != 16 * fli_sprite_pixels) throw std::logic_error("sprite gains of the wrong size");
    const BandGrid& grid = band_grid();
    std::array<std::array<double, 16>, fli_band_count> sums{};
    for (size_t k = 0; k < fli_sprite_pixels; ++k) {
        if (!grid.own_usable[k]) continue;
        std::array<double, 16>& s = sums.at(grid.band_of[k]);
        for (size_t c = 0; c < 16; ++c) s[c] += double(gains[16 * k + c]);
    }
    const std::array<uint8_t, 2> shared{d025, d026};
    for (size_t b = first_band_of_sprite(1); b < fli_band_count; ++b)
        bands[b] = best_unused_color(sums[b], allowed, shared);
}

std::vector<float> sprite0_pair_rows(const FliSpritesParams& params, size_t w) {
    const size_t width = params.width;
    if (params.pair_costs.size() < width * 200 * pair_count || w * fli_sprite0_columns > width)
        throw std::logic_error("sprite 0 outside its pair-cost rows");
    std::vector<float> out(fli_sprite0_pixels * pair_count, 0.0f);
    tbb::parallel_for(size_t(0), fli_sprite0_pixels, [&](size_t q) {
        float* sum = out.data() + q * pair_count;
        const size_t x0 = w * (q % fli_sprite0_columns), y0 = 2 * (q / fli_sprite0_columns);
        for (size_t y = y0; y < y0 + 2; ++y)
            for (size_t x = x0; x < x0 + w; ++x) {
                const float* row = params.pair_costs.data() + (y * width + x) * pair_count;
                for (size_t p = 0; p < pair_count; ++p) sum[p] += row[p];
            }
    });
    return out;
}

SpriteZeroCosts sprite_zero_band_costs(uint16_t allowed, std::span<const float> rows0) {
    if (rows0.size() != fli_sprite0_pixels * pair_count) throw std::logic_error("sprite 0 rows of the wrong size");
    const BandGrid& grid = band_grid();
    SpriteZeroCosts out;
    out.singles.resize(fli_sprite0_pixels * 16);
    out.costs.resize(fli_sprite0_pixels);
    for (size_t k = 0; k < fli_sprite0_pixels; ++k)
        for (size_t c = 0; c < 16; ++c) out.singles[16 * k + c] = rows0[k * pair_count + pair_index(c, c)];
    std::array<std::array<double, 16>, 5> sums{};
    for (size_t k = 0; k < fli_sprite0_pixels; ++k)
        for (size_t c = 0; c < 16; ++c)
            sums.at(grid.sprite0_band[k / fli_sprite0_columns])[c] += double(out.singles[16 * k + c]);
    std::array<uint8_t, 5> best{};
    for (size_t b = 0; b < 5; ++b) best[b] = cheapest_allowed(sums[b], allowed);
    for (size_t k = 0; k < fli_sprite0_pixels; ++k)
        out.costs[k] = out.singles[16 * k + best[grid.sprite0_band[k / fli_sprite0_columns]]];
    return out;
}

void choose_sprite_zero_colors(uint16_t allowed, std::span<const float> rows0, uint8_t d025,
                               uint8_t d026, std::array<uint8_t, 36>& bands) {
    if (rows0.size() != fli_sprite0_pixels * pair_count) throw std::logic_error("sprite 0 rows of the wrong size");
    check_color(d025);
    check_color(d026);
    const BandGrid& grid = band_grid();
    const PairIndex& index = pair_index_table();
    std::array<std::array<double, 16>, 5> totals{};
    for (size_t k = 0; k < fli_sprite0_pixels; ++k) {
        const float* q = rows0.data() + k * pair_count;
        std::array<double, 16>& t = totals.at(grid.sprite0_band[k / fli_sprite0_columns]);
        const float shared = q[index[d025][d026]];
        for (size_t l = 0; l < 16; ++l)
            t[l] += double(min_cost_of(min_cost_of(q[index[d025][l]], q[index[d026][l]]), shared));
    }
    for (size_t b = 0; b < 5; ++b) bands[b] = cheapest_allowed(totals[b], allowed);
}

std::array<uint8_t, 7200> expand_band_colors(const std::array<uint8_t, 36>& bands) {
    const BandGrid& grid = band_grid();
    std::array<uint8_t, 7200> out{};
    for (size_t k = 0; k < fli_sprite_pixels; ++k) out[k] = bands.at(grid.band_of[k]);
    return out;
}

std::vector<uint8_t> quantize_sprite_zero(const FliSpritesParams& params, uint8_t d025, uint8_t d026,
                                          const std::array<uint8_t, 36>& bands, size_t w0) {
    check_color(d025);
    check_color(d026);
    const BandGrid& grid = band_grid();
    RgbImage image = RgbImage::filled(fli_sprite0_columns, fli_sprite_rows);
    std::vector<uint16_t> masks(fli_sprite0_pixels);
    const float count = float(2 * w0);
    for (size_t p = 0; p < fli_sprite_rows; ++p) {
        const uint16_t mask = fli_sprites_bit(d025) | fli_sprites_bit(d026) |
                              fli_sprites_bit(bands.at(grid.sprite0_band[p]));
        for (size_t c = 0; c < fli_sprite0_columns; ++c) {
            std::array<float, 3> sum{};
            for (size_t y = 2 * p; y < 2 * p + 2; ++y)
                for (size_t x = c * w0; x < c * w0 + w0; ++x) {
                    const float* px = params.target.at(x, y);
                    for (size_t ch = 0; ch < 3; ++ch) sum[ch] += px[ch];
                }
            float* out = image.at(c, p);
            for (size_t ch = 0; ch < 3; ++ch) out[ch] = sum[ch] / count;
            masks[p * fli_sprite0_columns + c] = mask;
        }
    }
    static const std::optional<EdgeMask> no_edges;
    if (params.plain_quantizer) return quantize_plain(image, params.lab_palette, params.dither, masks, no_edges);
    return quantize(image, params.lab_palette, params.dither, masks, no_edges, w0 * params.pixel_shape[0], 2);
}

std::vector<uint8_t> render_with_masks(const FliSpritesParams& params, std::span<const uint8_t> zero,
                                       size_t w0, std::vector<uint16_t>& masks) {
    const size_t width = params.width, height = 200, band = fli_sprite0_columns * w0;
    if (zero.size() != fli_sprite0_pixels || masks.size() != width * height)
        throw std::logic_error("a picture's masks or sprite 0 of the wrong size");
    const auto zero_at = [&](size_t x, size_t y) { return zero[x / w0 + fli_sprite0_columns * (y / 2)]; };
    if (!params.plain_quantizer) {
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < band; ++x) masks[y * width + x] = fli_sprites_bit(zero_at(x, y));
        return quantize(params.target, params.lab_palette, params.dither, masks, params.edge_mask,
                        params.pixel_shape[0], params.pixel_shape[1], params.lab_pixels);
    }
    std::vector<uint8_t> out =
        quantize_plain(params.target, params.lab_palette, params.dither, masks, params.edge_mask, params.lab_pixels);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < band; ++x) out[y * width + x] = zero_at(x, y);
    return out;
}

std::optional<std::vector<uint8_t>> render_plain_alternative(const FliSpritesParams& params,
                                                             std::span<const uint8_t> zero, size_t w0,
                                                             const std::vector<uint16_t>& masks) {
    if (params.plain_quantizer) return std::nullopt;
    FliSpritesParams plain = params;
    plain.plain_quantizer = true;
    std::vector<uint16_t> copy = masks;
    return render_with_masks(plain, zero, w0, copy);
}

std::vector<uint8_t> pick_better_picture(const FliSpritesParams& params, std::vector<uint8_t> masked,
                                         std::optional<std::vector<uint8_t>> alternative, float& score) {
    const float kept = fli_sprites_score(params, masked);
    if (!alternative) {
        score = kept;
        return masked;
    }
    const float other = fli_sprites_score(params, *alternative);
    const bool plain = other < kept;
    score = plain ? other : kept;
    return plain ? std::move(*alternative) : std::move(masked);
}

}  // namespace zentaril
