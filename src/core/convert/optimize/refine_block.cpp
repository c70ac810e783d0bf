#include "core/convert/optimize/refine_block.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "core/convert/colour/nearest_colour.h"
#include "core/convert/dither/pattern.h"
#include "core/total_order.h"

namespace zentaril {
namespace {

bool is_edge_pixel(const std::optional<EdgeMask>& edges, size_t p) {
    return edges && edges->flags[p] != 0;
}

// What a block keeps from its evaluation: the candidate that lowers the
// error the most, its pixels and its priced change.
struct BlockChange {
    std::vector<uint8_t> indices;
    size_t block = 0;
    size_t candidate = 0;
    CellChange change;
};

// The candidate of the block that lowers the error the most, if any does:
// true, with it in `best`, whose buffers are reused; false, and `best` left
// as it was, when none does.
bool evaluate_block(const MetricState& state, const Picture& picture, const RefineBlock& block, size_t index,
                    uint64_t current, const BlockRenderer& renderer, BlockChange& best) {
    const size_t n = block.width * block.height;
    // The block as it is, then each other candidate's rendering after it,
    // all rendered at once: a rendering depends on the block and its
    // candidate alone. Grown once a thread; a job waits on no other task
    // while it uses them.
    static thread_local std::vector<size_t> which;
    static thread_local std::vector<uint8_t> rendered;
    which.clear();
    for (size_t k = 0; k < block.candidates.size(); ++k) {
        assert(block.candidates[k].size() >= n && "a candidate shorter than its block");
        if (k != current) which.push_back(k);
    }
    rendered.resize((which.size() + 1) * n);
    const std::span<uint8_t> old_pixels(rendered.data(), n);
    for (size_t r = 0; r < block.height; ++r)
        std::copy_n(picture.pixels.begin() + ptrdiff_t((block.y + r) * picture.width + block.x),
                    block.width, old_pixels.begin() + ptrdiff_t(r * block.width));
    if (!which.empty())
        renderer.render_blocks(block, which, std::span<uint8_t>(rendered.data() + n, which.size() * n));

    // The best so far, kept by the thread across blocks: a block that finds
    // a change trades its buffers for those of `best`, so that once they
    // have grown no pricing allocates. A candidate that renders pixels
    // already priced prices the same change, never strictly better than the
    // first.
    static thread_local CellChange best_change;
    const size_t best_w = best_rendering(state, block.x, block.y, block.width, block.height,
                                         std::span<const uint8_t>(rendered.data(), rendered.size()),
                                         which.size(), best_change);
    if (best_w == which.size()) return false;
    const uint8_t* pixels = rendered.data() + (best_w + 1) * n;
    best.indices.assign(pixels, pixels + n);
    best.block = index;
    best.candidate = which[best_w];
    std::swap(best.change, best_change);
    return true;
}

}  // namespace

void quantize_block_with_masks(const QuantizeBlockEnv& env, const RefineBlock& block,
                               std::span<const uint16_t> masks, std::span<uint8_t> out) {
    const size_t w = env.target.width;
    assert(out.size() >= block.width * block.height && masks.size() >= block.width * block.height);
    for (size_t r = 0; r < block.height; ++r) {
        for (size_t c = 0; c < block.width; ++c) {
            const size_t x = block.x + c, y = block.y + r, p = y * w + x;
            const float* px = env.target.pixels.data() + 3 * p;
            out[r * block.width + c] =
                quantize_pixel(env.setup, Rgb{px[0], px[1], px[2]}, env.target_lab[p], x, y,
                               masks[r * block.width + c], is_edge_pixel(env.edges, p), env.palette);
        }
    }
}

void quantize_block_candidates(const QuantizeBlockEnv& env, const RefineBlock& block,
                               std::span<const size_t> which, std::span<uint8_t> out) {
    const size_t n = block.width * block.height, count = which.size();
    assert(out.size() >= count * n);
    const DitherSetup& setup = env.setup;
    if (setup.form != DitherSetup::Form::pattern) {
        for (size_t m = 0; m < count; ++m)
            quantize_block_with_masks(env, block, block.candidates[which[m]], out.subspan(m * n, n));
        return;
    }
    // Grown once a thread; nothing here waits on other tasks.
    static thread_local std::vector<uint16_t> masks;     // each distinct mask of a pixel
    static thread_local std::vector<size_t> place;       // each candidate's mask among them
    static thread_local std::vector<RampChoice> choices;
    static thread_local RampPlan plan;
    static thread_local std::vector<uint16_t> planned;  // the masks `plan` was made for
    static thread_local std::vector<uint16_t> held;     // the candidates' masks of the pixel before
    planned.clear();
    masks.clear();
    masks.reserve(count);
    place.resize(count);
    choices.resize(count);
    held.resize(count);
    const size_t w = env.target.width;
    const auto levels = static_cast<float>(setup.ramps->levels);
    bool unchecked = true;  // whether `plan` may not be that of `masks`
    for (size_t r = 0; r < block.height; ++r) {
        for (size_t c = 0; c < block.width; ++c) {
            const size_t x = block.x + c, y = block.y + r, p = y * w + x, i = r * block.width + c;
            const Lab& lab = env.target_lab[p];
            // The pixels of a line item give every candidate the masks of
            // the pixel before, whose distinct masks and places then stand.
            bool same = i != 0;
            for (size_t m = 0; m < count; ++m) {
                const uint16_t mask = block.candidates[which[m]][i];
                same = same && held[m] == mask;
                held[m] = mask;
            }
            if (!same) {
                unchecked = true;
                masks.clear();
                for (size_t m = 0; m < count; ++m) {
                    const uint16_t mask = held[m];
                    size_t at = 0;
                    while (at < masks.size() && masks[at] != mask) ++at;
                    if (at == masks.size()) masks.push_back(mask);
                    place[m] = at;
                }
            }
            if (is_edge_pixel(env.edges, p)) {
                for (size_t q = 0; q < masks.size(); ++q)
                    choices[q].first = nearest_allowed(lab, masks[q], env.palette);
                for (size_t m = 0; m < count; ++m) out[m * n + i] = choices[place[m]].first;
                continue;
            }
            if (masks.size() == 1) {
                choices[0] = ramp_context(*setup.ramps, lab, masks[0], setup.spread);
            } else {
                // Candidates of one colour set over a whole block give the
                // next pixel the same masks.
                if (unchecked && masks != planned) {
                    plan_ramps(*setup.ramps, masks, plan);
                    planned = masks;
                }
                unchecked = false;
                ramp_contexts(*setup.ramps, lab, plan, masks, setup.spread, choices);
            }
            const float t = setup.matrix.at(x, y);
            for (size_t m = 0; m < count; ++m) {
                const RampChoice& choice = choices[place[m]];
                out[m * n + i] = static_cast<float>(choice.level) / levels > t ? choice.second : choice.first;
            }
        }
    }
}

void dither_block_with_masks(const DitherBlockEnv& env, const RefineBlock& block,
                             std::span<const uint16_t> masks, std::span<uint8_t> out) {
    const size_t bw = block.width, bh = block.height, w = env.width;
    assert(out.size() >= bw * bh && masks.size() >= bw * bh);
    // Grown once a thread; nothing here waits on other tasks.
    static thread_local std::vector<float> carried;
    carried.assign(3 * bw * bh, 0.0f);
    for (size_t r = 0; r < bh; ++r) {
        const size_t y = block.y + r;
        const bool reversed = env.serpentine && y % 2 == 1;
        for (size_t k = 0; k < bw; ++k) {
            const size_t c = reversed ? bw - 1 - k : k;
            const size_t x = block.x + c, p = y * w + x, i = r * bw + c;
            const uint16_t mask = masks[i];
            // A pixel that may show no colour takes colour 0 and passes
            // nothing on, as in the whole-picture scan.
            if (mask == 0) {
                out[i] = 0;
                continue;
            }
            const Rgb plain{env.working[3 * p], env.working[3 * p + 1], env.working[3 * p + 2]};
            const Rgb wanted{plain[0] + carried[3 * i], plain[1] + carried[3 * i + 1],
                             plain[2] + carried[3 * i + 2]};
            const DiffusionPick first =
                diffusion_pick(env.context, wanted, color_bounds(mask, env.palette), mask,
                               env.palette, 0.0f, 0, wanted);
            out[i] = first.index;
            if (is_edge_pixel(env.edges, p)) continue;
            const uint16_t before = env.snapshot[p];
            Rgb sent{};
            if (before != 0) {
                const DiffusionPick second =
                    diffusion_pick(env.context, plain, color_bounds(before, env.palette), before,
                                   env.palette, 0.0f, 0, plain);
                sent = second.box_error;
            }
            Rgb e;
            for (size_t ch = 0; ch < 3; ++ch) e[ch] = (first.box_error[ch] - sent[ch]) * env.strength;
            for (const DiffusionTap& tap : env.kernel.taps) {
                const long dx = reversed ? -long(tap.dx) : long(tap.dx);
                const size_t rr = r + size_t(tap.dy);
                const long cc = long(c) + dx;
                if (rr >= bh || cc < 0 || cc >= long(bw)) continue;
                const size_t q = (block.y + rr) * w + block.x + size_t(cc);
                if (is_edge_pixel(env.edges, q)) continue;
                const size_t j = rr * bw + size_t(cc);
                for (size_t ch = 0; ch < 3; ++ch) carried[3 * j + ch] += tap.weight * e[ch];
            }
        }
    }
}

void QuantizeBlockEnv::render_block(const RefineBlock& block, std::span<const uint16_t> masks,
                                    std::span<uint8_t> out) const {
    quantize_block_with_masks(*this, block, masks, out);
}

void BlockRenderer::render_blocks(const RefineBlock& block, std::span<const size_t> which,
                                  std::span<uint8_t> out) const {
    const size_t n = block.width * block.height;
    for (size_t m = 0; m < which.size(); ++m)
        render_block(block, block.candidates[which[m]], out.subspan(m * n, n));
}

void QuantizeBlockEnv::render_blocks(const RefineBlock& block, std::span<const size_t> which,
                                     std::span<uint8_t> out) const {
    quantize_block_candidates(*this, block, which, out);
}

CachedBlockRenderer::CachedBlockRenderer(const BlockRenderer& inner,
                                         std::span<const RefineBlock> blocks)
    : inner_(inner), blocks_(blocks) {
    first_.resize(blocks.size() + 1, 0);
    first_slot_.resize(blocks.size() + 1, 0);
    for (size_t b = 0; b < blocks.size(); ++b) {
        const size_t count = blocks[b].candidates.size();
        first_[b + 1] = first_[b] + count * blocks[b].width * blocks[b].height;
        first_slot_[b + 1] = first_slot_[b] + count;
    }
    store_.resize(first_.back());
    filled_.assign(first_slot_.back(), 0);
}

void CachedBlockRenderer::render_block(const RefineBlock& block, std::span<const uint16_t> masks,
                                       std::span<uint8_t> out) const {
    inner_.render_block(block, masks, out);
}

void CachedBlockRenderer::render_blocks(const RefineBlock& block, std::span<const size_t> which,
                                        std::span<uint8_t> out) const {
    const size_t b = size_t(&block - blocks_.data());
    if (&block < blocks_.data() || b >= blocks_.size()) {
        inner_.render_blocks(block, which, out);
        return;
    }
    const size_t n = block.width * block.height;
    uint8_t* const first = store_.data() + first_[b];
    uint8_t* const filled = filled_.data() + first_slot_[b];
    // The candidates not rendered yet, rendered together into the store.
    // Grown once a thread; nothing here waits on other tasks.
    static thread_local std::vector<size_t> missing;
    static thread_local std::vector<uint8_t> fresh;
    missing.clear();
    for (size_t k : which)
        if (!filled[k] && std::find(missing.begin(), missing.end(), k) == missing.end())
            missing.push_back(k);
    if (!missing.empty()) {
        fresh.resize(missing.size() * n);
        inner_.render_blocks(block, missing, fresh);
        for (size_t m = 0; m < missing.size(); ++m) {
            std::copy_n(fresh.begin() + ptrdiff_t(m * n), n, first + missing[m] * n);
            filled[missing[m]] = 1;
        }
    }
    for (size_t m = 0; m < which.size(); ++m)
        std::copy_n(first + which[m] * n, n, out.begin() + ptrdiff_t(m * n));
}

void DitherBlockEnv::render_block(const RefineBlock& block, std::span<const uint16_t> masks,
                                  std::span<uint8_t> out) const {
    dither_block_with_masks(*this, block, masks, out);
}

namespace {

// How many classes of blocks a grid has along one axis: blocks of one class
// lie so far apart that their rectangles widened by the metric's reach
// never meet.
size_t class_count(size_t reach, size_t span, size_t step) {
    return std::max<size_t>(1, (2 * reach + span + step - 1) / step) + 1;
}

// A block's rectangle widened by the metric's reach, as `price_cell_change`
// widens it: what its pricing reads and its change writes.
struct Reach {
    size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The blocks of a class lie far apart, so each one's part of the state is
// far from the cache when its pricing starts: it is fetched while the
// block before it is priced.
void prefetch_block(const MetricState& state, const RefineBlock& block) {
    prefetch_change(state, block.x, block.y, block.width, block.height);
}

Reach widened(const RefineBlock& block, size_t reach_x, size_t reach_y, size_t width,
              size_t height) {
    return Reach{block.x > reach_x ? block.x - reach_x : 0, block.y > reach_y ? block.y - reach_y : 0,
                 std::min(block.x + block.width + reach_x, width),
                 std::min(block.y + block.height + reach_y, height)};
}

}  // namespace

BlockSchedule::BlockSchedule(std::span<const RefineBlock> blocks, const BlockGrid& grid,
                             size_t reach_x, size_t reach_y, size_t width, size_t height) {
    assert(grid.step_x > 0 && grid.step_y > 0 && "a block grid without a pitch");
    if (blocks.size() > std::numeric_limits<uint32_t>::max())
        throw std::logic_error("a refinement of more blocks than a schedule holds");
    const size_t n = blocks.size();
    const size_t sx = class_count(reach_x, grid.span_x, grid.step_x);
    const size_t sy = class_count(reach_y, grid.span_y, grid.step_y);
    const size_t classes = sx * sy;
    auto class_of = [&](size_t b) { return (blocks[b].row % sy) * sx + blocks[b].column % sx; };
    first_.assign(classes + 1, 0);
    for (size_t b = 0; b < n; ++b) ++first_[class_of(b) + 1];
    for (size_t k = 0; k < classes; ++k) first_[k + 1] += first_[k];
    order_.resize(n);
    {
        std::vector<size_t> at(first_.begin(), first_.end() - 1);
        for (size_t b = 0; b < n; ++b) order_[at[class_of(b)]++] = uint32_t(b);
    }
    // Each class's widened rectangles painted with the class's number: a
    // pixel painted twice by one class is where two of its blocks meet.
    std::vector<uint32_t> painted(width * height, 0);
    for (size_t k = 0; k < classes && apart_; ++k)
        for (uint32_t b : members(k)) {
            const Reach r = widened(blocks[b], reach_x, reach_y, width, height);
            for (size_t y = r.y0; y < r.y1 && apart_; ++y)
                for (size_t x = r.x0; x < r.x1; ++x) {
                    uint32_t& p = painted[y * width + x];
                    if (p == k + 1) {
                        apart_ = false;
                        break;
                    }
                    p = uint32_t(k + 1);
                }
        }
}

SettledBlocks::SettledBlocks(size_t blocks, size_t width, size_t height)
    : priced_at_(blocks, 0), across_((width + tile - 1) / tile), down_((height + tile - 1) / tile) {
    tiles_ = std::make_unique<std::atomic<uint64_t>[]>(across_ * down_);
    for (size_t t = 0; t < across_ * down_; ++t) tiles_[t].store(0, std::memory_order_relaxed);
}

bool SettledBlocks::settled(size_t block, size_t x0, size_t y0, size_t x1, size_t y1) const {
    const uint64_t at = priced_at_[block];
    if (at == 0 || x0 >= x1 || y0 >= y1) return false;
    for (size_t ty = y0 / tile; ty <= (y1 - 1) / tile && ty < down_; ++ty)
        for (size_t tx = x0 / tile; tx <= (x1 - 1) / tile && tx < across_; ++tx)
            if (tiles_[ty * across_ + tx].load(std::memory_order_relaxed) > at) return false;
    return true;
}

void SettledBlocks::changed(size_t x0, size_t y0, size_t x1, size_t y1) {
    if (x0 >= x1 || y0 >= y1) return;
    // Every change of a class stamps the same time, later than the class's
    // pricings and no later than the next class's: changes running at once
    // write the same value.
    for (size_t ty = y0 / tile; ty <= (y1 - 1) / tile && ty < down_; ++ty)
        for (size_t tx = x0 / tile; tx <= (x1 - 1) / tile && tx < across_; ++tx)
            tiles_[ty * across_ + tx].store(clock_ + 1, std::memory_order_relaxed);
}

size_t refine_block_pass(MetricState& state, Picture& picture, std::span<uint16_t> masks,
                         std::span<const RefineBlock> blocks, std::span<uint64_t> chosen,
                         const BlockGrid& grid, const BlockRenderer& renderer,
                         SettledBlocks* settled, const BlockSchedule* schedule) {
    assert(grid.step_x > 0 && grid.step_y > 0 && "a block grid without a pitch");
    assert(chosen.size() >= blocks.size());
    assert(masks.size() == picture.pixels.size());
    for ([[maybe_unused]] const RefineBlock& b : blocks)
        assert(b.x + b.width <= picture.width && b.y + b.height <= picture.height &&
               "a block outside the picture");
    std::optional<BlockSchedule> own;
    if (!schedule) {
        own.emplace(blocks, grid, state.reach_x, state.reach_y, state.width, state.height);
        schedule = &*own;
    }
    assert(schedule->size() == blocks.size());

    std::atomic<size_t> changed{0};
    // Writes a priced change: the block's pixels, masks and choice, and the
    // state over its widened rectangle.
    auto apply = [&](const BlockChange& result) {
        const RefineBlock& block = blocks[result.block];
        const std::vector<uint16_t>& cand = block.candidates[result.candidate];
        for (size_t r = 0; r < block.height; ++r) {
            const size_t at = (block.y + r) * picture.width + block.x;
            std::copy_n(result.indices.begin() + ptrdiff_t(r * block.width), block.width,
                        picture.pixels.begin() + ptrdiff_t(at));
            std::copy_n(cand.begin() + ptrdiff_t(r * block.width), block.width,
                        masks.begin() + ptrdiff_t(at));
        }
        chosen[result.block] = result.candidate;
        apply_cell_change(state, result.change);
        if (settled) {
            const CellChange& c = result.change;
            settled->changed(c.x, c.y, c.x + c.width, c.y + c.height);
        }
        changed.fetch_add(1, std::memory_order_relaxed);
    };

    std::vector<uint32_t> members;
    // One change a block of the class, kept from class to class with its
    // buffers, which the evaluations trade for their threads' own.
    std::vector<BlockChange> results;
    std::vector<uint8_t> found;
    for (size_t k = 0; k < schedule->classes(); ++k) {
        members.clear();
        for (uint32_t b : schedule->members(k)) {
            if (settled) {
                const Reach r = widened(blocks[b], state.reach_x, state.reach_y, state.width, state.height);
                if (settled->settled(b, r.x0, r.y0, r.x1, r.y1)) continue;
            }
            members.push_back(b);
        }
        if (members.empty()) continue;
        if (settled) settled->begin_class();
        if (schedule->apart()) {
            // No two blocks of the class meet: each applies its own change
            // as soon as it is priced.
            tbb::parallel_for(tbb::blocked_range<size_t>(0, members.size(), 1),
                              [&](const tbb::blocked_range<size_t>& range) {
                                  // Applied before the thread takes up another
                                  // block: nothing between waits on other tasks.
                                  static thread_local BlockChange result;
                                  for (size_t i = range.begin(); i < range.end(); ++i) {
                                      const size_t b = members[i];
                                      if (i + 1 < range.end()) prefetch_block(state, blocks[members[i + 1]]);
                                      const bool better =
                                          evaluate_block(state, picture, blocks[b], b, chosen[b], renderer, result);
                                      if (settled) settled->priced(b, better);
                                      if (better) apply(result);
                                  }
                              });
            continue;
        }
        if (results.size() < members.size()) results.resize(members.size());
        found.assign(members.size(), 0);
        tbb::parallel_for(size_t(0), members.size(), [&](size_t i) {
            const size_t b = members[i];
            if (i + 1 < members.size()) prefetch_block(state, blocks[members[i + 1]]);
            found[i] = evaluate_block(state, picture, blocks[b], b, chosen[b], renderer, results[i]) ? 1 : 0;
        });
        if (settled)
            for (size_t i = 0; i < members.size(); ++i) settled->priced(members[i], found[i] != 0);
        for (size_t i = 0; i < members.size(); ++i)
            if (found[i]) apply(results[i]);
    }
    return changed.load();
}

std::vector<size_t> best_indices(std::span<const float> values, size_t limit) {
    const size_t count = std::min(limit, values.size());
    std::vector<size_t> order;
    if (values.size() > std::numeric_limits<uint32_t>::max()) {
        order.resize(values.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return total_order_key(values[a]) < total_order_key(values[b]);
        });
        order.resize(count);
        return order;
    }
    order.resize(count);
    (void)best_indices(values, limit, order);
    return order;
}

size_t best_indices(std::span<const float> values, size_t limit, std::span<size_t> out) {
    const size_t count = std::min(limit, values.size());
    if (out.size() < count) throw std::logic_error("no room for the best indices");
    if (values.size() > std::numeric_limits<uint32_t>::max()) {
        const std::vector<size_t> order = best_indices(values, limit);
        std::copy(order.begin(), order.end(), out.begin());
        return count;
    }
    // The total order as unsigned keys: negative values have every bit
    // flipped, so that more negative sorts lower; positive ones only the
    // sign bit set, so that they sort above every negative one. Each key
    // carries its index below it, so that no two are equal and the order
    // is the stable one: the first `limit` of it are picked without
    // sorting the rest: a selection leaves them before the others, then
    // they alone are sorted, in fewer steps than a heap of them takes.
    // The keys live as long as the thread: a list of a hundred or more is
    // too long for the heap's small-block caches, and the heap's general
    // path costs more than the picking. Nothing here waits on other tasks.
    static thread_local std::vector<uint64_t> keys;
    keys.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) keys[i] = uint64_t(total_order_key(values[i])) << 32 | i;
    std::nth_element(keys.begin(), keys.begin() + ptrdiff_t(count), keys.end());
    std::sort(keys.begin(), keys.begin() + ptrdiff_t(count));
    for (size_t i = 0; i < count; ++i) out[i] = size_t(keys[i] & 0xFFFFFFFFu);
    return count;
}

