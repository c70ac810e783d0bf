// The charset logo's conversion step by step: the letter decision (shape,
// weights, rotation corners), the two box passes against the general
// resampler, the threshold, the clean-up and the glyph fit; and the results
// at one thread and at many.
#include "chars_fixtures.h"
#include "core/chars/charset_logo.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <bit>
#include <random>
#include <set>

#include "core/chars/cell_pattern.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "core/convert/colour/resample.h"

namespace zentaril {
namespace {

using testing::picture_of;

// A job over a whole source, framed edge to edge.
struct Job {
    Settings settings = default_settings();
    RgbImage source;
    std::optional<RgbImage> alpha;
    Rect rect;

    Job(size_t w, size_t h, uint64_t out_w, uint64_t out_h) {
        settings.format = Format::ecm;
        settings.w = out_w;
        settings.h = out_h;
        source = RgbImage::filled(w, h);
        rect = Rect{0.0, 0.0, double(w), double(h)};
    }
    void grey(size_t x, size_t y, float v) {
        float* p = source.at(x, y);
        p[0] = p[1] = p[2] = v;
    }
    [[nodiscard]] ConvertJob job() const {
        const PaletteRgb palette = colodore_palette();
        return ConvertJob{settings, source, palette, alpha ? &*alpha : nullptr,
                          {source.width, source.height}, rect, palette_to_lab(palette), 0xFFFF};
    }
};

size_t distinct_patterns(const Picture& p) { return logo_glyph_table(p).patterns.size(); }

std::vector<float> values_of(const LetterWeights& w) {
    const std::span<const float> v = w.weights();
    return {v.begin(), v.end()};
}

TEST(ConvertCharsetLogo, RefusesLessThanOneCell) {
    for (const auto& [w, h] : {std::pair<uint64_t, uint64_t>{7, 8}, {8, 7}, {0, 64}}) {
        Job j(16, 16, w, h);
        const auto out = convert_charset_logo(j.job());
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), "a charset logo is whole 8 \u00d7 8 cells: at least 8 \u00d7 8 pixels");
    }
}

TEST(ConvertCharsetLogo, AMatteOnlySourceIsAllInkInTheShapeAsked) {
    struct Case {
        EcmShape asked, got;
    };
    for (const Case c : {Case{EcmShape::automatic, EcmShape::dark}, Case{EcmShape::light, EcmShape::light},
                         Case{EcmShape::alpha, EcmShape::alpha}}) {
        Job j(50, 30, 24, 16);
        j.settings.frame.matte = "#102030";
        j.source = RgbImage::filled(50, 30, 16, 32, 48);
        j.settings.ecm.shape = c.asked;
        const auto out = convert_charset_logo(j.job());
        ASSERT_TRUE(out);
        EXPECT_EQ(out->picture_, Picture::filled(24, 16, 0));
        EXPECT_EQ(out->shape, c.got);
        EXPECT_TRUE(out->changed.empty());
        EXPECT_TRUE(out->notes.empty());  // alpha on a blank source: nothing to warn of
    }
}

TEST(ConvertCharsetLogo, AnAlphaShapeWithoutAlphaIsAllLetterAndSaysSo) {
    Job j(32, 16, 32, 16);
    j.grey(3, 3, 200);
    j.settings.ecm.shape = EcmShape::alpha;
    const auto out = convert_charset_logo(j.job());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->notes,
              std::vector<std::string>{"The picture has no transparency: by its alpha it is all letter."});
    EXPECT_EQ(out->picture_, Picture::filled(32, 16, 1));
    EXPECT_EQ(out->shape, EcmShape::alpha);
}

