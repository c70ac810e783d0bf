#include "core/bitmapspr/sprite_parts.h"
#include "core/bitmapspr/screen_sizes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <tbb/parallel_for.h>

namespace zentaril {
namespace {

using bitmap_screen::height;
using bitmap_screen::pixels;
using bitmap_screen::width;
using bitmap_screen::sprite_rows;
constexpr size_t wide = width / 2;
constexpr size_t sprite_pixels = 24;
constexpr uint8_t no_colour = 0xFF;

// The given picture taken as 320 x 200 colours, and its raw bytes for
// telling what the C64 shows differently.
struct Given {
    std::vector<uint8_t> raw;
    std::vector<uint8_t> colour;
};

Given take_picture(const Picture& picture) {
    Given g{std::vector<uint8_t>(pixels, 0), std::vector<uint8_t>(pixels, 0)};
    const size_t w = std::min(picture.width, width), h = std::min(picture.height, height);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const size_t from = y * picture.width + x;
            if (from >= picture.pixels.size()) continue;
            g.raw[y * width + x] = picture.pixels[from];
            g.colour[y * width + x] = picture.pixels[from] & 0x0F;
        }
    return g;
}

std::vector<PlacedSprite> clamped(std::span<const PlacedSprite> sprites) {
    std::vector<PlacedSprite> out(sprites.begin(), sprites.end());
    for (PlacedSprite& s : out) s = clamped_sprite(s);
    return out;
}

std::vector<uint8_t> differences(const Picture& shown, const Given& given) {
    std::vector<uint8_t> out(pixels);
    for (size_t p = 0; p < pixels; ++p) out[p] = shown.pixels[p] != given.raw[p] ? 1 : 0;
    return out;
}

// The colour numbers ordered by a count, largest first, the lower colour
// first on equal counts.
template <typename T>
std::array<uint8_t, 16> by_count(const std::array<T, 16>& count) {
    std::array<uint8_t, 16> order{};
    for (size_t c = 0; c < 16; ++c) order[c] = uint8_t(c);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint8_t a, uint8_t b) { return count[a] > count[b]; });
    return order;
}

}  // namespace

PaletteDistances palette_distances(const PaletteLab& palette) {
    PaletteDistances out{};
    for (size_t u = 0; u < 16; ++u)
        for (size_t v = 0; v < 16; ++v) out.table[u * 16 + v] = std::sqrt(lab_distance(palette[u], palette[v]));
    return out;
}

