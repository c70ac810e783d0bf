#include "core/pipeline/render_source.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <set>
#include <unistd.h>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/format_info.h"
#include "core/convert/frame.h"
#include "core/convert/colour/normalize.h"
#include "python_peer.h"
#include "rendered_views.h"

namespace zentaril {
namespace {

using zentaril::testing::whole_picture;

DecodedPicture noise_picture(uint32_t w, uint32_t h, bool alpha, uint32_t seed = 1) {
    DecodedPicture p;
    p.width = w;
    p.height = h;
    p.pixels.resize(size_t(w) * h * 4);
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        p.pixels[i] = uint8_t(seed >> 24);
        if (i % 4 == 3 && !alpha) p.pixels[i] = 255;
    }
    if (alpha) p.pixels[3] = 0;  // some fully transparent pixels besides the partial ones
    p.has_alpha = alpha;
    return p;
}

// Where a rendered picture's floats live: its first pixel, read twice, since
// rows turned as they are read keep a row only from its second read on.
const float* first_float(const OwnedView& view) {
    float scratch[3];
    (void)view.view.read(0, 0, 1, scratch);
    return view.view.read(0, 0, 1, scratch);
}

Settings hires16(uint64_t w, uint64_t h) {
    Settings s = default_settings();
    s.format = Format::hires16;
    s.w = w;
    s.h = h;
    return normalize_settings(s);
}

TEST(PrescaleFactor, KeepsFourToEightSourcePixelsAPixel) {
    Settings koala = normalize_settings(default_settings());
    EXPECT_EQ(prescale_factor(koala, 4000, 3000), 2u);  // m = 12.5
    koala.frame.zoom = 4;
    EXPECT_EQ(prescale_factor(koala, 4000, 3000), 1u);  // m = 3.125
    koala.frame.zoom = 1;
    EXPECT_EQ(prescale_factor(koala, 1, 1000), 1u);
    struct Case {
        const char* name;
        Format format;
        Filter filter;
    };
    const Case ones[] = {{"charset logo", Format::ecm, Filter::lanczos},
                         {"sprites", Format::sprites, Filter::lanczos},
                         {"nearest", Format::koala, Filter::nearest},
                         {"majority", Format::koala, Filter::majority}};
    for (const Case& c : ones) {
        SCOPED_TRACE(c.name);
        Settings s = default_settings();
        s.format = c.format;
        s.frame.filter = c.filter;
        s = normalize_settings(s);
        EXPECT_EQ(prescale_factor(s, 8000, 6000), 1u);
    }
}

// Beside a picture too large for a whole turned copy, a mirror or quarter
// turn of the shrunk composite is made as it is read: its floats and the
// conversion from them are the kept copy's.
TEST(RenderSource, TurnsMadeAsReadConvertAsTheKeptCopy) {
    struct Case {
        double rotate;
        bool flip_h, flip_v, alpha;
        Filter filter;
    };
    const Case cases[] = {
        {90, false, false, false, Filter::lanczos},
        {180, true, false, true, Filter::box},
        {270, false, true, true, Filter::lanczosclean},
        {0, true, false, false, Filter::bilinear},
        {0, false, true, true, Filter::lanczos},
        {-90, true, true, false, Filter::lanczos},
        {450, false, false, true, Filter::box},
    };
    const auto picture = std::make_shared<const DecodedPicture>(noise_picture(161, 143, true));
    const auto opaque = std::make_shared<const DecodedPicture>(noise_picture(161, 143, false));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rotate << " " << c.flip_h << c.flip_v << c.alpha);
        Settings s = hires16(8, 8);
        s.frame.filter = c.filter;
        s.frame.rotate = c.rotate;
        s.frame.flip_h = c.flip_h;
        s.frame.flip_v = c.flip_v;
        s.frame.matte = "#4080c0";
        s = normalize_settings(s);
        const auto& pic = c.alpha ? picture : opaque;
        const RenderedSource kept = render_source(pic, s, std::nullopt);
        const RenderedSource made = render_source(pic, s, std::nullopt, kept_source_limit, 0);
        ASSERT_GE(made.factor, 2u);
        ASSERT_TRUE(kept.color);
        EXPECT_FALSE(made.color);
        ASSERT_TRUE(made.color_rows);
        EXPECT_EQ(bool(made.alpha_rows), c.alpha);
        const RgbImage want = whole_picture(kept.color_view()), got = whole_picture(made.color_view());
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.pixels, want.pixels);
        if (c.alpha) {
            EXPECT_EQ(whole_picture(made.alpha_view()).pixels, whole_picture(kept.alpha_view()).pixels);
        }
        zentaril::testing::expect_same_conversion(s, made, kept);
    }
}

