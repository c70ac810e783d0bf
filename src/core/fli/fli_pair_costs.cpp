#include "core/fli/fli_pair_costs.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/convert/lanes/lanes.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/optimize/refine_block.h"
#include "core/spare_pool.h"
#include "core/total_order.h"

namespace zentaril {

namespace {

using EightFloats = lanes::F8;
using EightInts = lanes::M8;
using SixteenFloats = lanes::F16;
using SixteenInts = lanes::M16;

using lanes::sixteen_lanes;

}  // namespace

// The ramp kind's steps in planes, step by step, 136 pairs a step, as the
// shared pricer holds them: step i of pair p is the ramp's entry i, and
// `weight * distance * factor` in that order is the mixed step's penalty.
// The two ends of every pair are palette colours, so a pixel's distance to
// each end is one of sixteen, worked out once a pixel and taken for each
// pair by its colours (the padding past pair 135 takes colour 0).
struct RampPlanes {
    std::vector<float> l, a, b, penalty;
    size_t levels = 0;
    std::array<float, 16> colour_l{}, colour_a{}, colour_b{};
    std::array<int32_t, pair_count + 8> firsts{}, seconds{};
};

namespace {

RampPlanes ramp_planes(const PairRamps& ramps, float weight) {
    const size_t n = ramps.levels;
    RampPlanes out;
    out.levels = n;
    for (std::vector<float>* v : {&out.l, &out.a, &out.b, &out.penalty}) v->resize((n + 1) * pair_count);
    for (size_t i = 0; i <= n; ++i)
        for (size_t p = 0; p < pair_count; ++p) {
            const Lab& e = ramps.entries[p * (n + 1) + i];
            out.l[i * pair_count + p] = e.l;
            out.a[i * pair_count + p] = e.a;
            out.b[i * pair_count + p] = e.b;
            // The ends take no penalty; the factor of a mixed step is the
            // ramps' own.
            const float factor = i == 0 || i == n ? 0.0f : ramps.step_penalty[i];
            out.penalty[i * pair_count + p] = weight * ramps.pair_distances[p] * factor;
        }
    const PairTable& table = build_pair_table();
    for (size_t p = 0; p < pair_count; ++p) {
        const auto [first, second] = table.pairs[p];
        out.firsts[p] = first;
        out.seconds[p] = second;
        if (first == second) {
            // A one-colour pair's first entry is its colour's Lab, as the
            // ramps make every pair's two ends.
            const Lab& e = ramps.entries[p * (n + 1)];
            out.colour_l[first] = e.l;
            out.colour_a[first] = e.a;
            out.colour_b[first] = e.b;
        }
    }
    return out;
}

// Whether every pair's ends hold the bits of their colours, so that
// `RampPlanes`' sixteen distances are the ends' own.
bool ends_are_colours(const RampPlanes& planes) {
    const size_t last = planes.levels * pair_count;
    const auto same = [](float x, float y) { return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y); };
    for (size_t p = 0; p < pair_count; ++p) {
        const auto f = size_t(planes.firsts[p]), t = size_t(planes.seconds[p]);
        if (!same(planes.l[p], planes.colour_l[f]) || !same(planes.a[p], planes.colour_a[f]) ||
            !same(planes.b[p], planes.colour_b[f]) || !same(planes.l[last + p], planes.colour_l[t]) ||
            !same(planes.a[last + p], planes.colour_a[t]) || !same(planes.b[last + p], planes.colour_b[t]))
            return false;
    }
    return true;
}

// The ramp prices of pairs p to p + lanes of target t, with the operations
// of the shared pricer lane by lane: the nearer of the two ends, then each
// mixed step's distance plus penalty where strictly lower, in step order.
// `ends`, when given, holds the pixel's distances to the sixteen colours,
// each worked out with the operations of an end's distance below: the
// ends' distances are then taken from it by the pairs' colours.
template <class Floats>
[[gnu::always_inline]] inline void ramp_lanes(const RampPlanes& planes, const Lab& t, size_t p, float* out,
                                              const SixteenFloats* ends = nullptr) {
    const Floats tl = Floats{} + t.l, ta = Floats{} + t.a, tb = Floats{} + t.b;
    const size_t n = planes.levels, last = n * pair_count + p;
    Floats first, other;
    if (ends) {
        SixteenInts fi, si;
        std::memcpy(&fi, planes.firsts.data() + p, sizeof fi);
        std::memcpy(&si, planes.seconds.data() + p, sizeof si);
        const SixteenFloats f16 = ZENTARIL_PERMUTE(*ends, fi), o16 = ZENTARIL_PERMUTE(*ends, si);
        std::memcpy(&first, &f16, sizeof first);
        std::memcpy(&other, &o16, sizeof other);
    } else {
        Floats l0, a0, b0, ln, an, bn;
        std::memcpy(&l0, planes.l.data() + p, sizeof l0);
        std::memcpy(&a0, planes.a.data() + p, sizeof a0);
        std::memcpy(&b0, planes.b.data() + p, sizeof b0);
        std::memcpy(&ln, planes.l.data() + last, sizeof ln);
        std::memcpy(&an, planes.a.data() + last, sizeof an);
        std::memcpy(&bn, planes.b.data() + last, sizeof bn);
        const Floats fl = tl - l0, fa = ta - a0, fb = tb - b0;
        const Floats ll = tl - ln, la = ta - an, lb = tb - bn;
        first = fl * fl + fa * fa + fb * fb;
        other = ll * ll + la * la + lb * lb;
    }
    Floats best = other < first ? other : first;
    for (size_t i = 1; i < n; ++i) {
        const size_t at = i * pair_count + p;
        Floats li, ai, bi, pen;
        std::memcpy(&li, planes.l.data() + at, sizeof li);
        std::memcpy(&ai, planes.a.data() + at, sizeof ai);
        std::memcpy(&bi, planes.b.data() + at, sizeof bi);
        std::memcpy(&pen, planes.penalty.data() + at, sizeof pen);
        const Floats dl = tl - li, da = ta - ai, db = tb - bi;
        const Floats cost = (dl * dl + da * da + db * db) + pen;
        best = cost < best ? cost : best;
    }
    std::memcpy(out + p, &best, sizeof best);
}

// Every pixel's 136 ramp prices on sixteen lanes (eight for the last
// eight pairs), for processors with AVX-512 only.
#if defined(ZENTARIL_WIDE_CLONES)
__attribute__((target("arch=x86-64-v4")))
#endif
void ramp_rows_wide(const RampPlanes& planes, bool shared_ends, std::span<const Lab> pixels, float* out) {
    SixteenFloats cl, ca, cb;
    std::memcpy(&cl, planes.colour_l.data(), sizeof cl);
    std::memcpy(&ca, planes.colour_a.data(), sizeof ca);
    std::memcpy(&cb, planes.colour_b.data(), sizeof cb);
    for (size_t k = 0; k < pixels.size(); ++k) {
        float* row = out + k * pair_count;
        const Lab& t = pixels[k];
        const SixteenFloats dl = (SixteenFloats{} + t.l) - cl, da = (SixteenFloats{} + t.a) - ca,
                            db = (SixteenFloats{} + t.b) - cb;
        const SixteenFloats ends = dl * dl + da * da + db * db;
        const SixteenFloats* shared = shared_ends ? &ends : nullptr;
        for (size_t p = 0; p + 16 <= pair_count; p += 16) ramp_lanes<SixteenFloats>(planes, t, p, row, shared);
        ramp_lanes<EightFloats>(planes, t, pair_count - 8, row, shared);
    }
}

}  // namespace

