#include "core/convert/target.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "core/convert/colour/resample.h"

namespace zentaril {
namespace {

RgbImage gradient(size_t w, size_t h) {
    RgbImage img = RgbImage::filled(w, h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            float* p = img.at(x, y);
            p[0] = float(x * 255 / (w - 1));
            p[1] = float(y * 255 / (h - 1));
            p[2] = float((x * 7 + y * 13) % 256);
        }
    return img;
}

// A job over `source` showing `rect` of it; its unrotated size is its own.
struct Job {
    Settings settings;
    RgbImage source;
    ConvertJob job() const {
        const PaletteRgb palette = colodore_palette();
        return ConvertJob{settings, source, palette, nullptr, {source.width, source.height},
                          rect, palette_to_lab(palette), allowed};
    }
    Rect rect;
    uint16_t allowed = 0xFFFF;
};

Job job_of(RgbImage source, Rect rect, Filter filter = Filter::lanczos) {
    Settings s = default_settings();
    s.format = Format::hires16;
    s.frame.filter = filter;
    s.frame.matte = "#102030";
    return Job{normalize_settings(s), std::move(source), rect};
}

TEST(PrepareTarget, WithoutToneIsTheResampledFrame) {
    const Job j = job_of(gradient(100, 60), Rect{-10, 5, 90, 55});
    const RgbImage target = prepare_target(j.job(), 40, 20);
    const RgbImage direct =
        resample_frame(j.source, j.rect, 40, 20, Filter::lanczos, Rgb{16, 32, 48});
    EXPECT_EQ(target, direct);
}

TEST(FrameCoverage, SoftEdgesHalfAPixelWide) {
    // A 10-pixel source shown as [-5, 0, 15, 10] in 20 x 10 target pixels:
    // one target pixel is one source pixel; columns 0-4 lie outside.
    const std::vector<float> c =
        frame_coverage(10, 10, nullptr, 10, 10, Rect{-5, 0, 15, 10}, 0, 20, 10, Filter::box);
    EXPECT_EQ(c[4], 0.0f);   // centre half a pixel outside
    EXPECT_EQ(c[5], 1.0f);   // centre half a pixel inside
    EXPECT_EQ(c[15], 0.0f);
    const std::vector<float> half =
        frame_coverage(10, 10, nullptr, 10, 10, Rect{-4.5, 0, 15.5, 10}, 0, 20, 10, Filter::box);
    EXPECT_EQ(half[4], 0.5f);  // the edge crosses the centre
    const std::vector<float> hard =
        frame_coverage(10, 10, nullptr, 10, 10, Rect{-4.5, 0, 15.5, 10}, 0, 20, 10, Filter::nearest);
    EXPECT_EQ(hard[4], 1.0f);  // on the edge counts as inside
    EXPECT_EQ(hard[3], 0.0f);
    const std::vector<float> full =
        frame_coverage(10, 10, nullptr, 10, 10, Rect{0, 0, 10, 10}, 0, 7, 3, Filter::lanczos);
    for (float v : full) EXPECT_EQ(v, 1.0f);
}

TEST(FrameCoverage, FollowsATurnedSource) {
    // The rendered 20 x 10 box holds a 10 x 20 source turned by 90 degrees.
    const std::vector<float> c =
        frame_coverage(20, 10, nullptr, 10, 20, Rect{0, -5, 20, 15}, 90, 20, 20, Filter::box);
    EXPECT_EQ(c[2 * 20 + 10], 0.0f);   // above the box
    EXPECT_EQ(c[10 * 20 + 10], 1.0f);  // inside
}

TEST(FrameCoverage, AnAlphaPictureIsTheResampledOpacity) {
    RgbImage alpha = RgbImage::filled(4, 1, 255, 255, 255);
    alpha.at(0, 0)[0] = 0;
    const std::vector<float> c =
        frame_coverage(4, 1, &alpha, 4, 1, Rect{0, 0, 4, 1}, 0, 4, 1, Filter::majority);
    EXPECT_EQ(c, (std::vector<float>{0.0f, 1.0f, 1.0f, 1.0f}));
}

TEST(ApplyToneAndMatte, ADarkeningToneLeavesTheMatteAlone) {
    Job j = job_of(gradient(50, 50), Rect{-25, 0, 75, 50});
    j.settings.tone.brightness = -0.3f;
    const ConvertJob job = j.job();
    const RgbImage image = resample_frame(j.source, j.rect, 40, 16, Filter::lanczos, Rgb{16, 32, 48});
    const RgbImage toned = apply_tone_and_matte(job, image);
    for (size_t y = 0; y < 16; ++y) {
        EXPECT_EQ(toned.at(0, y)[0], 16.0f);
        EXPECT_EQ(toned.at(0, y)[1], 32.0f);
        EXPECT_EQ(toned.at(0, y)[2], 48.0f);
        EXPECT_EQ(toned.at(39, y)[2], 48.0f);
    }
    EXPECT_LT(toned.at(20, 8)[0], image.at(20, 8)[0]);  // the picture itself darkens
}

TEST(MajorityBlocks, VotesAsTheRulesSay) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, bool>> runs;  // (colour, uncovered) for 36 samples in order
        uint8_t colour;
        bool uncovered;
    };
    auto runs = [](std::initializer_list<std::tuple<int, uint8_t, bool>> parts) {
        std::vector<std::pair<uint8_t, bool>> out;
        for (auto [n, colour, open] : parts)
            for (int i = 0; i < n; ++i) out.emplace_back(colour, open);
        return out;
    };
    const Case cases[] = {
        {"20 against 16", runs({{20, 3, false}, {16, 7, false}}), 3, false},
        {"tie to the lower colour", runs({{18, 5, false}, {18, 2, false}}), 2, false},
        {"uncovered lower colour wins the tie", runs({{18, 6, false}, {18, 0, true}}), 0, true},
        {"uncovered higher colour loses the tie", runs({{18, 6, false}, {18, 9, true}}), 6, false},
        {"uncovered samples vote as a block",
         runs({{12, 4, false}, {10, 8, true}, {8, 9, true}, {6, 1, false}}), 8, true},
        {"all uncovered", runs({{36, 11, true}}), 11, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.runs.size(), 36u);
        std::vector<uint8_t> samples(36), flags(36);
        for (size_t i = 0; i < 36; ++i) {
            samples[(i / 6) * 6 + i % 6] = c.runs[i].first;
            flags[(i / 6) * 6 + i % 6] = c.runs[i].second;
        }
        uint8_t colour = 255, open = 255;
        majority_blocks(0, 1, samples.data(), flags.data(), &colour, &open);
        EXPECT_EQ(colour, c.colour);
        EXPECT_EQ(open != 0, c.uncovered);
    }
}

