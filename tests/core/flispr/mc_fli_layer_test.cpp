#include "core/flispr/mc_fli_layer.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <random>
#include <set>
#include <sstream>

#include "../convert/peer_util.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/colour/palette.h"
#include "core/flispr/fli_sprites_split.h"
#include "core/flispr/fli_sprites_colors.h"
#include "core/flispr/fli_sprites_geometry.h"
#include "sanitized.h"

namespace zentaril {
namespace {

constexpr size_t W = 160, H = 200;

using testing::sanitized;

// Pair rows of small whole numbers: every sum is exact, so a plain
// reference sums in any order, and equal sums (ties) are common.
std::vector<float> whole_rows(uint32_t seed, int top) {
    std::vector<float> rows(W * H * pair_count);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(0, top);
    for (float& v : rows) v = float(d(gen));
    return rows;
}

// The plain reading of a pixel beside colours g and k under pair (i, j):
// the cheapest pair of any two of {i, j, g, k}.
float plain_cost(const float* q, uint8_t i, uint8_t j, uint8_t g, uint8_t k) {
    const PairIndex& index = pair_index_table();
    const std::array<uint8_t, 4> c{i, j, g, k};
    float best = 1e30f;
    for (size_t u = 0; u < 4; ++u)
        for (size_t v = u + 1; v < 4; ++v) best = std::min(best, q[index[c[u]][c[v]]]);
    return best;
}

TEST(McFliLayer, AnEmptyMaskTakesPairZeroAndTheLowestColourRam) {
    const std::vector<float> rows = whole_rows(1, 40);
    const std::vector<uint8_t> none(W * H, 0);
    for (uint8_t g : {uint8_t(0), uint8_t(5)}) {
        const McFliLayer layer = solve_mc_fli_layer(g, none, pair_rows_adder(rows, g));
        EXPECT_EQ(layer.cost, 0.0f);
        for (const auto& cell : layer.cells) EXPECT_EQ(cell, (std::array<uint8_t, 2>{0, 0}));
        for (uint8_t k : layer.color_ram) EXPECT_EQ(k, g == 0 ? 1 : 0);
    }
}

TEST(McFliLayer, RowsMatchAPlainSearchOfEveryColourAndPair) {
    const std::vector<float> rows = whole_rows(2, 60);
    std::vector<uint8_t> mask(W * H, 1);
    std::mt19937 gen(3);
    for (uint8_t& m : mask) m = gen() % 5 ? 1 : 0;
    const uint8_t g = 6;
    const McFliLayer layer = solve_mc_fli_layer(g, mask, pair_rows_adder(rows, g));
    const PairTable& table = build_pair_table();
    float total = 0.0f;
    // The plain search is slow: a few rows, row 24 always (its last line
    // pair counts with line pair 98), fewer columns under the sanitizer.
    const std::vector<size_t> checked = sanitized ? std::vector<size_t>{24} : std::vector<size_t>{0, 13, 24};
    for (size_t r : checked)
        for (size_t c = 0; c < (sanitized ? 6u : 40u); ++c) {
            // Every colour RAM colour but the background, every pair of
            // every line pair; lines 198-199 count with line pair 98.
            float best = 1e30f;
            uint8_t best_k = 0;
            std::array<uint8_t, 4> best_pairs{};
            for (uint8_t k = 0; k < 16; ++k) {
                if (k == g) continue;
                float cost = 0.0f;
                std::array<uint8_t, 4> pairs{};
                for (size_t lp = 0; lp < 4; ++lp) {
                    if (r == 24 && lp == 3) continue;
                    const size_t y0 = 8 * r + 2 * lp, y1 = r == 24 && lp == 2 ? 200 : y0 + 2;
                    float lp_best = 1e30f;
                    for (size_t p = 0; p < pair_count; ++p) {
                        float sum = 0.0f;
                        for (size_t y = y0; y < y1; ++y)
                            for (size_t x = 4 * c; x < 4 * c + 4; ++x)
                                if (mask[y * W + x])
                                    sum += plain_cost(rows.data() + (y * W + x) * pair_count, table.pairs[p][0],
                                                      table.pairs[p][1], g, k);
                        if (sum < lp_best) {
                            lp_best = sum;
                            pairs[lp] = uint8_t(p);
                        }
                    }
                    cost += lp_best;
                }
                if (cost < best) {
                    best = cost;
                    best_k = k;
                    best_pairs = pairs;
                }
            }
            ASSERT_EQ(layer.color_ram[40 * r + c], best_k) << r << "," << c;
            // (Line pair 99 repeats 98, checked below.)
            for (size_t lp = 0; lp < (r == 24 ? 3u : 4u); ++lp)
                EXPECT_EQ(layer.cells[40 * (4 * r + lp) + c], table.pairs[best_pairs[lp]]) << r << "," << c;
            total += best;
        }
    for (size_t c = 0; c < 40; ++c) EXPECT_EQ(layer.cells[40 * 99 + c], layer.cells[40 * 98 + c]);
    EXPECT_GT(total, 0.0f);
    for (uint8_t k : layer.color_ram) EXPECT_NE(k, g);
}

// Pair rows with fractions, so that the order of every sum matters, and a
// NaN every `nan_step` costs, which never wins a minimum.
std::vector<float> fraction_rows(uint32_t seed, size_t nan_step) {
    std::vector<float> rows(W * H * pair_count);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(0.0f, 1000.0f);
    for (float& v : rows) v = d(gen);
    for (size_t i = 0; i < rows.size(); i += nan_step) rows[i] = std::numeric_limits<float>::quiet_NaN();
    return rows;
}

TEST(McFliLayer, SameLayerAtOneThreadAndThroughAPlainAdder) {
    const std::vector<float> rows = fraction_rows(4, 4099);
    std::vector<uint8_t> mask(W * H, 1);
    for (size_t i = 0; i < mask.size(); i += 7) mask[i] = 0;
    const McFliLayer many = solve_mc_fli_layer(3, mask, pair_rows_adder(rows, 3));
    // An adder that only adds, as another caller's would: the row solve
    // prices each colour RAM colour on its own.
    LayerCostAdder plain;
    plain.add = [&](size_t pixel, uint8_t k, std::span<float> sum) { add_pixel_pair_errors(rows, 3, pixel, k, sum); };
    const McFliLayer by_colour = solve_mc_fli_layer(3, mask, plain);
    EXPECT_EQ(by_colour.cells, many.cells);
    EXPECT_EQ(by_colour.color_ram, many.color_ram);
    EXPECT_EQ(by_colour.cost, many.cost);
    const McRowCosts row7 = mc_row_costs(7, 5, 3, mask, plain);
    EXPECT_EQ(row7.costs, mc_row_costs(7, 5, 3, mask, pair_rows_adder(rows, 3)).costs);
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    const McFliLayer single = solve_mc_fli_layer(3, mask, pair_rows_adder(rows, 3));
    EXPECT_EQ(single.cells, many.cells);
    EXPECT_EQ(single.color_ram, many.color_ram);
    EXPECT_EQ(single.cost, many.cost);
}

// The split's table adder, which takes a cell that some colour RAM colour
// shows at no cost without summing the others, solves the layer a plain
// adder of the same table rows solves: on pictures that a layer shows
// exactly, with cells changed so that no colour shows them, with holes in
// the mask, under two backgrounds; and on a table with a cost below 0,
// which the shortcut must leave alone.
TEST(McFliLayer, SplitTableAdderSolvesAsThePlainAdder) {
    const ColorDistances d = fli_split_distances(colodore_palette());
    std::mt19937 gen(17);
    for (uint8_t g : {uint8_t(0), uint8_t(6)}) {
        SCOPED_TRACE(int(g));
        // A random layer's own picture, then about one cell in eight with
        // stray colours.
        std::vector<uint8_t> pixels(W * H);
        std::array<uint8_t, 4000> pairs_of{};
        std::array<uint8_t, 1000> ram{};
        for (uint8_t& p : pairs_of) p = uint8_t(gen() % pair_count);
        for (uint8_t& k : ram) k = uint8_t(gen() % 16);
        const PairTable& table = build_pair_table();
        for (size_t y = 0; y < H; ++y)
            for (size_t x = 0; x < W; ++x) {
                const auto [a, b] = table.pairs[pairs_of[40 * (y / 2) + x / 4]];
                const std::array<uint8_t, 4> shown{g, a, b, ram[40 * (y / 8) + x / 4]};
                pixels[y * W + x] = (gen() % 64 == 0) ? uint8_t(gen() % 16) : shown[gen() % 4];
            }
        std::vector<uint8_t> mask(W * H, 1);
        for (size_t i = 0; i < mask.size(); i += 11) mask[i] = 0;
        std::vector<float> split_table = mc_split_cost_table(d, g);
        for (bool negative : {false, true}) {
            SCOPED_TRACE(negative);
            if (negative) split_table[5 * pair_count + 7] = -1.0f;
            LayerCostAdder plain;
            plain.add = [&](size_t pixel, uint8_t k, std::span<float> sum) {
                add_mc_pixel_costs(split_table, pixels[pixel], k, sum);
            };
            // The split's adder: the same rows, with the table handed over.
            LayerCostAdder split = plain;
            split.table_pixels = pixels;
            split.table = split_table;
            split.by_table = true;
            const McFliLayer want = solve_mc_fli_layer(g, mask, plain);
            const McFliLayer got = solve_mc_fli_layer(g, mask, split);
            EXPECT_EQ(got.cells, want.cells);
            EXPECT_EQ(got.color_ram, want.color_ram);
            EXPECT_EQ(got.cost, want.cost);
            for (size_t row : {size_t(0), size_t(13), size_t(24)}) {
                const McFliRow a = solve_mc_fli_row(row, g, mask, split), b = solve_mc_fli_row(row, g, mask, plain);
                EXPECT_EQ(a.cells, b.cells) << row;
                EXPECT_EQ(a.color_ram, b.color_ram) << row;
                EXPECT_EQ(a.cost, b.cost) << row;
            }
        }
    }
}

// The memo's results stand in for the solve's own: a layer solved from a
// memo filled by earlier solves (other masks, other cells changed) or by
// the all-backgrounds pricing holds the same bits as one solved afresh
// through an adder that prices each colour on its own.
TEST(McFliLayer, MemoisedSolvesMatchFreshOnes) {
    const std::vector<float> rows = fraction_rows(9, 5003);
    std::vector<std::vector<uint8_t>> masks(4, std::vector<uint8_t>(W * H, 1));
    for (size_t y = 0; y < H; ++y) std::fill_n(masks[1].begin() + y * W, 12, uint8_t(0));
    for (size_t i = 0; i < W * H; i += 5) masks[2][i] = 0;
    for (size_t i = 0; i < W * H; ++i) masks[3][i] = masks[2][i] && (i / W) % 9 != 4;
    const auto same = [](const McFliLayer& a, const McFliLayer& b) {
        EXPECT_EQ(a.cells, b.cells);
        EXPECT_EQ(a.color_ram, b.color_ram);
        EXPECT_EQ(std::bit_cast<uint32_t>(a.cost), std::bit_cast<uint32_t>(b.cost));
    };
    const auto fresh_on = [](const std::vector<float>& on, uint8_t g, const std::vector<uint8_t>& mask) {
        LayerCostAdder plain;
        plain.add = [&on, g](size_t pixel, uint8_t k, std::span<float> sum) { add_pixel_pair_errors(on, g, pixel, k, sum); };
        return solve_mc_fli_layer(g, mask, plain);
    };
    const auto fresh = [&](uint8_t g, const std::vector<uint8_t>& mask) { return fresh_on(rows, g, mask); };
    // One memo through a run of masks, the first coming back at the end.
    McLinePairMemo memo;
    for (size_t m : {0, 1, 2, 3, 1, 0}) same(solve_mc_fli_layer(6, masks[m], pair_rows_adder(rows, 6, &memo)), fresh(6, masks[m]));
    // A memo given back and taken again forgets what it held: a solve on
    // other rows from it is a fresh one. So does one whose stamps ran out.
    const std::vector<float> other = fraction_rows(10, 5003);
    McLinePairMemo* held = nullptr;
    {
        KeptLinePairMemo kept = take_line_pair_memo();
        held = kept.get();
        // Wherever it comes from, it starts cleared, under stamp 1.
        kept->stamp = McLinePairMemo::stamp_most;
        kept->forget();
        (void)solve_mc_fli_layer(6, masks[2], pair_rows_adder(rows, 6, kept.get()));
    }
    KeptLinePairMemo again = take_line_pair_memo();
    EXPECT_EQ(again.get(), held);
    same(solve_mc_fli_layer(6, masks[2], pair_rows_adder(other, 6, again.get())), fresh_on(other, 6, masks[2]));
    again->stamp = McLinePairMemo::stamp_most;
    again->forget();
    EXPECT_EQ(again->stamp, 1u);
    // The first solve's entries, under stamp 1 too, are gone.
    same(solve_mc_fli_layer(6, masks[2], pair_rows_adder(other, 6, again.get())), fresh_on(other, 6, masks[2]));
    // Every background's memo filled at once, then solved from.
    const std::vector<uint8_t> backgrounds{0, 4, 6, 11, 15};
    std::vector<McLinePairMemo> memos(backgrounds.size());
    std::vector<McLinePairMemo*> to;
    for (McLinePairMemo& m : memos) to.push_back(&m);
    fill_mc_line_pair_memos(backgrounds, masks[3], rows, to);
    for (size_t i = 0; i < backgrounds.size(); ++i)
        same(solve_mc_fli_layer(backgrounds[i], masks[3], pair_rows_adder(rows, backgrounds[i], &memos[i])),
             fresh(backgrounds[i], masks[3]));
    // The optimiser's colour RAM candidates read the memo too.
    const McFliLayer layer = fresh(6, masks[2]);
    const std::vector<uint16_t> shown(W * H, 0xFFFF);
    const std::vector<SpriteChoice> sprites(7200);
    for (size_t m : {2, 3}) {
        const McBlockData plain{layer, 6, masks[m], rows, shown, sprites, 0xFFFF};
        const McBlockData kept{layer, 6, masks[m], rows, shown, sprites, 0xFFFF, &memo};
        for (size_t r = 0; r < 25; ++r)
            for (size_t c : {0, 17, 39}) {
                const std::vector<ColorRamChoice> want = color_ram_candidates(r, c, plain);
                const std::vector<ColorRamChoice> got = color_ram_candidates(r, c, kept);
                ASSERT_EQ(got.size(), want.size());
                for (size_t n = 0; n < want.size(); ++n) {
                    EXPECT_EQ(got[n].color, want[n].color);
                    EXPECT_EQ(got[n].pairs, want[n].pairs);
                    EXPECT_EQ(std::bit_cast<uint32_t>(got[n].cost), std::bit_cast<uint32_t>(want[n].cost)) << r << " " << c;
                }
            }
    }
}

TEST(McFliLayer, PixelCostsAndSumsUnderSpritePixels) {
    const std::vector<float> rows = whole_rows(5, 90);
    const std::vector<uint8_t> mask(W * H, 1);
    const McFliLayer layer = solve_mc_fli_layer(2, mask, pair_rows_adder(rows, 2));
    for (const auto& [x, y] : {std::pair<size_t, size_t>{0, 0}, {77, 101}, {159, 199}, {13, 198}}) {
        const auto [a, b] = layer.cells[40 * (y / 2) + x / 4];
        const uint8_t k = layer.color_ram[40 * (y / 8) + x / 4];
        const float* q = rows.data() + (y * W + x) * pair_count;
        const std::set<uint8_t> colours{2, a, b, k};
        float want = 1e30f;
        for (uint8_t u : colours)
            for (uint8_t v : colours)
                if (u <= v) want = std::min(want, q[pair_index(u, v)]);
        EXPECT_EQ(mc_pixel_cost(x, y, layer, 2, rows), want);
    }
    // The whole picture's costs, some pixels' rows holding a NaN, are each
    // pixel's own, bit for bit.
    std::vector<float> odd = rows;
    for (size_t i = 0; i < odd.size(); i += 2011) odd[i] = std::numeric_limits<float>::quiet_NaN();
    const std::optional<EdgeMask> edges;
    const RgbImage target;
    const FliSpritesParams params{{2, 1}, edges, {}, odd, W, target, {}, {}, {}, {}, 0xFFFF, false, false};
    const std::vector<float> all = fli_pixel_costs(layer, 2, params);
    for (size_t y = 0; y < H; ++y)
        for (size_t x = 0; x < W; ++x)
            ASSERT_EQ(std::bit_cast<uint32_t>(all[y * W + x]), std::bit_cast<uint32_t>(mc_pixel_cost(x, y, layer, 2, odd)))
                << x << " " << y;
    std::vector<float> v(W * H), v16(16 * W * H);
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(i % 1000);
    for (size_t i = 0; i < v16.size(); ++i) v16[i] = float(i % 977);
    const std::vector<float> s = sum_under_sprite_pixels(v, W), s16 = sum_rows_under_sprite_pixels(v16, W);
    // Sprite pixel 72 + 5: line pair 1, wide pixels 22 and 23.
    const size_t k = 77;
    EXPECT_EQ(s[k], v[2 * W + 22] + v[2 * W + 23] + v[3 * W + 22] + v[3 * W + 23]);
    EXPECT_EQ(s16[16 * k + 9], v16[16 * (2 * W + 22) + 9] + v16[16 * (2 * W + 23) + 9] +
                                   v16[16 * (3 * W + 22) + 9] + v16[16 * (3 * W + 23) + 9]);
}

// Costs held from layer to layer are a fresh pricing's, bit for bit: after
// a layer whose cells, colour RAM or background partly differ, and after
// a layer that changes a cell back to colours it had before.
TEST(McFliLayer, HeldPixelCostsFollowEveryChangeOfTheLayer) {
    std::vector<float> rows = whole_rows(6, 90);
    for (size_t i = 0; i < rows.size(); i += 3001) rows[i] = std::numeric_limits<float>::quiet_NaN();
    const std::optional<EdgeMask> edges;
    const RgbImage target;
    const FliSpritesParams params{{2, 1}, edges, {}, rows, W, target, {}, {}, {}, {}, 0xFFFF, false, false};
    const McFliLayer first = solve_mc_fli_layer(2, std::vector<uint8_t>(W * H, 1), pair_rows_adder(rows, 2));
    McFliLayer cells = first, ram = first, back = first;
    cells.cells[40 * 17 + 5] = {uint8_t((first.cells[40 * 17 + 5][0] + 1) % 16), 9};
    cells.cells[40 * 99 + 39][1] = uint8_t((first.cells[40 * 99 + 39][1] + 3) % 16);
    ram.color_ram[40 * 3 + 11] = uint8_t((first.color_ram[40 * 3 + 11] + 5) % 16);
    struct Step {
        const char* name;
        const McFliLayer* layer;
        uint8_t background;
    };
    const std::vector<Step> steps{{"first", &first, 2},      {"screen colours", &cells, 2},
                                  {"colour RAM", &ram, 2},   {"changed back", &first, 2},
                                  {"background", &first, 7}, {"all at once", &back, 2}};
    back.cells[40 * 50 + 20] = {0, 15};
    back.color_ram[40 * 24 + 39] = uint8_t((first.color_ram[40 * 24 + 39] + 1) % 16);
    McPixelCosts held;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        update_fli_pixel_costs(*step.layer, step.background, params, held);
        const std::vector<float> want = fli_pixel_costs(*step.layer, step.background, params);
        ASSERT_EQ(held.costs.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(held.costs[i]), std::bit_cast<uint32_t>(want[i])) << i;
    }
}

TEST(McFliLayer, ColourRamCandidatesPriceTheFreePixelsOfTheirCell) {
    std::vector<float> rows(W * H * pair_count);
    std::mt19937 gen(8);
    std::uniform_real_distribution<float> d(0.0f, 50.0f);
    for (float& v : rows) v = d(gen);
    const uint8_t g = 4;
    const McFliLayer layer = solve_mc_fli_layer(g, std::vector<uint8_t>(W * H, 1), pair_rows_adder(rows, g));
    const std::vector<uint16_t> masks(W * H, 0xFFFF);
    std::vector<uint8_t> free(W * H, 1);
    for (size_t i = 0; i < free.size(); i += 3) free[i] = 0;
    const std::vector<SpriteChoice> sprites(7200);
    const McBlockData data{layer, g, free, rows, masks, sprites, 0xFFFF};
    for (const auto& [r, c] : {std::pair<size_t, size_t>{0, 3}, {24, 10}}) {
        const std::vector<ColorRamChoice> got = color_ram_candidates(r, c, data);
        ASSERT_EQ(got.size(), 15u);
        for (size_t n = 0; n < 15; ++n) {
            const uint8_t k = uint8_t(n < g ? n : n + 1);
            EXPECT_EQ(got[n].color, k);
            std::array<std::vector<float>, 4> sums;
            for (auto& sum : sums) sum.assign(pair_count, 0.0f);
            for (size_t y = 8 * r; y < 8 * r + 8; ++y)
                for (size_t x = 4 * c; x < 4 * c + 4; ++x)
                    if (free[y * W + x])
                        add_pixel_pair_errors(rows, g, y * W + x, k, sums[r == 24 && y >= 198 ? 2 : (y % 8) / 2]);
            float cost = 0.0f;
            for (size_t lp = 0; lp < 4; ++lp) {
                const size_t best = size_t(std::min_element(sums[lp].begin(), sums[lp].end()) - sums[lp].begin());
                EXPECT_EQ(got[n].pairs[lp], best);
                cost += sums[lp][best];
            }
            EXPECT_EQ(got[n].cost, cost) << int(k);
        }
    }
}

// numpy's stable argsort of `values`, cut to `limit`.
std::vector<size_t> numpy_order(const std::vector<float>& values, size_t limit) {
    const auto dir = test::scratch_dir("flispr_argsort");
    test::RemoveAtEnd cleanup{dir};
    test::write_raw<float>(dir / "v.bin", values);
    const test::Run run = test::run_peer(std::string(ZENTARIL_SOURCE_DIR) + "/tests/core/fli/peers/fli_rules_peer.py",
                                         {"argsort", (dir / "v.bin").string(), std::to_string(limit)});
    EXPECT_EQ(run.status, 0);
    std::istringstream in(run.output);
    std::vector<size_t> out;
    for (size_t i; in >> i;) out.push_back(i);
    return out;
}

TEST(McFliLayer, OptimiserBlocksFollowTheCostOrderOfNumpy) {
    if (!test::have_peer_python()) GTEST_SKIP() << "no Python with numpy";
    // Few cost levels, so that ties decide much of the order.
    const std::vector<float> rows = whole_rows(6, 3);
    const uint8_t g = 0;
    const McFliLayer layer = solve_mc_fli_layer(g, std::vector<uint8_t>(W * H, 1), pair_rows_adder(rows, g));
    std::vector<uint16_t> masks(W * H, 0x00FF);
    std::vector<uint8_t> free(W * H, 1);
    std::vector<SpriteChoice> sprites(7200);
    // An opaque sprite pixel over wide pixels 12-13 of lines 0-1.
    sprites[0] = SpriteChoice{true, 9};
    const McBlockData data{layer, g, free, rows, masks, sprites, 0xFFFF};
    const PairTable& table = build_pair_table();

    for (size_t i : {size_t(0), size_t(500), size_t(924)}) {
        const ColorRamBlock block = color_ram_options(i, data);
        const size_t r = i / 37, c = 3 + i % 37;
        ASSERT_LE(block.block.candidates.size(), 9u);
        ASSERT_EQ(block.colors.size(), block.block.candidates.size());
        EXPECT_EQ(block.colors[0], layer.color_ram[40 * r + c]);
        EXPECT_EQ(block.block.candidates[0], cell_block_values(masks, W, 4 * c, 8 * r, 4, 8));
        EXPECT_EQ(block.block.x, 4 * c);
        EXPECT_EQ(block.block.y, 8 * r);
        const std::vector<ColorRamChoice> all = color_ram_candidates(r, c, data);
        std::vector<float> costs;
        for (const ColorRamChoice& ch : all) costs.push_back(ch.cost);
        // The kept colours in numpy's order, duplicates of masks aside.
        std::vector<uint8_t> want;
        for (size_t n : numpy_order(costs, 8)) want.push_back(all[n].color);
        std::vector<uint8_t> got(block.colors.begin() + 1, block.colors.end());
        for (uint8_t k : got) EXPECT_NE(std::find(want.begin(), want.end(), k), want.end());
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [&](uint8_t a, uint8_t b) {
            return std::find(want.begin(), want.end(), a) < std::find(want.begin(), want.end(), b);
        }));
        if (i == 0) {
            EXPECT_EQ(block.block.candidates[1][0], fli_sprites_bit(9));
        }
    }

    for (size_t i : {size_t(0), size_t(1800), size_t(3662)}) {
        const RefineBlock block = screen_pair_options(i, data);
        const size_t p = i / 37, c = 3 + i % 37, h = p == 98 ? 4 : 2;
        ASSERT_LE(block.candidates.size(), 25u);
        EXPECT_EQ(block.height, h);
        const uint8_t k = layer.color_ram[40 * (p / 4) + c];
        std::vector<float> sum(pair_count, 0.0f);
        for (size_t y = 2 * p; y < 2 * p + h; ++y)
            for (size_t x = 4 * c; x < 4 * c + 4; ++x) add_pixel_pair_errors(rows, g, y * W + x, k, sum);
        std::vector<std::vector<uint16_t>> want{cell_block_values(masks, W, 4 * c, 2 * p, 4, h)};
        for (size_t n : numpy_order(sum, 24)) {
            std::vector<uint16_t> m(4 * h);
            for (size_t j = 0; j < m.size(); ++j) {
                const size_t x = 4 * c + j % 4, y = 2 * p + j / 4;
                m[j] = x < 156 && sprites[sprite_pixel_at(x, y)].opaque
                           ? fli_sprites_bit(9)
                           : uint16_t(fli_sprites_bit(table.pairs[n][0]) | fli_sprites_bit(table.pairs[n][1]) |
                                      fli_sprites_bit(k) | fli_sprites_bit(g));
            }
            if (std::find(want.begin(), want.end(), m) == want.end()) want.push_back(m);
        }
        EXPECT_EQ(block.candidates, want) << i;
    }
}

}  // namespace
}  // namespace zentaril