// Two halves of eight lanes, held in registers: written as a loop over an
// array, the compiler stores each lane conditionally.
ZENTARIL_WIDE void square_lane_minima(const float* s, float* lanes, int32_t* rows) {
    for (size_t h = 0; h < 16; h += 8) {
        constexpr float inf = std::numeric_limits<float>::infinity();
        EightFloats lane = {inf, inf, inf, inf, inf, inf, inf, inf};
        EightInts row = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int32_t i = 0; i < 16; ++i) {
            EightFloats v;
            std::memcpy(&v, s + 16 * i + h, sizeof v);
            const EightInts less = v < lane;
            lane = less ? v : lane;
            row = less ? EightInts{i, i, i, i, i, i, i, i} : row;
        }
        std::memcpy(lanes + h, &lane, sizeof lane);
        std::memcpy(rows + h, &row, sizeof row);
    }
}

size_t square_first_at(const float* lanes, const int32_t* rows, float m) {
    size_t at = 256;
    for (size_t l = 0; l < 16; ++l)
        if (lanes[l] == m) at = std::min(at, 16 * size_t(rows[l]) + l);
    return at == 256 ? 0 : at;
}

PairCostTable fli_pair_cost_rows(std::span<const Lab> pixels, const PaletteLab& palette,
                                 DitherMethod method, float spread, size_t pixel_width,
                                 size_t pixel_height, WidePattern wide) {
    PairCostTable rows(pixels.size() * pair_count);
    fli_pair_cost_rows_into(rows, pixels, palette, method, spread, pixel_width, pixel_height, wide);
    return rows;
}

// What a pricing of many pixels shares: the context, and either the ramp
// planes of the sixteen-lane form or the shared pricer.
struct FliPairCostPricer::State {
    DitherContext context;
    std::optional<RampPlanes> planes;
    bool shared_ends = false;
    std::optional<PairPricer> pricer;
};

FliPairCostPricer::FliPairCostPricer(const PaletteLab& palette, DitherMethod method, float spread,
                                     size_t pixel_width, size_t pixel_height, WidePattern wide)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.context = dither_context(palette, method, pixel_width, pixel_height, wide);
    if (s.context.kind == DitherContext::Kind::ramp && s.context.ramps && s.context.ramps->levels > 0 &&
        sixteen_lanes()) {
        // The pair-pattern methods' prices on sixteen lanes, each with the
        // shared pricer's operations in its order: the same bits.
        s.planes = ramp_planes(*s.context.ramps, spread);
        s.shared_ends = ends_are_colours(*s.planes);
    } else {
        // It only reads its tables, so it serves every piece at once.
        s.pricer.emplace(s.context, palette, spread);
    }
}

FliPairCostPricer::~FliPairCostPricer() = default;

void FliPairCostPricer::price(std::span<const Lab> pixels, float* out) const {
    const State& s = *state_;
    if (s.planes)
        ramp_rows_wide(*s.planes, s.shared_ends, pixels, out);
    else
        fli_pair_cost_rows_job(std::span<float>(out, pixels.size() * pair_count), pixels, *s.pricer);
}

void fli_pair_cost_rows_into(std::span<float> out, std::span<const Lab> pixels, const PaletteLab& palette,
                             DitherMethod method, float spread, size_t pixel_width, size_t pixel_height,
                             WidePattern wide) {
    if (out.size() != pixels.size() * pair_count) throw std::logic_error("a pair-cost table of the wrong size");
    const FliPairCostPricer pricer(palette, method, spread, pixel_width, pixel_height, wide);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, pixels.size(), 256),
                      [&](const tbb::blocked_range<size_t>& range) {
                          pricer.price(pixels.subspan(range.begin(), range.end() - range.begin()),
                                       out.data() + range.begin() * pair_count);
                      });
}

namespace {

SparePool<PairCostTable, spare_pair_cost_tables_most, &buffer_capacity<PairCostTable>>& spare_tables() {
    static SparePool<PairCostTable, spare_pair_cost_tables_most, &buffer_capacity<PairCostTable>> tables;
    return tables;
}

}  // namespace

KeptPairCostTable::KeptPairCostTable(size_t size) : table_(spare_tables().take_fitting(size)) {
    // The allocator leaves the values unset, whatever the table held.
    table_.resize(size);
}

KeptPairCostTable::~KeptPairCostTable() { spare_tables().give(std::move(table_)); }

size_t spare_pair_cost_tables() { return spare_tables().kept(); }

void penalize_disallowed_pairs_here(std::span<float> rows, const std::array<uint8_t, pair_count>& flags) {
    for (size_t i = 0; i + pair_count <= rows.size(); i += pair_count)
        for (size_t p = 0; p < pair_count; ++p)
            if (!flags[p]) rows[i + p] = disallowed_pair_cost;
}

void penalize_disallowed_pairs(std::span<float> rows, const std::array<uint8_t, pair_count>& flags) {
    const size_t count = rows.size() / pair_count;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1024),
                      [&](const tbb::blocked_range<size_t>& range) {
                          penalize_disallowed_pairs_here(
                              rows.subspan(range.begin() * pair_count, (range.end() - range.begin()) * pair_count),
                              flags);
                      });
}

ColorRamCandidate fli_row_pair_minima(std::span<const float> rows, size_t width,
                                      uint8_t background, size_t row, size_t column,
                                      uint8_t color) {
    // Every pixel the cell reads must have its row: the cell pass only runs
    // over whole pictures, so a short table is a caller's fault.
    if (row >= fli_ram_rows || 4 * column + 4 > width || rows.size() < width * fli_height * pair_count)
        throw std::logic_error("an FLI cell outside its pair-cost rows");
    const size_t first = 8 * row;
    const size_t items = row + 1 < fli_ram_rows ? 8 : fli_last_color_line + 1 - first;
    ColorRamCandidate out;
    out.color = color;
    out.pairs.reserve(items);
    std::array<float, pair_count> acc;
    for (size_t item = 0; item < items; ++item) {
        acc.fill(0.0f);
        const size_t y0 = first + item;
        const size_t y1 = y0 == fli_last_color_line ? fli_height : y0 + 1;
        for (size_t y = y0; y < y1; ++y)
            for (size_t x = 4 * column; x < 4 * column + 4; ++x)
                add_pair_errors_with_shared(rows.subspan((y * width + x) * pair_count, pair_count),
                                            background, color, acc);
        size_t best = 0;
        for (size_t p = 1; p < pair_count; ++p)
            if (acc[p] < acc[best]) best = p;
        out.pairs.push_back(uint8_t(best));
        out.cost += acc[best];
    }
    return out;
}

namespace {

// The smaller of two costs, where a NaN never wins: the other one is kept
// (the minimum of `add_pair_errors_with_shared`).
inline float min_cost(float held, float other) { return other < held || held != held ? other : held; }

}  // namespace