SpriteParts solve_koala_sprite_parts(const Picture& picture, std::span<const PlacedSprite> given_sprites,
                                     uint8_t d025, uint8_t d026, uint8_t background,
                                     std::optional<uint8_t> reserve, const PaletteLab& palette) {
    const Given given = take_picture(picture);
    const std::vector<PlacedSprite> sprites = clamped(given_sprites);
    const std::vector<uint8_t>& colour = given.colour;
    background &= 0x0F;
    if (reserve) *reserve &= 0x0F;

    std::vector<uint8_t> layer(wide * height);
    for (size_t r = 0; r < height; ++r)
        for (size_t c = 0; c < wide; ++c) layer[r * wide + c] = colour[r * width + 2 * c];
    std::vector<uint8_t> flag(pixels, 0), taken(wide * height, 0);

    for (const PlacedSprite& s : sprites)
        for (size_t k = 0; k < sprite_rows; ++k) {
            const size_t row = size_t(s.y) + k;
            for (size_t j = 0; j < 12; ++j) {
                const size_t p = row * width + size_t(s.x) + 2 * j, m = p / 2;
                const uint8_t left = colour.at(p), right = colour.at(p + 1);
                if (s.multicolor) {
                    const bool mine = left == right && (left == d025 || left == d026 || left == s.own);
                    flag[p] = flag[p + 1] = mine ? 1 : 0;
                    taken[m] = mine ? 1 : 0;
                    if (!mine) layer[m] = left;
                } else {
                    const bool l = left == s.own, r = right == s.own;
                    flag[p] = l;
                    flag[p + 1] = r;
                    taken[m] = l && r;
                    layer[m] = l && !r ? right : left;
                }
            }
        }

    // Cells: 4 x 8 multicolor pixels, three colours of their own besides
    // the background (two when every cell keeps the reserve colour).
    const size_t slots = reserve ? 2 : 3;
    for (size_t cy = 0; cy < 25; ++cy)
        for (size_t cx = 0; cx < 40; ++cx) {
            std::array<uint32_t, 16> count{};
            for (size_t r = 0; r < 8; ++r)
                for (size_t c = 0; c < 4; ++c) {
                    const size_t m = (8 * cy + r) * wide + 4 * cx + c;
                    if (!taken[m]) ++count[layer[m]];
                }
            count[background] = 0;
            if (reserve) count[*reserve] = 0;
            const size_t colours = size_t(std::count_if(count.begin(), count.end(),
                                                        [](uint32_t n) { return n > 0; }));
            if (colours <= slots) continue;
            const std::array<uint8_t, 16> order = by_count(count);
            std::vector<uint8_t> kept(order.begin(), order.begin() + std::ptrdiff_t(slots));
            std::vector<uint8_t> fixed{background};
            if (reserve) fixed.push_back(*reserve);
            std::sort(fixed.begin(), fixed.end());
            kept.insert(kept.end(), fixed.begin(), fixed.end());
            std::array<uint8_t, 16> into{};
            for (size_t v = 0; v < 16; ++v) {
                into[v] = uint8_t(v);
                if (count[v] == 0 || std::find(kept.begin(), kept.end(), v) != kept.end()) continue;
                float best = 0.0f;
                for (size_t q = 0; q < kept.size(); ++q) {
                    const float d = lab_distance(palette[v], palette[kept[q]]);
                    if (q == 0 || d < best) {
                        best = d;
                        into[v] = kept[q];
                    }
                }
            }
            for (size_t r = 0; r < 8; ++r)
                for (size_t c = 0; c < 4; ++c) {
                    const size_t m = (8 * cy + r) * wide + 4 * cx + c;
                    if (!taken[m]) layer[m] = into[layer[m]];
                }
        }
    for (size_t m = 0; m < wide * height; ++m)
        if (taken[m]) layer[m] = background;

    SpriteParts out;
    out.shown = Picture::filled(width, height);
    for (size_t p = 0; p < pixels; ++p) out.shown.pixels[p] = flag[p] ? colour[p] : layer[p / 2];
    out.unshown = differences(out.shown, given);
    out.sprites.reserve(sprites.size());
    for (const PlacedSprite& s : sprites) {
        std::vector<uint8_t> code;
        if (s.multicolor) {
            code.resize(12 * sprite_rows);
            for (size_t k = 0; k < sprite_rows; ++k)
                for (size_t j = 0; j < 12; ++j) {
                    const size_t p = (size_t(s.y) + k) * width + size_t(s.x) + 2 * j;
                    const uint8_t c = colour[p];
                    code[k * 12 + j] = !flag[p] ? 0 : c == d025 ? 1 : c == d026 ? 3 : 2;
                }
        } else {
            code.resize(sprite_pixels * sprite_rows);
            for (size_t k = 0; k < sprite_rows; ++k)
                for (size_t j = 0; j < sprite_pixels; ++j)
                    code[k * sprite_pixels + j] = flag[(size_t(s.y) + k) * width + size_t(s.x) + j];
        }
        out.sprites.push_back(std::move(code));
    }
    out.layer = KoalaLayer{std::move(layer)};
    return out;
}

