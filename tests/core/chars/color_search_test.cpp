// The character colour searches against plain readings of their rules: each
// kind's answer worked out the slow way (every set priced in full, every
// sum taken pixel by pixel in order), on costs with many ties, fixed
// colours, narrowed palettes, and costs the fast paths must not trust
// (negative and not-a-number ones).
#include "core/chars/color_search.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/convert/cells/pair_costs.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/colour/palette.h"

namespace zentaril {
namespace {

using Fixed = std::array<std::optional<uint8_t>, 4>;

float min_nan(float a, float b) { return (b < a || a != a) ? b : a; }
size_t pair_of(uint8_t x, uint8_t y) { return x <= y ? pair_index(x, y) : pair_index(y, x); }

uint32_t key(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

std::vector<uint8_t> by_votes(std::vector<uint8_t> colours, const std::array<uint64_t, 16>& votes) {
    std::stable_sort(colours.begin(), colours.end(), [&](uint8_t a, uint8_t b) {
        return votes[a] != votes[b] ? votes[a] > votes[b] : a < b;
    });
    return colours;
}

std::vector<size_t> free_of(const Fixed& fixed, size_t slots) {
    std::vector<size_t> out;
    for (size_t s = 0; s < slots; ++s)
        if (!fixed[s]) out.push_back(s);
    return out;
}

std::vector<uint8_t> not_fixed(const std::vector<uint8_t>& allowed, const Fixed& fixed, size_t slots) {
    std::vector<uint8_t> out;
    for (uint8_t c : allowed) {
        bool taken = false;
        for (size_t s = 0; s < slots; ++s) taken = taken || fixed[s] == c;
        if (!taken) out.push_back(c);
    }
    return out;
}

template <typename Visit>
void combinations(size_t n, size_t k, Visit&& visit) {
    std::vector<size_t> pos(k);
    for (size_t i = 0; i < k; ++i) pos[i] = i;
    while (true) {
        visit(pos);
        size_t i = k;
        while (i > 0 && pos[i - 1] == n - k + i - 1) --i;
        if (i == 0) return;
        ++pos[i - 1];
        for (size_t j = i; j < k; ++j) pos[j] = pos[j - 1] + 1;
    }
}

// Pair sums of one cell, pixel by pixel in order.
std::vector<float> slow_pair_sums(std::span<const float> costs, size_t ppc) {
    const size_t cells = costs.size() / (ppc * pair_count);
    std::vector<float> out(cells * pair_count, 0.0f);
    for (size_t i = 0; i < cells; ++i)
        for (size_t p = 0; p < ppc; ++p) {
            const float* px = costs.data() + (i * ppc + p) * pair_count;
            for (uint8_t a = 0; a < 16; ++a)
                for (uint8_t b = a; b < 16; ++b) {
                    const size_t q = pair_index(a, b);
                    const float own = min_nan(px[pair_index(a, a)], px[pair_index(b, b)]);
                    out[i * pair_count + q] += min_nan(px[q], own);
                }
        }
    return out;
}

CharColors slow_hires(std::span<const float> costs, uint16_t mask, const Fixed& fixed) {
    const std::vector<float> sums = slow_pair_sums(costs, 64);
    const size_t cells = sums.size() / pair_count;
    const std::vector<uint8_t> allowed = allowed_color_list(mask);
    const std::vector<uint8_t> backs = fixed[0] ? std::vector<uint8_t>{*fixed[0]} : allowed;
    uint8_t bg = backs.front();
    float best = std::numeric_limits<float>::infinity();
    for (uint8_t e : backs) {
        float total = -0.0f;
        for (size_t i = 0; i < cells; ++i) {
            float m = sums[i * pair_count + pair_index(e, e)];
            for (uint8_t c : allowed) m = min_nan(m, sums[i * pair_count + pair_of(e, c)]);
            total += m;
        }
        if (total < best) best = total, bg = e;
    }
    CharColors out{{bg, 0, 0, 0}, {}};
    for (size_t i = 0; i < cells; ++i) {
        uint8_t own = allowed.front();
        for (uint8_t c : allowed)
            if (sums[i * pair_count + pair_of(bg, c)] < sums[i * pair_count + pair_of(bg, own)]) own = c;
        out.masks.push_back(uint16_t(1u << bg | 1u << own));
    }
    return out;
}

CharColors slow_multi(std::span<const float> costs, const std::array<uint64_t, 16>& votes,
                      uint16_t mask, const Fixed& fixed) {
    const std::vector<uint8_t> allowed = allowed_color_list(mask);
    const size_t per_cell = 32 * pair_count, cells = costs.size() / per_cell;
    auto price = [&](const std::array<uint8_t, 3>& set) {
        const std::vector<uint8_t> cands = mc_cell_candidates(allowed, set);
        float total = -0.0f;
        for (size_t i = 0; i < cells; ++i)
            total += best_cell_own_color(costs.subspan(i * per_cell, per_cell), set, cands).cost;
        return total;
    };
    std::array<uint8_t, 3> base{};
    for (size_t s = 0; s < 3; ++s) base[s] = fixed[s].value_or(0);
    const std::vector<size_t> slots = free_of(fixed, 3);
    const std::vector<uint8_t> sorted = by_votes(not_fixed(allowed, fixed, 3), votes);
    const size_t cut = std::min<size_t>(sorted.size(), 8), k = std::min(cut, slots.size());
    for (size_t j = k; j < slots.size(); ++j) base[slots[j]] = allowed.front();
    std::array<uint8_t, 3> current = base;
    float best = std::numeric_limits<float>::infinity();
    bool have = false;
    combinations(cut, k, [&](const std::vector<size_t>& pos) {
        std::array<uint8_t, 3> trial = base;
        for (size_t j = 0; j < k; ++j) trial[slots[j]] = sorted[pos[j]];
        if (!have) current = trial, have = true;
        const float cost = price(trial);
        if (cost < best) best = cost, current = trial;
    });
    for (size_t pass = 0; pass < 3; ++pass) {
        bool lowered = false;
        for (size_t slot : slots)
            for (uint8_t c : sorted) {
                if (c == current[0] || c == current[1] || c == current[2]) continue;
                std::array<uint8_t, 3> trial = current;
                trial[slot] = c;
                const float cost = price(trial);
                if (cost < best) best = cost, current = trial, lowered = true;
            }
        if (!lowered) break;
    }
    std::vector<uint8_t> chosen;
    for (size_t j = 0; j < k; ++j) chosen.push_back(current[slots[j]]);
    chosen = by_votes(chosen, votes);
    for (size_t j = 0; j < k; ++j) current[slots[j]] = chosen[j];
    CharColors out{{current[0], current[1], current[2], 0}, {}};
    const std::vector<uint8_t> cands = mc_cell_candidates(allowed, current);
    const uint16_t bits = uint16_t(1u << current[0] | 1u << current[1] | 1u << current[2]);
    for (size_t i = 0; i < cells; ++i) {
        const OwnColorChoice c = best_cell_own_color(costs.subspan(i * per_cell, per_cell), current, cands);
        out.masks.push_back(c.chosen ? uint16_t(bits | 1u << c.color) : bits);
    }
    return out;
}

CharColors slow_ecm(std::span<const float> costs, const std::array<uint64_t, 16>& votes,
                    uint16_t mask, const Fixed& fixed) {
    const std::vector<float> sums = slow_pair_sums(costs, 64);
    const size_t cells = sums.size() / pair_count;
    const std::vector<uint8_t> allowed = allowed_color_list(mask);
    auto own = [&](size_t i, uint8_t b) {
        uint8_t f = allowed.front();
        for (uint8_t c : allowed)
            if (sums[i * pair_count + pair_of(b, c)] < sums[i * pair_count + pair_of(b, f)]) f = c;
        return f;
    };
    auto cost = [&](size_t i, uint8_t b) {
        return min_nan(sums[i * pair_count + pair_index(b, b)], sums[i * pair_count + pair_of(b, own(i, b))]);
    };
    std::array<uint8_t, 4> base{};
    for (size_t s = 0; s < 4; ++s) base[s] = fixed[s].value_or(0);
    const std::vector<size_t> slots = free_of(fixed, 4);
    const std::vector<uint8_t> cands = not_fixed(allowed, fixed, 4);
    const size_t k = std::min(cands.size(), slots.size());
    for (size_t j = k; j < slots.size(); ++j) base[slots[j]] = allowed.front();
    std::array<uint8_t, 4> shared = base;
    float best = 0.0f;
    bool have = false;
    combinations(cands.size(), k, [&](const std::vector<size_t>& pos) {
        std::array<uint8_t, 4> set = base;
        for (size_t j = 0; j < k; ++j) set[slots[j]] = cands[pos[j]];
        float total = -0.0f;
        for (size_t i = 0; i < cells; ++i)
            total += min_nan(min_nan(cost(i, set[0]), cost(i, set[1])), min_nan(cost(i, set[2]), cost(i, set[3])));
        if (!have || key(total) < key(best)) best = total, shared = set, have = true;
    });
    std::vector<uint8_t> chosen;
    for (size_t j = 0; j < k; ++j) chosen.push_back(shared[slots[j]]);
    chosen = by_votes(chosen, votes);
    for (size_t j = 0; j < k; ++j) shared[slots[j]] = chosen[j];
    CharColors out{shared, {}};
    for (size_t i = 0; i < cells; ++i) {
        size_t slot = 0;
        for (size_t s = 1; s < 4; ++s)
            if (key(cost(i, shared[s])) < key(cost(i, shared[slot]))) slot = s;
        out.masks.push_back(uint16_t(1u << shared[slot] | 1u << own(i, shared[slot])));
    }
    return out;
}

CharColors slow_search(uint8_t kind, std::span<const float> costs, const std::array<uint64_t, 16>& votes,
                       uint16_t mask, const Fixed& fixed) {
    if (kind == 1) return slow_multi(costs, votes, mask, fixed);
    if (kind == 2) return slow_ecm(costs, votes, mask, fixed);
    return slow_hires(costs, mask, fixed);
}

enum class Oddity { none, negative, not_a_number };

// Costs in quarter steps from a few colours' worth of structure: each cell
// leans to its own colours, so sets differ by a little and many sums tie.
std::vector<float> make_costs(size_t cells, size_t ppc, uint32_t seed, Oddity oddity) {
    std::mt19937 rng(seed);
    std::vector<float> out(cells * ppc * pair_count);
    for (size_t i = 0; i < cells; ++i) {
        const uint32_t lean = rng();
        for (size_t p = 0; p < ppc; ++p)
            for (uint8_t a = 0; a < 16; ++a)
                for (uint8_t b = a; b < 16; ++b) {
                    const float near = float((lean >> a & 1) + (lean >> ((b + 8) & 15) & 1));
                    out[(i * ppc + p) * pair_count + pair_index(a, b)] =
                        float(rng() % 24) * 0.25f + 3.0f * near;
                }
    }
    for (size_t n = 0; n < out.size() / 997 + 1 && oddity != Oddity::none; ++n) {
        const size_t at = rng() % out.size();
        out[at] = oddity == Oddity::negative ? -float(rng() % 8) : std::numeric_limits<float>::quiet_NaN();
    }
    return out;
}

struct Case {
    uint8_t kind;
    size_t cells;
    uint16_t allowed;
    Fixed fixed;
    Oddity oddity;
};

TEST(SearchCharColors, EveryKindFindsWhatPricingEverySetInFullFinds) {
    const std::optional<uint8_t> no;
    const Case cases[] = {
        {0, 37, 0xFFFF, {no, no, no, no}, Oddity::none},
        {0, 21, 0x0F35, {no, no, no, no}, Oddity::none},
        {0, 21, 0xFFFF, {uint8_t(6), no, no, no}, Oddity::none},
        {0, 21, 0xFFFF, {no, no, no, no}, Oddity::not_a_number},
        {1, 300, 0xFFFF, {no, no, no, no}, Oddity::none},
        {1, 140, 0xF0F3, {no, no, no, no}, Oddity::none},
        {1, 77, 0xFFFF, {no, uint8_t(9), no, no}, Oddity::none},
        {1, 45, 0x0041, {no, no, no, no}, Oddity::none},
        {1, 61, 0xFFFF, {uint8_t(2), uint8_t(2), uint8_t(11), no}, Oddity::none},
        {1, 90, 0xFFFF, {no, no, no, no}, Oddity::negative},
        {1, 90, 0xFFFF, {no, no, no, no}, Oddity::not_a_number},
        {2, 37, 0xFFFF, {no, no, no, no}, Oddity::none},
        {2, 29, 0x3CF1, {no, uint8_t(3), no, no}, Oddity::none},
        {2, 29, 0x0007, {no, no, no, no}, Oddity::none},
        {2, 23, 0xFFFF, {no, no, no, no}, Oddity::negative},
        {2, 23, 0xFFFF, {no, no, no, no}, Oddity::not_a_number},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        const size_t ppc = c.kind == 1 ? 32 : 64;
        const std::vector<float> costs = make_costs(c.cells, ppc, seed++, c.oddity);
        std::array<uint64_t, 16> votes{};
        for (size_t n = 0; n < 16; ++n) votes[n] = (seed * 7919 + n * 104729) % 5;
        SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind) << " cells " << c.cells << " allowed "
                                        << c.allowed << " oddity " << int(c.oddity));
        const CharColors want = slow_search(c.kind, costs, votes, c.allowed, c.fixed);
        for (size_t threads : {size_t(1), size_t(4)}) {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            const CharColors got = search_char_colors(c.kind, costs, ppc, votes, c.allowed, c.fixed);
            EXPECT_EQ(got.shared, want.shared);
            EXPECT_EQ(got.masks, want.masks);
        }
    }
}

TEST(CellPairSums, EachPairTakesEveryPixelsCheapestInPixelOrder) {
    for (Oddity oddity : {Oddity::none, Oddity::not_a_number}) {
        const std::vector<float> costs = make_costs(9, 64, 77, oddity);
        const std::vector<float> got = cell_pair_sums(costs, 64), want = slow_pair_sums(costs, 64);
        ASSERT_EQ(got.size(), want.size());
        for (size_t q = 0; q < got.size(); ++q) EXPECT_EQ(key(got[q]), key(want[q])) << q;
    }
}

// The sums worked out cell by cell from the pixels against the whole table
// of pair costs summed afterwards: the same bits for every pair of every
// cell, under every context, with the shapes of all three kinds (and one
// wider than a run of the cell loop, with a partial column and row left
// out), on smooth pixels (an edges context keeps them), busy ones (it falls
// back to plain colours there), exact ties from a palette with two equal
// colours, a pixel that is not a number and a negative weight.
TEST(CellPairSumsOfPixels, HoldTheBitsOfTheTableSummedCellByCell) {
    PaletteLab pal = palette_to_lab(colodore_palette());
    pal[9] = pal[2];
    const DitherContext contexts[] = {DitherContext::none(), DitherContext::mix(), DitherContext::edges(),
                                      dither_context(pal, DitherMethod::pair2, 1, 1, WidePattern::classic),
                                      dither_context(pal, DitherMethod::pair4, 2, 1, WidePattern::diagonal)};
    struct Shape {
        size_t w, h, cw, ch;
    };
    const Shape shapes[] = {{24, 16, 8, 8}, {16, 16, 4, 8}, {43, 7, 20, 3}};
    enum class Pixels { smooth, busy, tied, not_a_number };
    std::mt19937 rng(5);
    for (const Shape& shape : shapes)
        for (Pixels kind : {Pixels::smooth, Pixels::busy, Pixels::tied, Pixels::not_a_number})
            for (float weight : {0.3f, -0.5f}) {
                std::vector<Lab> pixels(shape.w * shape.h);
                for (size_t i = 0; i < pixels.size(); ++i) {
                    const float f = float(rng() % 1000) / 1000.0f;
                    if (kind == Pixels::smooth) pixels[i] = {40.0f + f, 10.0f - f, 5.0f};
                    else if (kind == Pixels::tied) pixels[i] = pal[rng() % 2 ? 2 : 9];
                    else pixels[i] = {100.0f * f, float(rng() % 120) - 60.0f, float(rng() % 120) - 60.0f};
                }
                if (kind == Pixels::not_a_number) pixels[5] = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
                for (const DitherContext& context : contexts) {
                    SCOPED_TRACE(::testing::Message() << "cell " << shape.cw << "x" << shape.ch << " pixels "
                                                    << int(kind) << " weight " << weight << " context "
                                                    << int(context.kind));
                    const PairCostTable table = cell_pair_costs(pixels, shape.w, shape.h, pal, shape.cw,
                                                                shape.ch, context, weight);
                    const std::vector<float> want =
                        cell_pair_sums(std::span<const float>(table.data(), table.size()), shape.cw * shape.ch);
                    for (size_t threads : {size_t(1), size_t(4)}) {
                        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
                        const std::vector<float> got = cell_pair_sums_of_pixels(
                            pixels, shape.w, shape.h, pal, shape.cw, shape.ch, context, weight);
                        ASSERT_EQ(got.size(), want.size());
                        for (size_t q = 0; q < got.size(); ++q)
                            ASSERT_EQ(std::bit_cast<uint32_t>(got[q]), std::bit_cast<uint32_t>(want[q])) << q;
                    }
                }
            }
}

}  // namespace
}  // namespace zentaril
