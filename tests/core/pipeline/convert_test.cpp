#include "core/pipeline/convert.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <random>

#include "core/bitmapspr/koala_sprites_solution.h"
#include "core/convert/cells/cells.h"
#include "core/convert/dither/dither.h"
#include "core/convert/metric/metric.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "core/convert/peer_util.h"
#include "core/convert/dither/quantize.h"
#include "core/convert/colour/resample.h"
#include "core/convert/target.h"
#include "core/picture/source.h"
#include "core/pipeline/frame_memo.h"
#include "core/prg/program.h"
#include "core/convert/photo_fixtures.h"
#include "pipeline_fixtures.h"

namespace zentaril {
namespace {

using testing::photo_source;
using testing::rendered;
using testing::settings_for;

TEST(Convert, WithoutASourceConvertsAFrameOfMatteColour) {
    for (Format format : {Format::hires, Format::koala, Format::hires16, Format::chunky160,
                          Format::chunky80, Format::mixed, Format::hires240}) {
        SCOPED_TRACE(enum_id(format));
        Settings s = settings_for(format);
        s.dither.method = DitherMethod::floyd;
        const auto conv = convert(s, nullptr);
        ASSERT_TRUE(conv) << conv.error();
        const FormatInfo& info = format_info(format);
        EXPECT_EQ(conv->picture.width, info.w);
        EXPECT_EQ(conv->picture.height, info.h);
        // Black matte: every pixel the palette colour nearest black.
        EXPECT_EQ(conv->picture.pixels, std::vector<uint8_t>(info.w * info.h, 0));
        EXPECT_EQ(conv->src_size, (std::array<size_t, 2>{info.w * info.px_w, info.h * info.px_h}));
        EXPECT_EQ(conv->crop, (Rect{0, 0, double(info.w * info.px_w), double(info.h * info.px_h)}));
        EXPECT_EQ(conv->settings, normalize_settings(s));
        EXPECT_EQ(conv->palette, colodore_palette());
        EXPECT_FALSE(conv->solution);
    }
    // A white matte gives white; the koala background is that colour.
    Settings s = settings_for(Format::koala);
    s.frame.matte = "#FFFFFF";
    const auto conv = convert(s, nullptr);
    ASSERT_TRUE(conv);
    EXPECT_EQ(conv->picture.pixels, std::vector<uint8_t>(160 * 200, 1));
    EXPECT_EQ(conv->background, 1);
    EXPECT_EQ(conv->settings.frame.matte, "#ffffff");
}

TEST(Convert, ChoosesThePaletteByItsExactName) {
    Palette custom;
    for (size_t i = 0; i < 16; ++i) custom.rgb[i] = {uint8_t(i * 16), uint8_t(255 - i * 16), 7};
    struct Case {
        const char* name;
        bool with_custom;
        PaletteRgb expected;
    };
    const Case cases[] = {{"pepto", false, pepto_palette()},       {"Pepto", false, colodore_palette()},
                          {"pepto ", false, colodore_palette()},   {"custom", false, colodore_palette()},
                          {"custom", true, custom.rgb},            {"whatever", true, colodore_palette()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = settings_for(Format::chunky80);
        s.palette = c.name;
        if (c.with_custom) s.custom_palette = custom;
        const auto conv = convert(s, nullptr);
        ASSERT_TRUE(conv);
        EXPECT_EQ(conv->palette, c.expected);
    }
}

TEST(BlankSourceRect, FramesByFillFitZoomPanAndPlacement) {
    Settings s = settings_for(Format::koala);  // 320 x 200 hires pixels
    const FormatInfo& info = format_info(Format::koala);
    EXPECT_EQ(blank_source_rect(s, info, 320, 200), (Rect{0, 0, 320, 200}));
    s.frame.aspect = Aspect::ntsc;  // hires pixels 0.75 wide: fill shows a narrower part
    const Rect fill = blank_source_rect(s, info, 320, 200);
    EXPECT_NEAR(fill.x1 - fill.x0, 240, 1e-9);
    EXPECT_NEAR(fill.y1 - fill.y0, 200, 1e-9);
    EXPECT_NEAR(fill.x0, 40, 1e-9);
    s.frame.mode = FrameMode::fit;
    const Rect fit = blank_source_rect(s, info, 320, 200);
    EXPECT_NEAR(fit.x1 - fit.x0, 320, 1e-9);
    EXPECT_NEAR(fit.y1 - fit.y0, 200 / 0.75, 1e-9);
    s.frame.zoom = 2;
    s.frame.pan = {0, 1};
    const Rect zoomed = blank_source_rect(s, info, 320, 200);
    EXPECT_NEAR(zoomed.x0, 0, 1e-9);
    EXPECT_NEAR(zoomed.x1, 160, 1e-9);
    EXPECT_NEAR(zoomed.y1, 200, 1e-9);
    // The source placed over the right half of the frame: the frame shows
    // the source and as much again to its left.
    s.frame.place = std::array<double, 4>{0.5, 0, 1, 1};
    EXPECT_EQ(blank_source_rect(s, info, 320, 200), (Rect{-320, 0, 320, 200}));
}

TEST(Convert, AnEmptyAllowedSetConvertsAsIfAllWereAllowed) {
    const DecodedPicture pic = photo_source(400, 250, 1);
    Settings s = settings_for(Format::koala);
    const RenderedSource src = rendered(pic, s);
    const auto all = convert(s, &src);
    s.allowed.fill(false);
    const auto none = convert(s, &src);
    ASSERT_TRUE(all && none);
    EXPECT_EQ(all->picture, none->picture);
    EXPECT_EQ(all->background, none->background);
}

// The ordered methods run the cell step twice, pricing pairs first with
// the dither's mixes and then with the edges context; the metric keeps the
// better picture and the first on a tie.
TEST(Convert, OrderedDitherKeepsTheBetterOfTheTwoCellRuns) {
    const DecodedPicture pic = photo_source(640, 400, 2);
    for (Format format : {Format::koala, Format::hires}) {
        SCOPED_TRACE(enum_id(format));
        if (!test::all_cases && format == Format::hires) break;
        Settings s = settings_for(format);
        s.dither.method = DitherMethod::bayer4;
        const RenderedSource src = rendered(pic, s);
        const auto conv = convert(s, &src);
        ASSERT_TRUE(conv);
        const FormatInfo& info = format_info(format);
        const auto lab = colors_to_lab(conv->target.pixels);
        const PaletteLab pal = palette_to_lab(conv->palette);
        const CellQuantizeJob job{0xFFFF, info.w, info.h, conv->target, pal, s.dither, conv->edges,
                                  info.px_w, info.px_h};
        Picture runs[2];
        std::optional<uint8_t> backgrounds[2];
        for (int r = 0; r < 2; ++r) {
            const auto cells = solve_cells(lab, info.w, info.h, pal, info.cells, conv->settings, 0xFFFF,
                                           r == 0 ? DitherMethod::bayer4 : DitherMethod::none,
                                           info.px_w, info.px_h, 1);
            runs[r] = Picture{quantize_cells(job, &*cells), info.w, info.h};
            backgrounds[r] = cells->background;
        }
        const float e0 = picture_error(conv->target, runs[0], conv->palette, info.px_w, info.px_h);
        const float e1 = picture_error(conv->target, runs[1], conv->palette, info.px_w, info.px_h);
        const int better = e1 < e0 ? 1 : 0;
        EXPECT_EQ(conv->picture, runs[better]);
        EXPECT_EQ(conv->background, backgrounds[better]);
    }
}

TEST(Convert, TheMajorityFilterNeitherDithersNorProtectsEdges) {
    const DecodedPicture pic = photo_source(320, 200, 3);
    for (Quality quality : {Quality::fast, Quality::best}) {
        Settings s = settings_for(Format::koala);
        s.frame.filter = Filter::majority;
        s.dither.method = DitherMethod::floyd;
        s.edges.protect = 0.5f;
        s.quality = quality;
        const RenderedSource src = rendered(pic, s);
        const auto conv = convert(s, &src);
        ASSERT_TRUE(conv);
        EXPECT_FALSE(conv->edges);
        ASSERT_TRUE(conv->background);
        // Every target pixel is a palette colour and every picture pixel the
        // nearest one its cell allows.
        const PaletteLab pal = palette_to_lab(conv->palette);
        const auto lab = colors_to_lab(conv->target.pixels);
        const auto masks = pixel_masks(lab, 160, 200, pal, format_info(Format::koala).cells, conv->settings, 0xFFFF);
        EXPECT_EQ(conv->picture.pixels, quantize_nearest(conv->target, pal, masks.masks));
    }
}

TEST(Convert, TurboFormatsQuantiseEveryPixelUnderTheAllowedColours) {
    const DecodedPicture pic = photo_source(640, 400, 4);
    for (Format format : {Format::hires16, Format::chunky160, Format::chunky80}) {
        SCOPED_TRACE(enum_id(format));
        Settings s = settings_for(format);
        s.dither.method = DitherMethod::atkinson;
        s.edges.protect = 0.4f;
        s.allowed.fill(false);
        for (int c : {0, 1, 6, 11, 12, 14}) s.allowed[size_t(c)] = true;
        const RenderedSource src = rendered(pic, s);
        const auto conv = convert(s, &src);
        ASSERT_TRUE(conv);
        const FormatInfo& info = format_info(format);
        ASSERT_TRUE(conv->edges);
        EXPECT_FALSE(conv->background);
        const uint16_t allowed = 1 << 0 | 1 << 1 | 1 << 6 | 1 << 11 | 1 << 12 | 1 << 14;
        const std::vector<uint16_t> masks(info.w * info.h, allowed);
        EXPECT_EQ(conv->picture.pixels, quantize(conv->target, palette_to_lab(conv->palette), s.dither, masks,
                                                 conv->edges, info.px_w, info.px_h));
    }
}

TEST(Convert, ReportsTheCropInRotatedSourceSpace) {
    const DecodedPicture pic = photo_source(1600, 1000, 5);
    Settings s = settings_for(Format::hires);
    s.frame.zoom = 2;
    const RenderedSource src = rendered(pic, s);
    const auto conv = convert(s, &src);
    ASSERT_TRUE(conv);
    EXPECT_EQ(conv->src_size, (std::array<size_t, 2>{1600, 1000}));
    EXPECT_NEAR(conv->crop.x0, 400, 1e-6);
    EXPECT_NEAR(conv->crop.y0, 250, 1e-6);
    EXPECT_NEAR(conv->crop.x1, 1200, 1e-6);
    EXPECT_NEAR(conv->crop.y1, 750, 1e-6);
}

TEST(Convert, IsTheSameAtOneThreadAndAtMany) {
    const DecodedPicture pic = photo_source(400, 250, 6);
    for (auto [format, method] : {std::pair{Format::koala, DitherMethod::pair2},
                                  std::pair{Format::hires, DitherMethod::bayer8}}) {
        if (!test::all_cases && format == Format::hires) break;
        {
            SCOPED_TRACE(::testing::Message() << enum_id(format) << " " << enum_id(method));
            Settings s = settings_for(format);
            s.dither.method = method;
            s.edges.protect = 0.3f;
            const RenderedSource src = rendered(pic, s);
            auto [one, many] = test::at_one_and_many_threads([&] {
                auto c = convert(s, &src);
                return std::pair{c->picture, c->background};
            });
            EXPECT_EQ(one.first, many.first);
            EXPECT_EQ(one.second, many.second);
        }
    }
}

// Photographs made by ImageMagick, converted here, checked by an
// independent Python program: no hires cell over two colours, no
// multicolor cell over the background and three, every pixel allowed, and
// the picture still looking like the photograph.
TEST(Convert, KeepsTheC64LimitsOnRealPhotos) {
    if (!test::have_peer_python()) GTEST_SKIP() << "no Python with numpy and Pillow";
    if (test::run_command("command -v convert >/dev/null 2>&1").status != 0)
        GTEST_SKIP() << "no ImageMagick";
    const auto dir = test::scratch_dir("c64_limits_peer");
    const test::RemoveAtEnd cleanup{dir};
    const auto peer = test::peer_script("c64_limits_peer.py");
    const testing::PythonIo with_errors = testing::PythonIo().errors_in_output();
    const auto made = test::run_peer(peer, {"photos", dir.string()}, with_errors);
    ASSERT_EQ(made.status, 0) << made.output;

    struct Variant {
        const char* name;
        DitherMethod method;
        uint16_t allowed;
        std::optional<uint8_t> bg, reserve;
        Quality quality;
    };
    const Variant variants[] = {
        {"pair2", DitherMethod::pair2, 0xFFFF, {}, {}, Quality::fast},
        {"floyd_some", DitherMethod::floyd, 0x7AF3, {}, {}, Quality::fast},
        {"pair4_reserve", DitherMethod::pair4, 0xFBFF, {}, uint8_t(1), Quality::best},
        {"blue_bg", DitherMethod::blue, 0x3FFF, uint8_t(14), {}, Quality::fast},
    };
    for (const char* photo : {"rose", "plasma"}) {
        SCOPED_TRACE(photo);
        if (!test::all_cases && std::string(photo) != "rose") break;
        const auto decoded = read_picture_file(dir / (std::string(photo) + ".png"));
        ASSERT_TRUE(decoded);
        std::ofstream cases(dir / (std::string(photo) + ".txt"));
        for (Format format : {Format::hires, Format::koala}) {
            for (const Variant& v : variants) {
                if (!test::all_cases && v.quality != Quality::best && v.method != DitherMethod::pair2) continue;
                Settings s = settings_for(format);
                s.dither.method = v.method;
                for (size_t c = 0; c < 16; ++c) s.allowed[c] = v.allowed >> c & 1;
                s.cells.bg = v.bg;
                s.cells.reserve = v.reserve;
                s.quality = v.quality;
                s.edges.protect = 0.2f;
                const RenderedSource src = rendered(*decoded, s);
                const auto conv = convert(s, &src);
                ASSERT_TRUE(conv);
                const auto path = dir / (std::string(photo) + "_" + std::string(enum_id(format)) + "_" + v.name + ".u8");
                test::write_raw<uint8_t>(path, conv->picture.pixels);
                const int bg = format == Format::koala ? (conv->background ? *conv->background : 99) : -1;
                cases << enum_id(format) << " " << conv->picture.width << " " << conv->picture.height << " "
                      << v.allowed << " " << bg << " " << (v.reserve ? int(*v.reserve) : -1) << " "
                      << path.string() << "\n";
            }
        }
        cases.close();
        const auto run = test::run_peer(
            peer, {"check", (dir / (std::string(photo) + ".png")).string(), (dir / (std::string(photo) + ".txt")).string()},
            with_errors);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, "ok\n");
    }
}

}  // namespace
}  // namespace zentaril