namespace {

// The same minimum for operands known to be numbers: one vector instruction.
inline float min_number(float held, float other) { return other < held ? other : held; }

template <float (*Min)(float, float)>
[[gnu::always_inline]] inline void add_square_sums(const float* row, const std::array<float, 256 + 16>& q, const std::array<float, 16>& ra,
                     uint8_t a, std::span<const uint8_t> seconds, std::span<SquarePairSums> sums) {
    const auto index = [](uint8_t u, uint8_t v) { return u <= v ? pair_index(u, v) : pair_index(v, u); };
    alignas(16) std::array<float, 32> r{};
    for (size_t n = 0; n < seconds.size(); ++n) {
        const uint8_t b = seconds[n];
        // The shared pair (a, b) is one of the six for every entry: it is
        // taken into both colours' minima, which leaves every entry's
        // minimum as it was (a minimum's value does not depend on the
        // order) with one operation less.
        const float shared = row[index(a, b)];
        for (uint8_t c = 0; c < 16; ++c) r[c] = Min(Min(ra[c], row[index(b, c)]), shared);
        float* s = sums[n].data();
        for (size_t i = 0; i < 16; ++i) {
            const float ri = r[i];
            const float* qi = q.data() + 16 * i;
            const float* rj = r.data() + i;
            float* si = s + 16 * i;
            for (size_t t = 0; t < 16; ++t) si[t] += Min(Min(qi[t], ri), rj[t]);
        }
    }
}

}  // namespace

// Built for AVX2 beside the baseline, chosen when the program starts: the
// wider vectors add the same values in the same order, so the bits agree.
ZENTARIL_WIDE void add_pair_errors_square(
    const float* row, uint8_t a, std::span<const uint8_t> seconds, std::span<SquarePairSums> sums) {
    if (a >= 16 || sums.size() < seconds.size()) throw std::logic_error("a shared colour or a sum out of range");
    for (uint8_t b : seconds)
        if (b >= 16) throw std::logic_error("a shared colour out of range");
    const auto index = [](uint8_t u, uint8_t v) { return u <= v ? pair_index(u, v) : pair_index(v, u); };
    // The row in square form; the padding past each run is never read.
    alignas(16) std::array<float, 256 + 16> q{};
    bool numbers = true;
    for (size_t i = 0, k = 0; i < 16; k += 16 - i, ++i) std::copy_n(row + k, 16 - i, q.data() + 16 * i);
    for (size_t p = 0; p < pair_count; ++p) numbers = numbers && row[p] == row[p];
    std::array<float, 16> ra;
    for (uint8_t c = 0; c < 16; ++c) ra[c] = row[index(a, c)];
    // Without a NaN in the row both minima give the same bits; the plain one
    // is several times faster.
    if (numbers)
        add_square_sums<min_number>(row, q, ra, a, seconds, sums);
    else
        add_square_sums<min_cost>(row, q, ra, a, seconds, sums);
}

namespace {

// Whether the first sixteen entries of a square form are all numbers.
[[gnu::always_inline]] inline bool first_run_numbers(const float* s) {
    EightFloats low, high;
    std::memcpy(&low, s, sizeof low);
    std::memcpy(&high, s + 8, sizeof high);
    const EightInts nan = (low != low) | (high != high);
    int32_t any = 0;
    for (size_t l = 0; l < 8; ++l) any |= nan[l];
    return any == 0;
}

// The smallest of eight lanes into every lane, by a tree of three minima
// (of numbers: a minimum's value does not depend on the order it is taken
// in). In place, as eight lanes are no value to pass without AVX.
template <class Lanes>
[[gnu::always_inline]] inline void across_lanes_min(Lanes& m) {
    const Lanes m4 = __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3);
    m = m4 < m ? m4 : m;
    const Lanes m2 = __builtin_shufflevector(m, m, 2, 3, 0, 1, 6, 7, 4, 5);
    m = m2 < m ? m2 : m;
    const Lanes m1 = __builtin_shufflevector(m, m, 1, 0, 3, 2, 5, 4, 7, 6);
    m = m1 < m ? m1 : m;
}

// `square_first_at` of two halves of lane minima (none a NaN) at their
// smallest lane: the lanes' minimum, then of the lanes that hold it the
// smallest place 16 run + lane, all in vector registers. A minimum's value
// does not depend on the order it is taken in.
[[gnu::always_inline]] inline size_t lane_minima_first_at(const std::array<EightFloats, 2>& lane,
                                                          const std::array<EightInts, 2>& run) {
    EightFloats m = lane[0] < lane[1] ? lane[0] : lane[1];
    across_lanes_min(m);
    const EightInts none = {256, 256, 256, 256, 256, 256, 256, 256};
    const EightInts at_low = run[0] * 16 + EightInts{0, 1, 2, 3, 4, 5, 6, 7};
    const EightInts at_high = run[1] * 16 + EightInts{8, 9, 10, 11, 12, 13, 14, 15};
    const EightInts low = lane[0] == m ? at_low : none;
    const EightInts high = lane[1] == m ? at_high : none;
    EightInts at = low < high ? low : high;
    across_lanes_min(at);
    return at[0] == 256 ? 0 : size_t(at[0]);
}

