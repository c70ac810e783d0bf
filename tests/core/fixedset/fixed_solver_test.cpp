#include "core/fixedset/fixed_solver.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <random>

#include "fixedset_fixtures.h"

namespace zentaril {
namespace {

using testing::lab_of;
using testing::rule_set;
using testing::test_lab;

GlyphSet set_of(const CharSet& s, uint8_t kind) {
    auto set = glyph_set_of(s, kind);
    if (!set) throw std::runtime_error(set.error());
    return *set;
}

// The colour numbers of cells drawn from the set, `columns` a row.
std::vector<uint8_t> drawn(uint8_t kind, const GlyphSet& set, const std::array<uint8_t, 4>& shared,
                           const std::vector<FixedCell>& cells, size_t columns) {
    FixedPicture p;
    p.shared = shared;
    p.cells = cells;
    p.columns = columns;
    p.rows = cells.size() / columns;
    return draw_fixed_picture(kind, set, p);
}

struct KnownCase {
    const char* name;
    uint8_t kind;
    std::array<uint8_t, 4> shared;
    std::vector<FixedCell> cells;
};

// A picture drawn from the set itself is found again cell for cell, shared
// colours and all: the best glyph there is the one it was drawn with.
TEST(SolveFixedSet, FindsThePictureTheSetDrew) {
    const PaletteLab lab = test_lab();
    const KnownCase cases[] = {
        {"hires", 0, {6, 0, 0, 0}, {{7, 1}, {200, 14}, {33, 2}, {129, 7}, {90, 1}, {32, 1}}},
        {"ecm", 2, {0, 2, 6, 11}, {{7 | 0 << 6, 1}, {20 | 1 << 6, 7}, {33 | 2 << 6, 1}, {45 | 3 << 6, 13},
                                  {9 | 1 << 6, 15}, {50 | 3 << 6, 1}}},
    };
    for (const KnownCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GlyphSet set = set_of(rule_set(), c.kind);
        const std::vector<uint8_t> px = drawn(c.kind, set, c.shared, c.cells, 3);
        const FixedPicture got = solve_fixed_set(FixedSearch{c.kind, 0xFFFF, {}, 0.0f}, set,
                                                 lab_of(px, lab), 24, 16, lab);
        EXPECT_EQ(draw_fixed_picture(c.kind, set, got), px);
        if (c.kind == 0) {
            EXPECT_EQ(got.shared[0], 6);
            for (size_t k = 0; k < c.cells.size(); ++k)
                if (c.cells[k].code != 32) {
                    EXPECT_EQ(got.cells[k], c.cells[k]) << "cell " << k;
                }
        }
    }
}

// Multicolor's shared colours are searched slot by slot; a picture drawn
// from the set under three shared colours still comes back without error.
TEST(SolveFixedSet, MulticolorFindsItsSharedColours) {
    const PaletteLab lab = test_lab();
    const GlyphSet set = set_of(rule_set(), 1);
    std::vector<FixedCell> cells;
    for (uint8_t k = 0; k < 12; ++k) cells.push_back(FixedCell{uint8_t(k * 19 + 3), uint8_t(k % 8)});
    const std::vector<uint8_t> px = drawn(1, set, {0, 11, 15, 0}, cells, 4);
    const FixedPicture got = solve_fixed_set(FixedSearch{1, 0xFFFF, {}, 0.0f}, set, lab_of(px, lab), 16, 24, lab);
    EXPECT_EQ(draw_fixed_picture(1, set, got), px) << int(got.shared[0]) << " " << int(got.shared[1]) << " " << int(got.shared[2]);
}

struct RuleCase {
    const char* name;
    bool reverse;
    const char* omit;
    size_t lowest_left_out;
    size_t highest_left_out;
};

// The rules hold for every cell of a noisy picture: reversed glyphs unused
// when they are off, the glyphs left out never chosen.
TEST(SolveFixedSet, KeepsTheGlyphRules) {
    const PaletteLab lab = test_lab();
    std::mt19937 rng(5);
    std::vector<Lab> noise(80 * 40);
    for (Lab& p : noise) p = lab[rng() % 16];
    const RuleCase cases[] = {{"reverse off", false, "", 128, 255},
                              {"letters left out", true, "1-26, 65-90", 1, 26},
                              {"one code left out", true, "7", 7, 7}};
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        CharSet s = rule_set();
        s.reverse = c.reverse;
        s.omit = c.omit;
        const GlyphSet set = set_of(s, 0);
        const FixedPicture got = solve_fixed_set(FixedSearch{}, set, noise, 80, 40, lab);
        for (const FixedCell& cell : got.cells) {
            EXPECT_FALSE(cell.code >= c.lowest_left_out && cell.code <= c.highest_left_out) << int(cell.code);
            if (c.lowest_left_out == 1) {
                EXPECT_FALSE(cell.code >= 65 && cell.code <= 90) << int(cell.code);
            }
        }
    }
}

// A fixed background is kept, and only allowed colours appear.
TEST(SolveFixedSet, KeepsFixedAndAllowedColours) {
    const PaletteLab lab = test_lab();
    std::mt19937 rng(9);
    std::vector<Lab> noise(64 * 32);
    for (Lab& p : noise) p = lab[rng() % 16];
    for (uint8_t kind : {0, 1, 2}) {
        SCOPED_TRACE(int(kind));
        const GlyphSet set = set_of(rule_set(), kind);
        const uint16_t allowed = 0b1000'0011'0110'0111;
        FixedSearch search{kind, allowed, {uint8_t(5), std::nullopt, std::nullopt, std::nullopt}, 0.0f};
        const size_t w = kind == 1 ? 32 : 64;
        const FixedPicture got = solve_fixed_set(search, set, std::span(noise).first(w * 32), w, 32, lab);
        EXPECT_EQ(got.shared[0], 5);
        for (uint8_t c : draw_fixed_picture(kind, set, got))
            if (c != 5) {
                EXPECT_TRUE(allowed >> c & 1) << int(c);
            }
    }
}

// The same pixels give the same picture at one thread and at many, with
// and without the error carried on.
TEST(SolveFixedSet, GivesTheSameCellsAtAnyThreadCount) {
    const PaletteLab lab = test_lab();
    std::mt19937 rng(11);
    std::vector<Lab> photo(160 * 48);
    for (size_t i = 0; i < photo.size(); ++i)
        photo[i] = Lab{float(rng() % 100), float(int(rng() % 60) - 30), float(int(rng() % 60) - 30)};
    for (uint8_t kind : {0, 1, 2})
        for (float diffusion : {0.0f, 1.0f}) {
            SCOPED_TRACE(::testing::Message() << int(kind) << " " << diffusion);
            const GlyphSet set = set_of(rule_set(), kind);
            const size_t w = kind == 1 ? 80 : 160;
            const FixedSearch search{kind, 0xFFFF, {}, diffusion};
            FixedPicture one, many;
            {
                tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
                one = solve_fixed_set(search, set, std::span(photo).first(w * 48), w, 48, lab);
            }
            many = solve_fixed_set(search, set, std::span(photo).first(w * 48), w, 48, lab);
            EXPECT_EQ(one.cells, many.cells);
            EXPECT_EQ(one.shared, many.shared);
        }
}

// Carrying the error on brings a flat grey, which no colour shows, nearer
// on average than drawing each cell on its own.
TEST(SolveFixedSet, DiffusionBringsTheAverageNearer) {
    const PaletteLab lab = test_lab();
    const GlyphSet set = set_of(rule_set(), 0);
    const Lab mid{(lab[0].l + lab[1].l) * 0.37f, 0.0f, 0.0f};
    std::vector<Lab> flat(128 * 64, mid);
    auto mean_error = [&](float diffusion) {
        const FixedPicture got = solve_fixed_set(FixedSearch{0, 0b11, {}, diffusion}, set, flat, 128, 64, lab);
        double l = 0;
        for (uint8_t c : draw_fixed_picture(0, set, got)) l += lab[c].l;
        return std::abs(l / double(flat.size()) - mid.l);
    };
    EXPECT_LT(mean_error(1.0f), mean_error(0.0f));
    EXPECT_LT(mean_error(1.0f), 3.0);
}

// A cell the set shows is matched to itself again; a cell painted over gets
// the glyph nearest to it.
TEST(MatchFixedCell, FindsCellsAgainAndSnapsEdits) {
    for (uint8_t kind : {0, 1, 2}) {
        SCOPED_TRACE(int(kind));
        const GlyphSet set = set_of(rule_set(), kind);
        const std::array<uint8_t, 4> shared{6, 2, 11, 9};
        const FixedCell cell{uint8_t(kind == 2 ? 17 | 2 << 6 : 150), 5};
        std::vector<uint8_t> px = draw_fixed_cell(kind, set, shared, cell);
        EXPECT_EQ(match_fixed_cell(kind, set, shared, px), cell);
        px[3] = px[3] == 5 ? shared[0] : 5;
        const FixedCell snapped = match_fixed_cell(kind, set, shared, px);
        const std::vector<uint8_t> shown = draw_fixed_cell(kind, set, shared, snapped);
        size_t differ = 0;
        for (size_t i = 0; i < px.size(); ++i) differ += shown[i] != px[i];
        EXPECT_LE(differ, 1u);
    }
}

}  // namespace
}  // namespace zentaril