namespace zentaril {
namespace {

// A mode solution as a solver would hand it over.
class FakeSolution final : public ModeSolution {
public:
    explicit FakeSolution(Picture picture) : picture_(std::move(picture)) {}
    SolutionAny as_any() const override { return {this, &typeid(FakeSolution)}; }
    const Picture& picture() const override { return picture_; }
    std::optional<uint8_t> background() const override { return 9; }
    ModeView view(const Picture& edited) const override { return {edited, {}, nullptr}; }
    Result<std::vector<uint8_t>> c64_data(std::span<const uint8_t>) const override {
        return std::unexpected("not a real mode");
    }
    Result<Program> viewer_program(std::span<const uint8_t>) const override {
        return std::unexpected("not a real mode");
    }

private:
    Picture picture_;
};

TEST(ConversionFromSolution, KeepsTheSolutionAndPreparesTheTargetAfresh) {
    Settings s = settings_for(Format::hireschars);
    s.frame.matte = "#336699";
    const RgbImage blank = RgbImage::filled(320, 200, 51, 102, 153);
    const PaletteRgb palette = colodore_palette();
    const ConvertJob job{s, blank, palette, nullptr, {320, 200}, Rect{0, 0, 320, 200},
                         palette_to_lab(palette), 0xFFFF};
    Picture pic = Picture::filled(320, 200, 4);
    pic.at(3, 5) = 7;
    auto solution = std::make_shared<const FakeSolution>(pic);
    const Conversion conv = conversion_from_solution(job, solution);
    EXPECT_EQ(conv.picture, pic);
    EXPECT_EQ(conv.background, 9);
    EXPECT_EQ(conv.solution.get(), solution.get());
    EXPECT_FALSE(conv.edges);
    EXPECT_EQ(conv.target, prepare_target(job, 320, 200));
    EXPECT_EQ(conv.target.width, 320u);
}

}  // namespace
}  // namespace zentaril