// `add_square_sums<min_number>` of the spread pixels first to first +
// count, none with a NaN, each entry of a sum taking the pixels' values in
// their order with the operations of the one-pixel form. Run i of a
// pixel's square form is the 16 entries of its spread row from 17 i, and
// the pairs beside colour c are the 16 from 16 c. Runs 8 to 15 of the
// square have at most 8 entries that are not padding, so only their first
// eight are summed.
// With `Minima`, the pixels are all the sums take: each sum starts from
// `square_sums_start` (whatever it held), and its sixteen lanes of minima
// (`square_lane_minima` of its final values) are kept into `minima[n]` on
// the way, while its entries are still in registers. Runs 8 to 15 past
// their eighth entry, padding only, are then left as they were.
// With `best` given as well, the lane minima are not kept: each sum whose
// first run holds no NaN has its first smallest entry found from them at
// once, as `first_square_minima` finds it, its pair into `best[n]` and its
// value into `value[n]`; the bits of the others are set in `*open`.
// `Fixed`, when not 0, is the count (four pixels a line item, eight a line
// pair's): the loops over the pixels are then written out in full, which
// takes the loop's own instructions out of the innermost addition.
template <bool Minima, size_t Fixed = 0>
[[gnu::always_inline]] inline void add_square_run(const SpreadPixels& pixels, size_t first, size_t count, uint8_t a,
                                                  std::span<const uint8_t> seconds, std::span<SquarePairSums> sums,
                                                  SquareLaneMinima* minima = nullptr, uint8_t* best = nullptr,
                                                  float* value = nullptr, uint16_t* open = nullptr) {
    const size_t pixel_count = Fixed != 0 ? Fixed : count;
    // The pairs beside (a, b) of each pixel, then padding that only
    // padding entries read.
    alignas(32) std::array<std::array<float, 32>, spread_pixels_most> r;
    for (size_t p = 0; p < count; ++p) std::fill(r[p].begin() + 16, r[p].end(), 0.0f);
    const float* start = Minima ? square_sums_start().data() : nullptr;
    for (size_t n = 0; n < seconds.size(); ++n) {
        const uint8_t b = seconds[n];
#pragma GCC unroll 16
        for (size_t p = 0; p < pixel_count; ++p) {
            const float* m = pixels.rows[first + p].data();
            const float shared = m[16 * a + b];
            for (size_t c = 0; c < 16; ++c) r[p][c] = min_number(min_number(m[16 * a + c], m[16 * b + c]), shared);
        }
        float* s = sums[n].data();
        // The lane minima of the two halves; runs 8 to 15 of the second
        // hold padding only, which is never smaller.
        constexpr float inf = std::numeric_limits<float>::infinity();
        std::array<EightFloats, 2> lane = {EightFloats{inf, inf, inf, inf, inf, inf, inf, inf},
                                           EightFloats{inf, inf, inf, inf, inf, inf, inf, inf}};
        std::array<EightInts, 2> run = {EightInts{0, 0, 0, 0, 0, 0, 0, 0}, EightInts{0, 0, 0, 0, 0, 0, 0, 0}};
        for (size_t i = 0; i < 16; ++i)
            for (size_t h = 0; h < (i < 8 ? 16u : 8u); h += 8) {
                EightFloats acc;
                std::memcpy(&acc, (Minima ? start : s) + 16 * i + h, sizeof acc);
#pragma GCC unroll 16
                for (size_t p = 0; p < pixel_count; ++p) {
                    EightFloats q, rj;
                    std::memcpy(&q, pixels.rows[first + p].data() + 17 * i + h, sizeof q);
                    std::memcpy(&rj, r[p].data() + i + h, sizeof rj);
                    const float v = r[p][i];
                    const EightFloats ri = {v, v, v, v, v, v, v, v};
                    const EightFloats low = ri < q ? ri : q;
                    acc += rj < low ? rj : low;
                }
                std::memcpy(s + 16 * i + h, &acc, sizeof acc);
                if constexpr (Minima) {
                    const int32_t at = int32_t(i);
                    const EightInts less = acc < lane[h / 8];
                    lane[h / 8] = less ? acc : lane[h / 8];
                    run[h / 8] = less ? EightInts{at, at, at, at, at, at, at, at} : run[h / 8];
                }
            }
        if constexpr (Minima) {
            if (best) {
                if (!first_run_numbers(s)) {
                    // Written in full for the caller's scan: the padding
                    // left out above as it starts.
                    for (size_t i = 8; i < 16; ++i)
                        std::fill_n(s + 16 * i + 8, 8, std::numeric_limits<float>::infinity());
                    *open = uint16_t(*open | (1u << n));
                    continue;
                }
                const size_t at = lane_minima_first_at(lane, run);
                best[n] = square_pair_index(at);
                value[n] = s[at];
                continue;
            }
            for (size_t h = 0; h < 2; ++h) {
                std::memcpy(minima[n].lanes.data() + 8 * h, &lane[h], sizeof lane[h]);
                std::memcpy(minima[n].rows.data() + 8 * h, &run[h], sizeof run[h]);
            }
        }
    }
}

// Place 8 v + l of the cyclic form: the pair {i, i + t mod 16} of vector
// v = 2 t + i / 8 (v = 16 for t = 8), i = 8 (v % 2) + l, as its pair table
// index, which is its place in a pixel's row too.
constexpr std::array<int32_t, cyclic_pairs> cyclic_places = [] {
    std::array<int32_t, cyclic_pairs> out{};
    for (size_t v = 0; v < 17; ++v)
        for (size_t l = 0; l < 8; ++l) {
            const size_t t = v < 16 ? v / 2 : 8, i = v < 16 ? 8 * (v % 2) + l : l, j = (i + t) % 16;
            out[8 * v + l] = int32_t(pair_index(std::min(i, j), std::max(i, j)));
        }
    return out;
}();

const std::array<int32_t, cyclic_pairs>& cyclic_index() { return cyclic_places; }

// Place 16 u + v of the square form: the pair {u, v} as its pair table
// index, which is its place in a pixel's row too.
constexpr std::array<int32_t, 256> square_places = [] {
    std::array<int32_t, 256> out{};
    for (size_t u = 0; u < 16; ++u)
        for (size_t v = 0; v < 16; ++v) out[16 * u + v] = int32_t(pair_index(std::min(u, v), std::max(u, v)));
    return out;
}();

// The first smallest sums of `add_square_run<true>` for pixels whose
// costs are all 0 or more, through the cyclic form: its 17 vectors hold
// the 136 sums without the square's padding (24 vectors a sum). Entry
// {i, j} of lane i, j = i + t mod 16, is min(min(q, r_i), r_j) where the
// square has min(min(q, r_u), r_v), u <= v: the same value, a minimum's
// value not depending on its operands' order but for the sign of a zero,
// and a sum of such terms from +0 holds the same bits whichever zero each
// term is. With no cost below 0 (and none a NaN) no sum is a NaN nor -0,
// so the first smallest is the smallest pair table index among the sums
// equal to the smallest, and its value is the smallest itself.
// The pairs beside (a, b) of each of the first `count` spread pixels into
// `r`, twice over, so that the lanes from i + t are r_{i + t mod 16}: r_c
// is the cheapest of (a, c), (b, c) and (a, b).
using PairsBeside = std::array<std::array<float, 32>, spread_pixels_most>;
template <size_t Fixed = 0>
[[gnu::always_inline]] inline void pairs_beside(const SpreadPixels& pixels, size_t count, uint8_t a, uint8_t b,
                                                PairsBeside& r) {
    const size_t pixel_count = Fixed != 0 ? Fixed : count;
#pragma GCC unroll 16
    for (size_t p = 0; p < pixel_count; ++p) {
        const float* m = pixels.rows[p].data();
        const float shared = m[16 * a + b];
        for (size_t c = 0; c < 16; ++c) r[p][c] = min_number(min_number(m[16 * a + c], m[16 * b + c]), shared);
        for (size_t c = 0; c < 16; ++c) r[p][16 + c] = r[p][c];
    }
}

