#include "core/convert/metric/metric_state.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/convert/metric/metric.h"
#include "core/convert/optimize/optimize.h"
#include "optimizer_fixtures.h"
#include "photo_fixtures.h"
#include "sanitized.h"

namespace zentaril {
namespace {

using testing::BitmapCase;
using testing::photo_like;

// A picture quantised to its nearest colours, so that it sits near the
// target and small changes matter.
Picture nearest_picture(const RgbImage& target) {
    const PaletteLab lab = palette_to_lab(colodore_palette());
    return Picture{quantize_nearest(target, lab, {}), target.width, target.height};
}

double summed_error(const RgbImage& target, const Picture& picture, size_t px_w, size_t px_h) {
    return double(picture_error(target, picture, colodore_palette(), px_w, px_h)) *
           double(target.pixel_count());
}

TEST(MetricState, AgreesWithTheWholePictureMetric) {
    struct Case {
        const char* name;
        size_t px_w, px_h, reach_x, reach_y;
    };
    const Case cases[] = {{"hires pixels", 1, 1, 9, 9}, {"multicolor pixels", 2, 1, 5, 9}};
    const RgbImage target = photo_like(96, 64, 11);
    const Picture picture = nearest_picture(target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MetricState state = new_metric_state(target, picture, colodore_palette(), c.px_w, c.px_h);
        EXPECT_EQ(state.reach_x, c.reach_x);
        EXPECT_EQ(state.reach_y, c.reach_y);
        const float whole = picture_error(target, picture, colodore_palette(), c.px_w, c.px_h);
        EXPECT_NEAR(mean_error(state), whole, 1e-5 * whole);
        const std::vector<float> map = error_map(
            target,
            [&] {
                RgbImage seen = RgbImage::filled(target.width, target.height);
                for (size_t i = 0; i < picture.pixels.size(); ++i)
                    for (size_t k = 0; k < 3; ++k)
                        seen.pixels[3 * i + k] = float(colodore_palette()[picture.pixels[i]][k]);
                return seen;
            }(),
            c.px_w, c.px_h, metric_filters);
        for (size_t p = 0; p < map.size(); ++p) ASSERT_NEAR(state.errors[p], map[p], 1e-3) << p;
    }
}

TEST(MetricState, EmptyPictureHasNoError) {
    const RgbImage target = RgbImage::filled(0, 0);
    const MetricState state = new_metric_state(target, Picture{}, colodore_palette(), 1, 1);
    EXPECT_EQ(mean_error(state), 0.0f);
}

// A changed cell anywhere, corners included, a cell or a line high, is priced
// as the difference of two whole-picture measurements, and only the widened
// rectangle moves.
TEST(EvaluateCellChange, EqualsTheDifferenceOfTwoWholeMeasurements) {
    struct Case {
        const char* name;
        size_t x, y, w, h, px_w;
        uint32_t kept_lines = 0;  // the cell's lines whose pixels stay as they were
    };
    const Case cases[] = {{"top-left corner", 0, 0, 8, 8, 1},
                          {"bottom-right corner", 88, 56, 8, 8, 1},
                          {"middle", 40, 24, 8, 8, 1},
                          {"top edge, multicolor", 20, 0, 4, 8, 2},
                          {"right edge, multicolor", 92, 32, 4, 8, 2},
                          {"one line, middle", 40, 30, 8, 1, 1},
                          {"one line, bottom-right corner, multicolor", 92, 63, 4, 1, 2},
                          {"one line, left edge", 0, 20, 8, 1, 1},
                          {"one line sixteen wide", 40, 30, 16, 1, 1},
                          {"middle, lines 1, 2 and 5 left alone", 40, 24, 8, 8, 1, 0b00100110},
                          {"bottom edge, multicolor, lines 0, 4 and 7 left alone", 60, 56, 4, 8, 2, 0b10010001},
                          {"three lines, the middle one left alone", 40, 30, 8, 3, 1, 0b010},
                          {"three lines, top edge", 16, 0, 8, 3, 1}};
    const RgbImage target = photo_like(96, 64, 5);
    const Picture before = nearest_picture(target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MetricState state = new_metric_state(target, before, colodore_palette(), c.px_w, 1);
        std::vector<uint8_t> old_pixels, new_pixels;
        Picture after = before;
        for (size_t r = 0; r < c.h; ++r)
            for (size_t q = 0; q < c.w; ++q) {
                const uint8_t was = before.at(c.x + q, c.y + r);
                const uint8_t now =
                    (c.kept_lines >> r & 1) ? was : uint8_t((was + 1 + (r * 3 + q) % 5) % 16);
                old_pixels.push_back(was);
                new_pixels.push_back(now);
                after.at(c.x + q, c.y + r) = now;
            }
        const std::optional<CellChange> change =
            evaluate_cell_change(state, c.x, c.y, c.w, c.h, old_pixels, new_pixels);
        ASSERT_TRUE(change);
        const double expected =
            summed_error(target, after, c.px_w, 1) - summed_error(target, before, c.px_w, 1);
        EXPECT_NEAR(change->error_change, expected, 1e-3 * std::abs(expected) + 0.02);
        // The priced change is, to the bit, the sum of the one-pixel errors
        // over the rectangle, however the pricing batches its pixels.
        float slow = 0.0f;
        for (size_t r = 0; r < change->height; ++r)
            for (size_t q = 0; q < change->width; ++q) {
                const size_t i = r * change->stride + q;
                const size_t p = (change->y + r) * target.width + change->x + q;
                slow += pixel_metric_error(state, p,
                                           {change->delta[0][i], change->delta[1][i], change->delta[2][i]}) -
                        state.errors[p];
            }
        EXPECT_EQ(change->error_change, slow);
        // The moved planes are, to the bit, those of the plain scatter: each
        // changed pixel spread across, then each spread row spread down.
        const size_t rw = change->width, rh = change->height;
        for (size_t k = 0; k < 3; ++k) {
            std::vector<float> delta(rw * rh, 0.0f);
            for (const KernelComponent& kc : state.kernels[k]) {
                const size_t r = kc.taps_x.size() / 2, rv = kc.taps_y.size() / 2;
                std::vector<float> across(c.h * rw, 0.0f);
                for (size_t j = 0; j < c.h; ++j)
                    for (size_t i = 0; i < c.w; ++i) {
                        const float d = state.palette_opponent[new_pixels[j * c.w + i]][k] -
                                        state.palette_opponent[old_pixels[j * c.w + i]][k];
                        if (d == 0.0f) continue;
                        const size_t sx = c.x + i;
                        for (size_t tx = std::max(sx > r ? sx - r : 0, change->x);
                             tx < std::min(sx + r + 1, change->x + rw); ++tx)
                            across[j * rw + tx - change->x] += kc.taps_x[r + sx - tx] * d * kc.norm_x[tx];
                    }
                for (size_t j = 0; j < c.h; ++j) {
                    const size_t sy = c.y + j;
                    for (size_t ty = std::max(sy > rv ? sy - rv : 0, change->y);
                         ty < std::min(sy + rv + 1, change->y + rh); ++ty) {
                        const float f = kc.weight * kc.taps_y[rv + sy - ty] * kc.norm_y[ty];
                        for (size_t q = 0; q < rw; ++q)
                            delta[(ty - change->y) * rw + q] += f * across[j * rw + q];
                    }
                }
            }
            for (size_t i = 0; i < delta.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(change->delta[k][i / rw * change->stride + i % rw]),
                          std::bit_cast<uint32_t>(delta[i]))
                    << "plane " << k << " at " << i;
        }
        EXPECT_EQ(change->x, c.x > state.reach_x ? c.x - state.reach_x : 0);
        EXPECT_EQ(change->y, c.y > state.reach_y ? c.y - state.reach_y : 0);
        EXPECT_EQ(change->x + change->width, std::min(c.x + c.w + state.reach_x, target.width));
        EXPECT_EQ(change->y + change->height, std::min(c.y + c.h + state.reach_y, target.height));

        // Applied, the state is what a fresh measurement of the changed
        // picture gives: close inside the rectangle, identical outside it.
        MetricState applied = state;
        EXPECT_EQ(apply_cell_change(applied, *change), change->height);
        const MetricState fresh = new_metric_state(target, after, colodore_palette(), c.px_w, 1);
        for (size_t y = 0; y < target.height; ++y)
            for (size_t x = 0; x < target.width; ++x) {
                const size_t p = y * target.width + x;
                const bool inside = x >= change->x && x < change->x + change->width &&
                                    y >= change->y && y < change->y + change->height;
                if (inside) {
                    ASSERT_NEAR(applied.errors[p], fresh.errors[p], 2e-3) << x << "," << y;
                    // The error kept is the pixel measured again in the
                    // applied state, to the bit.
                    ASSERT_EQ(std::bit_cast<uint32_t>(applied.errors[p]),
                              std::bit_cast<uint32_t>(pixel_metric_error(applied, p, {0.0f, 0.0f, 0.0f})))
                        << x << "," << y;
                } else {
                    ASSERT_EQ(applied.errors[p], fresh.errors[p]) << x << "," << y;
                    for (size_t k = 0; k < 3; ++k) ASSERT_EQ(applied.planes[k][p], fresh.planes[k][p]);
                }
            }
    }
}

// Two states of different targets over the same picture price the same
// change one after the other, each against its own target: nothing one
// pricing keeps for the next leaks from one state to the other.
TEST(EvaluateCellChange, EachStatePricesAgainstItsOwnTarget) {
    const RgbImage first_target = photo_like(48, 32, 3), second_target = photo_like(48, 32, 4);
    const Picture picture = nearest_picture(first_target);
    const MetricState first = new_metric_state(first_target, picture, colodore_palette(), 1, 1);
    const MetricState second = new_metric_state(second_target, picture, colodore_palette(), 1, 1);
    std::vector<uint8_t> old_pixels, new_pixels;
    for (size_t r = 0; r < 8; ++r)
        for (size_t q = 0; q < 8; ++q) {
            old_pixels.push_back(picture.pixels[(8 + r) * 48 + 16 + q]);
            new_pixels.push_back(uint8_t((old_pixels.back() + 1 + q) % 16));
        }
    for (const MetricState* state : {&first, &second, &first}) {
        const std::optional<CellChange> change =
            evaluate_cell_change(*state, 16, 8, 8, 8, old_pixels, new_pixels);
        ASSERT_TRUE(change);
        float slow = 0.0f;
        for (size_t r = 0; r < change->height; ++r)
            for (size_t q = 0; q < change->width; ++q) {
                const size_t i = r * change->stride + q;
                const size_t p = (change->y + r) * 48 + change->x + q;
                slow += pixel_metric_error(*state, p,
                                           {change->delta[0][i], change->delta[1][i], change->delta[2][i]}) -
                        state->errors[p];
            }
        EXPECT_EQ(change->error_change, slow);
    }
}

TEST(EvaluateCellChange, SamePixelsPriceNothing) {
    const RgbImage target = photo_like(32, 16, 2);
    const Picture picture = nearest_picture(target);
    const MetricState state = new_metric_state(target, picture, colodore_palette(), 1, 1);
    const std::vector<uint8_t> pixels(64, 3);
    EXPECT_FALSE(evaluate_cell_change(state, 8, 8, 8, 8, pixels, pixels));
}

// The best of a cell's renderings, priced up to eight at a time with their
// sums added up side by side, is the one a plain loop finds pricing each
// alone, with its errors and moves, to the bit: with fewer than a group left over, a whole group, a
// rendering equal to the cell as it is, one equal to an earlier one (in its
// own group and in an earlier one), and none better than the cell.
TEST(BestRendering, PicksWhatPricingEachAloneFinds) {
    const RgbImage target = photo_like(64, 48, 7);
    const Picture picture = nearest_picture(target);
    const MetricState state = new_metric_state(target, picture, colodore_palette(), 1, 1);
    constexpr size_t x = 24, y = 16, size = 64;
    std::vector<uint8_t> old_pixels(size);
    for (size_t r = 0; r < 8; ++r)
        for (size_t q = 0; q < 8; ++q) old_pixels[r * 8 + q] = picture.at(x + q, y + r);
    // A rendering: the cell with the pixels of `every`th place moved by `by`.
    auto rendering = [&](size_t every, uint8_t by) {
        std::vector<uint8_t> out = old_pixels;
        for (size_t i = 0; i < size; i += every) out[i] = uint8_t((out[i] + by) % 16);
        return out;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> renderings;
    };
    const Case cases[] = {
        {"one", {rendering(3, 1)}},
        {"two", {rendering(5, 2), rendering(2, 7)}},
        {"five, one the cell and one again", {rendering(4, 3), old_pixels, rendering(7, 1), rendering(4, 3), rendering(1, 9)}},
        {"the cell only", {old_pixels, old_pixels}},
        {"eight, a whole group of sums", {rendering(9, 4), rendering(3, 5), rendering(6, 11), rendering(2, 1),
                                          rendering(5, 13), rendering(8, 2), rendering(1, 6), rendering(4, 15)}},
        {"nineteen, repeats across the groups",
         {rendering(9, 4), rendering(3, 5), rendering(6, 11), rendering(2, 1), rendering(5, 13), rendering(8, 2),
          rendering(10, 7), rendering(11, 3), rendering(3, 5), rendering(7, 12), old_pixels, rendering(12, 9),
          rendering(13, 14), rendering(2, 8), rendering(9, 4), rendering(1, 3), rendering(14, 10),
          rendering(4, 6), rendering(1, 1)}},
    };
    // Every leading part of each list, so that each rendering is the last
    // one weighed once, wherever it falls in its group.
    for (const Case& c : cases) {
        for (size_t count = 1; count <= c.renderings.size(); ++count) {
            SCOPED_TRACE(std::string(c.name) + ", the first " + std::to_string(count));
            std::vector<uint8_t> all = old_pixels;
            for (size_t m = 0; m < count; ++m) all.insert(all.end(), c.renderings[m].begin(), c.renderings[m].end());
            size_t plain = count;
            float plain_change = 0.0f;
            for (size_t m = 0; m < count; ++m) {
                const std::optional<CellChange> change =
                    evaluate_cell_change(state, x, y, 8, 8, old_pixels, c.renderings[m]);
                if (change && improves_on(change->error_change, plain < count ? &plain_change : nullptr)) {
                    plain = m;
                    plain_change = change->error_change;
                }
            }
            CellChange best;
            const size_t found = best_rendering(state, x, y, 8, 8, all, count, best);
            ASSERT_EQ(found, plain);
            if (found < count) {
                EXPECT_EQ(std::bit_cast<uint32_t>(best.error_change), std::bit_cast<uint32_t>(plain_change));
                const std::optional<CellChange> alone =
                    evaluate_cell_change(state, x, y, 8, 8, old_pixels, c.renderings[found]);
                EXPECT_EQ(best.errors, alone->errors);
                // The best's moves, made again once its group is weighed,
                // are the ones pricing it alone makes, over the same rectangle.
                EXPECT_EQ(std::tuple(best.x, best.y, best.width, best.height, best.stride),
                          std::tuple(alone->x, alone->y, alone->width, alone->height, alone->stride));
                for (size_t k = 0; k < 3; ++k) EXPECT_EQ(best.delta[k], alone->delta[k]) << k;
            }
        }
    }
}

TEST(ImprovesOn, TakesOnlyStrictlyBetterChangesBelowTheThreshold) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float best = -0.5f;
    struct Case {
        const char* name;
        float change;
        const float* best;
        bool taken;
    };
    const Case cases[] = {{"exactly the threshold", -0.001f, nullptr, false},
                          {"just past the threshold", -0.0011f, nullptr, true},
                          {"a worse change", 0.3f, nullptr, false},
                          {"not a number", nan, nullptr, false},
                          {"not a number against a best", nan, &best, false},
                          {"equal to the best", -0.5f, &best, false},
                          {"below the best", -0.6f, &best, true},
                          {"above the best", -0.4f, &best, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(improves_on(c.change, c.best), c.taken);
    }
}

// Renders each cell from a table of mask -> fixed colour and counts the
// masks it was asked for.
class TableRenderer final : public CellRenderer {
public:
    TableRenderer(size_t cw, size_t ch, std::map<uint16_t, uint8_t> colours)
        : cw_(cw), ch_(ch), colours_(std::move(colours)) {}
    void render_cell(size_t, size_t, uint16_t mask, std::span<uint8_t> out) const override {
        {
            std::lock_guard lock(mutex_);
            ++asked_[mask];
        }
        std::fill(out.begin(), out.begin() + ptrdiff_t(cw_ * ch_), colours_.at(mask));
    }
    size_t asked(uint16_t mask) const { return asked_.count(mask) ? asked_.at(mask) : 0; }

private:
    size_t cw_, ch_;
    std::map<uint16_t, uint8_t> colours_;
    mutable std::mutex mutex_;
    mutable std::map<uint16_t, size_t> asked_;
};

// A flat white target over a black picture: white is the best choice, and
// two alternatives that both render white tie.
TEST(ImprovePass, KeepsTheEarlierOfTwoEqualAlternativesAndSkipsTheCurrentOne) {
    const RgbImage target = RgbImage::filled(32, 32, 255.0f, 255.0f, 255.0f);
    Picture picture = Picture::filled(32, 32, 0);
    MetricState state = new_metric_state(target, picture, colodore_palette(), 1, 1);
    CellChoice cells;
    cells.cell_w = 8;
    cells.cell_h = 8;
    // The current mask 0x0001 (black), then 0x0003 (grey), then two masks
    // that both render white, then the current mask again.
    cells.masks.assign(16, 0x0001);
    cells.alternatives.assign(16, {0x0001, 0x0800, 0x0002, 0x0006, 0x0001});
    const TableRenderer renderer(8, 8, {{0x0001, 0}, {0x0800, 12}, {0x0002, 1}, {0x0006, 1}});

    EXPECT_EQ(improve_pass(state, picture, cells, renderer), 16u);
    for (uint16_t m : cells.masks) EXPECT_EQ(m, 0x0002);
    for (uint8_t p : picture.pixels) EXPECT_EQ(p, 1);
    EXPECT_EQ(renderer.asked(0x0001), 0u);
    EXPECT_NEAR(mean_error(state), picture_error(target, picture, colodore_palette(), 1, 1), 1e-4);

    // Nothing better is left: the next pass changes nothing.
    EXPECT_EQ(improve_pass(state, picture, cells, renderer), 0u);
}

TEST(ImprovePass, APictureSmallerThanACellHasNoCells) {
    const RgbImage target = photo_like(6, 5, 1);
    Picture picture = nearest_picture(target);
    MetricState state = new_metric_state(target, picture, colodore_palette(), 1, 1);
    CellChoice cells;
    cells.cell_w = 8;
    cells.cell_h = 8;
    const TableRenderer renderer(8, 8, {});
    EXPECT_EQ(improve_pass(state, picture, cells, renderer), 0u);
}

// The differential check of the incremental state: after every pass the
// state must agree with the metric measured from scratch on the picture
// the pass left, and every cell must still show only its mask's colours.
TEST(ImprovePass, StaysInStepWithTheWholePictureMetric) {
    struct Case {
        const char* name;
        Format format;
        DitherMethod method;
    };
    const Case cases[] = {{"hires, no dither", Format::hires, DitherMethod::none},
                          {"hires, bayer4", Format::hires, DitherMethod::bayer4},
                          {"koala, pair2", Format::koala, DitherMethod::pair2},
                          {"koala, blue", Format::koala, DitherMethod::blue}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapCase b(c.format, c.method, 21, c.format == Format::hires ? 128 : 64, 64, 8);
        const DitherSetup setup = b.setup();
        const std::vector<Lab> target_lab = colors_to_lab(b.target.pixels);
        MetricState state =
            new_metric_state(b.target, b.picture, b.palette, b.info->px_w, b.info->px_h);
        const OrderedCellRenderer renderer(setup, b.target, target_lab, b.lab, b.cells, b.edges);
        float last = mean_error(state);
        size_t total = 0;
        for (int pass = 0; pass < 3; ++pass) {
            const size_t n = improve_pass(state, b.picture, b.cells, renderer);
            total += n;
            const float whole =
                picture_error(b.target, b.picture, b.palette, b.info->px_w, b.info->px_h);
            const float kept = mean_error(state);
            EXPECT_NEAR(kept, whole, 1e-5 * whole) << "pass " << pass;
            EXPECT_LE(kept, last);
            last = kept;
            const MetricState fresh =
                new_metric_state(b.target, b.picture, b.palette, b.info->px_w, b.info->px_h);
            for (size_t p = 0; p < fresh.errors.size(); ++p)
                ASSERT_NEAR(state.errors[p], fresh.errors[p], 2e-3) << "pass " << pass << " pixel " << p;
            if (n == 0) break;
        }
        EXPECT_GT(total, 0u);
        const size_t across = b.settings.w / b.cells.cell_w;
        for (size_t y = 0; y < b.settings.h; ++y)
            for (size_t x = 0; x < b.settings.w; ++x) {
                const size_t cell = (y / b.cells.cell_h) * across + x / b.cells.cell_w;
                ASSERT_TRUE(b.cells.masks[cell] >> b.picture.at(x, y) & 1) << x << "," << y;
            }
    }
}

// Forwards to another renderer and counts the cells it is asked for.
class CountingRenderer final : public CellRenderer {
public:
    explicit CountingRenderer(const CellRenderer& inner) : inner_(inner) {}
    void render_cell(size_t column, size_t row, uint16_t mask, std::span<uint8_t> out) const override {
        ++calls;
        inner_.render_cell(column, row, mask, out);
    }
    mutable std::atomic<size_t> calls{0};

private:
    const CellRenderer& inner_;
};

// Passing over settled cells leaves every byte as pricing every cell does,
// pass after pass, and prices fewer cells after the first pass; keeping the
// improvements' buffers from pass to pass, with or without the settled
// cells, changes nothing either, at one thread and at many: a kept
// improvement of an earlier phase or pass must never be applied again.
TEST(ImprovePass, SettledCellsAndKeptBuffersChangeNothingButTheWork) {
    struct Mode {
        const char* name;
        bool settle, keep;
        size_t threads;
    };
    const Mode modes[] = {{"settled", true, false, 1},
                          {"kept buffers", false, true, 1},
                          {"settled, kept buffers, many threads", true, true, 8}};
    for (const Format format : {Format::hires, Format::koala}) {
        SCOPED_TRACE(format == Format::hires ? "hires" : "koala");
        auto run = [&](const Mode& mode) {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, mode.threads);
            // Smaller under the sanitizers, still several phases of cells.
            const size_t h = testing::sanitized ? 32 : 64;
            BitmapCase b(format, DitherMethod::bayer4, 13, format == Format::hires ? 2 * h : h, h, 8);
            const DitherSetup setup = b.setup();
            const std::vector<Lab> target_lab = colors_to_lab(b.target.pixels);
            MetricState state =
                new_metric_state(b.target, b.picture, b.palette, b.info->px_w, b.info->px_h);
            const OrderedCellRenderer ordered(setup, b.target, target_lab, b.lab, b.cells, b.edges);
            const CountingRenderer renderer(ordered);
            std::vector<uint8_t> settled;
            ImproveBuffers buffers;
            std::vector<size_t> changed, calls;
            for (int pass = 0; pass < 4; ++pass) {
                const size_t before = renderer.calls;
                changed.push_back(improve_pass(state, b.picture, b.cells, renderer,
                                               mode.settle ? &settled : nullptr, mode.keep ? &buffers : nullptr));
                calls.push_back(renderer.calls - before);
            }
            return std::make_tuple(b.picture.pixels, b.cells.masks, state.errors, changed, calls);
        };
        const auto plain = run(Mode{"plain", false, false, 1});
        ASSERT_GT(std::get<3>(plain)[0], 0u);
        for (const Mode& mode : modes) {
            SCOPED_TRACE(mode.name);
            const auto other = run(mode);
            EXPECT_EQ(std::get<0>(plain), std::get<0>(other));
            EXPECT_EQ(std::get<1>(plain), std::get<1>(other));
            EXPECT_EQ(std::get<2>(plain), std::get<2>(other));
            EXPECT_EQ(std::get<3>(plain), std::get<3>(other));
            EXPECT_EQ(std::get<4>(plain)[0], std::get<4>(other)[0]);
            if (mode.settle) {
                EXPECT_LT(std::get<4>(other)[3], std::get<4>(plain)[3]);
            }
        }
    }
}

TEST(ImprovePass, SameBytesAtOneThreadAndAtMany) {
    auto run = [](size_t threads) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        BitmapCase b(Format::hires, DitherMethod::bayer4, 8, 160, 80, 8);
        const DitherSetup setup = b.setup();
        const std::vector<Lab> target_lab = colors_to_lab(b.target.pixels);
        MetricState state = new_metric_state(b.target, b.picture, b.palette, 1, 1);
        const OrderedCellRenderer renderer(setup, b.target, target_lab, b.lab, b.cells, b.edges);
        (void)improve_pass(state, b.picture, b.cells, renderer);
        return std::make_tuple(b.picture.pixels, b.cells.masks, state.errors);
    };
    EXPECT_EQ(run(1), run(8));
}

}  // namespace
}  // namespace zentaril