TEST(ResolveLogoShape, AlphaThenTheBorderMedian) {
    struct Case {
        const char* name;
        std::optional<std::pair<float, float>> alpha;  // two alpha values spread over the picture
        float border, inside;
        EcmShape want;
    };
    const Case cases[] = {
        {"alpha below and at 128", std::pair{127.0f, 128.0f}, 0, 0, EcmShape::alpha},
        {"alpha all opaque, white border", std::pair{255.0f, 255.0f}, 255, 0, EcmShape::dark},
        {"alpha all 128 or more, dark border", std::pair{128.0f, 255.0f}, 20, 255, EcmShape::light},
        {"white border", std::nullopt, 255, 0, EcmShape::dark},
        {"border luminance 128", std::nullopt, 128, 0, EcmShape::dark},
        {"border luminance 127", std::nullopt, 127, 255, EcmShape::light},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job j(10, 6, 8, 8);
        for (size_t y = 0; y < 6; ++y)
            for (size_t x = 0; x < 10; ++x)
                j.grey(x, y, x == 0 || y == 0 || x == 9 || y == 5 ? c.border : c.inside);
        if (c.alpha) {
            j.alpha = RgbImage::filled(10, 6, c.alpha->second, c.alpha->second, c.alpha->second);
            j.alpha->at(4, 3)[0] = c.alpha->first;
            j.alpha->at(5, 3)[0] = std::nanf("");  // skipped, never a minimum
        }
        EXPECT_EQ(resolve_logo_shape(j.job(), EcmShape::automatic, nullptr), c.want);
        EXPECT_EQ(resolve_logo_shape(j.job(), EcmShape::light, nullptr), EcmShape::light);
    }
}

TEST(ResolveLogoShape, LeavesTheRotationCornersOutOfTheMedian) {
    Job j(6, 4, 8, 8);
    for (size_t y = 0; y < 4; ++y)
        for (size_t x = 0; x < 6; ++x) j.grey(x, y, 255);
    // The even count's median is the mean of the two middle values: with
    // the black corners counted it would be (0 + 255) / 2, light.
    std::vector<uint8_t> outside(24, 0);
    for (size_t y = 0; y < 4; ++y)
        for (size_t x = 0; x < 3; ++x) {
            j.grey(x, y, 0);
            outside[y * 6 + x] = 1;
        }
    EXPECT_EQ(resolve_logo_shape(j.job(), EcmShape::automatic, nullptr), EcmShape::light);
    EXPECT_EQ(resolve_logo_shape(j.job(), EcmShape::automatic, outside.data()), EcmShape::dark);
    std::fill(outside.begin(), outside.end(), 1);
    EXPECT_EQ(resolve_logo_shape(j.job(), EcmShape::automatic, outside.data()), EcmShape::light);
}

TEST(MarkRotationCorners, MarksOnlyTheBlackRunsAtTheEnds) {
    struct Case {
        const char* row;  // '0' exact black, 'n' NaN, anything else grey
        const char* marked;
    };
    const Case cases[] = {
        {"00x0x00", "1100011"}, {"0000", "1111"}, {"x00x", "0000"},
        {"n0x0", "0001"},       {"0x", "10"},     {"x", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const size_t w = std::strlen(c.row);
        RgbImage row = RgbImage::filled(w, 1, 9, 9, 9);
        for (size_t x = 0; x < w; ++x) {
            float* p = row.at(x, 0);
            if (c.row[x] == '0') p[0] = p[1] = p[2] = 0.0f;
            if (c.row[x] == 'n') p[0] = p[1] = p[2] = std::nanf("");
        }
        std::vector<uint8_t> marked(w, 7);  // cleared first
        mark_rotation_corners(row, 0, marked);
        std::string got;
        for (uint8_t m : marked) got += char('0' + m);
        EXPECT_EQ(got, c.marked);
    }
}

TEST(FitCharsetLogo, ATurnLeavesItsBlackCornersInkWhateverTheShape) {
    // A source whose black corners come from a 45 degree turn, a white
    // middle and one black pixel inside it.
    Job j(16, 8, 16, 8);
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 16; ++x) j.grey(x, y, (x < 2 || x > 13) ? 0 : 255);
    j.grey(8, 4, 0);
    j.settings.frame.rotate = -315.0;
    j.settings.ecm.clean = false;
    j.settings.ecm.reduce = false;
    for (EcmShape shape : {EcmShape::dark, EcmShape::light}) {
        j.settings.ecm.shape = shape;
        const LogoMask mask = fit_charset_logo(j.job(), j.settings.ecm, logo_limits(j.settings.ecm));
        for (size_t x = 0; x < 16; ++x) {
            SCOPED_TRACE(x);
            const bool corner = x < 2 || x > 13;
            EXPECT_EQ(mask.picture.at(x, 0), corner ? 0 : shape == EcmShape::light ? 1 : 0);
        }
        // Inside the picture black is judged by its luminance.
        EXPECT_EQ(mask.picture.at(8, 4), shape == EcmShape::dark ? 1 : 0);
    }
    // At a right angle there are no corners: black is just dark.
    j.settings.frame.rotate = 90.0 + 1e-10;
    j.settings.ecm.shape = EcmShape::dark;
    const LogoMask square = fit_charset_logo(j.job(), j.settings.ecm, logo_limits(j.settings.ecm));
    EXPECT_EQ(square.picture.at(0, 0), 1);
}