// Without `Places` only each smallest value is found, and `best` is not
// written: the place takes a second pass over the sums, which a caller
// that reads few of the places can spare.
template <size_t Fixed = 0, bool Places = true>
[[gnu::always_inline]] inline void cyclic_first_minima(const SpreadPixels& pixels, size_t count, uint8_t a,
                                                       std::span<const uint8_t> seconds, uint8_t* best,
                                                       float* value) {
    const size_t pixel_count = Fixed != 0 ? Fixed : count;
    // The pairs beside (a, b) of each pixel, twice over, so that the 8
    // lanes from i + t are r_{i + t mod 16}.
    alignas(32) PairsBeside r;
    const int32_t* index = cyclic_index().data();
    for (size_t n = 0; n < seconds.size(); ++n) {
        const uint8_t b = seconds[n];
        pairs_beside<Fixed>(pixels, pixel_count, a, b, r);
        constexpr float inf = std::numeric_limits<float>::infinity();
        std::array<EightFloats, 17> sum;
        EightFloats low = {inf, inf, inf, inf, inf, inf, inf, inf};
        for (size_t v = 0; v < 17; ++v) {
            const size_t t = v < 16 ? v / 2 : 8, h = v < 16 ? 8 * (v % 2) : 0;
            EightFloats acc = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
#pragma GCC unroll 16
            for (size_t p = 0; p < pixel_count; ++p) {
                EightFloats q, ri, rj;
                std::memcpy(&q, pixels.cyclic[p].data() + 8 * v, sizeof q);
                std::memcpy(&ri, r[p].data() + h, sizeof ri);
                std::memcpy(&rj, r[p].data() + h + t, sizeof rj);
                const EightFloats qi = ri < q ? ri : q;
                acc += rj < qi ? rj : qi;
            }
            sum[v] = acc;
            low = acc < low ? acc : low;
        }
        across_lanes_min(low);
        if constexpr (!Places) {
            value[n] = low[0];
            continue;
        }
        const EightInts none = {256, 256, 256, 256, 256, 256, 256, 256};
        EightInts at = none;
        for (size_t v = 0; v < 17; ++v) {
            EightInts k;
            std::memcpy(&k, index + 8 * v, sizeof k);
            const EightInts here = sum[v] == low ? k : none;
            at = here < at ? here : at;
        }
        across_lanes_min(at);
        best[n] = uint8_t(at[0]);
        value[n] = low[0];
    }
}

// `cyclic_first_minima` on sixteen lanes: the cyclic form's runs t = 0 to
// 7 are sixteen entries each, one AVX-512 register, and run 8 is eight.
// Each entry takes the same operations on the same values in the same
// order, and the smallest and its first place are the same whatever the
// order they are taken in, so the results hold the same bits.
template <size_t Fixed = 0, bool Places = true>
[[gnu::always_inline]] inline void cyclic_first_minima_sixteen(const SpreadPixels& pixels, size_t count, uint8_t a,
                                                               std::span<const uint8_t> seconds, uint8_t* best,
                                                               float* value) {
    const size_t pixel_count = Fixed != 0 ? Fixed : count;
    const int32_t* index = cyclic_index().data();
    // The pairs beside (a, b) of each pixel stay in a register, and the
    // lanes from i + t are a turn of it: no store and reload that crosses
    // two stores, which the processor cannot forward.
    std::array<SixteenFloats, spread_pixels_most> r;
    constexpr SixteenInts lane_at = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (size_t n = 0; n < seconds.size(); ++n) {
        const uint8_t b = seconds[n];
#pragma GCC unroll 16
        for (size_t p = 0; p < pixel_count; ++p) {
            const float* m = pixels.rows[p].data();
            const float shared = m[16 * a + b];
            SixteenFloats ra, rb;
            std::memcpy(&ra, m + 16 * a, sizeof ra);
            std::memcpy(&rb, m + 16 * b, sizeof rb);
            const SixteenFloats s = SixteenFloats{} + shared;
            const SixteenFloats low = rb < ra ? rb : ra;
            r[p] = s < low ? s : low;
        }
        constexpr float inf = std::numeric_limits<float>::infinity();
        std::array<SixteenFloats, 8> sum;
        SixteenFloats low16 = {inf, inf, inf, inf, inf, inf, inf, inf, inf, inf, inf, inf, inf, inf, inf, inf};
#pragma GCC unroll 8
        for (size_t t = 0; t < 8; ++t) {
            SixteenFloats acc = {};
            const SixteenInts turn = (lane_at + int32_t(t)) & 15;
#pragma GCC unroll 16
            for (size_t p = 0; p < pixel_count; ++p) {
                SixteenFloats q;
                std::memcpy(&q, pixels.cyclic[p].data() + 16 * t, sizeof q);
                const SixteenFloats ri = r[p];
                const SixteenFloats rj = ZENTARIL_PERMUTE(r[p], turn);
                const SixteenFloats qi = ri < q ? ri : q;
                acc += rj < qi ? rj : qi;
            }
            sum[t] = acc;
            low16 = acc < low16 ? acc : low16;
        }
        EightFloats last = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
#pragma GCC unroll 16
        for (size_t p = 0; p < pixel_count; ++p) {
            EightFloats q;
            std::array<EightFloats, 2> halves;
            std::memcpy(&q, pixels.cyclic[p].data() + 128, sizeof q);
            std::memcpy(halves.data(), &r[p], sizeof r[p]);
            const EightFloats ri = halves[0], rj = halves[1];
            const EightFloats qi = ri < q ? ri : q;
            last += rj < qi ? rj : qi;
        }
        std::array<EightFloats, 2> halves;
        std::memcpy(halves.data(), &low16, sizeof low16);
        EightFloats low = halves[0] < halves[1] ? halves[0] : halves[1];
        low = last < low ? last : low;
        across_lanes_min(low);
        const float m = low[0];
        if constexpr (!Places) {
            value[n] = m;
            continue;
        }
        const SixteenFloats m16 = {m, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m};
        constexpr int32_t none = 256;
        SixteenInts at16 = {none, none, none, none, none, none, none, none,
                            none, none, none, none, none, none, none, none};
        const SixteenInts none16 = at16;
        for (size_t t = 0; t < 8; ++t) {
            SixteenInts k;
            std::memcpy(&k, index + 16 * t, sizeof k);
            const SixteenInts here = sum[t] == m16 ? k : none16;
            at16 = here < at16 ? here : at16;
        }
        std::array<EightInts, 2> at_halves;
        std::memcpy(at_halves.data(), &at16, sizeof at16);
        EightInts at = at_halves[0] < at_halves[1] ? at_halves[0] : at_halves[1];
        EightInts k8;
        std::memcpy(&k8, index + 128, sizeof k8);
        const EightInts none8 = {none, none, none, none, none, none, none, none};
        const EightInts here8 = last == low ? k8 : none8;
        at = here8 < at ? here8 : at;
        across_lanes_min(at);
        best[n] = uint8_t(at[0]);
        value[n] = m;
    }
}

// Built for processors with AVX-512 only, and run where the processor has
// it (on x86-64; elsewhere never).
template <bool Places>
#if defined(ZENTARIL_WIDE_CLONES)
__attribute__((target("arch=x86-64-v4")))
#endif
void cyclic_first_minima_wide(const SpreadPixels& pixels, uint8_t a, std::span<const uint8_t> seconds,
                              uint8_t* best, float* value) {
    if (pixels.count == 4)
        cyclic_first_minima_sixteen<4, Places>(pixels, pixels.count, a, seconds, best, value);
    else if (pixels.count == 8)
        cyclic_first_minima_sixteen<8, Places>(pixels, pixels.count, a, seconds, best, value);
    else
        cyclic_first_minima_sixteen<0, Places>(pixels, pixels.count, a, seconds, best, value);
}

// `cyclic_first_minima` in the widest form the processor runs, with the
// common counts unrolled.
template <bool Places = true>
[[gnu::always_inline]] inline void cyclic_first_of(const SpreadPixels& pixels, uint8_t a,
                                                   std::span<const uint8_t> seconds, uint8_t* best, float* value) {
    if (sixteen_lanes())
        cyclic_first_minima_wide<Places>(pixels, a, seconds, best, value);
    else if (pixels.count == 4)
        cyclic_first_minima<4, Places>(pixels, pixels.count, a, seconds, best, value);
    else if (pixels.count == 8)
        cyclic_first_minima<8, Places>(pixels, pixels.count, a, seconds, best, value);
    else
        cyclic_first_minima<0, Places>(pixels, pixels.count, a, seconds, best, value);
}