SpriteParts solve_hires_sprite_parts(const Picture& picture, std::span<const PlacedSprite> given_sprites,
                                     uint8_t d025, uint8_t d026, const DistanceSource& distances) {
    const Given given = take_picture(picture);
    const std::vector<PlacedSprite> sprites = clamped(given_sprites);
    const std::vector<uint8_t>& colour = given.colour;
    const auto* target = std::get_if<TargetDistances>(&distances);
    if (target && target->per_pixel.size() < pixels * 16)
        throw std::invalid_argument("solve_hires_sprite_parts: fewer colour distances than pixels");
    const auto* table = std::get_if<PaletteDistances>(&distances);
    // The planes below are read through pointers held here: the loops
    // store bytes, which could be any object's, so pointers read from the
    // vectors themselves would be read again after each store.
    const uint8_t* const given_colour = colour.data();
    const float* const per_pixel = target ? target->per_pixel.data() : nullptr;
    const float* const between = table ? table->table.data() : nullptr;
    // An exact match costs -1, so that a pixel keeps its colour on any tie.
    const auto cost = [given_colour, per_pixel, between](uint8_t v, size_t p) -> float {
        const uint8_t u = given_colour[p];
        const float d = per_pixel ? per_pixel[p * 16 + v] : between[size_t(u) * 16 + v];
        return v == u ? -1.0f : d;
    };

    std::vector<uint8_t> match(pixels, 0), mc_covered(pixels, 0);
    for (const PlacedSprite& s : sprites)
        for (size_t k = 0; k < sprite_rows; ++k)
            for (size_t j = 0; j < sprite_pixels; ++j) {
                const size_t p = (size_t(s.y) + k) * width + size_t(s.x) + j;
                const uint8_t c = colour.at(p);
                match[p] = c == s.own || (s.multicolor && (c == d025 || c == d026));
                mc_covered[p] = s.multicolor;
            }

    std::vector<std::array<uint8_t, 2>> cells(1000);
    std::vector<uint8_t> bits(pixels, 0);
    std::vector<float> fore(pixels), back(pixels);
    const uint8_t* const matched = match.data();
    const uint8_t* const covered = mc_covered.data();
    uint8_t* const bit = bits.data();
    float* const fore_cost = fore.data();
    float* const back_cost = back.data();
    const auto solve_cell = [&](size_t cell) {
        const size_t x0 = (cell % 40) * 8, y0 = (cell / 40) * 8;
        std::array<uint32_t, 16> all{}, unmatched{};
        std::array<float, 16> votes{};
        for (size_t r = 0; r < 8; ++r) {
            const size_t row = (y0 + r) * width + x0;
            for (size_t c = 0; c < 8; ++c) {
                ++all[given_colour[row + c]];
                if (!matched[row + c]) ++unmatched[given_colour[row + c]];
            }
            // A multicolor sprite pixel is two pixels wide: where it can
            // show only one half, the other must come from the foreground.
            for (size_t c = 0; c < 8; c += 2) {
                const size_t p = row + c;
                if (!covered[p]) continue;
                const uint8_t a = given_colour[p], b = given_colour[p + 1];
                if (matched[p] != matched[p + 1])
                    votes[matched[p] ? b : a] += 1.0f;
                else if (matched[p] && a != b) {
                    votes[a] += 0.5f;
                    votes[b] += 0.5f;
                }
            }
        }
        // At most two colours are chosen: the most frequent unmatched ones,
        // then the most voted for.
        std::array<uint8_t, 2> chosen{};
        size_t count = 0;
        for (const uint8_t c : by_count(unmatched))
            if (unmatched[c] > 0 && count < 2) chosen[count++] = c;
        for (const uint8_t c : by_count(votes)) {
            if (count >= 2 || !(votes[c] > 0.0f)) break;
            const auto end = chosen.begin() + std::ptrdiff_t(count);
            if (std::find(chosen.begin(), end, c) == end) chosen[count++] = c;
        }
        if (count == 0) chosen[count++] = by_count(all)[0];
        uint8_t f = chosen[0], g = chosen[0];
        if (count == 2) {
            const bool second = votes[chosen[1]] > votes[chosen[0]];
            f = second ? chosen[1] : chosen[0];
            g = second ? chosen[0] : chosen[1];
        }
        cells[cell] = {f, g};
        for (size_t r = 0; r < 8; ++r)
            for (size_t c = 0; c < 8; ++c) {
                const size_t p = (y0 + r) * width + x0 + c;
                const float fp = cost(f, p), bp = cost(g, p);
                fore_cost[p] = fp;
                back_cost[p] = bp;
                bit[p] = fp <= bp;
            }
    };
    // Each cell's pair and bits follow from its own pixels alone: rows of
    // cells side by side.
    tbb::parallel_for(size_t(0), size_t(25), [&](size_t cell_row) {
        for (size_t cell = 40 * cell_row; cell < 40 * cell_row + 40; ++cell) solve_cell(cell);
    });
    const auto cell_of = [&](size_t p) -> const std::array<uint8_t, 2>& {
        return cells[(p % width) / 8 + 40 * (p / width / 8)];
    };

    std::vector<uint8_t> sprite_colour(pixels, no_colour);
    std::vector<std::vector<uint8_t>> codes(sprites.size());
    for (size_t i = 0; i < sprites.size(); ++i) {
        const PlacedSprite& s = sprites[i];
        if (!s.multicolor) continue;
        std::vector<uint8_t>& code = codes[i];
        code.resize(12 * sprite_rows);
        for (size_t k = 0; k < sprite_rows; ++k)
            for (size_t j = 0; j < 12; ++j) {
                const size_t p = (size_t(s.y) + k) * width + size_t(s.x) + 2 * j;
                const std::array<uint8_t, 4> z{cell_of(p)[1], d025, d026, s.own};
                size_t best = 0;
                float best_cost = 0.0f;
                for (size_t o = 0; o < 4; ++o) {
                    const float c = std::min(fore[p], cost(z[o], p)) + std::min(fore[p + 1], cost(z[o], p + 1));
                    if (o == 0 || c < best_cost) {
                        best = o;
                        best_cost = c;
                    }
                }
                static constexpr uint8_t option_code[4] = {0, 1, 3, 2};
                code[k * 12 + j] = option_code[best];
                for (const size_t h : {p, p + 1}) {
                    bits[h] = fore[h] <= cost(z[best], h);
                    sprite_colour[h] = best == 0 ? no_colour : z[best];
                }
            }
    }
    for (size_t i = 0; i < sprites.size(); ++i) {
        const PlacedSprite& s = sprites[i];
        if (s.multicolor) continue;
        std::vector<uint8_t>& code = codes[i];
        code.resize(sprite_pixels * sprite_rows);
        for (size_t k = 0; k < sprite_rows; ++k)
            for (size_t j = 0; j < sprite_pixels; ++j) {
                const size_t p = (size_t(s.y) + k) * width + size_t(s.x) + j;
                const float f = fore[p], g = back[p], w = cost(s.own, p);
                const bool set = w < f && w <= g;
                code[k * sprite_pixels + j] = set;
                sprite_colour[p] = set ? s.own : no_colour;
                bits[p] = !set && f <= g && f <= w;
            }
    }

    SpriteParts out;
    out.shown = Picture::filled(width, height);
    uint8_t* const shown = out.shown.pixels.data();
    const uint8_t* const own = sprite_colour.data();
    for (size_t y = 0; y < height; ++y)
        for (size_t cx = 0; cx < 40; ++cx) {
            const std::array<uint8_t, 2> pair = cells[cx + 40 * (y / 8)];
            for (size_t p = y * width + 8 * cx; p < y * width + 8 * cx + 8; ++p)
                shown[p] = bit[p] ? pair[0] : own[p] != no_colour ? own[p] : pair[1];
        }
    out.unshown = differences(out.shown, given);
    out.sprites = std::move(codes);
    out.layer = HiresLayer{std::move(bits), std::move(cells)};
    return out;
}

Picture layer_picture(const SpriteParts& parts) {
    Picture out = Picture::filled(width, height);
    if (const auto* koala = std::get_if<KoalaLayer>(&parts.layer)) {
        for (size_t p = 0; p < pixels && p / 2 < koala->pixels.size(); ++p)
            out.pixels[p] = koala->pixels[p / 2];
        return out;
    }
    const HiresLayer& hires = std::get<HiresLayer>(parts.layer);
    for (size_t p = 0; p < pixels && p < hires.bits.size(); ++p) {
        const auto& pair = hires.cells.at((p % width) / 8 + 40 * (p / width / 8));
        out.pixels[p] = hires.bits[p] ? pair[0] : pair[1];
    }
    return out;
}

}  // namespace zentaril