namespace zentaril {
namespace {

// One rendered source converted again and again, as while a slider is
// dragged: each conversion equals the one from a source rendered afresh,
// whether its frame changed (zoom, size of the frame's matte) or only the
// dither did, for the own formats and for a character format.
TEST(Convert, ConvertsAgainFromTheSameRenderedSourceAsFromAFreshOne) {
    const DecodedPicture pic = photo_source(300, 200, 5);
    // The steps in turn, coming back to ones seen before; fewer for the
    // slow character solver.
    const std::vector<size_t> own_order{0, 1, 2, 3, 0, 4, 2}, chars_order{0, 3, 0};
    for (Format format : {Format::koala, Format::hires, Format::mcchars}) {
        SCOPED_TRACE(enum_id(format));
        const Settings base = settings_for(format);
        const RenderedSource kept = rendered(pic, base);
        std::vector<Settings> steps(5, base);
        steps[1].dither.method = DitherMethod::floyd;
        steps[2].dither.method = DitherMethod::floyd;
        steps[2].dither.strength = 0.5f;
        steps[3].frame.zoom = 1.5;
        steps[4].frame.matte = "#ffffff";
        for (size_t i : format == Format::mcchars ? chars_order : own_order) {
            const Settings& s = steps[i];
            SCOPED_TRACE(i);
            const auto again = convert(s, &kept);
            const RenderedSource fresh_source = rendered(pic, s);
            const auto fresh = convert(s, &fresh_source);
            ASSERT_TRUE(again && fresh);
            EXPECT_EQ(again->picture.pixels, fresh->picture.pixels);
            EXPECT_EQ(again->target.pixels, fresh->target.pixels);
            EXPECT_EQ(again->background, fresh->background);
        }
    }
}

// A frame is only taken again from the very image it was made from: once
// that image is gone, an image at the same address is resampled anew.
TEST(FrameMemo, TakesAFrameOnlyFromTheImageItWasMadeFrom) {
    FrameMemo memo;
    const Rect rect{0, 0, 8, 8};
    auto first = std::make_shared<const RgbImage>(RgbImage::filled(8, 8, 10, 20, 30));
    const RgbImage a = memo.resampled(first, rect, 4, 4, Filter::box, {0, 0, 0});
    EXPECT_EQ(a.pixels, resample_frame(*first, rect, 4, 4, Filter::box, {0, 0, 0}).pixels);
    // Same image and arguments: the same frame; other arguments: a new one.
    EXPECT_EQ(memo.resampled(first, rect, 4, 4, Filter::box, {0, 0, 0}).pixels, a.pixels);
    EXPECT_EQ(memo.resampled(first, rect, 2, 2, Filter::box, {0, 0, 0}).width, 2u);
    first.reset();
    // A new image, wherever it lies, is never taken for the old one.
    auto second = std::make_shared<const RgbImage>(RgbImage::filled(8, 8, 200, 100, 50));
    const RgbImage b = memo.resampled(second, rect, 2, 2, Filter::box, {0, 0, 0});
    EXPECT_EQ(b.pixels, resample_frame(*second, rect, 2, 2, Filter::box, {0, 0, 0}).pixels);
    EXPECT_NE(b.pixels, a.pixels);
}

// A tone step of the formats that convert their frame themselves or in
// parts ("mixed" resamples a frame a part, "hires240" one at its own size)
// resamples nothing again, and gives what a conversion without the kept
// frames gives.
TEST(FrameMemo, KeepsTheFramesOfEveryPartAcrossAToneStep) {
    const DecodedPicture photo = photo_source(331, 217, 7);
    for (const Format format : {Format::mixed, Format::hires240}) {
        Settings s = default_settings();
        s.format = format;
        s = normalize_settings(s);
        const RenderedSource rendered = render_source(photo, s, std::nullopt);
        ASSERT_TRUE(convert(s, &rendered));
        const size_t made = rendered.frames->resamples();
        EXPECT_GE(made, 1u);
        s.tone.brightness = 0.1f;
        const auto stepped = convert(s, &rendered);
        ASSERT_TRUE(stepped);
        EXPECT_EQ(rendered.frames->resamples(), made) << enum_id(format);
        RenderedSource fresh = rendered;
        fresh.frames = std::make_shared<FrameMemo>();
        const auto plain = convert(s, &fresh);
        ASSERT_TRUE(plain);
        EXPECT_EQ(stepped->picture.pixels, plain->picture.pixels) << enum_id(format);
        EXPECT_EQ(stepped->target.pixels, plain->target.pixels) << enum_id(format);
    }
}

}  // namespace
}  // namespace zentaril