// `add_square_run` with the common counts unrolled.
template <bool Minima>
[[gnu::always_inline]] inline void add_square_run_of(const SpreadPixels& pixels, size_t first, size_t count,
                                                     uint8_t a, std::span<const uint8_t> seconds,
                                                     std::span<SquarePairSums> sums, SquareLaneMinima* minima = nullptr,
                                                     uint8_t* best = nullptr, float* value = nullptr,
                                                     uint16_t* open = nullptr) {
    if (count == 4)
        add_square_run<Minima, 4>(pixels, first, count, a, seconds, sums, minima, best, value, open);
    else if (count == 8)
        add_square_run<Minima, 8>(pixels, first, count, a, seconds, sums, minima, best, value, open);
    else
        add_square_run<Minima>(pixels, first, count, a, seconds, sums, minima, best, value, open);
}

}  // namespace

// Both forms are read from the pixel's row through tables of places known
// when compiling (a place of the square read from the row, not from the
// square's other half, waits on no store just made); the checks run over
// the whole row without a branch, so that the compiler takes eight costs at
// a time. Both loops are written out in full: each copy then has its place
// fixed, and takes no call nor look-up of a place.
ZENTARIL_WIDE void spread_pixels(std::span<const float* const> rows, SpreadPixels& out) {
    if (rows.size() > spread_pixels_most) throw std::logic_error("more pixels than a spread holds");
    out.count = rows.size();
    for (size_t p = 0; p < rows.size(); ++p) {
        const float* row = rows[p];
        out.source[p] = row;
        int32_t nan = 0, below = 0;
        for (size_t k = 0; k < pair_count; ++k) {
            nan |= row[k] != row[k] ? 1 : 0;
            below |= row[k] >= 0.0f ? 0 : 1;
        }
        out.nan[p] = nan != 0;
        out.nonnegative[p] = below == 0;
        float* m = out.rows[p].data();
#pragma GCC unroll 256
        for (size_t k = 0; k < 256; ++k) m[k] = row[size_t(square_places[k])];
        std::fill_n(m + 256, 16, 0.0f);
#pragma GCC unroll 136
        for (size_t k = 0; k < cyclic_pairs; ++k) out.cyclic[p][k] = row[size_t(cyclic_places[k])];
    }
}

ZENTARIL_WIDE void add_spread_pair_errors_square(const SpreadPixels& pixels, uint8_t a,
                                                 std::span<const uint8_t> seconds, std::span<SquarePairSums> sums,
                                                 size_t first, size_t last) {
    if (a >= 16 || sums.size() < seconds.size()) throw std::logic_error("a shared colour or a sum out of range");
    for (uint8_t b : seconds)
        if (b >= 16) throw std::logic_error("a shared colour out of range");
    last = std::min(last, pixels.count);
    // Runs of pixels without a NaN; a pixel with one is added alone, with
    // the minimum that a NaN never wins.
    for (size_t p = first; p < last;) {
        if (pixels.nan[p]) {
            add_pair_errors_square(pixels.source[p++], a, seconds, sums);
            continue;
        }
        size_t count = 0;
        while (p + count < last && !pixels.nan[p + count]) ++count;
        add_square_run_of<false>(pixels, p, count, a, seconds, sums);
        p += count;
    }
}

namespace {

// The checks of the forms that sum the spread pixels alone (each output
// `held` long at least), and their way where a pixel holds a NaN or there
// is none: the sums from `square_sums_start`, written in full. Returns
// whether that way was taken.
bool summed_in_full(const SpreadPixels& pixels, uint8_t a, std::span<const uint8_t> seconds,
                    std::span<SquarePairSums> sums, size_t held) {
    if (a >= 16 || seconds.size() > 16 || sums.size() < seconds.size() || held < seconds.size())
        throw std::logic_error("a shared colour or a sum out of range");
    for (uint8_t b : seconds)
        if (b >= 16) throw std::logic_error("a shared colour out of range");
    const bool numbers = std::none_of(pixels.nan.begin(), pixels.nan.begin() + ptrdiff_t(pixels.count),
                                      [](bool nan) { return nan; });
    if (numbers && pixels.count != 0) return false;
    for (size_t n = 0; n < seconds.size(); ++n) sums[n] = square_sums_start();
    add_spread_pair_errors_square(pixels, a, seconds, sums);
    return true;
}

}  // namespace

ZENTARIL_WIDE bool add_spread_pair_errors_square_minima(const SpreadPixels& pixels, uint8_t a,
                                                        std::span<const uint8_t> seconds,
                                                        std::span<SquarePairSums> sums,
                                                        std::span<SquareLaneMinima> minima) {
    if (summed_in_full(pixels, a, seconds, sums, minima.size())) return false;
    add_square_run_of<true>(pixels, 0, pixels.count, a, seconds, sums, minima.data());
    return true;
}

ZENTARIL_WIDE uint16_t add_spread_pair_errors_square_first(const SpreadPixels& pixels, uint8_t a,
                                                            std::span<const uint8_t> seconds,
                                                            std::span<SquarePairSums> sums, std::span<uint8_t> best,
                                                            std::span<float> value) {
    if (summed_in_full(pixels, a, seconds, sums, std::min(best.size(), value.size())))
        return uint16_t((1u << seconds.size()) - 1);
    const bool nonnegative = std::all_of(pixels.nonnegative.begin(),
                                         pixels.nonnegative.begin() + ptrdiff_t(pixels.count),
                                         [](bool yes) { return yes; });
    if (nonnegative) {
        cyclic_first_of(pixels, a, seconds, best.data(), value.data());
        return 0;
    }
    uint16_t open = 0;
    add_square_run_of<true>(pixels, 0, pixels.count, a, seconds, sums, nullptr, best.data(), value.data(), &open);
    return open;
}

void add_pixels_pair_errors_square(std::span<const float* const> rows, uint8_t a, std::span<const uint8_t> seconds,
                                   std::span<SquarePairSums> sums) {
    SpreadPixels spread;
    for (size_t p = 0; p < rows.size(); p += spread_pixels_most) {
        spread_pixels(rows.subspan(p, std::min(spread_pixels_most, rows.size() - p)), spread);
        add_spread_pair_errors_square(spread, a, seconds, sums);
    }
}

const SquarePairSums& square_sums_start() {
    static const SquarePairSums start = [] {
        SquarePairSums s;
        for (size_t i = 0; i < 16; ++i)
            for (size_t t = 0; t < 16; ++t) s[16 * i + t] = i + t < 16 ? 0.0f : std::numeric_limits<float>::infinity();
        return s;
    }();
    return start;
}

