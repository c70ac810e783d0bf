#include "core/scpu/scpu_search.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <bit>
#include <filesystem>
#include <limits>
#include <memory>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "../convert/peer_util.h"
#include "core/convert/colour/colour.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/colour/palette.h"
#include "core/convert/optimize/refine_block.h"
#include "core/scpu/scpu_solver.h"

namespace zentaril {
namespace {

// A row picture with ties in it: cells of exact palette colours in random
// patterns (many costs 0 and equal), then cells of noisy in-between colours.
struct Fixture {
    RgbImage target = RgbImage::filled(160, 200);
    std::vector<Lab> lab;
    std::optional<EdgeMask> edges;

    explicit Fixture(uint32_t seed, uint16_t colours) {
        std::mt19937 rng(seed);
        const PaletteRgb& pal = colodore_palette();
        std::vector<uint8_t> pick;
        for (uint8_t c = 0; c < 16; ++c)
            if (colours >> c & 1) pick.push_back(c);
        for (size_t y = 0; y < 200; ++y)
            for (size_t x = 0; x < 160; ++x) {
                float* p = target.at(x, y);
                if (x < 80) {
                    const Rgb8& c = pal[pick[rng() % std::min<size_t>(pick.size(), 2 + x / 20)]];
                    for (size_t k = 0; k < 3; ++k) p[k] = float(c[k]);
                } else {
                    for (size_t k = 0; k < 3; ++k) p[k] = float(rng() % 256);
                }
            }
        lab = colors_to_lab(target.pixels);
    }

