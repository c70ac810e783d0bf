#include "core/convert/frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/settings/settings.h"

namespace zentaril {
namespace {

void expect_rect(const Rect& r, double x0, double y0, double x1, double y1, double tol = 1e-9) {
    EXPECT_NEAR(r.x0, x0, tol);
    EXPECT_NEAR(r.y0, y0, tol);
    EXPECT_NEAR(r.x1, x1, tol);
    EXPECT_NEAR(r.y1, y1, tol);
}

FrameSettings frame_with(FrameMode mode, Aspect aspect = Aspect::square) {
    FrameSettings f;
    f.mode = mode;
    f.aspect = aspect;
    return f;
}

TEST(RotatedSize, QuarterTurnsSwapAndOtherAnglesGrow) {
    struct Case {
        double angle;
        uint64_t w, h;
    };
    const Case cases[] = {{0, 640, 400},     {180, 640, 400},         {90, 400, 640},
                          {-90, 400, 640},   {270, 400, 640},         {360, 640, 400},
                          {1e-10, 641, 401}, {90 + 1e-10, 400, 640},  {45, 736, 736}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        EXPECT_EQ(rotated_size(640, 400, c.angle), std::make_pair(c.w, c.h));
    }
    EXPECT_EQ(rotated_size(10, 10, 45), std::make_pair(uint64_t(15), uint64_t(15)));
}

TEST(SourceRect, FillAndFitFollowTheDisplayRatio) {
    // Square pixels and wide pixels give the same display ratio of 1.6.
    expect_rect(source_rect(640, 400, 320, 200, 1, 1, 0, frame_with(FrameMode::fill)), 0, 0, 640, 400);
    expect_rect(source_rect(640, 400, 160, 200, 2, 1, 0, frame_with(FrameMode::fill)), 0, 0, 640, 400);
    // PAL pixels: the frame's ratio is 1.4984, narrower than the source's.
    expect_rect(source_rect(640, 400, 320, 200, 1, 1, 0, frame_with(FrameMode::fill, Aspect::pal)),
                20.32, 0, 619.68, 400, 1e-9);
    const Rect fit = source_rect(640, 400, 320, 200, 1, 1, 0, frame_with(FrameMode::fit, Aspect::pal));
    const double fh = 640 / 1.4984;
    expect_rect(fit, 0, (400 - fh) / 2, 640, (400 + fh) / 2, 1e-9);
    EXPECT_LT(fit.y0, 0);
}

TEST(SourceRect, ZoomAndPanMoveTheWindow) {
    FrameSettings f = frame_with(FrameMode::fill);
    f.zoom = 2;
    f.pan = {0, 1};
    expect_rect(source_rect(640, 400, 320, 200, 1, 1, 0, f), 0, 200, 320, 400);
}

// The turned source's corners must stay out of a filled frame: all four
// corners of the window, turned back, lie inside the unturned source.
TEST(SourceRect, FillShrinksATurnedWindowInsideTheSource) {
    for (double angle : {30.0, -12.5, 100.0, 200.0}) {
        SCOPED_TRACE(angle);
        FrameSettings f = frame_with(FrameMode::fill);
        f.rotate = angle;
        const uint64_t sw = 640, sh = 400;
        const Rect r = source_rect(sw, sh, 320, 200, 1, 1, 0, f);
        const auto [bw, bh] = rotated_size(sw, sh, angle);
        const double t = angle * std::numbers::pi / 180;
        for (auto [x, y] : {std::pair{r.x0, r.y0}, {r.x1, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}}) {
            const double u = x - bw / 2.0, v = y - bh / 2.0;
            const double sx = std::cos(t) * u + std::sin(t) * v;
            const double sy = std::cos(t) * v - std::sin(t) * u;
            EXPECT_LE(std::abs(sx), sw / 2.0 + 1e-6);
            EXPECT_LE(std::abs(sy), sh / 2.0 + 1e-6);
        }
        // The window keeps the frame's ratio.
        EXPECT_NEAR((r.x1 - r.x0) / (r.y1 - r.y0), 1.6, 1e-9);
        // Fit mode and a placement are left as they are.
        f.mode = FrameMode::fit;
        const Rect fit = source_rect(sw, sh, 320, 200, 1, 1, 0, f);
        EXPECT_NEAR(fit.x1 - fit.x0, std::max<double>(bw, bh * 1.6), 1e-9);
    }
}

TEST(SourceRect, AFreePlacementIgnoresModeZoomAndPan) {
    FrameSettings f = frame_with(FrameMode::fit);
    f.zoom = 3;
    f.pan = {0.1, 0.9};
    f.place = std::array<double, 4>{0, 0, 1, 1};
    // AFLI: 296 pixels and a band of 24, so the source spans all 320.
    const Rect r = source_rect(1000, 500, 296, 200, 1, 1, 24, f);
    expect_rect(r, 24.0 / 320 * 1000, 0, 1000, 500);
}

Settings settings_of(Format format, uint64_t w, uint64_t h) {
    Settings s = default_settings();
    s.format = format;
    s.w = w;
    s.h = h;
    return s;
}

TEST(CarryPlace, KeepsTheSourceOnScreenAcrossGeometryChanges) {
    const std::array<double, 4> place{0.2, 0.1, 0.6, 0.9};
    Settings prev = settings_of(Format::hires, 320, 200);
    prev.frame.place = place;

    Settings only_filter = prev;
    only_filter.frame.filter = Filter::box;
    EXPECT_FALSE(carry_place(prev, only_filter, 640, 400));

    // Koala is 160 wide pixels of two: the same 320-pixel display.
    Settings koala = prev;
    koala.format = Format::koala;
    koala.w = 160;
    EXPECT_FALSE(carry_place(prev, koala, 640, 400));

    Settings wide = settings_of(Format::hires16, 320, 200);
    wide.frame.place = place;
    Settings narrow = wide;
    narrow.w = 160;
    const auto carried = carry_place(wide, narrow, 640, 400);
    ASSERT_TRUE(carried);
    EXPECT_NEAR((*carried)[0], 0.0, 1e-12);
    EXPECT_NEAR((*carried)[2], 0.8, 1e-12);
    EXPECT_NEAR((*carried)[1], 0.1, 1e-12);
    EXPECT_NEAR((*carried)[3], 0.9, 1e-12);

    Settings dragged = narrow;
    dragged.frame.place = std::array<double, 4>{0.25, 0.1, 0.6, 0.9};
    EXPECT_FALSE(carry_place(wide, dragged, 640, 400));
    Settings none = narrow;
    none.frame.place.reset();
    EXPECT_FALSE(carry_place(wide, none, 640, 400));
}

TEST(FitPlaceAspect, WidensAboutTheCentreForAWiderSource) {
    const auto p = fit_place_aspect({0.2, 0.1, 0.6, 0.9}, 400, 300, 1600, 900, 0);
    const double half = 0.2 * (16.0 / 9.0) / (4.0 / 3.0);
    EXPECT_NEAR(p[0], 0.4 - half, 1e-12);
    EXPECT_NEAR(p[2], 0.4 + half, 1e-12);
    EXPECT_EQ(p[1], 0.1);
    EXPECT_EQ(p[3], 0.9);
}

TEST(FrameGeometry, PlacementsInvertTheSourceRectangle) {
    Settings s = settings_of(Format::hires, 320, 200);
    const FrameGeometry g = frame_geometry(s, 640, 480);
    EXPECT_EQ(g.place, g.fill);
    EXPECT_EQ(g.frame_w, 320u);
    EXPECT_EQ(g.band, 0u);
    // Fill of a 4:3 source in a 16:10 frame crops top and bottom; fit shows
    // it whole with bands at the sides.
    EXPECT_NEAR(g.fill.x0, 0, 1e-12);
    EXPECT_LT(g.fill.y0, 0);
    EXPECT_GT(g.fit.x0, 0);
    EXPECT_NEAR(g.fit.y0, 0, 1e-12);

    // Storing a placement reproduces the rectangle it came from, also with a
    // band, zoom, pan and an angle.
    Settings afli = settings_of(Format::afli, 296, 200);
    afli.frame.zoom = 1.7;
    afli.frame.pan = {0.3, 0.8};
    afli.frame.rotate = 17;
    const FrameGeometry ga = frame_geometry(afli, 1000, 700);
    EXPECT_EQ(ga.frame_w, 320u);
    EXPECT_EQ(ga.band, 24u);
    const Rect direct = source_rect(1000, 700, 296, 200, 1, 1, 24, afli.frame);
    FrameSettings placed = afli.frame;
    placed.place = std::array<double, 4>{ga.place.x0, ga.place.y0, ga.place.x1, ga.place.y1};
    const Rect back = source_rect(1000, 700, 296, 200, 1, 1, 24, placed);
    expect_rect(back, direct.x0, direct.y0, direct.x1, direct.y1, 1e-9);
}

}  // namespace
}  // namespace zentaril