TEST(RenderMajority, ACoveringSourceTakesItsMostFrequentColours) {
    // Palette colours only, so each sample's colour is exact.
    RgbImage src = RgbImage::filled(12, 6);
    const PaletteRgb pal = colodore_palette();
    // Target pixel 0 sees colour 5 only; pixel 1 sees 12 samples of 5 and
    // 24 of 2.
    for (size_t y = 0; y < 6; ++y)
        for (size_t x = 0; x < 12; ++x) {
            const Rgb8& c = pal[x < 8 ? 5 : 2];
            float* p = src.at(x, y);
            p[0] = c[0], p[1] = c[1], p[2] = c[2];
        }
    const Job j = job_of(src, Rect{0, 0, 12, 6}, Filter::majority);
    const MajorityRender m = render_majority(j.job(), 2, 1);
    EXPECT_EQ(m.indices, (std::vector<uint8_t>{5, 2}));
    EXPECT_EQ(m.uncovered, (std::vector<uint8_t>{0, 0}));
    const RgbImage target = prepare_target(j.job(), 2, 1);
    EXPECT_EQ(target.at(1, 0)[0], float(pal[2][0]));
}

TEST(UncoveredMask, SpritesUseBoxCoverageEvenWithTheMajorityFilter) {
    Job j = job_of(gradient(20, 10), Rect{-10, 0, 30, 10}, Filter::majority);
    const std::vector<uint8_t> majority = uncovered_mask(j.job(), 8, 2);
    j.settings.format = Format::sprites;
    const std::vector<uint8_t> sprites = uncovered_mask(j.job(), 8, 2);
    const std::vector<uint8_t> expect{1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1};
    EXPECT_EQ(sprites, expect);
    EXPECT_EQ(majority, expect);
}

TEST(PrepareTarget, SameBytesAtOneThreadAndMany) {
    for (Filter filter : {Filter::lanczos, Filter::majority}) {
        SCOPED_TRACE(int(filter));
        Job j = job_of(gradient(300, 200), Rect{-20, 10, 280, 190}, filter);
        j.settings.tone.sharpen = 0.7f;
        j.settings.tone.contrast = 1.2f;
        j.allowed = 0x0FF3;
        RgbImage one;
        {
            tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
            one = prepare_target(j.job(), 160, 100);
        }
        EXPECT_EQ(prepare_target(j.job(), 160, 100), one);
    }
}

}  // namespace
}  // namespace zentaril
