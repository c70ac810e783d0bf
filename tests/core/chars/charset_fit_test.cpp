#include "core/chars/charset_fit.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "chars_fixtures.h"
#include "core/chars/chars_solver.h"
#include "core/chars/charset_data.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "core/convert/photo_fixtures.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "sanitized.h"

namespace zentaril {
namespace {

using testing::cell;

PaletteLab lab() { return palette_to_lab(colodore_palette()); }

TEST(FitCharsToCharset, CellsThatFitComeBackUnchanged) {
    const CharsMode hires{false, 0, {0, 0, 0, 0}};
    std::vector<CharCell> cells;
    for (uint64_t p = 1; p <= 250; ++p) cells.push_back(cell(p * 977, uint8_t(1 + p % 15)));
    const FittedCells fitted = fit_chars_to_charset(hires, lab(), cells, 255);
    EXPECT_EQ(fitted.cells, cells);
    EXPECT_EQ(fitted.changed, std::vector<bool>(cells.size(), false));
}

TEST(FitCharsToCharset, ABudgetOfNothingBlanksEveryGlyph) {
    const CharsMode ecm{false, 2, {0, 4, 8, 12}};
    const std::vector<CharCell> cells{cell(0, std::nullopt, 1), cell(0x0F, uint8_t(3), 2),
                                      cell(0xF0F0, uint8_t(5), 0), cell(0, std::nullopt, 3)};
    const FittedCells fitted = fit_chars_to_charset(ecm, lab(), cells, 0);
    EXPECT_EQ(fitted.changed, (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(fitted.cells[0], cells[0]);
    EXPECT_EQ(fitted.cells[1], cell(0, std::nullopt, 2));  // keeps its background slot
    EXPECT_EQ(fitted.cells[2], cell(0, std::nullopt, 0));
}

// Of two near-copies of a common glyph, the one fewer cells use goes first,
// and its cells take the common glyph.
TEST(FitCharsToCharset, MergesTheCheapestGlyphFirst) {
    const CharsMode hires{false, 0, {0, 0, 0, 0}};
    const uint64_t common = 0x00FF00FF00FF00FFull;
    std::vector<CharCell> cells;
    for (int i = 0; i < 5; ++i) cells.push_back(cell(common, uint8_t(1)));
    cells.push_back(cell(common ^ 0x100, uint8_t(1)));  // one cell
    for (int i = 0; i < 3; ++i) cells.push_back(cell(common ^ 0x200, uint8_t(1)));
    const FittedCells fitted = fit_chars_to_charset(hires, lab(), cells, 2);
    for (size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fitted.changed[i], i == 5);
        EXPECT_EQ(fitted.cells[i], i == 5 ? cell(common, uint8_t(1)) : cells[i]);
    }
}

TEST(FitCharsToCharset, PerCharacterMergesTakeTheTargetsColour) {
    const CharsMode per{true, 0, {0, 0, 0, 0}};
    const uint64_t p = 0x00FF00FF00FF00FFull;
    std::vector<CharCell> cells{cell(p, uint8_t(15))};
    for (int i = 0; i < 5; ++i) cells.push_back(cell(p, uint8_t(7)));
    const FittedCells fitted = fit_chars_to_charset(per, lab(), cells, 1);
    EXPECT_EQ(fitted.cells[0], cell(p, uint8_t(7)));
    EXPECT_TRUE(fitted.changed[0]);
    for (size_t i = 1; i < cells.size(); ++i) EXPECT_EQ(fitted.cells[i], cells[i]);
}

// The fitted cells stay within the budget, every cell still encodes, and
// the answer is the same at any thread count.
TEST(FitCharsToCharset, StaysWithinTheBudgetAtAnyThreadCount) {
    for (uint8_t kind : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
        for (bool per_char : {false, true}) {
            SCOPED_TRACE(::testing::Message() << int(kind) << " per_char " << per_char);
            const CharsMode mode{per_char, kind, {0, 9, 11, 4}};
            std::mt19937_64 rng(kind * 2 + per_char);
            std::vector<CharCell> cells;
            for (size_t i = 0; i < 500; ++i) {
                const uint64_t pattern = rng() & rng();
                cells.push_back(cell(pattern, uint8_t(kind == 1 ? 1 + rng() % 7 : 1 + rng() % 15),
                                     uint8_t(kind == 2 ? rng() % 4 : 0)));
            }
            const size_t budget = 40;
            FittedCells one, many;
            {
                tbb::global_control only(tbb::global_control::max_allowed_parallelism, 1);
                one = fit_chars_to_charset(mode, lab(), cells, budget);
            }
            {
                tbb::global_control all(tbb::global_control::max_allowed_parallelism, 8);
                many = fit_chars_to_charset(mode, lab(), cells, budget);
            }
            EXPECT_EQ(one.cells, many.cells);
            EXPECT_EQ(one.changed, many.changed);
            const CharsetMap map = build_charset_map(mode, one.cells);
            EXPECT_LE(map.glyphs.size() - 1, budget);
        }
    }
}

// The cells of a photograph in a character format, unfitted: the pictures a
// real conversion hands the fit, with their many near-equal glyphs and
// equal merge costs.
struct PhotoCells {
    CharsMode mode;
    std::vector<CharCell> cells;
};

PhotoCells photo_cells(Format format, bool per_char, DitherMethod method) {
    Settings s = default_settings();
    s.format = format;
    s.w = 0;
    s.h = 0;
    s.chars.per_char = per_char;
    s.chars.reduce = false;
    s.dither.method = method;
    s = normalize_settings(s);
    const RenderedSource src = render_source(testing::photo_source(400, 250, 5), s, std::nullopt);
    const Result<Conversion> c = convert(s, &src);
    EXPECT_TRUE(c) << c.error();
    if (!c) return {};
    const auto* chars = solution_cast<CharsSolution>(c->solution);
    return {chars->mode, encode_char_cells(chars->mode, chars->palette, c->picture).cells};
}

// FNV-1a over every fitted cell and its changed flag.
uint64_t fitted_hash(const FittedCells& f) {
    uint64_t h = 14695981039346656037ull;
    auto feed = [&h](uint64_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) h = (h ^ uint8_t(v >> (8 * k))) * 1099511628211ull;
    };
    for (size_t i = 0; i < f.cells.size(); ++i) {
        feed(f.cells[i].pattern, 8);
        feed(f.cells[i].background, 1);
        feed(f.cells[i].color ? *f.cells[i].color : 0xFF, 1);
        feed(f.changed[i], 1);
    }
    return h;
}

// The fit of real photographs' cells in every kind, with and without
// per-character colours, at several budgets, each reduced to one hash that
// was recorded before any of the fit's speed work: a faster merge or refit
// must give these cells to the bit, ties between equal costs included.
TEST(FitCharsToCharset, PhotographsFitToTheirRecordedCells) {
    struct Case {
        Format format;
        bool per_char;
        DitherMethod method;
        size_t budget;
        uint64_t hash;
        bool heavy = true;  // left out of the sanitizer build
    };
    const Case cases[] = {
        {Format::hireschars, false, DitherMethod::pair2, 255, 0x00c47032844c8a0cull, false},
        {Format::hireschars, false, DitherMethod::floyd, 40, 0x771e2123edd85c64ull},
        {Format::hireschars, true, DitherMethod::pair2, 255, 0xbd6d6305b97fda0aull},
        {Format::hireschars, true, DitherMethod::none, 90, 0xeea753b9a388ca4aull},
        {Format::mcchars, false, DitherMethod::pair2, 255, 0x63a67d5812ccd565ull},
        {Format::mcchars, false, DitherMethod::bayer4, 60, 0xa02702e3bdfe7e95ull},
        {Format::mcchars, true, DitherMethod::floyd, 200, 0x0dd70bbce50691c3ull, false},
        {Format::ecmchars, false, DitherMethod::pair2, 63, 0x0fdc992fbb317fe9ull},
        {Format::ecmchars, false, DitherMethod::none, 20, 0x1babc28fd1151125ull},
        {Format::ecmchars, true, DitherMethod::pair2, 63, 0x2647acaec8fc523cull, false},
        {Format::ecmchars, true, DitherMethod::floyd, 30, 0x3d23d907f0e95bbdull},
    };
    // ZENTARIL_FIT_PRINT=1 prints every case's hash, for recording a new case.
    const bool print = std::getenv("ZENTARIL_FIT_PRINT") != nullptr;
    for (const Case& c : cases) {
        if (testing::sanitized && c.heavy) continue;
        SCOPED_TRACE(::testing::Message() << enum_id(c.format) << " per_char " << c.per_char << " "
                                          << enum_id(c.method) << " budget " << c.budget);
        const PhotoCells photo = photo_cells(c.format, c.per_char, c.method);
        const FittedCells fitted = fit_chars_to_charset(photo.mode, lab(), photo.cells, c.budget);
        const uint64_t hash = fitted_hash(fitted);
        if (print) std::printf("0x%016llxull\n", (unsigned long long)hash);
        EXPECT_EQ(hash, c.hash);
        EXPECT_LE(build_charset_map(photo.mode, fitted.cells).glyphs.size() - 1, c.budget);
    }
}

}  // namespace
}  // namespace zentaril