    ScpuContext context(uint16_t allowed, std::optional<uint8_t> reserve, bool best, bool c64c) const {
        const PaletteRgb& pal = colodore_palette();
        Dither d;
        d.method = DitherMethod::none;
        return ScpuContext{edges, lab, target, pal, palette_to_lab(pal), d, allowed,
                           reserve.has_value(), reserve.value_or(0), best, c64c};
    }
};

std::string hex(float v) {
    const uint32_t b = std::bit_cast<uint32_t>(v);
    return fmt::format("{:02x}{:02x}{:02x}{:02x}", b & 255, b >> 8 & 255, b >> 16 & 255, b >> 24);
}

std::string describe_row(const ScpuRowResult& row) {
    std::ostringstream out;
    for (size_t i = 0; i < row.badlines.size(); ++i) out << (i ? " " : "") << int(row.badlines[i]);
    out << "\n";
    for (const auto& cell : row.cells) {
        for (size_t i = 0; i < cell.size(); ++i) {
            const ScpuCandidate& c = cell[i];
            out << (i ? " " : "") << int(c.colors[0]) << "," << int(c.colors[1]) << "," << int(c.colors[2])
                << ";";
            for (size_t k = 0; k < 8; ++k) out << (k ? "," : "") << int(c.backgrounds[k]);
            out << ";" << hex(c.rest) << ";";
            for (size_t g = 0; g < 16; ++g) out << (g ? "," : "") << hex(c.line0[g]);
        }
        out << "\n";
    }
    return out.str();
}

// The brute-force search in Python, fed the pair costs of every pixel of
// the row.
std::string peer_search(const ScpuContext& ctx, const DitherContext& dither, size_t keep, size_t row) {
    std::ostringstream in;
    in << ctx.allowed << " " << (ctx.reserve_set ? int(ctx.reserve) : -1) << " " << ctx.c64c << " "
       << ctx.best << " " << keep << " 0\n";
    for (size_t k = 0; k < 8; ++k)
        for (size_t g = 0; g < 16; ++g)
            in << hex(0.5f * lab_distance(ctx.lab_target[(8 * row + k) * 160], ctx.lab_palette[g])) << " ";
    const PairTable& table = build_pair_table();
    for (size_t c = 0; c < 40; ++c)
        for (size_t p = 0; p < 32; ++p) {
            const size_t x = 4 * c + p % 4, y = 8 * row + p / 4;
            for (size_t n = 0; n < pair_count; ++n) {
                const auto [a, b] = table.pairs[n];
                const float v = pair_cost(dither, ctx.lab_target[y * 160 + x], ctx.lab_palette, n, a, b,
                                          ctx.dither.spread);
                in << hex(x == 159 ? v * 0.5f : v) << " ";
            }
            in << "\n";
        }
    const auto dir = test::scratch_dir("scpu_search");
    test::RemoveAtEnd cleanup{dir};
    std::ofstream(dir / "in.txt") << in.str();
    if (test::run_peer(std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/core/scpu/peers/scpu_peer.py",
                       {"search", (dir / "in.txt").string(), (dir / "out.txt").string()})
            .status != 0)
        return "the peer failed";
    std::ifstream file(dir / "out.txt");
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(ScpuSolveRowPeer, BruteForceFindsTheSameTriplesBackgroundsAndTies) {
    if (!test::have_peer_python()) GTEST_SKIP() << "no Python with numpy";
    // Six allowed colours keep the brute force small; colour 7 is the
    // reserve in some runs, allowed or not.
    const uint16_t allowed = 0b0000'0110'0100'1011;  // 0, 1, 3, 6, 9, 10
    const Fixture fixture(5, allowed | 1 << 7);
    struct Case {
        bool best, c64c;
        std::optional<uint8_t> reserve;
        DitherMethod method;
        size_t row;
    };
    const std::vector<Case> cases = {
        {false, false, std::nullopt, DitherMethod::none, 0},
        {true, false, std::nullopt, DitherMethod::none, 3},
        {true, true, std::nullopt, DitherMethod::none, 24},
        {false, true, uint8_t(7), DitherMethod::none, 4},
        {true, false, uint8_t(3), DitherMethod::pair2, 9},
        {false, false, std::nullopt, DitherMethod::floyd, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("best {} c64c {} row {}", c.best, c.c64c, c.row));
        ScpuContext ctx = fixture.context(allowed, c.reserve, c.best, c.c64c);
        ctx.dither.method = c.method;
        const DitherContext dither = dither_context(ctx.lab_palette, c.method, 2, 1, ctx.dither.wide);
        const size_t keep = c.best ? 12 : 1;
        const ScpuRowResult row = scpu_solve_row(ctx, dither, keep, c.row);
        EXPECT_EQ(describe_row(row), peer_search(ctx, dither, keep, c.row));
    }
}

TEST(ScpuSolveCell, MakesTheTriplesTheRulesName) {
    const Fixture fixture(8, 0xFFFF);
    const ScpuEdgeCosts edges{};
    const DitherContext none = DitherContext::none();
    // One allowed colour: the single triple, never another background.
    {
        const ScpuContext ctx = fixture.context(1 << 4, std::nullopt, true, false);
        const auto cands = scpu_solve_cell(ctx, none, edges, 2, 5);
        ASSERT_EQ(cands.size(), 1u);
        EXPECT_EQ(cands[0].colors, (std::array<uint8_t, 3>{4, 4, 4}));
        for (size_t k = 1; k < 8; ++k) EXPECT_EQ(cands[0].backgrounds[k], 4);
        for (size_t g = 0; g < 16; ++g) EXPECT_EQ(std::isinf(cands[0].line0[g]), g != 4) << g;
    }
    // Best quality: every allowed colour, the reserve always third, even
    // when it is not allowed (then it is never a background).
    {
        const ScpuContext ctx = fixture.context(0b1111'0000, uint8_t(2), true, false);
        const auto cands = scpu_solve_cell(ctx, none, edges, 0, 0);
        ASSERT_EQ(cands.size(), 6u);  // the pairs of 4, 5, 6, 7
        EXPECT_EQ(cands[0].colors, (std::array<uint8_t, 3>{4, 5, 2}));
        EXPECT_EQ(cands[5].colors, (std::array<uint8_t, 3>{6, 7, 2}));
        for (const ScpuCandidate& c : cands) {
            EXPECT_TRUE(std::isinf(c.line0[2]));
            for (size_t k = 1; k < 8; ++k) EXPECT_NE(c.backgrounds[k], 2);
        }
    }
    // Full allowed set at best: 560 triples, in lexicographic order.
    {
        const ScpuContext ctx = fixture.context(0xFFFF, std::nullopt, true, false);
        const auto cands = scpu_solve_cell(ctx, none, edges, 1, 39);
        ASSERT_EQ(cands.size(), 560u);
        EXPECT_EQ(cands.front().colors, (std::array<uint8_t, 3>{0, 1, 2}));
        EXPECT_EQ(cands.back().colors, (std::array<uint8_t, 3>{13, 14, 15}));
    }
}

// The prices a row's search keeps are those the rival's cell pricing would
// work out, bit for bit, in its layout; the rows not searched are left as
// they were.
TEST(ScpuSolveRow, KeepsTheCellPricesOfTheRivalsPricing) {
    const Fixture fixture(21, 0xFFFF);
    for (DitherMethod method : {DitherMethod::none, DitherMethod::pair2, DitherMethod::floyd}) {
        SCOPED_TRACE(int(method));
        ScpuContext ctx = fixture.context(0xFFFF, std::nullopt, false, false);
        ctx.dither.method = method;
        const DitherContext dither = dither_context(ctx.lab_palette, method, 2, 1, ctx.dither.wide);
        const PairCostTable whole = cell_pair_costs(ctx.lab_target, scpu_width, scpu_height, ctx.lab_palette,
                                                    4, 8, dither, ctx.dither.spread);
        const float marker = -7.0f;
        std::vector<float> kept(whole.size(), marker);
        const size_t row = 6, block = scpu_columns * 32 * pair_count;
        const PairPricer pricer(dither, ctx.lab_palette, ctx.dither.spread);
        (void)scpu_solve_row(ctx, pricer, 1, row, kept.data());
        for (size_t i = 0; i < kept.size(); ++i) {
            const bool in_row = i / block == row;
            const float want = in_row ? whole[i] : marker;
            ASSERT_EQ(std::bit_cast<uint32_t>(kept[i]), std::bit_cast<uint32_t>(want)) << i;
        }
    }
}

TEST(ScpuSolveRow, GivesTheSameResultAtOneThreadAndAtMany) {
    const Fixture fixture(13, 0xFFFF);
    const ScpuContext ctx = fixture.context(0xFFFF, std::nullopt, true, true);
    const DitherContext dither = dither_context(ctx.lab_palette, DitherMethod::pair2, 2, 1, ctx.dither.wide);
    const auto [one, many] = test::at_one_and_many_threads(
        [&] { return describe_row(scpu_solve_row(ctx, dither, 12, 11)); });
    EXPECT_EQ(one, many);
}

// A cell's ranking under each background is the whole list's ranking cut
// to the keep count, ties (equal totals, -0 and +0) kept in triple order and
// NaN last, and its least total the minimum that passes over NaN.
TEST(ScpuRankCell, KeepsEachBackgroundsBestInTheWholeListsOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float line0[] = {2.0f, -0.0f, 0.0f, nan, 2.0f, 1.0f, inf, 2.0f, 0.0f, -0.0f, nan, 1.0f, 3.0f, 2.0f};
    const float rests[] = {0.0f, 1.0f, -1.0f, -0.0f, 2.0f, -0.0f};
    std::vector<ScpuCandidate> cands(std::size(line0));
    for (size_t i = 0; i < cands.size(); ++i) {
        cands[i].colors = {uint8_t(i), uint8_t(i + 1), uint8_t(i + 2)};
        for (size_t g = 0; g < 16; ++g) cands[i].line0[g] = line0[(i + 3 * g) % std::size(line0)];
        cands[i].rest = rests[i % std::size(rests)];
    }
    const Fixture fixture(3, 0xFFFF);
    for (uint16_t allowed : {uint16_t(0xFFFF), uint16_t(0b1010'0000'0110'0001)})
        for (size_t keep : {size_t(1), size_t(5), size_t(12)}) {
            SCOPED_TRACE(fmt::format("allowed {:x} keep {}", allowed, keep));
            const ScpuContext ctx = fixture.context(allowed, std::nullopt, true, false);
            ScpuRankingRoom room(scpu_rank_room(ctx, keep));
            const ScpuCellRanking ranking = scpu_rank_cell(ctx, keep, cands, room);
            for (uint8_t g = 0; g < 16; ++g) {
                if (!(allowed >> g & 1)) {
                    EXPECT_EQ(ranking.count[g], 0u) << int(g);
                    continue;
                }
                std::vector<float> totals;
                float least = inf;
                for (const ScpuCandidate& c : cands) {
                    totals.push_back(c.total(g));
                    if (c.total(g) < least) least = c.total(g);
                }
                EXPECT_EQ(std::bit_cast<uint32_t>(ranking.least[g]), std::bit_cast<uint32_t>(least)) << int(g);
                const std::vector<size_t> want = best_indices(totals, keep);
                ASSERT_EQ(ranking.count[g], want.size()) << int(g);
                for (size_t j = 0; j < want.size(); ++j)
                    EXPECT_EQ(ranking.kept[ranking.order[g][j]].colors, cands[want[j]].colors) << int(g) << " " << j;
            }
            for (size_t j = 1; j < ranking.kept.size(); ++j)
                EXPECT_LT(ranking.kept[j - 1].colors[0], ranking.kept[j].colors[0]);
        }
}

// Prices full of ties, signed zeros, infinities and NaNs in random places,
// so that the lane forms meet every case of their choices; the smallest
// floats tie or not once halved, as the last column's prices are.
std::vector<float> tricky_prices(uint32_t seed, size_t n) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float pool[] = {0.0f, -0.0f, 1.0f, 1.0f, 2.5f, 0.25f, inf, nan, 3.0f, 0.5f, tiny, 2 * tiny, 3 * tiny};
    std::mt19937 rng(seed);
    std::vector<float> out(n);
    for (float& v : out) v = rng() % 3 ? pool[rng() % std::size(pool)] : float(rng() % 1000) / 64.0f;
    return out;
}

// A pixel's table from its prices, and its vote under every size of mask,
// are the one-lane loops' to the bit, with the list read only as far as its
// 136 prices.
TEST(ScpuPixelPairs, LaneFormsMatchTheOneLaneLoops) {
    std::mt19937 rng(41);
    for (uint32_t seed = 0; seed < 400; ++seed) {
        SCOPED_TRACE(seed);
        std::vector<float> prices = tricky_prices(seed, pair_count);
        // All infinite or all NaN now and then: the vote of nothing cheaper.
        if (seed % 50 == 1) std::fill(prices.begin(), prices.end(), std::numeric_limits<float>::infinity());
        if (seed % 50 == 2) std::fill(prices.begin(), prices.end(), std::numeric_limits<float>::quiet_NaN());
        const float weight = seed % 4 == 0 ? 0.5f : 1.0f;
        ScpuPixelPairs lanes, one;
        for (auto& row : lanes) row.fill(-9.0f);
        for (auto& row : one) row.fill(-7.0f);
        const auto list = std::make_unique<float[]>(pair_count);
        std::copy(prices.begin(), prices.end(), list.get());
        scpu_pixel_pairs(list.get(), weight, lanes);
        scpu_pixel_pairs_one_lane(list.get(), weight, one);
        for (size_t a = 0; a < 16; ++a)
            for (size_t b = 0; b < 16; ++b)
                ASSERT_EQ(std::bit_cast<uint32_t>(lanes[a][b]), std::bit_cast<uint32_t>(one[a][b])) << a << " " << b;
        // Masks of every size from one colour to sixteen.
        for (size_t size = 1; size <= 16; ++size) {
            uint16_t mask = 0;
            while (size_t(std::popcount(mask)) < size) mask = uint16_t(mask | 1u << (rng() % 16));
            EXPECT_EQ(scpu_pixel_vote(one, mask), scpu_pixel_vote_one_lane(one, mask)) << std::hex << mask;
        }
    }
}

// Every field of a candidate, to the bit.
std::string describe_candidate(const ScpuCandidate& c) {
    std::string out = fmt::format("{},{},{};", c.colors[0], c.colors[1], c.colors[2]);
    for (size_t k = 0; k < 8; ++k) out += fmt::format("{},", c.backgrounds[k]);
    out += hex(c.rest) + ";";
    for (size_t g = 0; g < 16; ++g) out += hex(c.line0[g]) + ",";
    return out;
}

// A ranking as its row reads it: each allowed background's least total and
// its kept candidates in order, then the kept list.
std::string describe_ranking(const ScpuCellRanking& r, uint16_t allowed) {
    std::string out;
    for (uint8_t g = 0; g < 16; ++g) {
        if (!(allowed >> g & 1)) continue;
        out += fmt::format("g{} {} {}:", g, hex(r.least[g]), r.count[g]);
        for (size_t j = 0; j < r.count[g]; ++j) out += " " + describe_candidate(r.kept[r.order[g][j]]);
        out += "\n";
    }
    for (const ScpuCandidate& c : r.kept) out += describe_candidate(c) + "\n";
    return out;
}

// The ranking made as the triples are searched, dropping those that cannot
// enter it, is the ranking of every triple's candidate to the bit: on the
// prices of pictures with many equal totals; on tables of ties, signed
// zeros, the smallest floats and infinities; on prices spread far apart
// (where the bounds of the lines differ most) and on prices all alike or
// nearly (where the bounds meet the costs and the totals tie); and on
// tables with NaNs or negative costs (which must rank every candidate);
// under every kind of cell, keep count and first-searched places.
TEST(ScpuSearchRankCell, RanksAsEveryCandidateRanked) {
    const Fixture fixture(23, 0xFFFF);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    enum class Tables { priced, tricky, spread, flat, nearly_flat, nans, negative };
    struct Case {
        const char* name;
        uint16_t allowed;
        std::optional<uint8_t> reserve;
        bool best, c64c;
        size_t row, keep;
        std::vector<size_t> columns;
        Tables tables;
    };
    std::vector<size_t> every_column(scpu_columns);
    std::iota(every_column.begin(), every_column.end(), size_t(0));
    const std::vector<Case> cases = {
        {"exact colours, best", 0xFFFF, std::nullopt, true, false, 3, 12, {1, 2, 8}, Tables::priced},
        {"every cell of a row, best", 0xFFFF, std::nullopt, true, false, 5, 12, every_column, Tables::priced},
        {"noisy, c64c", 0xFFFF, std::nullopt, true, true, 9, 12, {0, 21, 39}, Tables::priced},
        {"fewer colours, reserve", 0b1011'0110'1100'0101, uint8_t(4), true, false, 2, 5, {7, 20, 30},
         Tables::priced},
        {"fast, voted", 0xFFFF, std::nullopt, false, false, 4, 1, {0, 12, 30}, Tables::priced},
        {"tricky, best", 0xFFFF, std::nullopt, true, false, 1, 12, {0, 3, 39}, Tables::tricky},
        {"tricky, c64c", 0xFFFF, std::nullopt, true, true, 0, 12, {0, 14, 39}, Tables::tricky},
        {"tricky, keep one", 0b0111'1111'0000'1111, uint8_t(9), true, false, 7, 1, {0, 5, 39}, Tables::tricky},
        {"spread prices, best", 0xFFFF, std::nullopt, true, false, 11, 12, {0, 9, 22, 39}, Tables::spread},
        {"spread prices, keep one", 0xFFFF, std::nullopt, true, true, 12, 1, {0, 9, 22, 39}, Tables::spread},
        {"spread prices, fast", 0xFFFF, std::nullopt, false, false, 13, 1, {0, 9, 22, 39}, Tables::spread},
        {"flat prices", 0xFFFF, std::nullopt, true, false, 14, 12, {0, 9, 39}, Tables::flat},
        {"flat prices, c64c, keep five", 0xFFFF, std::nullopt, true, true, 15, 5, {0, 9, 39}, Tables::flat},
        {"nearly flat prices", 0xFFFF, std::nullopt, true, false, 16, 12, {0, 9, 22, 39}, Tables::nearly_flat},
        {"NaN prices and edge costs", 0xFFFF, std::nullopt, true, false, 6, 12, {0, 11, 30}, Tables::nans},
        {"negative costs", 0xFFFF, std::nullopt, true, true, 8, 5, {0, 20, 35}, Tables::negative},
        {"negative costs, keep twelve", 0xFFFF, std::nullopt, true, false, 10, 12, {0, 20, 35},
         Tables::negative},
    };
    std::mt19937 rng(7);
    for (const Case& c : cases)
        for (size_t column : c.columns) {
            SCOPED_TRACE(fmt::format("{}, column {}", c.name, column));
            ScpuContext ctx = fixture.context(c.allowed, c.reserve, c.best, c.c64c);
            ctx.dither.method = DitherMethod::pair2;
            const DitherContext dither =
                dither_context(ctx.lab_palette, DitherMethod::pair2, 2, 1, ctx.dither.wide);
            const PairPricer pricer(dither, ctx.lab_palette, ctx.dither.spread);
            ScpuEdgeCosts edges = scpu_edge_costs(ctx, c.row);
            std::vector<float> cell_prices;
            for (size_t p = 0; p < 32; ++p) {
                const size_t x = 4 * column + p % 4, y = 8 * c.row + p / 4;
                std::vector<float> prices(pair_count);
                pricer.price_all(ctx.lab_target[y * scpu_width + x], prices.data());
                if (c.tables != Tables::priced) {
                    const std::vector<float> tricky = tricky_prices(uint32_t(100 * column + p), pair_count);
                    for (size_t n = 0; n < pair_count; ++n) {
                        const float v = tricky[n];
                        if (c.tables == Tables::tricky) prices[n] = std::isnan(v) ? 0.0f : v;
                        // Far apart and each pixel's own, so that the
                        // least of a row is seldom another row's.
                        if (c.tables == Tables::spread) prices[n] = float(1 + rng() % 4096) / 16.0f;
                        // Every price of a pixel alike, or nearly: the
                        // lines' bounds are their costs, or nearly, and
                        // every total ties, or nearly.
                        if (c.tables == Tables::flat) prices[n] = float(1 + p % 5);
                        if (c.tables == Tables::nearly_flat)
                            prices[n] = float(1 + p % 5) + float(rng() % 3) / 1024.0f;
                        if (c.tables == Tables::nans && std::isnan(v)) prices[n] = v;
                        if (c.tables == Tables::negative && rng() % 4 == 0) prices[n] = -prices[n];
                    }
                }
                cell_prices.insert(cell_prices.end(), prices.begin(), prices.end());
            }
            if (c.tables == Tables::nans) edges[3][6] = edges[0][2] = nan;
            if (c.tables == Tables::negative) edges[0][5] = -edges[0][5];
            const std::vector<ScpuCandidate> all = scpu_cell_candidates(ctx, cell_prices, edges, c.row, column);
            ScpuRankingRoom whole_room(scpu_rank_room(ctx, c.keep));
            const std::string want = describe_ranking(scpu_rank_cell(ctx, c.keep, all, whole_room), ctx.allowed);
            // Searched in triple order, then with some places first (the
            // last ones, repeats and places past the list among them).
            std::vector<uint16_t> first{uint16_t(all.size() - 1), 3, 3, 999, uint16_t(all.size()), 0};
            for (size_t i = 0; i < 20; ++i) first.push_back(uint16_t(rng() % all.size()));
            for (const std::vector<uint16_t>& order : {std::vector<uint16_t>{}, first}) {
                ScpuRankingRoom room(scpu_rank_room(ctx, c.keep));
                EXPECT_EQ(describe_ranking(
                              scpu_search_rank_cell(ctx, cell_prices, edges, c.row, column, c.keep, room, order),
                              ctx.allowed),
                          want)
                    << order.size();
            }
        }
}

// The whole picture's search, which ranks as it searches and has each cell
// search first what the one before it kept, gives each row the ranking of
// all its cells' candidates, at one thread and at many.
TEST(ScpuSolveRows, RanksEveryCellAsItsWholeListAtOneThreadAndAtMany) {
    const Fixture fixture(31, 0xFFFF);
    for (bool best : {false, true}) {
        SCOPED_TRACE(best);
        ScpuContext ctx = fixture.context(0xFFFF, std::nullopt, best, best);
        ctx.dither.method = DitherMethod::pair2;
        const DitherContext dither = dither_context(ctx.lab_palette, DitherMethod::pair2, 2, 1, ctx.dither.wide);
        const PairPricer pricer(dither, ctx.lab_palette, ctx.dither.spread);
        const size_t keep = best ? 12 : 1;
        std::string want;
        for (size_t r = 0; r < scpu_rows; ++r) {
            const ScpuEdgeCosts edges = scpu_edge_costs(ctx, r);
            std::vector<std::vector<ScpuCandidate>> lists(scpu_columns);
            ScpuRankingRoom room(scpu_columns * scpu_rank_room(ctx, keep));
            std::vector<ScpuCellRanking> cells;
            for (size_t c = 0; c < scpu_columns; ++c) {
                lists[c] = scpu_solve_cell(ctx, pricer, edges, r, c);
                cells.push_back(scpu_rank_cell(ctx, keep, lists[c], room));
            }
            want += describe_row(scpu_rank_row(ctx, cells));
        }
        const auto [one, many] = test::at_one_and_many_threads([&] {
            std::string out;
            for (const ScpuRowResult& row : scpu_solve_rows(ctx, pricer, keep)) out += describe_row(row);
            return out;
        });
        EXPECT_EQ(one, want);
        EXPECT_EQ(many, want);
    }
}

// The whole picture's search gives every row what that row's own search
// gives, and writes the same prices.
TEST(ScpuSolveRows, GivesEveryRowItsOwnSearch) {
    const Fixture fixture(17, 0xFFFF);
    for (bool best : {false, true}) {
        SCOPED_TRACE(best);
        ScpuContext ctx = fixture.context(0xFFFF, best ? std::optional<uint8_t>(5) : std::nullopt, best, !best);
        ctx.dither.method = DitherMethod::pair2;
        const DitherContext dither = dither_context(ctx.lab_palette, DitherMethod::pair2, 2, 1, ctx.dither.wide);
        const PairPricer pricer(dither, ctx.lab_palette, ctx.dither.spread);
        const size_t keep = best ? 12 : 1;
        std::vector<float> whole(scpu_cells * 32 * pair_count, -1.0f), each(whole.size(), -2.0f);
        const std::vector<ScpuRowResult> rows = scpu_solve_rows(ctx, pricer, keep, whole.data());
        ASSERT_EQ(rows.size(), scpu_rows);
        for (size_t r = 0; r < scpu_rows; ++r)
            ASSERT_EQ(describe_row(rows[r]), describe_row(scpu_solve_row(ctx, pricer, keep, r, each.data()))) << r;
        for (size_t i = 0; i < whole.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(whole[i]), std::bit_cast<uint32_t>(each[i])) << i;
    }
}

// A search at best quality given the solve's price table (which its rows
// fill and its refinement then reads) finds what it finds pricing every
// pixel itself.
TEST(ScpuSearch, FindsTheSameAtBestWithThePriceTableAsWithout) {
    const Fixture fixture(29, 0xFFFF);
    struct Case {
        DitherMethod method;
        bool c64c;
        std::optional<uint8_t> reserve;
    };
    for (const Case& c : {Case{DitherMethod::pair2, false, std::nullopt}, Case{DitherMethod::none, true, uint8_t(6)}}) {
        SCOPED_TRACE(fmt::format("method {} c64c {}", int(c.method), c.c64c));
        ScpuContext ctx = fixture.context(0xFFFF, c.reserve, true, c.c64c);
        ctx.dither.method = c.method;
        const PictureScorer scorer(ctx.target, 2, 1);
        std::vector<float> table(scpu_cells * 32 * pair_count, -1.0f);
        const ScpuSearchResult with = scpu_search(ctx, c.method, scorer, table);
        const ScpuSearchResult without = scpu_search(ctx, c.method, scorer);
        EXPECT_EQ(with.pixels, without.pixels);
        EXPECT_EQ(with.data.cells, without.data.cells);
        EXPECT_EQ(with.data.backgrounds, without.data.backgrounds);
        EXPECT_EQ(with.data.codes, without.data.codes);
    }
}

}  // namespace
}  // namespace zentaril