bool add_distinct_candidate(RefineBlock& block, std::vector<uint16_t>&& masks) {
    if (std::find(block.candidates.begin(), block.candidates.end(), masks) != block.candidates.end()) return false;
    block.candidates.push_back(std::move(masks));
    return true;
}

bool add_distinct_fill(RefineBlock& block, size_t n, uint16_t mask) {
    for (const std::vector<uint16_t>& c : block.candidates)
        if (c.size() == n && std::all_of(c.begin(), c.end(), [mask](uint16_t m) { return m == mask; }))
            return false;
    block.candidates.emplace_back(n, mask);
    return true;
}

std::vector<uint16_t> cell_block_values(std::span<const uint16_t> values, size_t stride, size_t x,
                                        size_t y, size_t width, size_t rows) {
    std::vector<uint16_t> out(width * rows);
    for (size_t r = 0; r < rows; ++r) {
        const size_t from = x + stride * (y + r);
        assert(from + width <= values.size() && "a block outside its grid");
        std::copy_n(values.begin() + ptrdiff_t(from), width, out.begin() + ptrdiff_t(r * width));
    }
    return out;
}

void fli_pair_cost_rows_job(std::span<float> rows, std::span<const Lab> pixels,
                            const PairTable& pairs, const DitherContext& context,
                            const PaletteLab& palette, float weight) {
    assert(rows.size() >= pixels.size() * pair_count && "a cost row shorter than 136 entries");
    if (&pairs == &build_pair_table()) {
        // The pricer works out what every pixel shares once and prices the
        // pairs several at a time with the very operations of `pair_cost`,
        // so each cost holds the same bits; it prices in the shared table's
        // order.
        fli_pair_cost_rows_job(rows, pixels, PairPricer(context, palette, weight));
        return;
    }
    for (size_t k = 0; k < pixels.size(); ++k) {
        float* row = rows.data() + k * pair_count;
        for (size_t i = 0; i < pair_count; ++i)
            row[i] = pair_cost(context, pixels[k], palette, i, pairs.pairs[i][0], pairs.pairs[i][1],
                               weight);
    }
}

