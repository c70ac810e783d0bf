#include "core/convert/optimize/optimize.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <tuple>
#include <vector>

#include "core/convert/cells/cell_choice.h"
#include "core/convert/metric/metric.h"
#include "core/convert/colour/normalize.h"
#include "core/picture/source.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
// Before the fixtures: its helpers name GoogleTest's `testing`.
#include "peer_util.h"
#include "optimizer_fixtures.h"
#include "photo_fixtures.h"

namespace zentaril {
namespace {

using testing::BitmapCase;
using testing::photo_like;

bool is_diffusion(DitherMethod m) { return uint8_t(m) >= uint8_t(DitherMethod::floyd); }

float run_driver(BitmapCase& b, size_t max_passes) {
    if (is_diffusion(b.settings.dither.method))
        return optimize_cells_diffused(b.target, b.picture, b.cells, b.settings.dither, b.palette,
                                       b.lab, b.info->px_w, b.info->px_h, b.edges, max_passes);
    return optimize_cells(b.target, b.picture, b.cells, b.setup(), b.palette, b.lab, b.info->px_w,
                          b.info->px_h, b.edges, max_passes);
}

void expect_cells_hold(const BitmapCase& b) {
    const size_t across = b.settings.w / b.cells.cell_w;
    for (size_t y = 0; y < b.settings.h; ++y)
        for (size_t x = 0; x < b.settings.w; ++x) {
            const size_t cell = (y / b.cells.cell_h) * across + x / b.cells.cell_w;
            ASSERT_TRUE(b.cells.masks[cell] >> b.picture.at(x, y) & 1) << x << "," << y;
        }
}

// On the same cells, the optimised picture is never worse than the one the
// fast path shows, over several photo-like pictures, both bitmap formats
// and every family of dither methods; the score it returns is the metric of
// the picture it leaves, and the cells still hold.
TEST(OptimizeCells, NeverWorseThanTheFastPictureOnTheSameCells) {
    const DitherMethod methods[] = {DitherMethod::none, DitherMethod::bayer4, DitherMethod::pair2,
                                    DitherMethod::floyd, DitherMethod::atkinson};
    for (Format format : {Format::hires, Format::koala}) {
        for (DitherMethod method : methods) {
            for (uint32_t seed : {1u, 2u, 3u}) {
                if (!test::all_cases && (seed != 3 || method == DitherMethod::atkinson ||
                                         method == DitherMethod::bayer4))
                    continue;
                SCOPED_TRACE(::testing::Message() << "format " << int(format) << " method "
                                                  << int(method) << " seed " << seed);
                BitmapCase b(format, method, seed, format == Format::hires ? 96 : 48, 64, 16,
                             seed == 3 ? 0.5f : 0.0f);
                const float fast =
                    picture_error(b.target, b.picture, b.palette, b.info->px_w, b.info->px_h);
                const float best = run_driver(b, 3);
                const float measured =
                    picture_error(b.target, b.picture, b.palette, b.info->px_w, b.info->px_h);
                EXPECT_LE(best, fast + 1e-6f);
                EXPECT_NEAR(best, measured, 1e-5 * measured);
                expect_cells_hold(b);
            }
        }
    }
}

TEST(OptimizeCells, NoPassesGiveTheIncomingError) {
    BitmapCase b(Format::hires, DitherMethod::bayer4, 4, 64, 32);
    const Picture before = b.picture;
    const float fast = picture_error(b.target, b.picture, b.palette, 1, 1);
    EXPECT_NEAR(run_driver(b, 0), fast, 1e-5 * fast);
    EXPECT_EQ(b.picture, before);
}

// Without passes the diffused driver still diffuses the picture once from
// the cells; that diffusion is the one the fast path shows.
TEST(OptimizeCellsDiffused, NoPassesStillDiffuseOnce) {
    for (Format format : {Format::hires, Format::koala}) {
        SCOPED_TRACE(int(format));
        BitmapCase b(format, DitherMethod::floyd, 6, 64, 32);
        const Picture fast = b.picture;
        b.picture = Picture::filled(b.picture.width, b.picture.height, 0);
        const float score = run_driver(b, 0);
        EXPECT_EQ(b.picture, fast);
        EXPECT_NEAR(score, picture_error(b.target, fast, b.palette, b.info->px_w, b.info->px_h),
                    1e-5);
    }
}

// More passes never give a higher score; a pass that did not help is undone,
// so a score equal to the one before comes with the very same picture.
TEST(OptimizeCellsDiffused, APassThatDoesNotHelpIsUndone) {
    for (Format format : {Format::hires, Format::koala}) {
        for (uint32_t seed : {7u, 8u}) {
            if (!test::all_cases && seed != 7) continue;
            SCOPED_TRACE(::testing::Message() << int(format) << " seed " << seed);
            float last = 0.0f;
            Picture last_picture;
            std::vector<uint16_t> last_masks;
            for (size_t passes = 0; passes <= 3; ++passes) {
                BitmapCase b(format, DitherMethod::floyd, seed, 64, 48);
                const float score = run_driver(b, passes);
                EXPECT_NEAR(score,
                            picture_error(b.target, b.picture, b.palette, b.info->px_w, b.info->px_h),
                            1e-5 * score);
                if (passes > 0) {
                    EXPECT_LE(score, last);
                    if (score == last) {
                        EXPECT_EQ(b.picture, last_picture);
                        EXPECT_EQ(b.cells.masks, last_masks);
                    }
                }
                last = score;
                last_picture = b.picture;
                last_masks = b.cells.masks;
            }
        }
    }
}

// A cell's alternatives are rendered all at once into the cache, the
// pattern methods searching each pixel's pairs once for all of them: every
// cached rendering must still be the direct rendering under its own mask,
// edge pixels included, and a mask outside the alternatives is rendered
// directly.
TEST(OrderedCellRenderer, CachedRenderingsEqualDirectOnesAndOtherMasksStayUncached) {
    struct Case { const char* name; Format format; DitherMethod method; float protect; };
    const Case cases[] = {
        {"koala pair2", Format::koala, DitherMethod::pair2, 0.5f},
        {"koala pair4, no edges", Format::koala, DitherMethod::pair4, 0.0f},
        {"hires pair2", Format::hires, DitherMethod::pair2, 1.0f},
        {"hires bayer8", Format::hires, DitherMethod::bayer8, 1.0f},
        {"koala no dither", Format::koala, DitherMethod::none, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapCase b(c.format, c.method, 9, 32, 16, 4, c.protect);
        const DitherSetup setup = b.setup();
        const std::vector<Lab> target_lab = colors_to_lab(b.target.pixels);
        const OrderedCellRenderer renderer(setup, b.target, target_lab, b.lab, b.cells, b.edges);
        const size_t across = 32 / b.cells.cell_w, size = b.cells.cell_w * b.cells.cell_h;
        std::vector<uint8_t> direct(size), cached(size), again(size);
        // The cells are asked for from the last, and each cell's masks from
        // its last alternative, so that no rendering is asked for in the
        // order the cache fills them.
        for (size_t cell = b.cells.masks.size(); cell-- > 0;) {
            std::vector<uint16_t> masks(b.cells.alternatives[cell].rbegin(),
                                        b.cells.alternatives[cell].rend());
            masks.push_back(0x0F0F);  // surely none of the cell's alternatives
            for (uint16_t m : masks) {
                render_cell_cached(renderer, cell % across, cell / across, m, cached);
                render_cell_ordered(renderer, cell % across, cell / across, m, direct);
                renderer.render_cell(cell % across, cell / across, m, again);
                EXPECT_EQ(direct, cached);
                EXPECT_EQ(direct, again);
                for (uint8_t p : direct) EXPECT_TRUE(m >> p & 1);
            }
        }
    }
}

TEST(OrderedCellRenderer, EdgePixelsTakeTheirNearestAllowedColour) {
    BitmapCase b(Format::hires, DitherMethod::bayer8, 10, 32, 16, 2, 1.0f);
    ASSERT_TRUE(b.edges);
    const DitherSetup setup = b.setup();
    const std::vector<Lab> target_lab = colors_to_lab(b.target.pixels);
    const OrderedCellRenderer renderer(setup, b.target, target_lab, b.lab, b.cells, b.edges);
    std::vector<uint8_t> out(64);
    size_t edge_pixels = 0;
    for (size_t cell = 0; cell < b.cells.masks.size(); ++cell) {
        const uint16_t m = b.cells.alternatives[cell].back();
        render_cell_ordered(renderer, cell % 4, cell / 4, m, out);
        for (size_t r = 0; r < 8; ++r)
            for (size_t c = 0; c < 8; ++c) {
                const size_t p = (cell / 4 * 8 + r) * 32 + cell % 4 * 8 + c;
                if (!b.edges->flags[p]) continue;
                ++edge_pixels;
                EXPECT_EQ(out[r * 8 + c], nearest_allowed(target_lab[p], m, b.lab));
            }
    }
    EXPECT_GT(edge_pixels, 0u);
}

// Under the mask it was diffused with, a cell re-diffused incrementally
// shows exactly what the whole-picture diffusion gave it: the per-pixel step
// is the scan's own, serpentine rows, jitter, flat-area narrowing and edge
// pixels included.
TEST(DiffusedCellRenderer, UnderItsOwnMaskReproducesTheWholePictureDiffusion) {
    struct Case {
        const char* name;
        Format format;
        DitherMethod method;
        bool serpentine;
        float protect;
    };
    const Case cases[] = {{"hires floyd", Format::hires, DitherMethod::floyd, true, 0.0f},
                          {"hires stucki, edges", Format::hires, DitherMethod::stucki, true, 0.6f},
                          {"koala floyd", Format::koala, DitherMethod::floyd, true, 0.0f},
                          {"koala sierra, plain rows", Format::koala, DitherMethod::sierra, false, 0.6f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapCase b(c.format, c.method, 12, c.format == Format::hires ? 64 : 32, 32, 4, c.protect);
        b.settings.dither.serpentine = c.serpentine;
        const size_t w = b.settings.w, h = b.settings.h;
        const DiffusionKernel kernel = diffusion_kernel(uint8_t(c.method), b.info->px_w, b.info->px_h);
        const DiffusionContext context = diffusion_context(b.lab, true);
        const std::vector<uint16_t> near = local_color_bounds(b.target, b.lab, {});
        const std::vector<uint16_t> pixel_masks =
            expand_cell_masks(b.cells.masks, w, h, b.cells.cell_w, b.cells.cell_h);
        const DiffusionResult whole = error_diffuse(
            b.target, b.lab, pixel_masks,
            b.edges ? std::span<const uint8_t>(b.edges->flags) : std::span<const uint8_t>(), kernel,
            b.settings.dither.strength, c.serpentine, true, near);
        const std::vector<Lab> target_lab = colors_to_lab(b.target.pixels);
        std::vector<float> linear(b.target.pixels.size());
        for (size_t i = 0; i < linear.size(); ++i)
            linear[i] = srgb_unit_to_linear(b.target.pixels[i] / 255.0f);

        std::vector<float> lightness(w * h);
        for (size_t p = 0; p < lightness.size(); ++p)
            lightness[p] = diffusion_source_lightness(
                context, Rgb{linear[3 * p], linear[3 * p + 1], linear[3 * p + 2]});

        DiffusedCellRenderer renderer;
        renderer.context = &context;
        renderer.kernel = kernel;
        renderer.working = whole.working;
        renderer.snapshot = b.cells.masks;
        renderer.near = near;
        renderer.target_lab = target_lab;
        renderer.target_linear = linear;
        renderer.palette = &b.lab;
        renderer.edges = &b.edges;
        renderer.width = w;
        renderer.cell_w = b.cells.cell_w;
        renderer.cell_h = b.cells.cell_h;
        renderer.strength = b.settings.dither.strength;
        renderer.serpentine = c.serpentine;

        const size_t across = w / b.cells.cell_w;
        std::vector<uint8_t> out(b.cells.cell_w * b.cells.cell_h);
        for (size_t cell = 0; cell < b.cells.masks.size(); ++cell) {
            const size_t column = cell % across, row = cell / across;
            render_cell_diffused(renderer, column, row, b.cells.masks[cell], out);
            for (size_t r = 0; r < b.cells.cell_h; ++r)
                for (size_t q = 0; q < b.cells.cell_w; ++q) {
                    const size_t p = (row * b.cells.cell_h + r) * w + column * b.cells.cell_w + q;
                    ASSERT_EQ(out[r * b.cells.cell_w + q], whole.indices[p]) << "cell " << cell;
                }
            // Under another mask only that mask's colours show, and the
            // errors prepared once a pass give the same pixels as errors
            // worked out on the spot.
            const uint16_t other = b.cells.alternatives[cell].back();
            render_cell_diffused(renderer, column, row, other, out);
            for (uint8_t p : out) ASSERT_TRUE(other >> p & 1);
            // So do the masks rendered side by side, with the sources'
            // lightness given: any number of them, a lane's worth or not.
            DiffusedCellRenderer prepared = renderer;
            prepare_sent_errors(prepared);
            prepared.target_l = lightness;
            std::vector<uint16_t> masks = b.cells.alternatives[cell];
            masks.insert(masks.end(), b.cells.alternatives[cell].begin(),
                         b.cells.alternatives[cell].end());
            masks.push_back(other);
            for (size_t count : {size_t(1), size_t(7), size_t(9), masks.size()}) {
                const std::span<const uint16_t> some(masks.data(), std::min(count, masks.size()));
                std::vector<uint8_t> together(some.size() * out.size());
                render_cells_diffused(prepared, column, row, some, together);
                for (size_t k = 0; k < some.size(); ++k) {
                    std::vector<uint8_t> spot(out.size()), once(out.size());
                    render_cell_diffused(renderer, column, row, some[k], spot);
                    render_cell_diffused(prepared, column, row, some[k], once);
                    ASSERT_EQ(spot, once) << "cell " << cell << " mask " << some[k];
                    ASSERT_TRUE(std::equal(spot.begin(), spot.end(),
                                           together.begin() + ptrdiff_t(k * out.size())))
                        << "cell " << cell << " mask " << some[k] << " of " << some.size();
                }
            }
        }
    }
}

TEST(OptimizeCells, SameBytesAtOneThreadAndAtMany) {
    for (DitherMethod method : {DitherMethod::pair2, DitherMethod::floyd}) {
        SCOPED_TRACE(int(method));
        auto run = [&](size_t threads) {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            BitmapCase b(Format::koala, method, 13, 80, 64, 8);
            const float score = run_driver(b, 3);
            uint32_t bits;
            std::memcpy(&bits, &score, 4);
            return std::make_tuple(b.picture.pixels, b.cells.masks, bits);
        };
        EXPECT_EQ(run(1), run(8));
    }
}

// ---- the block driver ----

// Blocks of 4 x 2 pixels over a picture with one mask a pixel: candidate 0
// is what the picture shows, the others other pairs of colours.
struct BlockCase {
    RgbImage target;
    Picture picture;
    std::vector<uint16_t> masks;
    std::vector<RefineBlock> blocks;
    BlockGrid grid{4, 2, 4, 2};
    PaletteRgb palette = colodore_palette();
    PaletteLab lab = palette_to_lab(colodore_palette());

    BlockCase(size_t w, size_t h, uint32_t seed, size_t y_offset = 0) {
        target = photo_like(w, h, seed);
        masks.assign(w * h, 0x0003);  // black and white
        const uint16_t others[] = {0x0801, 0x0C00, 0x1800, 0x0041, 0x0500};
        for (size_t by = y_offset; by + 2 <= h; by += 2)
            for (size_t bx = 0; bx + 4 <= w; bx += 4) {
                RefineBlock b;
                b.x = bx;
                b.y = by;
                b.width = 4;
                b.height = 2;
                b.column = bx / 4;
                b.row = (by - y_offset) / 2;
                b.candidates.push_back(std::vector<uint16_t>(8, 0x0003));
                for (size_t k = 0; k < 3; ++k)
                    b.candidates.push_back(
                        std::vector<uint16_t>(8, others[(bx / 4 + by / 2 + k) % 5]));
                blocks.push_back(std::move(b));
            }
        picture = Picture{quantize_nearest(target, lab, masks), w, h};
    }
};

TEST(Optimize, ImprovesBlocksAndKeepsTheMasksInStep) {
    for (DitherMethod method : {DitherMethod::none, DitherMethod::bayer4, DitherMethod::floyd}) {
        SCOPED_TRACE(int(method));
        BlockCase c(64, 32, 14);
        Dither dither;
        dither.method = method;
        const DitherSetup setup = dither_setup(dither, c.lab, 1, 1);
        if (method != DitherMethod::floyd) {
            const std::vector<Lab> tl = colors_to_lab(c.target.pixels);
            for (size_t i = 0; i < c.picture.pixels.size(); ++i)
                c.picture.pixels[i] =
                    quantize_pixel(setup, {c.target.pixels[3 * i], c.target.pixels[3 * i + 1],
                                           c.target.pixels[3 * i + 2]},
                                   tl[i], i % 64, i / 64, c.masks[i], false, c.lab);
        }
        const float before = picture_error(c.target, c.picture, c.palette, 1, 1);
        const OptimizeResult r =
            optimize(c.target, c.picture, c.masks, c.blocks, c.grid, dither, c.palette, 1, 1, {});
        const float after = picture_error(c.target, c.picture, c.palette, 1, 1);
        EXPECT_NEAR(r.error, after, 1e-5 * after);
        if (method != DitherMethod::floyd) {
            EXPECT_LT(r.error, before);
        }
        ASSERT_EQ(r.chosen.size(), c.blocks.size());
        size_t moved = 0;
        for (size_t k = 0; k < c.blocks.size(); ++k) {
            const RefineBlock& b = c.blocks[k];
            ASSERT_LT(r.chosen[k], b.candidates.size());
            moved += r.chosen[k] != 0;
            for (size_t i = 0; i < 8; ++i) {
                const size_t p = (b.y + i / 4) * 64 + b.x + i % 4;
                ASSERT_EQ(c.masks[p], b.candidates[r.chosen[k]][i]);
                ASSERT_TRUE(c.masks[p] >> c.picture.pixels[p] & 1);
            }
        }
        EXPECT_GT(moved, 0u);
    }
}

TEST(RefineBlockPass, ABlockWhoseOnlyCandidateIsItsOwnNeverChanges) {
    BlockCase c(32, 16, 15);
    for (RefineBlock& b : c.blocks) b.candidates.resize(1);
    const Picture before = c.picture;
    const OptimizeResult r =
        optimize(c.target, c.picture, c.masks, c.blocks, c.grid, Dither{DitherMethod::none}, c.palette,
                 1, 1, {});
    for (uint64_t k : r.chosen) EXPECT_EQ(k, 0u);
    EXPECT_EQ(c.picture, before);
}

// Renders through another block renderer and counts the blocks it renders.
class CountingBlockRenderer final : public BlockRenderer {
public:
    explicit CountingBlockRenderer(const BlockRenderer& inner) : inner_(inner) {}
    void render_block(const RefineBlock& block, std::span<const uint16_t> masks,
                      std::span<uint8_t> out) const override {
        inner_.render_block(block, masks, out);
    }
    void render_blocks(const RefineBlock& block, std::span<const size_t> which,
                       std::span<uint8_t> out) const override {
        ++calls;
        inner_.render_blocks(block, which, out);
    }
    mutable std::atomic<size_t> calls{0};

private:
    const BlockRenderer& inner_;
};

// Passing over settled blocks leaves every byte as pricing every block
// does, pass after pass, and prices fewer blocks after the first pass. The
// blocks overlap their neighbours below, so that a change also moves
// pixels of blocks other than its own.
TEST(RefineBlockPass, SettledBlocksChangeNothingButTheWork) {
    for (DitherMethod method : {DitherMethod::bayer4, DitherMethod::pair2}) {
        SCOPED_TRACE(int(method));
        auto run = [&](bool settle) {
            BlockCase c(64, 48, 21);
            for (RefineBlock& b : c.blocks) {
                if (b.y + 3 > 48) continue;
                b.height = 3;
                for (std::vector<uint16_t>& masks : b.candidates) masks.resize(12, masks[0]);
                for (size_t i = 8; i < 12; ++i) b.candidates[0][i] = c.masks[(b.y + 2) * 64 + b.x + i - 8];
            }
            c.grid = BlockGrid{4, 2, 4, 3};
            Dither dither;
            dither.method = method;
            const DitherSetup setup = dither_setup(dither, c.lab, 1, 1);
            const std::vector<Lab> target_lab = colors_to_lab(c.target.pixels);
            const std::optional<EdgeMask> no_edges;
            const QuantizeBlockEnv env(setup, c.target, target_lab, c.lab, no_edges);
            const CountingBlockRenderer renderer(env);
            MetricState state = new_metric_state(c.target, c.picture, c.palette, 1, 1);
            std::vector<uint64_t> chosen(c.blocks.size(), 0);
            SettledBlocks settled(c.blocks.size(), 64, 48);
            std::vector<size_t> changed, calls;
            for (int pass = 0; pass < 4; ++pass) {
                const size_t before = renderer.calls;
                changed.push_back(refine_block_pass(state, c.picture, c.masks, c.blocks, chosen, c.grid,
                                                    renderer, settle ? &settled : nullptr));
                calls.push_back(renderer.calls - before);
            }
            return std::make_tuple(c.picture.pixels, c.masks, chosen, state.errors, changed, calls);
        };
        const auto plain = run(false), settled = run(true);
        EXPECT_EQ(std::get<0>(plain), std::get<0>(settled));
        EXPECT_EQ(std::get<1>(plain), std::get<1>(settled));
        EXPECT_EQ(std::get<2>(plain), std::get<2>(settled));
        EXPECT_EQ(std::get<3>(plain), std::get<3>(settled));
        EXPECT_EQ(std::get<4>(plain), std::get<4>(settled));
        ASSERT_GT(std::get<4>(plain)[0], 0u);
        ASSERT_GT(std::get<4>(plain)[1], 0u);
        EXPECT_EQ(std::get<5>(plain)[0], std::get<5>(settled)[0]);
        EXPECT_LT(std::get<5>(settled)[3], std::get<5>(plain)[3]);
    }
}

// The pass run by its definition, one block at a time: class after class
// (grid places alike modulo the classes, down then across), each class's
// blocks in block order. Blocks of one class are too far apart to read
// anything another writes, so pricing and applying them one by one is
// pricing them all, then applying them.
size_t class_by_class_pass(MetricState& state, Picture& picture, std::span<uint16_t> masks,
                           std::span<const RefineBlock> blocks, std::span<uint64_t> chosen,
                           const BlockGrid& grid, const BlockRenderer& renderer) {
    auto classes = [](size_t reach, size_t span, size_t step) {
        return std::max<size_t>(1, (2 * reach + span + step - 1) / step) + 1;
    };
    const size_t sx = classes(state.reach_x, grid.span_x, grid.step_x);
    const size_t sy = classes(state.reach_y, grid.span_y, grid.step_y);
    size_t changed = 0;
    for (size_t cy = 0; cy < sy; ++cy)
        for (size_t cx = 0; cx < sx; ++cx)
            for (size_t b = 0; b < blocks.size(); ++b)
                if (blocks[b].column % sx == cx && blocks[b].row % sy == cy)
                    changed += refine_block_pass(state, picture, masks, blocks.subspan(b, 1),
                                                 chosen.subspan(b, 1), grid, renderer);
    return changed;
}

// However many threads price the blocks, and whether settled blocks are
// passed over, every pass leaves the bytes, choices, planes and errors of
// the class by class order: on blocks of one row of pixels as the FLI
// lines have them, on blocks taller than their pitch, and on blocks whose
// classes meet, which the pass keeps to whole classes.
TEST(RefineBlockPass, AnyThreadsGiveTheClassByClassOrder) {
    struct Layout {
        const char* name;
        size_t bw, bh, step_x, step_y;
        bool meeting;  // the grid places make one class of neighbours
    };
    const Layout layouts[] = {
        {"lines", 8, 1, 8, 1, false},
        {"tall", 4, 3, 4, 2, false},
        {"meeting", 4, 2, 4, 2, true},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const size_t w = 64, h = 40;
        auto fixture = [&] {
            BlockCase c(w, h, 33);
            const uint16_t others[] = {0x0801, 0x0C00, 0x1800, 0x0041, 0x0500, 0x0081};
            c.blocks.clear();
            for (size_t by = 0; by + layout.bh <= h; by += layout.step_y)
                for (size_t bx = 0; bx + layout.bw <= w; bx += layout.step_x) {
                    RefineBlock b;
                    b.x = bx;
                    b.y = by;
                    b.width = layout.bw;
                    b.height = layout.bh;
                    b.column = layout.meeting ? 0 : bx / layout.step_x;
                    b.row = layout.meeting ? 0 : by / layout.step_y;
                    b.candidates.push_back(cell_block_values(c.masks, w, bx, by, b.width, b.height));
                    for (size_t k = 0; k < 3; ++k)
                        b.candidates.push_back(std::vector<uint16_t>(
                            b.width * b.height, others[(bx / 4 + by + 2 * k) % 6]));
                    c.blocks.push_back(std::move(b));
                }
            c.grid = BlockGrid{layout.step_x, layout.step_y, layout.bw, layout.bh};
            return c;
        };
        for (DitherMethod method : {DitherMethod::none, DitherMethod::pair2}) {
            SCOPED_TRACE(int(method));
            Dither dither;
            dither.method = method;
            // mode 0: by the definition; 1: the pass; 2: the pass passing
            // over settled blocks.
            auto run = [&](int mode, int threads) {
                tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
                BlockCase c = fixture();
                const DitherSetup setup = dither_setup(dither, c.lab, 1, 1);
                const std::vector<Lab> target_lab = colors_to_lab(c.target.pixels);
                const std::optional<EdgeMask> no_edges;
                const QuantizeBlockEnv env(setup, c.target, target_lab, c.lab, no_edges);
                MetricState state = new_metric_state(c.target, c.picture, c.palette, 1, 1);
                const BlockSchedule schedule(c.blocks, c.grid, state.reach_x, state.reach_y, w, h);
                EXPECT_EQ(schedule.apart(), !layout.meeting);
                std::vector<uint64_t> chosen(c.blocks.size(), 0);
                SettledBlocks settled(c.blocks.size(), w, h);
                std::vector<size_t> changed;
                for (int pass = 0; pass < 3; ++pass)
                    changed.push_back(mode == 0 ? class_by_class_pass(state, c.picture, c.masks, c.blocks,
                                                                      chosen, c.grid, env)
                                                : refine_block_pass(state, c.picture, c.masks, c.blocks,
                                                                    chosen, c.grid, env,
                                                                    mode == 2 ? &settled : nullptr,
                                                                    &schedule));
                return std::make_tuple(c.picture.pixels, c.masks, chosen, state.planes, state.errors,
                                       changed);
            };
            // Blocks of one class that meet are all priced before any is
            // applied, which one block at a time is not: there the pass on
            // one thread is the measure.
            const auto expected = run(layout.meeting ? 1 : 0, 1);
            ASSERT_GT(std::get<5>(expected)[0], 0u);
            for (int mode : {1, 2})
                for (int threads : {1, 3, 8}) {
                    SCOPED_TRACE(mode * 10 + threads);
                    EXPECT_EQ(run(mode, threads), expected);
                }
        }
    }
}

// Rendering all of a block's candidates at once gives each candidate the
// bytes of rendering it alone, for every form of the quantizing renderer,
// on edge pixels too, where candidates give a pixel the same mask or each
// its own, and where every candidate holds its masks along runs of pixels,
// as a line item's pixels do (a run may start on an edge pixel).
TEST(QuantizeBlockCandidates, EqualTheCandidatesRenderedOneByOne) {
    for (DitherMethod method : {DitherMethod::none, DitherMethod::bayer4, DitherMethod::pair2}) {
        SCOPED_TRACE(int(method));
        BlockCase c(32, 16, 22);
        Dither dither;
        dither.method = method;
        const DitherSetup setup = dither_setup(dither, c.lab, 1, 1);
        const std::vector<Lab> target_lab = colors_to_lab(c.target.pixels);
        std::optional<EdgeMask> edges = EdgeMask{std::vector<uint8_t>(32 * 16, 0), 32, 16};
        for (size_t i = 0; i < edges->flags.size(); i += 5) edges->flags[i] = 1;
        const QuantizeBlockEnv env(setup, c.target, target_lab, c.lab, edges);
        const uint16_t sets[] = {0x0003, 0x0841, 0x1C00, 0xF000, 0x0001, 0x0700, 0x00F0, 0x8421};
        for (size_t k = 0; k < 2 * c.blocks.size(); ++k) {
            RefineBlock& b = c.blocks[k % c.blocks.size()];
            b.candidates.resize(4);
            if (k < c.blocks.size()) {
                // Candidate 1 shares half its pixels' masks with candidate
                // 0, 2 repeats 1, 3 has a mask of its own at every pixel.
                b.candidates[1] = b.candidates[0];
                for (size_t i = 0; i < 8; i += 2) b.candidates[1][i] = sets[(k + i) % 8];
                b.candidates[2] = b.candidates[1];
                for (size_t i = 0; i < 8; ++i) b.candidates[3][i] = sets[(3 * k + i + 1) % 8];
            } else {
                // Runs of three pixels (the last two), each candidate its
                // own mask along a run, two candidates alike.
                for (size_t m = 0; m < 4; ++m)
                    for (size_t i = 0; i < 8; ++i) b.candidates[m][i] = sets[(k + 3 * (m % 3) + i / 3) % 8];
            }
            const std::vector<size_t> which = {3, 0, 1, 2};
            std::vector<uint8_t> together(which.size() * 8), alone(8);
            env.render_blocks(b, which, together);
            for (size_t m = 0; m < which.size(); ++m) {
                env.render_block(b, b.candidates[which[m]], alone);
                EXPECT_TRUE(std::equal(alone.begin(), alone.end(), together.begin() + ptrdiff_t(8 * m)))
                    << "block " << k << " candidate " << which[m];
            }
        }
    }
}

// Under the masks the pass started with, the block renderer for diffusion
// gives the whole-picture diffusion's pixels (square pixels: no jitter),
// with rows reversed by their picture row even for blocks at odd rows.
TEST(DitherBlockWithMasks, UnderTheStartingMasksReproducesTheWholePictureDiffusion) {
    for (bool serpentine : {true, false}) {
        SCOPED_TRACE(serpentine);
        BlockCase c(32, 17, 16, 1);
        const DiffusionKernel kernel = diffusion_kernel(uint8_t(DitherMethod::floyd), 1, 1);
        const DiffusionContext context = diffusion_context(c.lab, true);
        std::optional<EdgeMask> edges = EdgeMask{std::vector<uint8_t>(32 * 17, 0), 32, 17};
        for (size_t i = 0; i < edges->flags.size(); i += 7) edges->flags[i] = 1;
        const DiffusionResult whole = error_diffuse_masked(c.target, c.lab, c.masks, edges->flags,
                                                           kernel, 1.0f, serpentine, true);
        const DitherBlockEnv env(context, kernel, whole.working, c.masks, c.lab, edges, 32, 1.0f,
                                 serpentine);
        std::vector<uint8_t> out(8);
        for (const RefineBlock& b : c.blocks) {
            ASSERT_EQ(b.y % 2, 1u);
            env.render_block(b, b.candidates[0], out);
            for (size_t i = 0; i < 8; ++i)
                ASSERT_EQ(out[i], whole.indices[(b.y + i / 4) * 32 + b.x + i % 4]);
            env.render_block(b, b.candidates[1], out);
            for (size_t i = 0; i < 8; ++i) ASSERT_TRUE(b.candidates[1][i] >> out[i] & 1);
        }
    }
}

TEST(Optimize, SameBytesAtOneThreadAndAtMany) {
    for (DitherMethod method : {DitherMethod::pair2, DitherMethod::floyd}) {
        SCOPED_TRACE(int(method));
        auto run = [&](size_t threads) {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            BlockCase c(64, 32, 17);
            Dither dither;
            dither.method = method;
            const OptimizeResult r =
                optimize(c.target, c.picture, c.masks, c.blocks, c.grid, dither, c.palette, 1, 1, {});
            uint32_t bits;
            std::memcpy(&bits, &r.error, 4);
            return std::make_tuple(c.picture.pixels, c.masks, r.chosen, bits);
        };
        EXPECT_EQ(run(1), run(8));
    }
}

// ---- the small services of the per-pixel-mask solvers ----

TEST(BestIndices, FollowTheTotalOrderOfFloatsAndKeepTiesInIndexOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> values = {0.0f, -0.0f, 2.0f, -nan, nan, -inf, inf, 2.0f, -1.0f};
    EXPECT_EQ(best_indices(values, 100), (std::vector<size_t>{3, 5, 8, 1, 0, 2, 7, 6, 4}));
    EXPECT_EQ(best_indices(values, 3), (std::vector<size_t>{3, 5, 8}));
    EXPECT_TRUE(best_indices({}, 4).empty());
    // A cut through a run of equal values keeps the run's first indices.
    const std::vector<float> ties = {1.0f, 0.5f, 1.0f, 0.5f, 1.0f, 0.5f, 1.0f};
    EXPECT_EQ(best_indices(ties, 5), (std::vector<size_t>{1, 3, 5, 0, 2}));
    EXPECT_EQ(best_indices(ties, 2), (std::vector<size_t>{1, 3}));
    // Lists as long as the searches give, with many equal values, cut
    // where the searches cut them: the first of a stable sort.
    std::mt19937 rng(9);
    for (const size_t size : {size_t(15), size_t(136), size_t(1000)}) {
        std::vector<float> many(size);
        for (float& v : many) v = float(rng() % 40) * 0.25f;
        std::vector<size_t> order(size);
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return many[a] < many[b]; });
        for (const size_t limit : {size_t(1), size_t(8), size_t(24), size, size + 1}) {
            SCOPED_TRACE(::testing::Message() << size << " cut at " << limit);
            const std::vector<size_t> want(order.begin(), order.begin() + ptrdiff_t(std::min(limit, size)));
            EXPECT_EQ(best_indices(many, limit), want);
        }
    }
}

TEST(CellBlockValues, TakesRowsAStrideApart) {
    std::vector<uint16_t> grid(6 * 4);
    for (size_t i = 0; i < grid.size(); ++i) grid[i] = uint16_t(i);
    EXPECT_EQ(cell_block_values(grid, 6, 2, 1, 3, 2), (std::vector<uint16_t>{8, 9, 10, 14, 15, 16}));
    EXPECT_EQ(cell_block_values(grid, 6, 1, 3, 4, 1), (std::vector<uint16_t>{19, 20, 21, 22}));
}

// A fill is a repeat of any candidate with the same masks, the block's own
// current masks among them, and of no candidate of another length.
TEST(AddDistinctFill, AddsOnlyWhatNoCandidateHoldsAlready) {
    RefineBlock block;
    block.candidates.push_back({3, 3, 3, 3});
    EXPECT_FALSE(add_distinct_fill(block, 4, 3));
    EXPECT_TRUE(add_distinct_fill(block, 2, 3));
    EXPECT_TRUE(add_distinct_fill(block, 4, 5));
    EXPECT_FALSE(add_distinct_fill(block, 4, 5));
    EXPECT_TRUE(add_distinct_candidate(block, {5, 5, 5, 6}));
    EXPECT_FALSE(add_distinct_candidate(block, {5, 5, 5, 6}));
    EXPECT_TRUE(add_distinct_fill(block, 4, 6));
    const std::vector<std::vector<uint16_t>> want{{3, 3, 3, 3}, {3, 3}, {5, 5, 5, 5}, {5, 5, 5, 6}, {6, 6, 6, 6}};
    EXPECT_EQ(block.candidates, want);
}

TEST(FliPairCostRowsJob, PricesEveryPairOfEveryPixel) {
    const PaletteLab lab = palette_to_lab(colodore_palette());
    const std::vector<Lab> pixels = colors_to_lab(photo_like(5, 1, 3).pixels);
    const PairTable& pairs = build_pair_table();
    // Every kind of context: none, mix, the pattern ramps and edges.
    const DitherContext contexts[] = {
        DitherContext::none(), DitherContext::mix(),
        dither_context(lab, DitherMethod::pair2, 2, 1, WidePattern::diagonal),
        dither_context(lab, DitherMethod::pair4, 1, 1, WidePattern::classic), DitherContext::edges()};
    for (const DitherContext& context : contexts) {
        SCOPED_TRACE(int(context.kind));
        std::vector<float> rows(pixels.size() * pair_count);
        fli_pair_cost_rows_job(rows, pixels, pairs, context, lab, 0.5f);
        for (size_t k = 0; k < pixels.size(); ++k)
            for (size_t i = 0; i < pair_count; ++i) {
                const float want =
                    pair_cost(context, pixels[k], lab, i, pairs.pairs[i][0], pairs.pairs[i][1], 0.5f);
                ASSERT_EQ(std::bit_cast<uint32_t>(rows[k * pair_count + i]), std::bit_cast<uint32_t>(want));
            }
    }
}

// ---- the conversion entry at "best" ----

DecodedPicture decoded(const RgbImage& image) {
    DecodedPicture pic{uint32_t(image.width), uint32_t(image.height),
                       std::vector<uint8_t>(image.pixel_count() * 4, 255), false};
    for (size_t i = 0; i < image.pixel_count(); ++i)
        for (size_t k = 0; k < 3; ++k) pic.pixels[4 * i + k] = uint8_t(image.pixels[3 * i + k]);
    return pic;
}

// At "best" the bitmap formats run the optimiser on the wider cell search:
// the picture keeps the cell limits and scores no worse than at "fast".
TEST(ConvertBest, OptimisedPicturesKeepTheirCellLimitsAndBeatFast) {
    struct Case {
        Format format;
        DitherMethod method;
    };
    for (const Case& c : {Case{Format::hires, DitherMethod::bayer4}, Case{Format::koala, DitherMethod::floyd}}) {
            if (!test::all_cases && c.format == Format::hires) continue;
            const Format format = c.format;
            const DitherMethod method = c.method;
            SCOPED_TRACE(::testing::Message() << int(format) << " " << int(method));
            Settings s = default_settings();
            s.format = format;
            s.w = 0;
            s.h = 0;
            s.dither.method = method;
            s = normalize_settings(s);
            const DecodedPicture pic = decoded(photo_like(200, 120, uint32_t(method) + 40));
            const RenderedSource source = render_source(pic, s, std::nullopt);
            s.quality = Quality::fast;
            const Result<Conversion> fast = convert(s, &source);
            s.quality = Quality::best;
            const Result<Conversion> best = convert(s, &source);
            ASSERT_TRUE(fast && best);
            const FormatInfo& info = format_info(format);
            const float fast_error =
                picture_error(fast->target, fast->picture, fast->palette, info.px_w, info.px_h);
            const float best_error =
                picture_error(best->target, best->picture, best->palette, info.px_w, info.px_h);
            EXPECT_LE(best_error, fast_error);
            EXPECT_NE(best->picture, fast->picture);

            const Picture& p = best->picture;
            const size_t cw = info.cells.cw, limit = format == Format::hires ? 2 : 4;
            for (size_t cy = 0; cy < p.height / 8; ++cy)
                for (size_t cx = 0; cx < p.width / cw; ++cx) {
                    uint16_t seen = 0;
                    for (size_t r = 0; r < 8; ++r)
                        for (size_t q = 0; q < cw; ++q)
                            seen = uint16_t(seen | 1u << p.at(cx * cw + q, cy * 8 + r));
                    if (format == Format::koala) seen = uint16_t(seen | 1u << *best->background);
                    ASSERT_LE(size_t(std::popcount(seen)), limit);
                }
        }
}

}  // namespace
}  // namespace zentaril
