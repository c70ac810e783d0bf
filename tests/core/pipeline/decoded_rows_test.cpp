// A source at factor 1 too large to keep is read from its decoded bytes on
// demand: every float it gives, and so every conversion made from it, must
// be the kept render's to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/convert/colour/hex_color.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/colour/resample.h"
#include "core/convert/colour/source_view.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "rendered_views.h"

namespace zentaril {
namespace {

// A picture with smooth areas, hard edges, pure black runs (what a turned
// logo's corners are told apart by) and, with `alpha`, see-through parts.
std::shared_ptr<const DecodedPicture> test_picture(uint32_t w, uint32_t h, bool alpha) {
    auto p = std::make_shared<DecodedPicture>();
    p->width = w;
    p->height = h;
    p->pixels.resize(size_t(w) * h * 4);
    uint32_t seed = 7;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* q = p->pixels.data() + (size_t(y) * w + x) * 4;
            seed = seed * 1664525u + 1013904223u;
            const bool edge = (x / 9 + y / 7) % 2 == 0;
            q[0] = uint8_t(edge ? x * 255 / w : 255 - y * 255 / h);
            q[1] = uint8_t((x * y) % 251);
            q[2] = uint8_t(seed >> 24);
            if (x < 3) q[0] = q[1] = q[2] = 0;
            q[3] = 255;
            if (alpha && (x + 2 * y) % 23 < 9) q[3] = uint8_t((x * 37 + y) % 256);
        }
    p->has_alpha = alpha;
    return p;
}

// Every row of the view, read in two uneven pieces, against the kept image.
void expect_same_rows(const OwnedView& made, const RgbImage& kept) {
    ASSERT_TRUE(made.view.rows != nullptr);
    ASSERT_EQ(made.view.width, kept.width);
    ASSERT_EQ(made.view.height, kept.height);
    std::vector<float> row(3 * kept.width);
    const size_t cut = kept.width / 3;
    for (size_t y = 0; y < kept.height; ++y) {
        made.view.rows->read(y, 0, cut, row.data());
        made.view.rows->read(y, cut, kept.width, row.data() + 3 * cut);
        ASSERT_EQ(std::memcmp(row.data(), kept.row(y), row.size() * sizeof(float)), 0) << "row " << y;
    }
}

TEST(DecodedRows, GiveTheKeptRenderFloatForFloat) {
    struct Case {
        double rotate;
        bool flip_h, flip_v, alpha;
        Format format;  // the charset logo turns over black
    };
    const Case cases[] = {
        {0, false, false, false, Format::koala},   {0, true, false, true, Format::koala},
        {90, false, true, false, Format::koala},   {180, true, true, true, Format::koala},
        {270, false, false, true, Format::ecm},    {33.5, false, false, false, Format::koala},
        {-12.25, true, false, true, Format::ecm},  {200, false, true, false, Format::ecm},
    };
    const auto picture = test_picture(53, 37, true);
    const auto opaque = test_picture(53, 37, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rotate << " " << c.flip_h << c.flip_v << c.alpha);
        Settings s = default_settings();
        s.format = c.format;
        s.frame.rotate = c.rotate;
        s.frame.flip_h = c.flip_h;
        s.frame.flip_v = c.flip_v;
        s.frame.matte = "#4080c0";
        s = normalize_settings(s);
        const auto& pic = c.alpha ? picture : opaque;
        const RenderedSource kept = render_source(*pic, s, std::nullopt);
        const RenderedSource made = render_source(pic, s, std::nullopt, 0);
        // The kept render: the composite turned whole, as rotate_source
        // turns it.
        const Rgb8 m = parse_hex_color(s.frame.matte);
        const Rgb fill = c.format == Format::ecm ? Rgb{0, 0, 0} : Rgb{float(m[0]), float(m[1]), float(m[2])};
        const RgbImage color = rotate_image(composite_over_background(*pic, m), s.frame.rotate,
                                            s.frame.flip_h, s.frame.flip_v, fill);
        EXPECT_FALSE(made.color);
        EXPECT_EQ(made.width(), color.width);
        EXPECT_EQ(made.height(), color.height);
        expect_same_rows(made.color_view(), color);
        ASSERT_EQ(bool(made.alpha_rows), pic->has_alpha);
        if (pic->has_alpha)
            expect_same_rows(made.alpha_view(), rotate_image(alpha_to_rgb_f32(*pic), s.frame.rotate,
                                                             s.frame.flip_h, s.frame.flip_v, {0, 0, 0}));
        EXPECT_EQ(frame_to_source_rect(made, s), frame_to_source_rect(kept, s));
    }
}