namespace {

// The first smallest sum of each of `n` square forms that started as
// `square_sums_start`, in table order (pairs (i, i + t), i rising, then t),
// as a scan that keeps the first entry and takes each later one only when
// it is smaller finds it: its pair table index into `best[n]` and the sum
// into `value[n]`. A NaN never wins, and a NaN first entry is never
// replaced. The smallest of the lane minima is the minimum (its value does
// not depend on the order it is taken in), and of the lanes that hold it,
// the one whose entry comes first in the square has the scan's entry.
void first_square_minima(const SquarePairSums* sums, size_t n, uint8_t* best, float* value) {
    for (size_t c = 0; c < n; ++c) {
        const float* s = sums[c].data();
        if (s[0] != s[0]) {
            best[c] = 0;
            value[c] = s[0];
            continue;
        }
        SquareLaneMinima lanes;
        square_lane_minima(s, lanes.lanes.data(), lanes.rows.data());
        float m = s[0];
        for (float v : lanes.lanes) m = v < m ? v : m;
        const size_t at = square_first_at(lanes.lanes.data(), lanes.rows.data(), m);
        best[c] = square_pair_index(at);
        value[c] = s[at];
    }
}

// The pair-cost rows of the pixels of the line item that starts at line
// y0 of cell column `column`, in row order: line 196's item holds lines
// 196 to 199.
// `line0` is the line the rows start at: 0 for a whole picture's rows, the
// cell's first line for one cell's.
std::span<const float* const> item_rows(std::span<const float> rows, size_t width, size_t y0, size_t column,
                                        std::array<const float*, 16>& out, size_t line0 = 0) {
    const size_t y1 = y0 == fli_last_color_line ? fli_height : y0 + 1;
    size_t n = 0;
    for (size_t y = y0; y < y1; ++y)
        for (size_t x = 4 * column; x < 4 * column + 4; ++x)
            out[n++] = rows.data() + ((y - line0) * width + x) * pair_count;
    return std::span<const float* const>(out.data(), n);
}

}  // namespace

std::vector<ColorRamCandidate> fli_cell_candidates(std::span<const float> rows, size_t width,
                                                   uint8_t background, size_t row,
                                                   size_t column) {
    if (row >= fli_ram_rows || 4 * column + 4 > width || rows.size() < width * fli_height * pair_count ||
        background >= 16)
        throw std::logic_error("an FLI cell outside its pair-cost rows");
    // All 15 colour RAM colours at once: each pixel's row is read once for
    // all of them, and each colour's sums add the pixels in the same order
    // as `fli_row_pair_minima`, so the results hold the same bits.
    std::array<uint8_t, 15> colors;
    for (uint8_t j = 0, n = 0; j < 16; ++j)
        if (j != background) colors[n++] = j;
    const size_t first = 8 * row;
    const size_t items = row + 1 < fli_ram_rows ? 8 : fli_last_color_line + 1 - first;
    std::vector<ColorRamCandidate> found(15);
    for (size_t n = 0; n < 15; ++n) {
        found[n].color = colors[n];
        found[n].pairs.reserve(items);
    }
    std::vector<SquarePairSums> acc(15);
    std::array<const float*, 16> pixels;
    for (size_t item = 0; item < items; ++item) {
        for (SquarePairSums& a : acc) a = square_sums_start();
        add_pixels_pair_errors_square(item_rows(rows, width, first + item, column, pixels), background, colors, acc);
        std::array<uint8_t, 15> best;
        std::array<float, 15> value;
        first_square_minima(acc.data(), 15, best.data(), value.data());
        for (size_t n = 0; n < 15; ++n) {
            found[n].pairs.push_back(best[n]);
            found[n].cost += value[n];
        }
    }
    // Colours ascend already, so the stable order by cost puts the lower
    // colour first on equal costs.
    std::vector<float> costs(found.size());
    for (size_t i = 0; i < found.size(); ++i) costs[i] = found[i].cost;
    std::vector<ColorRamCandidate> out;
    out.reserve(found.size());
    for (size_t i : best_indices(costs, costs.size())) out.push_back(std::move(found[i]));
    return out;
}

namespace {

// `fli_cell_pair_prices` from rows that start at line `line0`.
void cell_pair_prices(std::span<const float> rows, size_t width, size_t line0, size_t row, size_t column,
                      CellPairPrices& out, uint16_t backgrounds) {
    const size_t first = 8 * row;
    const size_t items = row + 1 < fli_ram_rows ? 8 : fli_last_color_line + 1 - first;
    out.cost.fill(0.0f);
    const auto wanted = [backgrounds](size_t c) { return ((backgrounds >> c) & 1) != 0; };
    // The colours above each colour a that make a wanted pair with it.
    std::array<std::array<uint8_t, 15>, 15> seconds;
    std::array<size_t, 15> count{};
    for (uint8_t a = 0; a < 15; ++a)
        for (uint8_t b = uint8_t(a + 1); b < 16; ++b)
            if (wanted(a) || wanted(b)) seconds[a][count[a]++] = b;
    std::array<SquarePairSums, 15> acc;
    std::array<const float*, 16> pixels;
    SpreadPixels spread;
    std::array<uint8_t, 15> best;
    std::array<float, 15> value;
    // Colour a with every colour b above it, as the lower colour's own
    // candidates: the sums add the pixels in the order of
    // `fli_cell_candidates`, and each pixel's minimum is the same.
    for (size_t item = 0; item < items; ++item) {
        spread_pixels(item_rows(rows, width, first + item, column, pixels, line0), spread);
        for (uint8_t a = 0; a < 15; ++a) {
            const size_t n = count[a];
            if (n == 0) continue;
            const uint16_t open = add_spread_pair_errors_square_first(
                spread, a, std::span<const uint8_t>(seconds[a].data(), n), std::span<SquarePairSums>(acc.data(), n),
                best, value);
            for (size_t j = 0; j < n; ++j)
                if ((open >> j) & 1) first_square_minima(acc.data() + j, 1, best.data() + j, value.data() + j);
            for (size_t j = 0; j < n; ++j) {
                const size_t k = 16 * a + seconds[a][j];
                out.pairs[k][item] = best[j];
                out.cost[k] += value[j];
            }
        }
    }
    for (size_t a = 0; a < 16; ++a)
        for (size_t b = a + 1; b < 16; ++b) {
            out.cost[16 * b + a] = out.cost[16 * a + b];
            out.pairs[16 * b + a] = out.pairs[16 * a + b];
        }
}

}  // namespace

void fli_cell_pair_prices(std::span<const float> rows, size_t width, size_t row, size_t column,
                          CellPairPrices& out, uint16_t backgrounds) {
    if (row >= fli_ram_rows || 4 * column + 4 > width || rows.size() < width * fli_height * pair_count)
        throw std::logic_error("an FLI cell outside its pair-cost rows");
    cell_pair_prices(rows, width, 0, row, column, out, backgrounds);
}

void fli_cell_pair_prices_of(std::span<const float> cell, size_t row, CellPairPrices& out,
                             uint16_t backgrounds) {
    if (row >= fli_ram_rows || cell.size() < fli_cell_rows_size)
        throw std::logic_error("an FLI cell outside its pair-cost rows");
    cell_pair_prices(cell, 4, 8 * row, row, 0, out, backgrounds);
}