TEST(RenderSource, ZoomAtTheSameFactorKeepsTheKey) {
    const DecodedPicture src = noise_picture(160, 160, false);
    Settings s = hires16(8, 8);
    s.frame.zoom = 1.5;  // m = 13.3: factor 2
    const RenderedSource r = render_source(src, s, std::nullopt);
    EXPECT_EQ(r.factor, 2u);
    Settings zoomed = s;
    zoomed.frame.zoom = 1.9;  // m = 10.5
    EXPECT_TRUE(render_key_matches(r, zoomed));
    zoomed.frame.zoom = 1.0;  // m = 20: factor 4
    EXPECT_FALSE(render_key_matches(r, zoomed));
    Settings negative_zero = s;
    negative_zero.frame.rotate = -0.0;
    EXPECT_FALSE(render_key_matches(r, negative_zero));
}

TEST(RenderSource, CachesFollowTheirRules) {
    const DecodedPicture src = noise_picture(160, 160, true);
    Settings at2 = hires16(8, 8);
    at2.frame.zoom = 1.5;
    Settings at4 = at2;
    at4.frame.zoom = 1.0;

    RenderedSource r2 = render_source(src, at2, std::nullopt);
    ASSERT_EQ(r2.factor, 2u);
    EXPECT_EQ(r2.color->width, 80u);
    ASSERT_TRUE(r2.alpha);
    const SharedImage first2 = r2.color;

    // Factor 4 derives from the cached factor-2 picture and equals a direct
    // shrink up to float rounding.
    RenderedSource r4 = render_source(src, at4, std::move(r2));
    ASSERT_EQ(r4.factor, 4u);
    ASSERT_EQ(r4.shrunk.size(), 2u);
    EXPECT_EQ(r4.shrunk[0]->factor, 2u);
    EXPECT_EQ(r4.shrunk[1]->factor, 4u);
    RgbImage direct;
    direct.width = 40;
    direct.height = 40;
    direct.pixels.resize(40 * 40 * 3);
    RgbImage direct_alpha = direct;
    for (size_t y = 0; y < 40; ++y) {
        shrink_color_rows(src, 4, r4.matte, y, direct);
        shrink_alpha_rows(src, 4, y, direct_alpha);
    }
    for (size_t i = 0; i < direct.pixels.size(); ++i) {
        ASSERT_NEAR(r4.color->pixels[i], direct.pixels[i], 2e-3) << i;
        ASSERT_NEAR(r4.alpha->pixels[i], direct_alpha.pixels[i], 1e-3) << i;
    }

    // Back to factor 2: both caches hit, the very same pictures come back.
    RenderedSource back = render_source(src, at2, std::move(r4));
    EXPECT_EQ(back.color, first2);
    EXPECT_EQ(back.rotated.size(), 2u);

    // A new angle empties the turn cache but the shrunk picture serves.
    Settings turned = at2;
    turned.frame.rotate = 10;
    const auto shrunk2 = back.shrunk[0];
    RenderedSource t = render_source(src, normalize_settings(turned), std::move(back));
    EXPECT_EQ(t.rotated.size(), 1u);
    EXPECT_EQ(t.shrunk.size(), 2u);
    EXPECT_EQ(t.shrunk[0], shrunk2);
    EXPECT_GT(t.width(), 80u);

    // A new matte empties both and composites again.
    Settings grey = turned;
    grey.frame.matte = "#808080";
    RenderedSource g = render_source(src, normalize_settings(grey), std::move(t));
    EXPECT_EQ(g.rotated.size(), 1u);
    ASSERT_EQ(g.shrunk.size(), 1u);
    EXPECT_EQ(g.shrunk[0]->matte, (Rgb8{128, 128, 128}));
}

// A Rotate step turns the shrunk source into the buffer of the turn it
// replaces, rather than clearing fresh memory each step, and gives what a
// rendering with no history gives.
TEST(RenderSource, ATurnReusesTheBufferOfTheTurnItReplaces) {
    const DecodedPicture src = noise_picture(160, 120, true);
    const auto turned_by = [](double degrees) {
        Settings s = hires16(8, 8);
        s.frame.zoom = 1.5;
        s.frame.rotate = degrees;
        return s;
    };
    const Settings at2 = turned_by(2);

    RenderedSource first = render_source(src, at2, std::nullopt);
    RenderedSource second = render_source(src, turned_by(3), std::move(first));
    ASSERT_EQ(second.factor, 2u);
    ASSERT_TRUE(second.color_rows && second.alpha_rows);
    const float* color = first_float(second.color_view());
    const float* alpha = first_float(second.alpha_view());
    RenderedSource third = render_source(src, at2, std::move(second));
    const RenderedSource fresh = render_source(src, at2, std::nullopt);
    EXPECT_EQ(whole_picture(third.color_view()), whole_picture(fresh.color_view()));
    EXPECT_EQ(whole_picture(third.alpha_view()), whole_picture(fresh.alpha_view()));
    // The colours and the alpha are the same size: each buffer is one of the two.
    const std::set<const float*> given{color, alpha};
    EXPECT_TRUE(given.contains(first_float(third.color_view())));
    EXPECT_TRUE(given.contains(first_float(third.alpha_view())));
}