// Every format that reads the source at factor 1, every filter, turns,
// mirrors and zooms: the conversion from the rows made on demand is the
// conversion from the kept render.
TEST(DecodedRows, ConvertAsTheKeptRenderDoes) {
    struct Case {
        Format format;
        Filter filter;
        double rotate;
        double zoom;
        bool flip_h;
        bool alpha;
    };
    const Case cases[] = {
        {Format::koala, Filter::nearest, 0, 1, false, false},
        {Format::koala, Filter::majority, 0, 1, false, true},
        {Format::koala, Filter::lanczos, 0, 3, false, false},
        {Format::koala, Filter::lanczosclean, 90, 2.5, true, false},
        {Format::koala, Filter::box, 17.5, 1.5, false, true},
        {Format::koala, Filter::bilinear, 270, 1, true, true},
        {Format::hires, Filter::majority, -30, 2, false, false},
        {Format::hires16, Filter::nearest, 180, 4, true, true},
        {Format::mixed, Filter::lanczos, 0, 1.25, false, false},
        {Format::mixed, Filter::majority, 45, 1, false, true},
        {Format::hireschars, Filter::nearest, 0, 1, false, true},
        {Format::mcchars, Filter::lanczos, 12, 1.5, false, false},
        {Format::ecm, Filter::lanczos, 0, 1, false, false},
        {Format::ecm, Filter::lanczos, 33, 1.5, true, false},
        {Format::ecm, Filter::box, 0, 1, false, true},
        {Format::ecm, Filter::majority, 90, 2, false, true},
        {Format::sprites, Filter::lanczos, 0, 1, false, false},
        {Format::sprites, Filter::nearest, 10, 1.25, true, true},
        {Format::sprites, Filter::majority, 0, 2, false, true},
        {Format::afli, Filter::nearest, 0, 1, false, false},
        {Format::koalaspr, Filter::majority, 0, 1, false, false},
    };
    const auto picture = test_picture(150, 111, true);
    const auto opaque = test_picture(150, 111, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << enum_id(c.format) << " " << enum_id(c.filter) << " "
                                        << c.rotate << " x" << c.zoom << " " << c.flip_h << c.alpha);
        Settings s = default_settings();
        s.format = c.format;
        s.frame.filter = c.filter;
        s.frame.rotate = c.rotate;
        s.frame.zoom = c.zoom;
        s.frame.flip_h = c.flip_h;
        s.frame.pan = {0.3, 0.6};
        s = normalize_settings(s);
        const auto& pic = c.alpha ? picture : opaque;
        const RenderedSource kept = render_source(*pic, s, std::nullopt);
        const RenderedSource made = render_source(pic, s, std::nullopt, 0);
        ASSERT_EQ(kept.factor, 1u);
        ASSERT_TRUE(made.color_rows);
        zentaril::testing::expect_same_conversion(s, made, kept);
    }
}

// A source above the limit is not copied into floats; one below it is.
TEST(DecodedRows, OnlyASourceAboveTheLimitIsMadeOnDemand) {
    const auto pic = test_picture(40, 30, true);
    Settings s = default_settings();
    s.frame.filter = Filter::nearest;
    s = normalize_settings(s);
    const uint64_t floats = 40 * 30 * 12 * 2;
    const RenderedSource below = render_source(pic, s, std::nullopt, floats);
    EXPECT_TRUE(below.color);
    EXPECT_FALSE(below.color_rows);
    const RenderedSource above = render_source(pic, s, std::nullopt, floats - 1);
    EXPECT_FALSE(above.color);
    EXPECT_TRUE(above.color_rows);
    EXPECT_TRUE(above.alpha_rows);
    // Shrunk renders are kept whatever the size: they are small.
    s.frame.filter = Filter::lanczos;
    s.format = Format::hires16;
    s.w = 20;
    s.h = 15;
    s = normalize_settings(s);
    const RenderedSource shrunk = render_source(test_picture(400, 300, false), s, std::nullopt, 0);
    EXPECT_GT(shrunk.factor, 1u);
    EXPECT_TRUE(shrunk.color);
}

// The two passes run a band of output rows at a time once the intermediate
// rows pass 32 MiB; the bands must give the plain two-pass sum, the
// weights' order kept, float for float.
TEST(Resample, BandsGiveThePlainTwoPassSum) {
    const size_t sw = 4000, sh = 1200, ow = 3000, oh = 900;
    RgbImage source = RgbImage::filled(sw, sh);
    uint32_t seed = 3;
    for (float& v : source.pixels) {
        seed = seed * 1664525u + 1013904223u;
        v = float(seed >> 24);
    }
    const Rect rect{3.25, -2.5, 3990.5, 1201.0};
    const Rgb fill{1.0f, 2.0f, 3.0f};
    for (const Filter filter : {Filter::box, Filter::nearest}) {
        SCOPED_TRACE(enum_id(filter));
        const RgbImage got = resample(source, rect, ow, oh, filter, fill, false);
        const auto cols = resample_weights(sw, rect.x0, rect.x1, ow, filter);
        const auto rows = resample_weights(sh, rect.y0, rect.y1, oh, filter);
        std::vector<float> mid(3 * ow);
        size_t wrong = 0;
        for (size_t i = 0; i < oh && wrong == 0; ++i) {
            std::vector<float> acc(3 * ow, 0.0f);
            for (size_t t = 0; t < rows[i].weights.size(); ++t) {
                const float* src = source.row(rows[i].first + t);
                for (size_t j = 0; j < ow; ++j) {
                    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;
                    for (size_t k = 0; k < cols[j].weights.size(); ++k) {
                        const float* p = src + 3 * (cols[j].first + k);
                        s0 += cols[j].weights[k] * p[0];
                        s1 += cols[j].weights[k] * p[1];
                        s2 += cols[j].weights[k] * p[2];
                    }
                    const float w = rows[i].weights[t];
                    acc[3 * j] += w * s0;
                    acc[3 * j + 1] += w * s1;
                    acc[3 * j + 2] += w * s2;
                }
            }
            for (size_t k = 0; k < 3 * ow; ++k) {
                const bool covered = !rows[i].weights.empty() && !cols[k / 3].weights.empty();
                const float want = covered ? std::clamp(acc[k], 0.0f, 255.0f) : fill[k % 3];
                if (std::memcmp(&want, got.row(i) + k, sizeof want) != 0) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace
}  // namespace zentaril