ZENTARIL_WIDE void fli_cell_cheapest_prices_of(std::span<const float> cell, size_t row, CellPairPrices& out,
                                               uint16_t backgrounds, CellSpreads& spreads) {
    if (row >= fli_ram_rows || cell.size() < fli_cell_rows_size)
        throw std::logic_error("an FLI cell outside its pair-cost rows");
    const size_t first = 8 * row;
    const size_t items = row + 1 < fli_ram_rows ? 8 : fli_last_color_line + 1 - first;
    std::array<const float*, 16> pixels;
    bool nonnegative = true;
    for (size_t item = 0; item < items; ++item) {
        SpreadPixels& spread = spreads.items[item];
        spread_pixels(item_rows(cell, 4, first + item, 0, pixels, first), spread);
        for (size_t p = 0; p < spread.count; ++p) nonnegative = nonnegative && spread.nonnegative[p];
    }
    // A cost below 0 or a NaN can make a sum smaller as it grows: every
    // pair is then priced in full.
    if (!nonnegative) {
        cell_pair_prices(cell, 4, first, row, 0, out, backgrounds);
        return;
    }
    const auto wanted = [backgrounds](size_t c) { return ((backgrounds >> c) & 1) != 0; };
    out.cost.fill(0.0f);
    // The first item of every wanted pair, colour a with the colours above
    // it at once, as the full pricing adds it.
    std::array<uint16_t, 120> order;
    size_t pairs = 0;
    std::array<uint8_t, 15> best;
    std::array<float, 15> value;
    for (uint8_t a = 0; a < 15; ++a) {
        std::array<uint8_t, 15> seconds;
        size_t n = 0;
        for (uint8_t b = uint8_t(a + 1); b < 16; ++b)
            if (wanted(a) || wanted(b)) seconds[n++] = b;
        if (n == 0) continue;
        cyclic_first_of<false>(spreads.items[0], a, std::span<const uint8_t>(seconds.data(), n), nullptr,
                               value.data());
        for (size_t j = 0; j < n; ++j) {
            const size_t k = 16 * a + seconds[j];
            out.cost[k] += value[j];
            order[pairs++] = uint16_t(k);
        }
    }
    // Then each pair's other items in turn, the pairs cheapest first so
    // that the colours' cheapest prices are known early. With every cost 0
    // or more an addition never makes a sum smaller, and a larger operand
    // never a smaller one, so a price part-summed, with each item still to
    // come added as the least it can cost, is a bound below the whole. An
    // item costs no less than the sum of its pixels' cheapest pairs in
    // pixel order, as each pixel's term of any pair's sum is one of its
    // costs. Once the bound is strictly above the cheapest whole price of
    // each wanted background of the pair, the pair is the cheapest of
    // neither (ties go to the lower colour, and a pair strictly dearer is
    // never one), and its price is left at +infinity.
    std::sort(order.begin(), order.begin() + ptrdiff_t(pairs), [&out](uint16_t x, uint16_t y) {
        return out.cost[x] < out.cost[y] || (out.cost[x] == out.cost[y] && x < y);
    });
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::array<float, 8> least{};
    for (size_t item = 0; item < items; ++item) {
        const SpreadPixels& spread = spreads.items[item];
        float sum = 0.0f;
        for (size_t p = 0; p < spread.count; ++p) {
            EightFloats low;
            std::memcpy(&low, spread.cyclic[p].data(), sizeof low);
            for (size_t v = 1; v < 17; ++v) {
                EightFloats x;
                std::memcpy(&x, spread.cyclic[p].data() + 8 * v, sizeof x);
                low = x < low ? x : low;
            }
            across_lanes_min(low);
            sum += low[0];
        }
        least[item] = sum;
    }
    std::array<float, 16> cheapest;
    cheapest.fill(inf);
    for (size_t o = 0; o < pairs; ++o) {
        const size_t k = order[o];
        const uint8_t a = uint8_t(k / 16), b = uint8_t(k % 16);
        size_t item = 1;
        const auto open = [&] {
            float cost = out.cost[k];
            for (size_t later = item; later < items; ++later) cost += least[later];
            return (wanted(a) && !(cost > cheapest[a])) || (wanted(b) && !(cost > cheapest[b]));
        };
        for (; item < items && open(); ++item) {
            cyclic_first_of<false>(spreads.items[item], a, std::span<const uint8_t>(&b, 1), nullptr, value.data());
            out.cost[k] += value[0];
        }
        if (item < items) {
            out.cost[k] = inf;
            continue;
        }
        if (wanted(a)) cheapest[a] = std::min(cheapest[a], out.cost[k]);
        if (wanted(b)) cheapest[b] = std::min(cheapest[b], out.cost[k]);
    }
    for (size_t a = 0; a < 16; ++a)
        for (size_t b = a + 1; b < 16; ++b) out.cost[16 * b + a] = out.cost[16 * a + b];
    // The places, the line items' pairs, only of each background's
    // cheapest colour: the same kernel on the same pixels finds the same
    // smallest, and its first place.
    std::array<bool, 256> placed{};
    for (uint8_t g = 0; g < 16; ++g) {
        if (!wanted(g)) continue;
        const uint8_t k = fli_cell_cheapest_from(out, g);
        const uint8_t a = std::min(g, k), b = std::max(g, k);
        const size_t at = 16 * a + b;
        if (placed[at]) continue;
        placed[at] = true;
        for (size_t item = 0; item < items; ++item) {
            cyclic_first_of(spreads.items[item], a, std::span<const uint8_t>(&b, 1), best.data(), value.data());
            out.pairs[at][item] = best[0];
        }
        out.pairs[16 * b + a] = out.pairs[at];
    }
}

uint8_t fli_cell_cheapest_from(const CellPairPrices& prices, uint8_t background) {
    if (background >= 16) throw std::logic_error("an FLI cell outside its prices");
    // The order of `best_indices`: the costs' total order, the lower colour
    // first on equal keys.
    uint8_t best = background == 0 ? 1 : 0;
    for (uint8_t k = uint8_t(best + 1); k < 16; ++k)
        if (k != background &&
            total_order_key(prices.cost[16 * background + k]) < total_order_key(prices.cost[16 * background + best]))
            best = k;
    return best;
}

std::vector<ColorRamCandidate> fli_cell_candidates_from(const CellPairPrices& prices, uint8_t background,
                                                        size_t row) {
    if (row >= fli_ram_rows || background >= 16) throw std::logic_error("an FLI cell outside its prices");
    const size_t items = row + 1 < fli_ram_rows ? 8 : fli_last_color_line + 1 - 8 * row;
    std::array<uint8_t, 15> colors;
    std::array<float, 15> costs;
    for (uint8_t j = 0, n = 0; j < 16; ++j)
        if (j != background) {
            colors[n] = j;
            costs[n++] = prices.cost[16 * background + j];
        }
    std::vector<ColorRamCandidate> out;
    out.reserve(colors.size());
    for (size_t i : best_indices(costs, costs.size())) {
        const size_t k = 16 * background + colors[i];
        ColorRamCandidate c;
        c.cost = costs[i];
        c.color = colors[i];
        c.pairs.assign(prices.pairs[k].begin(), prices.pairs[k].begin() + ptrdiff_t(items));
        out.push_back(std::move(c));
    }
    return out;
}

ColorRamCandidate fli_cell_best(std::span<const float> rows, size_t width, uint8_t background,
                                size_t row, size_t column) {
    return std::move(fli_cell_candidates(rows, width, background, row, column).front());
}

}  // namespace zentaril
