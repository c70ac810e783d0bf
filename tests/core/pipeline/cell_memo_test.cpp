#include "core/pipeline/cell_memo.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/convert/cells/cells.h"
#include "core/convert/colour/colour.h"
#include "core/convert/colour/format_info.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "core/convert/photo_fixtures.h"
#include "core/convert/colour/resample.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "pipeline_fixtures.h"
#include "sanitized.h"

namespace zentaril {
namespace {

using testing::photo_like;
using testing::photo_source;
using testing::rendered;
using testing::sanitized;
using testing::settings_for;

// Everything a conversion hands on, compared whole.
void expect_same_conversion(const Conversion& a, const Conversion& b) {
    EXPECT_EQ(a.picture, b.picture);
    EXPECT_EQ(a.target, b.target);
    EXPECT_EQ(a.edges, b.edges);
    EXPECT_EQ(a.background, b.background);
    EXPECT_EQ(a.settings, b.settings);
    EXPECT_EQ(a.palette, b.palette);
    EXPECT_EQ(a.crop, b.crop);
    EXPECT_EQ(a.src_size, b.src_size);
}

// How many cell choices the last conversion from `source` made itself.
size_t cells_solved(const RenderedSource& source) {
    const auto last = source.cells->last();
    return last ? last->cells_solved() : size_t(-1);
}

// A second conversion from the same rendered source takes the first one's
// cells only when nothing that feeds them changed, and is in every case
// exactly the conversion of a source rendered afresh.
TEST(CellMemo, TakesTheCellsAgainOnlyWhenTheirInputsAreTheSame) {
    struct Case {
        const char* name;
        Format format;
        DitherMethod method;
        std::function<void(Settings&)> change;
        bool taken;
    };
    const Case cases[] = {
        {"strength", Format::koala, DitherMethod::floyd, [](Settings& s) { s.dither.strength = 0.6f; }, true},
        {"strength, hires", Format::hires, DitherMethod::floyd, [](Settings& s) { s.dither.strength = 0.3f; }, true},
        {"strength, ordered", Format::koala, DitherMethod::bayer4, [](Settings& s) { s.dither.strength = 0.5f; }, true},
        {"strength, turbo", Format::hires16, DitherMethod::floyd, [](Settings& s) { s.dither.strength = 0.5f; }, true},
        {"edge protection", Format::hires, DitherMethod::floyd, [](Settings& s) { s.edges.protect = 0.7f; }, true},
        {"nothing", Format::koala, DitherMethod::pair2, [](Settings&) {}, true},
        {"tone", Format::koala, DitherMethod::floyd, [](Settings& s) { s.tone.brightness = 0.1f; }, false},
        {"allowed colours", Format::koala, DitherMethod::floyd, [](Settings& s) { s.allowed[7] = false; }, false},
        {"method", Format::koala, DitherMethod::floyd, [](Settings& s) { s.dither.method = DitherMethod::atkinson; }, false},
        {"ordered to plain", Format::hires, DitherMethod::bayer4, [](Settings& s) { s.dither.method = DitherMethod::none; }, false},
        {"spread", Format::koala, DitherMethod::pair2, [](Settings& s) { s.dither.spread = 0.3f; }, false},
        {"wide pattern", Format::koala, DitherMethod::pair2, [](Settings& s) { s.dither.wide = WidePattern::rows; }, false},
        {"format", Format::koala, DitherMethod::floyd, [](Settings& s) { s.format = Format::hires; s.w = 0; s.h = 0; }, false},
        {"background", Format::koala, DitherMethod::floyd, [](Settings& s) { s.cells.bg = uint8_t(6); }, false},
        {"reserve", Format::koala, DitherMethod::floyd, [](Settings& s) { s.cells.reserve = uint8_t(1); }, false},
        {"palette", Format::koala, DitherMethod::floyd, [](Settings& s) { s.palette = "pepto"; }, false},
        {"frame", Format::hires, DitherMethod::floyd, [](Settings& s) { s.frame.zoom = 1.25; }, false},
        {"matte", Format::koala, DitherMethod::floyd, [](Settings& s) { s.frame.matte = "#ffffff"; s.frame.zoom = 0.8; }, false},
    };
    const DecodedPicture pic = photo_source(300, 200, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings before = settings_for(c.format, c.method);
        Settings after = before;
        c.change(after);
        after = normalize_settings(after);

        const RenderedSource kept = rendered(pic, before);
        ASSERT_TRUE(convert(before, &kept));
        // The turbo formats have no cells to choose.
        const CellRule::Kind kind = format_info(c.format).cells.kind;
        if (kind == CellRule::Kind::free || kind == CellRule::Kind::background) {
            EXPECT_GT(cells_solved(kept), 0u);
        }
        const auto again = convert(after, &kept);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(cells_solved(kept) == 0, c.taken);

        const RenderedSource fresh_source = rendered(pic, after);
        const auto fresh = convert(after, &fresh_source);
        ASSERT_TRUE(fresh);
        expect_same_conversion(*again, *fresh);
    }
}

// Dragging back and forth, and back to where it started, gives at every
// step the picture a cleared memo gives, at one thread as at many.
TEST(CellMemo, ASliderDraggedToAndFroGivesTheFreshPictures) {
    const DecodedPicture pic = photo_source(320, 200, 9);
    for (Format format : {Format::koala, Format::hires}) {
        SCOPED_TRACE(enum_id(format));
        const Settings base = settings_for(format, DitherMethod::floyd);
        std::vector<Settings> steps(4, base);
        steps[1].dither.strength = 0.9f;
        steps[2].dither.strength = 0.5f;
        steps[3].tone.contrast = 1.2f;
        const std::vector<size_t> order{0, 1, 2, 1, 3, 2, 0};
        std::vector<Conversion> many;
        const RenderedSource kept = rendered(pic, base);
        for (size_t i : order) {
            SCOPED_TRACE(i);
            auto again = convert(steps[i], &kept);
            ASSERT_TRUE(again);
            kept.cells->clear();
            const auto cleared = convert(steps[i], &kept);
            ASSERT_TRUE(cleared);
            expect_same_conversion(*again, *cleared);
            many.push_back(std::move(*again));
        }
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        const RenderedSource single = rendered(pic, base);
        for (size_t k = 0; k < order.size(); ++k) {
            SCOPED_TRACE(k);
            const auto at_one = convert(steps[order[k]], &single);
            ASSERT_TRUE(at_one);
            expect_same_conversion(*at_one, many[k]);
        }
    }
}

// A sprite sheet's tone steps take its samples from the memo: each step's
// conversion is the one of a source rendered afresh, and the samples kept
// are the resampled ones to the bit, for the kept image only.
TEST(CellMemo, ASpriteSheetsToneStepsGiveTheFreshPictures) {
    const DecodedPicture pic = photo_source(320, 200, 5);
    const Settings base = settings_for(Format::sprites, DitherMethod::none);
    const RenderedSource kept = rendered(pic, base);
    for (float brightness : {0.0f, 0.1f, 0.2f, 0.1f}) {
        SCOPED_TRACE(brightness);
        Settings step = base;
        step.tone.brightness = brightness;
        const auto again = convert(step, &kept);
        const RenderedSource fresh = rendered(pic, base);
        const auto afresh = convert(step, &fresh);
        ASSERT_TRUE(again && afresh);
        expect_same_conversion(*again, *afresh);
    }
    const Rect rect{1.5, 2.0, 200.25, 150.0};
    const Rgb fill{10.0f, 20.0f, 30.0f};
    const RgbImage want = resample(*kept.color, rect, 48, 42, Filter::box, fill, false);
    for (int twice = 0; twice < 2; ++twice) EXPECT_EQ(kept.cells->box_samples(kept.color, rect, 48, 42, fill), want);
    RgbImage other = *kept.color;
    for (float& v : other.pixels) v = 255.0f - v;
    const auto other_image = std::make_shared<const RgbImage>(std::move(other));
    EXPECT_EQ(kept.cells->box_samples(other_image, rect, 48, 42, fill),
              resample(*other_image, rect, 48, 42, Filter::box, fill, false));
}

// The optimiser of quality "best" improves its own copy of the cells: the
// next step finds them as they were chosen, and its picture is the fresh one.
TEST(CellMemo, TheBestQualityLeavesTheKeptCellsAsChosen) {
    if (sanitized) GTEST_SKIP() << "three best conversions take too long under the sanitizers";
    const DecodedPicture pic = photo_source(320, 200, 4);
    Settings first = settings_for(Format::koala, DitherMethod::floyd);
    first.quality = Quality::best;
    Settings second = first;
    second.dither.strength = 0.7f;
    const RenderedSource kept = rendered(pic, first);
    ASSERT_TRUE(convert(first, &kept));
    const auto again = convert(second, &kept);
    ASSERT_TRUE(again);
    EXPECT_EQ(cells_solved(kept), 0u);
    const RenderedSource fresh_source = rendered(pic, second);
    const auto fresh = convert(second, &fresh_source);
    ASSERT_TRUE(fresh);
    expect_same_conversion(*again, *fresh);
}

// Conversions of one rendered source may run at the same time (a render
// beside a refinement): each still gives its own settings' picture.
TEST(CellMemo, ConversionsAtTheSameTimeEachGiveTheirOwnPicture) {
    const DecodedPicture pic = photo_source(240, 160, 2);
    const Settings base = settings_for(Format::koala, DitherMethod::floyd);
    const std::vector<float> strengths{1.0f, 0.8f, 0.6f, 0.4f};
    std::vector<Conversion> expected;
    for (float strength : strengths) {
        Settings s = base;
        s.dither.strength = strength;
        const RenderedSource fresh_source = rendered(pic, s);
        auto fresh = convert(s, &fresh_source);
        ASSERT_TRUE(fresh);
        expected.push_back(std::move(*fresh));
    }
    const RenderedSource shared = rendered(pic, base);
    const size_t rounds = sanitized ? 2 : 4;
    std::vector<std::vector<Conversion>> got(strengths.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < strengths.size(); ++t)
        threads.emplace_back([&, t] {
            Settings s = base;
            s.dither.strength = strengths[t];
            for (size_t r = 0; r < rounds; ++r) {
                auto c = convert(s, &shared);
                if (c) got[t].push_back(std::move(*c));
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < strengths.size(); ++t) {
        SCOPED_TRACE(t);
        ASSERT_EQ(got[t].size(), rounds);
        for (const Conversion& c : got[t]) expect_same_conversion(c, expected[t]);
    }
}

// A refinement between two steps of a slider: the fast cells chosen before
// it are still there after it, as long as the target stayed the same, and
// a new target lets every choice go.
TEST(CellMemo, KeepsTheFastCellsAcrossARefinementOfTheSameTarget) {
    const RgbImage target = photo_like(64, 48, 13);
    const PaletteLab palette = palette_to_lab(choose_palette("colodore", nullptr));
    const Settings fast = settings_for(Format::koala, DitherMethod::floyd);
    Settings best = fast;
    best.quality = Quality::best;
    const CellRule& rule = format_info(Format::koala).cells;
    const CellInputs at_fast{palette, rule, fast, 0xFFFF, DitherMethod::floyd, 2, 1, 1};
    const CellInputs at_best{palette, rule, best, 0xFFFF, DitherMethod::floyd, 2, 1, 32};
    struct Step {
        const char* name;
        const CellInputs& inputs;
        bool new_target;
        bool shared;
    };
    const Step steps[] = {
        {"fast", at_fast, false, false},       {"best", at_best, false, false},
        {"fast again", at_fast, false, true},  {"best again", at_best, false, true},
        {"a new target", at_fast, true, false}, {"best of it", at_best, false, false},
    };
    RgbImage current = target;
    CellMemo memo;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.new_target) current.pixels[0] += 1.0f;
        OwnParts parts(current, memo.last());
        const std::optional<CellChoice>& cells = parts.cells(step.inputs);
        EXPECT_EQ(parts.cells_solved() == 0, step.shared);
        const std::vector<Lab> lab = colors_to_lab(current.pixels);
        const std::optional<CellChoice> twin = solve_cells(
            lab, current.width, current.height, palette, rule, step.inputs.settings, 0xFFFF,
            DitherMethod::floyd, 2, 1, step.inputs.effort);
        ASSERT_TRUE(cells && twin);
        EXPECT_EQ(cells->masks, twin->masks);
        EXPECT_EQ(cells->alternatives, twin->alternatives);
        EXPECT_EQ(cells->background, twin->background);
        memo.keep(std::move(parts));
    }
}

// The parts of one target against their slow obvious twins: each part is
// what its own function gives, shared with the last parts only when every
// input is the same bit for bit.
TEST(OwnParts, SharesAPartOnlyWhenEveryInputIsTheSame) {
    const size_t w = 64, h = 48;
    const RgbImage target = photo_like(w, h, 21);
    const PaletteLab palette = palette_to_lab(choose_palette("colodore", nullptr));
    const Settings base = settings_for(Format::koala, DitherMethod::floyd);
    const FormatInfo& koala = format_info(Format::koala);
    const FormatInfo& hires = format_info(Format::hires);
    struct Inputs {
        PaletteLab palette;
        CellRule rule;
        Settings settings;
        uint16_t allowed = 0xFFFF;
        DitherMethod method = DitherMethod::floyd;
        size_t px_w = 2, px_h = 1, effort = 1;
    };
    const Inputs first{palette, koala.cells, base};
    struct Case {
        const char* name;
        std::function<void(Inputs&, RgbImage&)> change;
        bool shared;
    };
    const Case cases[] = {
        {"the same", [](Inputs&, RgbImage&) {}, true},
        {"strength", [](Inputs& in, RgbImage&) { in.settings.dither.strength = 0.2f; }, true},
        {"edges", [](Inputs& in, RgbImage&) { in.settings.edges.protect = 0.5f; in.settings.edges.grow = 2; }, true},
        {"one target float", [](Inputs&, RgbImage& t) { t.pixels[100] += 0.5f; }, false},
        {"signed zero in the target", [](Inputs&, RgbImage& t) { t.pixels[7] = 0.0f; }, false},
        {"palette", [](Inputs& in, RgbImage&) { in.palette[3].a += 1e-3f; }, false},
        {"rule", [&](Inputs& in, RgbImage&) { in.rule = hires.cells; }, false},
        {"allowed", [](Inputs& in, RgbImage&) { in.allowed = 0x7FFF; }, false},
        {"method", [](Inputs& in, RgbImage&) { in.method = DitherMethod::pair2; }, false},
        {"pixel shape", [](Inputs& in, RgbImage&) { in.px_w = 1; }, false},
        {"effort", [](Inputs& in, RgbImage&) { in.effort = 4; }, false},
        {"negative zero spread", [](Inputs& in, RgbImage&) { in.settings.dither.spread = -0.0f; }, false},
        {"settings' own method", [](Inputs& in, RgbImage&) { in.settings.dither.method = DitherMethod::bayer2; }, false},
        {"background", [](Inputs& in, RgbImage&) { in.settings.cells.bg = uint8_t(0); }, false},
        {"quality", [](Inputs& in, RgbImage&) { in.settings.quality = Quality::best; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs before = first;
        // The signed-zero case needs a zero to turn into a negative one.
        RgbImage before_target = target;
        before_target.pixels[7] = -0.0f;
        if (c.name == std::string("negative zero spread")) before.settings.dither.spread = 0.0f;
        Inputs after = before;
        RgbImage after_target = before_target;
        c.change(after, after_target);

        CellMemo memo;
        OwnParts one(before_target, nullptr);
        const CellInputs in1{before.palette, before.rule, before.settings, before.allowed,
                             before.method, before.px_w, before.px_h, before.effort};
        (void)one.cells(in1);
        (void)one.edges(before.settings.edges.protect, before.settings.edges.grow);
        memo.keep(std::move(one));

        OwnParts two(after_target, memo.last());
        const CellInputs in2{after.palette, after.rule, after.settings, after.allowed,
                             after.method, after.px_w, after.px_h, after.effort};
        const std::optional<CellChoice>& cells = two.cells(in2);
        EXPECT_EQ(two.cells_solved() == 0, c.shared);

        const std::vector<Lab> lab = colors_to_lab(after_target.pixels);
        const std::optional<CellChoice> twin =
            solve_cells(lab, w, h, after.palette, after.rule, after.settings, after.allowed,
                        after.method, after.px_w, after.px_h, after.effort);
        ASSERT_EQ(cells.has_value(), twin.has_value());
        if (twin) {
            EXPECT_EQ(cells->masks, twin->masks);
            EXPECT_EQ(cells->alternatives, twin->alternatives);
            EXPECT_EQ(cells->background, twin->background);
            EXPECT_EQ(cells->cell_w, twin->cell_w);
            EXPECT_EQ(cells->cell_h, twin->cell_h);
        }
        const std::span<const Lab> parts_lab = two.lab();
        EXPECT_TRUE(std::equal(parts_lab.begin(), parts_lab.end(), lab.begin(), lab.end()));
        EXPECT_EQ(two.edges(after.settings.edges.protect, after.settings.edges.grow),
                  edge_mask(after_target, after.settings.edges.protect, after.settings.edges.grow));
        EXPECT_EQ(two.target(), after_target);
    }
}

}  // namespace
}  // namespace zentaril