void fli_pair_cost_rows_job(std::span<float> rows, std::span<const Lab> pixels, const PairPricer& pricer) {
    assert(rows.size() >= pixels.size() * pair_count && "a cost row shorter than 136 entries");
    for (size_t k = 0; k < pixels.size(); ++k) pricer.price_all(pixels[k], rows.data() + k * pair_count);
}

namespace {

// The smaller of two costs, where a NaN never wins: the other one is kept.
inline float min_cost(float held, float other) { return other < held || held != held ? other : held; }

}  // namespace

void add_pair_errors_with_shared(std::span<const float> row, uint8_t a, uint8_t b,
                                 std::span<float> sums) {
    if (a >= 16 || b >= 16 || row.size() < pair_count || sums.size() < pair_count)
        throw std::logic_error("a shared colour or a pair-cost row out of range");
    const auto index = [](uint8_t u, uint8_t v) {
        return u <= v ? pair_index(u, v) : pair_index(v, u);
    };
    // r[c]: the pixel shown by c beside one of the shared colours.
    std::array<float, 16> r;
    for (uint8_t c = 0; c < 16; ++c) r[c] = min_cost(row[index(a, c)], row[index(b, c)]);
    const float shared = row[index(a, b)];
    // The pairs (i, j) of one i lie side by side in the table, j rising, so
    // each run reads the row and r[j] as contiguous slices.
    const float* q = row.data();
    float* s = sums.data();
    for (size_t i = 0, k = 0; i < 16; k += 16 - i, ++i) {
        const float ri = r[i];
        const float* rj = r.data() + i;
        for (size_t t = 0; t < 16 - i; ++t)
            s[k + t] += min_cost(min_cost(min_cost(q[k + t], ri), rj[t]), shared);
    }
}

}  // namespace zentaril