TEST(FitCharsetLogo, TheCutTakesWeight128AsLetterAnd127AsInk) {
    Job j(16, 8, 16, 8);
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 16; ++x) j.grey(x, y, x < 8 ? 128 : 127);
    j.settings.ecm.shape = EcmShape::light;
    j.settings.ecm.reduce = false;
    const LogoMask mask = fit_charset_logo(j.job(), j.settings.ecm, logo_limits(j.settings.ecm));
    for (size_t x = 0; x < 16; ++x) EXPECT_EQ(mask.picture.at(x, 5), x < 8 ? 1 : 0) << x;
}

TEST(LogoLetterWeights, RemovesTheMatteMixedIntoCoveredPixels) {
    // Half-covered pixels: the renderer mixed in half the matte; what is
    // left is the pixel's own colour weighed by its coverage.
    Job j(4, 1, 8, 8);
    j.settings.frame.matte = "#ffffff";
    j.alpha = RgbImage::filled(4, 1, 127.5f, 127.5f, 127.5f);
    j.grey(0, 0, 255);     // white at half cover over white
    j.grey(1, 0, 153);  // black at 40% cover over white
    j.alpha->at(1, 0)[0] = 102;
    j.grey(2, 0, 255);
    j.alpha->at(2, 0)[0] = 255;  // opaque white
    j.grey(3, 0, 0);
    j.alpha->at(3, 0)[0] = 0;  // nothing at all
    const auto light = logo_letter_weights(j.job(), EcmShape::light, nullptr);
    const auto dark = logo_letter_weights(j.job(), EcmShape::dark, nullptr);
    const auto alpha = logo_letter_weights(j.job(), EcmShape::alpha, nullptr);
    EXPECT_EQ(values_of(light), (std::vector<float>{128, 0, 255, 0}));
    EXPECT_EQ(values_of(dark), (std::vector<float>{0, 102, 0, 0}));
    EXPECT_EQ(values_of(alpha), (std::vector<float>{128, 102, 255, 0}));
    EXPECT_EQ(light.cols, 4u);
    EXPECT_EQ(light.rows, 1u);
}

TEST(LogoLetterWeights, TakesTheFramesBoundingBoxInWholePixels) {
    struct Case {
        Rect rect;
        size_t cols, rows;
        Rect moved;
    };
    const Case cases[] = {
        {{2.5, 1.25, 7.5, 3.0}, 6, 2, {0.5, 0.25, 5.5, 2.0}},
        {{-3.0, -2.0, 20.0, 9.0}, 10, 5, {-3.0, -2.0, 20.0, 9.0}},
        {{12.0, 1.0, 15.0, 4.0}, 0, 3, {2.0, 0.0, 5.0, 3.0}},
        {{1.0, 4.5, 3.0, 2.0}, 2, 0, {0.0, 0.5, 2.0, -2.0}},
    };
    for (const Case& c : cases) {
        Job j(10, 5, 8, 8);
        j.rect = c.rect;
        const LetterWeights w = logo_letter_weights(j.job(), EcmShape::light, nullptr);
        EXPECT_EQ(w.cols, c.cols);
        EXPECT_EQ(w.rows, c.rows);
        EXPECT_EQ(w.rect, c.moved);
    }
}