// A Rotate step with a mirror set turns the mirrored composite of the step
// before, rather than mirroring the whole picture again; another mirror, or
// a quarter turn, which mirrors as it moves the pixels, lets it go. Each
// step gives what a rendering with no history gives.
TEST(RenderSource, ARotateStepWithAMirrorTakesTheMirroredCompositeAgain) {
    const DecodedPicture src = noise_picture(160, 120, true);
    const auto framed = [](double degrees, bool flip_h, bool flip_v) {
        Settings s = hires16(8, 8);
        s.frame.zoom = 1.5;
        s.frame.rotate = degrees;
        s.frame.flip_h = flip_h;
        s.frame.flip_v = flip_v;
        return s;
    };
    const auto expect_fresh = [&](const RenderedSource& made, const Settings& s) {
        const RenderedSource fresh = render_source(src, s, std::nullopt);
        EXPECT_EQ(whole_picture(made.color_view()), whole_picture(fresh.color_view()));
        EXPECT_EQ(whole_picture(made.alpha_view()), whole_picture(fresh.alpha_view()));
    };
    RenderedSource first = render_source(src, framed(2, true, false), std::nullopt);
    ASSERT_EQ(first.factor, 2u);
    ASSERT_TRUE(first.mirrored && first.mirrored->color && first.mirrored->alpha);
    const RgbImage* color = first.mirrored->color.get();
    const RgbImage* alpha = first.mirrored->alpha.get();

    RenderedSource second = render_source(src, framed(3, true, false), std::move(first));
    ASSERT_TRUE(second.mirrored);
    EXPECT_EQ(second.mirrored->color.get(), color);
    EXPECT_EQ(second.mirrored->alpha.get(), alpha);
    expect_fresh(second, framed(3, true, false));

    RenderedSource both = render_source(src, framed(2, true, true), std::move(second));
    ASSERT_TRUE(both.mirrored);
    EXPECT_TRUE(both.mirrored->flip_h && both.mirrored->flip_v);
    expect_fresh(both, framed(2, true, true));

    const RenderedSource quarter = render_source(src, framed(90, true, true), std::move(both));
    EXPECT_FALSE(quarter.mirrored);
    expect_fresh(quarter, framed(90, true, true));
}

TEST(RenderSource, AFactorOfOneKeepsTheFullSizeCompositeAndOnlyThen) {
    const DecodedPicture src = noise_picture(64, 48, false);
    Settings s = hires16(320, 200);
    RenderedSource r = render_source(src, s, std::nullopt);
    EXPECT_EQ(r.factor, 1u);
    EXPECT_FALSE(r.alpha);  // no transparency, no alpha
    EXPECT_EQ(r.color, r.shrunk[0]->color);  // no turn, no mirror: shared as is
    EXPECT_EQ(r.color->pixels[0], float(src.pixels[0]));
}

TEST(RenderSource, OddSizesAverageTheLastColumnAlone) {
    const DecodedPicture src = noise_picture(1001, 501, false);
    Settings s = hires16(32, 16);
    s.frame.filter = Filter::box;
    const RenderedSource r = render_source(src, s, std::nullopt);
    const uint64_t k = r.factor;
    ASSERT_GE(k, 2u);
    ASSERT_NE(1001 % k, 0u);
    EXPECT_EQ(r.shrunk_w, (1001 + k - 1) / k);
    EXPECT_EQ(r.shrunk_h, (501 + k - 1) / k);
    // The last shrunk pixel of the first row averages, in linear light, the
    // source columns past the last whole block only.
    double sum[3] = {0, 0, 0};
    size_t count = 0;
    for (size_t y = 0; y < k; ++y)
        for (size_t x = (r.shrunk_w - 1) * k; x < 1001; ++x, ++count)
            for (int c = 0; c < 3; ++c)
                sum[c] += srgb_to_linear_table()[src.pixels[(y * 1001 + x) * 4 + c]];
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(r.color->pixels[(r.shrunk_w - 1) * 3 + c],
                    linear_to_srgb255(float(sum[c] / double(count))), 1e-3);
}

