#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/palette.h"
#include "core/convert/peer_util.h"
#include "core/hires240/hires240_convert.h"
#include "core/hires240/hires240_layout.h"
#include "core/settings/settings.h"

namespace zentaril {
namespace {

Picture random_picture(size_t w, size_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Picture p = Picture::filled(w, h);
    for (uint8_t& v : p.pixels) v = uint8_t(rng() & 15);
    return p;
}

bool pairs_equal(const Picture& p) {
    for (size_t y = 0; y < p.height; ++y)
        for (size_t k = 0; k < p.width / 4; ++k)
            if (p.at(4 * k + 2, y) != p.at(4 * k + 3, y)) return false;
    return true;
}

TEST(Hires240Layout, ColumnMapGivesEveryThirdPixelTwoColumns) {
    EXPECT_EQ(hires240_narrow_width(320), 240u);
    EXPECT_EQ(hires240_narrow_width(384), 288u);
    // Narrow pixels 0..5 of one line spread over 8 columns.
    const std::vector<uint8_t> narrow{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(hires240_columns(narrow, 8, 1), (std::vector<uint8_t>{1, 2, 3, 3, 4, 5, 6, 6}));
    for (size_t k = 0; k < 288; ++k) {
        EXPECT_EQ(hires240_column_pixel(hires240_pixel_column(k)), k);
        EXPECT_EQ(hires240_column_pixel(hires240_pixel_column(k) + hires240_pixel_span(k) - 1), k);
    }
}

TEST(Hires240Layout, DataIsTheNarrowPictureTwoPixelsAByte) {
    for (const size_t w : {size_t(320), size_t(384), size_t(8)}) {
        SCOPED_TRACE(w);
        Picture picture = random_picture(w, 200, uint32_t(w));
        const std::vector<uint8_t> data = pack_column_pairs(encode_hires240_data(picture));
        EXPECT_EQ(data.size(), (w - w / 4) / 2 * 200);
        // Narrow pixel 2 of line 5 is column 2, in byte 1 x 200 + 5's low nybble.
        EXPECT_EQ(data[200 + 5] & 15, picture.at(2, 5));
        EXPECT_EQ(data[200 + 5] >> 4, picture.at(4, 5));
        pair_hires240_columns(picture, 0, 200);
        EXPECT_EQ(decode_hires240_data(data, w, 200), picture);
    }
    EXPECT_EQ(pack_column_pairs(encode_hires240_data(Picture::filled(320, 200))).size(), 24000u);
    EXPECT_EQ(pack_column_pairs(encode_hires240_data(Picture::filled(384, 200))).size(), 28800u);
    // Missing bytes read as black.
    const Picture shortened = decode_hires240_data(std::vector<uint8_t>(10, 0xFF), 8, 4);
    EXPECT_EQ(shortened.at(1, 3), 15);
    EXPECT_EQ(shortened.at(2, 3), 15);
    EXPECT_EQ(shortened.at(4, 3), 15);
    EXPECT_EQ(shortened.at(5, 3), 0);  // narrow pixel 4: byte 11 of 10
}

TEST(Hires240Layout, WidensIntoTheViewerCentredOnGroupsOfFour) {
    struct Case {
        size_t w, viewer, left;
    };
    for (const Case& c : {Case{200, 320, 60}, Case{312, 320, 4}, Case{328, 384, 28},
                          Case{320, 320, 0}, Case{384, 384, 0}, Case{8, 320, 156}}) {
        SCOPED_TRACE(c.w);
        const Picture picture = random_picture(c.w, 3, uint32_t(c.w));
        const auto [wide, mixed] = widen_hires240(picture);
        ASSERT_EQ(wide.width, c.viewer);
        EXPECT_EQ(wide.height, 3u);
        EXPECT_EQ(mixed, (Mixed{0, 3, ChunkySize::c2x2}));
        EXPECT_TRUE(pairs_equal(wide));
        if (c.left > 0) {
            EXPECT_EQ(wide.at(c.left - 1, 1), 0);
        }
        EXPECT_EQ(wide.at(c.left, 1), picture.at(0, 1));
        EXPECT_EQ(wide.at(c.left + 1, 2), picture.at(1, 2));
        EXPECT_EQ(wide.at(c.left + 3, 0), picture.at(2, 0));  // the pair takes its left column
    }
}

TEST(Hires240Layout, NarrowTargetAgreesWithALinearLightPeer) {
    if (!test::have_peer_python()) GTEST_SKIP() << "no Python with numpy";
    const size_t w = 38, h = 7;  // a last group cut short
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> any(0.0f, 255.0f);
    RgbImage target = RgbImage::filled(w, h);
    for (float& v : target.pixels) v = any(rng);
    // Values at the curve's joins and ends.
    const float edges[] = {0.0f, 255.0f, 10.31475f, 10.3148f, 0.5f, 254.9f};
    for (size_t i = 0; i < std::size(edges); ++i) target.pixels[3 * (4 * i + 2)] = edges[i];
    const auto dir = test::scratch_dir("hires240_narrow");
    test::RemoveAtEnd cleanup{dir};
    test::write_raw<float>(dir / "in.f32", target.pixels);
    const auto run = test::run_peer(std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/core/hires240/narrow_peer.py",
                                    {(dir / "in.f32").string(), "38", "7", (dir / "out.f64").string()});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto reference = test::read_raw<double>(dir / "out.f64");
    const RgbImage narrow = narrow_hires240_target(target);
    ASSERT_EQ(narrow.width, 29u);
    ASSERT_EQ(reference.size(), narrow.pixels.size());
    for (size_t i = 0; i < reference.size(); ++i)
        ASSERT_NEAR(narrow.pixels[i], reference[i], 1e-5) << i;
}

struct JobParts {
    Settings settings = default_settings();
    RgbImage source;
    PaletteRgb palette = colodore_palette();
};

ConvertJob job_of(const JobParts& parts) {
    return ConvertJob{parts.settings,
                      parts.source,
                      parts.palette,
                      nullptr,
                      {parts.source.width, parts.source.height},
                      Rect{0, 0, double(parts.source.width), double(parts.source.height)},
                      palette_to_lab(parts.palette),
                      0xFFFF};
}

RgbImage stripes(size_t w, size_t h) {
    RgbImage image = RgbImage::filled(w, h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            float* p = image.at(x, y);
            p[0] = float((x * 37 + y * 11) % 256);
            p[1] = float((x * 5) % 256);
            p[2] = float((y * 29 + x * x) % 256);
        }
    return image;
}

TEST(ConvertHires240, PairsColumnsAtEveryFilterAndThreadCount) {
    JobParts parts;
    parts.source = stripes(320, 60);
    parts.settings.format = Format::hires240;
    struct Case {
        Filter filter;
        DitherMethod method;
        float protect;
    };
    for (const Case& c : {Case{Filter::lanczos, DitherMethod::floyd, 0.3f},
                          Case{Filter::box, DitherMethod::bayer4, 0.0f},
                          Case{Filter::bilinear, DitherMethod::pair2, 0.0f},
                          Case{Filter::majority, DitherMethod::floyd, 0.3f}}) {
        SCOPED_TRACE(int(c.filter));
        parts.settings.frame.filter = c.filter;
        parts.settings.dither.method = c.method;
        parts.settings.edges.protect = c.protect;
        const auto [one, many] =
            test::at_one_and_many_threads([&] { return convert_hires240(job_of(parts), 160, 30); });
        EXPECT_EQ(one.indices, many.indices);
        EXPECT_EQ(one.target, many.target);
        EXPECT_EQ(one.edge_mask, many.edge_mask);
        ASSERT_EQ(one.indices.size(), 160u * 30);
        EXPECT_TRUE(pairs_equal(Picture{one.indices, 160, 30}));
        ASSERT_EQ(one.target.width, 160u);
        for (size_t y = 0; y < 30; ++y)
            for (size_t k = 0; k < 40; ++k)
                for (size_t ch = 0; ch < 3; ++ch)
                    EXPECT_EQ(one.target.at(4 * k + 2, y)[ch], one.target.at(4 * k + 3, y)[ch]);
        if (c.filter == Filter::majority) {
            EXPECT_FALSE(one.edge_mask);
            for (size_t i = 0; i < one.indices.size(); ++i)
                ASSERT_EQ(one.target.pixels[3 * i], float(parts.palette[one.indices[i]][0]));
        } else {
            EXPECT_EQ(one.edge_mask.has_value(), c.protect > 0.0f);
        }
    }
}

TEST(ConvertHires240, QuantisesTheLinearMeanOfAWidePixel) {
    // Black and white columns alternating: the narrow pixels 0 and 1 keep
    // black and white, the wide pixel sees the pair's linear mean, a mid
    // grey far lighter than the sRGB mean of 127.5.
    JobParts parts;
    parts.settings.format = Format::hires240;
    parts.settings.dither.method = DitherMethod::none;
    parts.settings.frame.filter = Filter::nearest;
    parts.source = RgbImage::filled(8, 1);
    for (size_t x = 1; x < 8; x += 2)
        for (size_t c = 0; c < 3; ++c) parts.source.at(x, 0)[c] = 255.0f;
    const PlainConversion out = convert_hires240(job_of(parts), 8, 1);
    EXPECT_EQ(out.indices[0], 0);
    EXPECT_EQ(out.indices[1], 1);
    EXPECT_NEAR(out.target.at(2, 0)[0], 187.5f, 0.5f);
    EXPECT_EQ(out.indices[2], out.indices[3]);
}

}  // namespace
}  // namespace zentaril