// The two box passes are the general resampler's, in gamma space over a
// black fill, on one channel instead of three: the same floats.
TEST(ResampleLetterWeights, EqualsTheGeneralResamplerTwice) {
    struct Case {
        size_t cols, rows;
        Rect rect;
        size_t w, h;
    };
    const Case cases[] = {
        {300, 97, {0.3, 0.7, 299.1, 96.2}, 64, 24},  // shrinking
        {13, 5, {0.0, 0.0, 13.0, 5.0}, 40, 16},       // growing
        {50, 40, {-10.5, 3.25, 70.0, 30.0}, 32, 40},  // past the edges: the fill
        {0, 4, {0.0, 0.0, 0.0, 4.0}, 8, 8},
    };
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cols << "x" << c.rows);
        LetterWeights lw;
        lw.cols = c.cols;
        lw.rows = c.rows;
        lw.rect = c.rect;
        lw.values = std::make_unique<float[]>(c.cols * c.rows);
        RgbImage three = RgbImage::filled(c.cols, c.rows);
        for (size_t i = 0; i < c.cols * c.rows; ++i) {
            const float v = float(rng() % 4 == 0 ? 255 : rng() % 256);
            lw.values[i] = v;
            three.pixels[3 * i] = three.pixels[3 * i + 1] = three.pixels[3 * i + 2] = v;
        }
        RgbImage wide = resample(three, Rect{c.rect.x0, 0.0, c.rect.x1, double(c.rows)}, c.w, c.rows,
                                 Filter::box, Rgb{0, 0, 0}, false);
        for (float& v : wide.pixels) v = std::floor(v + 0.5f);
        RgbImage tall = resample(wide, Rect{0.0, c.rect.y0, double(c.w), c.rect.y1}, c.w, c.h,
                                 Filter::box, Rgb{0, 0, 0}, false);
        std::vector<float> want(c.w * c.h);
        for (size_t i = 0; i < want.size(); ++i) want[i] = std::floor(tall.pixels[3 * i] + 0.5f);
        EXPECT_EQ(resample_letter_weights(lw, c.w, c.h), want);
    }
}

TEST(CleanLogoMask, FlipsLonePixelsButNotOnTheEdge) {
    Picture p = Picture::filled(8, 8, 0);
    p.at(3, 3) = 1;  // a lone letter pixel in ink
    p.at(0, 5) = 1;  // lone, but on the edge
    for (size_t y = 5; y < 8; ++y)
        for (size_t x = 4; x < 8; ++x) p.at(x, y) = 1;
    p.at(6, 6) = 0;  // a hole in a letter
    p.at(2, 0) = 1;  // on the top edge
    const Picture out = clean_logo_mask(p);
    Picture want = p;
    want.at(3, 3) = 0;
    want.at(6, 6) = 1;
    EXPECT_EQ(out, want);
    // A checkerboard would cascade if flips were read back; they are not.
    Picture board = Picture::filled(8, 8, 0);
    for (size_t i = 0; i < 64; ++i) board.pixels[i] = uint8_t((i % 8 + i / 8) % 2);
    const Picture flipped = clean_logo_mask(board);
    for (size_t y = 1; y < 7; ++y)
        for (size_t x = 1; x < 7; ++x) EXPECT_EQ(flipped.at(x, y), 1 - board.at(x, y));
}

TEST(FitLogoGlyphs, MergesTheCheapestPatternsDownToTheBudget) {
    // 70 distinct patterns: 68 random ones of 16 bits, each used once; one
    // used by ten cells; and one used once, one bit from the popular one.
    std::vector<uint64_t> cells;
    std::set<uint64_t> made;
    std::mt19937_64 rng(3);
    while (made.size() < 68) {
        uint64_t p = 0;
        while (std::popcount(p) < 16) p |= uint64_t(1) << (rng() % 64);
        if (made.insert(p).second) cells.push_back(p);
    }
    const uint64_t popular = 0x0F0F0F0F0F0F0F0Full;
    const uint64_t rare = popular ^ 1;
    for (int i = 0; i < 10; ++i) cells.push_back(popular);
    cells.push_back(rare);
    const Picture p = picture_of(80, 1, cells);
    ASSERT_EQ(distinct_patterns(p), 70u);
    const GlyphFit fit = fit_logo_glyphs(p, 62);
    EXPECT_EQ(fit.merged, 8u);
    ASSERT_TRUE(fit.picture);
    EXPECT_EQ(distinct_patterns(*fit.picture), 62u);
    // The rare cell went first, into the popular pattern; the popular
    // cells stayed.
    EXPECT_EQ(cell_pattern(*fit.picture, 78, 0), popular);
    EXPECT_EQ(fit.changed[78], 1);
    for (size_t i = 68; i < 78; ++i) EXPECT_EQ(fit.changed[i], 0) << i;
    // Changed flags mark exactly the rewritten cells.
    for (size_t i = 0; i < cells.size(); ++i)
        EXPECT_EQ(fit.changed[i] != 0, cell_pattern(*fit.picture, i, 0) != cells[i]) << i;

    const GlyphFit fits = fit_logo_glyphs(p, 70);
    EXPECT_FALSE(fits.picture);
    EXPECT_EQ(fits.merged, 0u);
    EXPECT_EQ(fits.changed, std::vector<uint8_t>(80, 0));
}