// The rectangle in the rendered picture covers the same source content as
// the rectangle in rotated source space: the content of the last, partial
// shrunk column sits where its source pixels are, whatever the mirrors.
TEST(FrameToSourceRect, MapsContentAcrossTheShrink) {
    const DecodedPicture src = noise_picture(1001, 501, false);
    Settings s = hires16(16, 8);
    s.frame.place = std::array<double, 4>{0.1, 0.2, 0.7, 0.9};
    const FormatInfo& info = format_info(s.format);
    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip);
        s.frame.flip_h = flip;
        s.frame.flip_v = flip;
        const RenderedSource r = render_source(src, s, std::nullopt);
        const double k = double(r.factor);
        ASSERT_GE(k, 2);
        const Rect full = source_rect(1001, 501, 16, 8, info.px_w, info.px_h, 0, s.frame);
        const Rect shown = frame_to_source_rect(r, s);
        // Mirrored, the partly empty last column and row come first.
        const double shift_x = flip ? (k * double(r.shrunk_w) - 1001) / k : 0.0;
        const double shift_y = flip ? (k * double(r.shrunk_h) - 501) / k : 0.0;
        EXPECT_NEAR(shown.x0, full.x0 / k + shift_x, 1e-9);
        EXPECT_NEAR(shown.y1, full.y1 / k + shift_y, 1e-9);
        const Rect back = source_to_frame_rect(r, shown);
        EXPECT_NEAR(back.x0, full.x0, 1e-9);
        EXPECT_NEAR(back.y0, full.y0, 1e-9);
        EXPECT_NEAR(back.x1, full.x1, 1e-9);
        EXPECT_NEAR(back.y1, full.y1, 1e-9);
    }
    s.frame.rotate = 33;
    const RenderedSource turned = render_source(src, normalize_settings(s), std::nullopt);
    const Rect shown = frame_to_source_rect(turned, s);
    const Rect back = source_to_frame_rect(turned, shown);
    const Rect full = source_rect(1001, 501, 16, 8, info.px_w, info.px_h, 0, s.frame);
    EXPECT_NEAR(back.x0, full.x0, 1e-9);
    EXPECT_NEAR(back.y1, full.y1, 1e-9);
}

TEST(RenderSource, SameBytesAtOneThreadAndMany) {
    const DecodedPicture src = noise_picture(300, 200, true, 7);
    Settings s = hires16(16, 16);
    s.frame.rotate = 21;
    s = normalize_settings(s);
    RenderedSource one, many;
    RgbImage one_color, one_alpha;
    {
        tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
        one = render_source(src, s, std::nullopt);
        one_color = whole_picture(one.color_view());
        one_alpha = whole_picture(one.alpha_view());
    }
    many = render_source(src, s, std::nullopt);
    ASSERT_GE(one.factor, 2u);
    EXPECT_EQ(one_color, whole_picture(many.color_view()));
    EXPECT_EQ(one_alpha, whole_picture(many.alpha_view()));
}

TEST(PreviewTarget, MarksTheMatteBandsOfAFittedSource) {
    const DecodedPicture src = noise_picture(200, 200, false);
    Settings s = hires16(320, 200);
    s.frame.mode = FrameMode::fit;
    const RenderedSource r = render_source(src, s, std::nullopt);
    const std::vector<uint8_t> mask = preview_target(r, s);
    ASSERT_EQ(mask.size(), 320u * 200);
    // A square source in a 1.6 frame: 60 columns of matte at each side.
    EXPECT_EQ(mask[100 * 320 + 10], 1);
    EXPECT_EQ(mask[100 * 320 + 59], 1);
    EXPECT_EQ(mask[100 * 320 + 61], 0);
    EXPECT_EQ(mask[100 * 320 + 160], 0);
    EXPECT_EQ(mask[100 * 320 + 300], 1);
    EXPECT_FALSE(frame_overlay(s, 200, 200));
    s.frame.mode = FrameMode::fill;
    EXPECT_TRUE(frame_overlay(s, 200, 200));
}

// An independent numpy shrink: blocks averaged in linear light, the matte
// mixed in under transparency, the alpha averaged plainly.
// The shrink's row as first written (sums in an array, the encoding called
// each time): the reference the faster form gives bit for bit.
void first_form_shrink_row(const DecodedPicture& source, uint64_t k, const Rgb8& matte, size_t y,
                           RgbImage& out) {
    const auto& table = srgb_to_linear_table();
    const size_t sw = source.width, sh = source.height;
    const size_t y0 = y * k, y1 = std::min<size_t>(y0 + k, sh);
    const float m[3] = {float(matte[0]), float(matte[1]), float(matte[2])};
    float* dst = out.row(y);
    for (size_t x = 0; x < out.width; ++x) {
        const size_t x0 = x * k, x1 = std::min<size_t>(x0 + k, sw);
        double sum[3] = {0, 0, 0};
        for (size_t sy = y0; sy < y1; ++sy) {
            const uint8_t* p = source.pixels.data() + (sy * sw + x0) * 4;
            for (size_t sx = x0; sx < x1; ++sx, p += 4) {
                if (p[3] == 255) {
                    for (int c = 0; c < 3; ++c) sum[c] += table[p[c]];
                } else {
                    const float t = float(p[3]) / 255.0f;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += srgb_unit_to_linear((m[c] * (1.0f - t) + float(p[c]) * t) / 255.0f);
                }
            }
        }
        const double count = double((x1 - x0) * (y1 - y0));
        for (int c = 0; c < 3; ++c) dst[3 * x + c] = linear_to_srgb255(float(sum[c] / count));
    }
}

TEST(ShrinkRows, GiveTheBitsOfTheirFirstForm) {
    struct Case { uint32_t w, h; bool alpha; uint64_t k; };
    const Case cases[] = {{37, 29, true, 2}, {37, 29, true, 4}, {64, 33, false, 2},
                          {65, 17, false, 8}, {9, 9, true, 16}, {3, 200, true, 2},
                          {31, 20, false, 3}, {30, 21, true, 3}};
    const Rgb8 matte{200, 30, 90};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " by " + std::to_string(c.k));
        const DecodedPicture src = noise_picture(c.w, c.h, c.alpha, c.w * 31 + c.h);
        RgbImage ours = RgbImage::filled((c.w + c.k - 1) / c.k, (c.h + c.k - 1) / c.k);
        RgbImage theirs = ours;
        for (size_t y = 0; y < ours.height; ++y) {
            shrink_color_rows(src, c.k, matte, y, ours);
            first_form_shrink_row(src, c.k, matte, y, theirs);
        }
        ASSERT_EQ(ours.pixels.size(), theirs.pixels.size());
        EXPECT_EQ(std::memcmp(ours.pixels.data(), theirs.pixels.data(), ours.pixels.size() * sizeof(float)), 0);
    }
}

TEST(ShrinkRows, AgreeWithAnIndependentReference) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    const DecodedPicture src = noise_picture(37, 29, true, 99);
    const uint64_t k = 4;
    const Rgb8 matte{200, 30, 90};
    char dir_template[] = "/tmp/zentaril-shrink-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir_template));
    const std::string dir = dir_template, in = dir + "/in.rgba", out = dir + "/out.f64";
    {
        std::ofstream f(in, std::ios::binary);
        const uint32_t size[2] = {src.width, src.height};
        f.write(reinterpret_cast<const char*>(size), sizeof size);
        f.write(reinterpret_cast<const char*>(src.pixels.data()), std::streamsize(src.pixels.size()));
    }
    ASSERT_EQ(testing::run_python({std::string(ZENTARIL_SOURCE_DIR) + "/tests/core/pipeline/box_shrink_reference.py", in,
                                   out, "4", "200", "30", "90"})
                  .status,
              0);
    std::ifstream f(out, std::ios::binary);
    const size_t ow = 10, oh = 8;
    std::vector<double> expect(ow * oh * 4);
    f.read(reinterpret_cast<char*>(expect.data()), std::streamsize(expect.size() * sizeof(double)));
    ASSERT_TRUE(f);
    std::system(("rm -rf " + dir).c_str());

    RgbImage colour, alpha;
    colour.width = alpha.width = ow;
    colour.height = alpha.height = oh;
    colour.pixels.resize(ow * oh * 3);
    alpha.pixels.resize(ow * oh * 3);
    for (size_t y = 0; y < oh; ++y) {
        shrink_color_rows(src, k, matte, y, colour);
        shrink_alpha_rows(src, k, y, alpha);
    }
    for (size_t i = 0; i < ow * oh * 3; ++i) EXPECT_NEAR(colour.pixels[i], expect[i], 1e-4) << i;
    for (size_t i = 0; i < ow * oh; ++i)
        EXPECT_NEAR(alpha.pixels[3 * i], expect[ow * oh * 3 + i], 1e-4) << i;
}

}  // namespace
}  // namespace zentaril