TEST(FitLogoGlyphs, ABudgetOfNoneLeavesBlankAndFullCells) {
    const Picture p = picture_of(4, 1, {0x01, 0xFFFFFFFFFFFFFF7Full, 0x0F0F0F0F0F0F0F0Full, 0});
    const GlyphFit fit = fit_logo_glyphs(p, 0);
    ASSERT_TRUE(fit.picture);
    EXPECT_EQ(fit.merged, 3u);
    EXPECT_EQ(cell_pattern(*fit.picture, 0, 0), 0u);
    EXPECT_EQ(cell_pattern(*fit.picture, 1, 0), ~uint64_t(0));
    // 32 bits from both: the blank pattern comes first.
    EXPECT_EQ(cell_pattern(*fit.picture, 2, 0), 0u);
    EXPECT_EQ(fit.changed, (std::vector<uint8_t>{1, 1, 1, 0}));
}

TEST(ConvertCharsetLogo, ReservedGlyphsAndReduceShapeTheFit) {
    // A noisy source: far more patterns than any budget.
    Job j(64, 32, 64, 32);
    std::mt19937 rng(11);
    for (size_t y = 0; y < 32; ++y)
        for (size_t x = 0; x < 64; ++x) j.grey(x, y, float(rng() % 2 ? 255 : 0));
    j.settings.ecm.shape = EcmShape::light;
    j.settings.ecm.clean = false;

    j.settings.ecm.reserved = 100;
    const auto none = convert_charset_logo(j.job());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->limits, (LogoLimits{64, 62, 64, false}));
    EXPECT_EQ(distinct_patterns(none->picture_), 0u);
    EXPECT_EQ(none->changed.size(), 32u);

    j.settings.ecm.reserved = 3;
    j.settings.ecm.limit = 20;
    const auto some = convert_charset_logo(j.job());
    ASSERT_TRUE(some);
    EXPECT_EQ(distinct_patterns(some->picture_), 15u);

    j.settings.ecm.reduce = false;
    const auto all = convert_charset_logo(j.job());
    ASSERT_TRUE(all);
    EXPECT_EQ(distinct_patterns(all->picture_), 32u);
    EXPECT_TRUE(all->changed.empty());
}

TEST(LogoLimits, ClampsTheBudgetToTheCharset) {
    struct Case {
        EcmMode mode;
        uint64_t limit, reserved;
        LogoLimits want;
    };
    const Case cases[] = {
        {EcmMode::ecm, 64, 0, {64, 0, 64, false}},     {EcmMode::ecm, 1, 5, {64, 5, 7, false}},
        {EcmMode::ecm, 300, 100, {64, 62, 64, false}}, {EcmMode::charset, 100, 0, {256, 0, 100, true}},
        {EcmMode::charset, 0, 254, {256, 254, 256, true}},
    };
    for (const Case& c : cases) {
        Ecm e;
        e.mode = c.mode;
        e.limit = c.limit;
        e.reserved = c.reserved;
        EXPECT_EQ(logo_limits(e), c.want);
    }
}

TEST(ConvertCharsetLogo, TheSameAtOneThreadAndAtMany) {
    Job j(701, 333, 200, 80);
    std::mt19937 rng(5);
    for (float& v : j.source.pixels) v = float(rng() % 256);
    // Black corners as a turn leaves them.
    for (size_t y = 0; y < 333; ++y)
        for (size_t x = 0; x < 701; ++x)
            if (x + y < 100 || x > 600 + y) j.grey(x, y, 0);
    j.settings.frame.rotate = 20.0;
    j.rect = Rect{3.7, 10.2, 690.1, 320.9};
    const auto at = [&](size_t threads) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        const ConvertJob job = j.job();
        auto out = convert_charset_logo(job);
        EXPECT_TRUE(out);
        const LetterWeights w = logo_letter_weights(job, EcmShape::dark, nullptr);
        return std::pair{out->picture_, values_of(w)};
    };
    const auto one = at(1);
    const auto many = at(8);
    EXPECT_EQ(one.first, many.first);
    EXPECT_EQ(one.second, many.second);
    EXPECT_GT(distinct_patterns(one.first), 0u);
}

}  // namespace
}  // namespace zentaril
