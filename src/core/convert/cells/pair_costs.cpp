#include "core/convert/cells/pair_costs.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/convert/colour/colour_lanes.h"
#include "core/convert/lanes/lanes.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/dither/threshold.h"

namespace zentaril {
namespace {

constexpr float edges_mix_share = 0.001f;
// The mean squared Lab deviation of a window from which on an ordered
// dither no longer pays: the window is busy enough to hide the cell's own
// detail, and plain colours keep its edges crisp.
constexpr float busy_window_deviation = 2.25f;

float nan_skipping_min(float p, float q) {
    if (std::isnan(p)) return q;
    if (std::isnan(q)) return p;
    return std::min(p, q);
}

// The mix penalty factor of ramp step i of n: s(1 - s), raised for wide
// pixels where an uneven mix shows as stray dots.
float ramp_step_factor(size_t i, size_t n, float wide_factor) {
    const float s = float(i) / float(n);
    float u = s * (1.0f - s);
    if (wide_factor > 0.0f && u > 0.0f)
        u *= 1.0f + wide_factor * (0.5f / std::min(s, 1.0f - s) - 1.0f);
    return u;
}

float mix_cost(const Lab& t, const Lab& a, float dl, float da, float db, float dd, bool same,
               float dist_a, float weight) {
    if (same) return dist_a;
    float u = ((t.l - a.l) * dl + (t.a - a.a) * da + (t.b - a.b) * db) / dd;
    u = std::clamp(u, 0.0f, 1.0f);
    const Lab m{a.l + u * dl, a.a + u * da, a.b + u * db};
    return lab_distance(t, m) + weight * dd * u * (1.0f - u);
}

// The mix and ramp prices of the first `count` pairs of the planes (a
// multiple of eight, at most 136; the planes of a step are 136 apart) for
// one target colour, eight pairs at a time. Each lane runs the scalar price's
// operations in its order.
ZENTARIL_WIDE void mix_prices(const float* al_, const float* aa_, const float* ab_, const float* dl_,
                              const float* da_, const float* db_, const float* dd_,
                              const float* weighted, const int32_t* same_, const Lab& t, bool edges,
                              size_t count, float* out) {
    using lanes::F8, lanes::F8u, lanes::M8;
    const F8 tl = F8{} + t.l, ta = F8{} + t.a, tb = F8{} + t.b;
    const F8 zero = F8{}, one = F8{} + 1.0f, share = F8{} + edges_mix_share;
    for (size_t p = 0; p < count; p += 8) {
        const F8 al = *(const F8u*)(al_ + p), aa = *(const F8u*)(aa_ + p), ab = *(const F8u*)(ab_ + p);
        const F8 dl = *(const F8u*)(dl_ + p), da = *(const F8u*)(da_ + p), db = *(const F8u*)(db_ + p);
        const F8 dd = *(const F8u*)(dd_ + p);
        const F8 xl = tl - al, xa = ta - aa, xb = tb - ab;
        const F8 dist_a = xl * xl + xa * xa + xb * xb;
        F8 u = (xl * dl + xa * da + xb * db) / dd;
        // max(u, 0) then min(u, 1): the other operand where it is beyond u.
        const M8 below = u < zero;
        u = (F8)((below & (M8)zero) | (~below & (M8)u));
        const M8 above = one < u;
        u = (F8)((above & (M8)one) | (~above & (M8)u));
        const F8 ml = al + u * dl, ma = aa + u * da, mb = ab + u * db;
        const F8 el = tl - ml, ea = ta - ma, eb = tb - mb;
        const F8 mixed = (el * el + ea * ea + eb * eb) + *(const F8u*)(weighted + p) * u * (one - u);
        M8 same;
        std::memcpy(&same, same_ + p, sizeof same);
        const F8 cost = (F8)((same & (M8)dist_a) | (~same & (M8)mixed));
        // With edges, the plain price already there plus a share of the mix.
        *(F8u*)(out + p) = edges ? *(const F8u*)(out + p) + share * cost : cost;
    }
}

// Each mixed step of a ramp (1 to n - 1) of the eight pairs from p on,
// its distance plus its penalty taken where strictly lower than `best`, in
// step order. Always inlined, so that it is built into each build of the
// loops that call it (see `lanes.h`).
[[gnu::always_inline]] inline void mixed_steps(const float* rl, const float* ra, const float* rb,
                                               const float* penalty, size_t n, size_t p, const lanes::F8& tl,
                                               const lanes::F8& ta, const lanes::F8& tb, lanes::F8& best) {
    using lanes::F8, lanes::F8u, lanes::M8;
    for (size_t i = 1; i < n; ++i) {
        const size_t at = i * pair_count + p;
        const F8 dl = tl - *(const F8u*)(rl + at), da = ta - *(const F8u*)(ra + at),
                 db = tb - *(const F8u*)(rb + at);
        const F8 cost = (dl * dl + da * da + db * db) + *(const F8u*)(penalty + at);
        const M8 lower = cost < best;
        best = (F8)((lower & (M8)cost) | (~lower & (M8)best));
    }
}

ZENTARIL_WIDE void ramp_prices(const float* rl, const float* ra, const float* rb, const float* penalty,
                               size_t n, const Lab& t, size_t count, float* out) {
    using lanes::F8, lanes::F8u, lanes::M8;
    const F8 tl = F8{} + t.l, ta = F8{} + t.a, tb = F8{} + t.b;
    for (size_t p = 0; p < count; p += 8) {
        // The nearer of the pair's two plain colours (the first step and
        // the last), then each mixed step with its penalty, in step order.
        const size_t last = n * pair_count + p;
        const F8 fl = tl - *(const F8u*)(rl + p), fa = ta - *(const F8u*)(ra + p),
                 fb = tb - *(const F8u*)(rb + p);
        const F8 ll = tl - *(const F8u*)(rl + last), la = ta - *(const F8u*)(ra + last),
                 lb = tb - *(const F8u*)(rb + last);
        const F8 first = fl * fl + fa * fa + fb * fb, other = ll * ll + la * la + lb * lb;
        const M8 nearer = other < first;
        F8 best = (F8)((nearer & (M8)other) | (~nearer & (M8)first));
        mixed_steps(rl, ra, rb, penalty, n, p, tl, ta, tb, best);
        *(F8u*)(out + p) = best;
    }
}

// `ramp_prices` for ramps whose two ends are their pairs' palette colours:
// the ends' distances are then the pixel's sixteen distances to the palette
// (whose colours are `cl`, `ca`, `cb`), worked out once with the operations
// of an end's distance above and taken by the pairs' colours `first` and
// `second`. The mixed steps are priced as there.
ZENTARIL_WIDE void ramp_prices_shared_ends(const float* rl, const float* ra, const float* rb,
                                           const float* penalty, size_t n, const Lab& t,
                                           const float* cl, const float* ca, const float* cb,
                                           const int32_t* first_, const int32_t* second_,
                                           size_t count, float* out) {
    using lanes::F8, lanes::F8u, lanes::M8;
    const F8 tl = F8{} + t.l, ta = F8{} + t.a, tb = F8{} + t.b;
    const F8 ll = tl - *(const F8u*)cl, la = ta - *(const F8u*)ca, lb = tb - *(const F8u*)cb;
    const F8 hl = tl - *(const F8u*)(cl + 8), ha = ta - *(const F8u*)(ca + 8),
             hb = tb - *(const F8u*)(cb + 8);
    const F8 low = ll * ll + la * la + lb * lb, high = hl * hl + ha * ha + hb * hb;
    for (size_t p = 0; p < count; p += 8) {
        M8 fi, si;
        std::memcpy(&fi, first_ + p, sizeof fi);
        std::memcpy(&si, second_ + p, sizeof si);
        const F8 first = ZENTARIL_PERMUTE_2X8(low, high, fi), other = ZENTARIL_PERMUTE_2X8(low, high, si);
        const M8 nearer = other < first;
        F8 best = (F8)((nearer & (M8)other) | (~nearer & (M8)first));
        mixed_steps(rl, ra, rb, penalty, n, p, tl, ta, tb, best);
        *(F8u*)(out + p) = best;
    }
}

// Adds one pixel's prices of `count` pairs (a multiple of eight) to their
// running totals, pair by pair.
ZENTARIL_WIDE void add_prices(float* totals, const float* prices, size_t count = pair_count) {
    using lanes::F8, lanes::F8u;
    for (size_t p = 0; p < count; p += 8)
        *(F8u*)(totals + p) = *(const F8u*)(totals + p) + *(const F8u*)(prices + p);
}

}  // namespace

DitherContext DitherContext::ramp(PairRamps ramps) {
    return {Kind::ramp, std::make_shared<const PairRamps>(std::move(ramps))};
}

PairPricer::PairPricer(const DitherContext& context, const PaletteLab& palette, float weight)
    : context_(&context), palette_(&palette), weight_(weight) {
    const PairTable& table = build_pair_table();
    for (size_t p = 0; p < pair_count; ++p) {
        const uint8_t a = table.pairs[p][0], b = table.pairs[p][1];
        const Lab& A = palette[a];
        const Lab& B = palette[b];
        Pair& q = pairs_[p];
        q.a = a;
        q.b = b;
        q.same = A.l == B.l && A.a == B.a && A.b == B.b;
        q.dl = B.l - A.l;
        q.da = B.a - A.a;
        q.db = B.b - A.b;
        q.dd = q.dl * q.dl + q.da * q.da + q.db * q.db;
    }
    planes_ = std::make_unique<Planes>();
    Planes& v = *planes_;
    for (size_t p = 0; p < pair_count; ++p) {
        const Pair& q = pairs_[p];
        const Lab& A = palette[q.a];
        v.al[p] = A.l;
        v.aa[p] = A.a;
        v.ab[p] = A.b;
        v.dl[p] = q.dl;
        v.da[p] = q.da;
        v.db[p] = q.db;
        v.dd[p] = q.dd;
        // The mix penalty `weight * dd * u * (1 - u)` starts with this
        // product; taking it once keeps its rounding.
        v.weighted[p] = weight * q.dd;
        v.same[p] = q.same ? -1 : 0;
        v.a[p] = q.a;
        v.b[p] = q.b;
        v.first[p] = q.a;
        v.second[p] = q.b;
    }
    for (size_t c = 0; c < 16; ++c) {
        colour_l_[c] = palette[c].l;
        colour_a_[c] = palette[c].a;
        colour_b_[c] = palette[c].b;
    }
    if (context.kind == DitherContext::Kind::ramp) {
        const PairRamps& ramps = *context.ramps;
        const size_t n = ramps.levels;
        step_factors_.assign(n + 1, 0.0f);
        for (size_t i = 1; i < n; ++i)
            step_factors_[i] = ramp_step_factor(i, n, ramps.wide_factor);
        ramp_l_.resize((n + 1) * pair_count);
        ramp_a_.resize((n + 1) * pair_count);
        ramp_b_.resize((n + 1) * pair_count);
        ramp_penalty_.resize((n + 1) * pair_count);
        for (size_t i = 0; i <= n; ++i)
            for (size_t p = 0; p < pair_count; ++p) {
                const Lab& e = ramps.entries[p * (n + 1) + i];
                ramp_l_[i * pair_count + p] = e.l;
                ramp_a_[i * pair_count + p] = e.a;
                ramp_b_[i * pair_count + p] = e.b;
                // `weight * p * factor` in that order, as `price` adds it.
                ramp_penalty_[i * pair_count + p] =
                    weight_ * ramps.pair_distances[p] * step_factors_[i];
            }
        // Ramps made from this palette start and end on the pair's own
        // colours, bit for bit; ramps made otherwise keep their own ends.
        const auto same = [](const Lab& x, const Lab& y) {
            return std::bit_cast<uint32_t>(x.l) == std::bit_cast<uint32_t>(y.l) &&
                   std::bit_cast<uint32_t>(x.a) == std::bit_cast<uint32_t>(y.a) &&
                   std::bit_cast<uint32_t>(x.b) == std::bit_cast<uint32_t>(y.b);
        };
        ends_are_colours_ = n > 0;
        for (size_t p = 0; p < pair_count && ends_are_colours_; ++p)
            ends_are_colours_ = same(ramps.entries[p * (n + 1)], palette[pairs_[p].a]) &&
                                same(ramps.entries[p * (n + 1) + n], palette[pairs_[p].b]);
    }
}

void PairPricer::distances(const Lab& target, float* out16) const {
    lanes::lab_distances16(target, colour_l_.data(), colour_a_.data(), colour_b_.data(), out16);
}

float PairPricer::price(const Lab& t, const float* dist, size_t pair) const {
    const Pair& q = pairs_[pair];
    switch (context_->kind) {
        case DitherContext::Kind::none: return nan_skipping_min(dist[q.a], dist[q.b]);
        case DitherContext::Kind::mix:
            return mix_cost(t, (*palette_)[q.a], q.dl, q.da, q.db, q.dd, q.same, dist[q.a], weight_);
        case DitherContext::Kind::edges:
            return nan_skipping_min(dist[q.a], dist[q.b]) +
                   edges_mix_share * mix_cost(t, (*palette_)[q.a], q.dl, q.da, q.db, q.dd, q.same,
                                              dist[q.a], weight_);
        case DitherContext::Kind::ramp: {
            const PairRamps& ramps = *context_->ramps;
            const size_t n = ramps.levels;
            const Lab* r = ramps.entries.data() + pair * (n + 1);
            const float p = ramps.pair_distances[pair];
            float best = std::min(lab_distance(t, r[0]), lab_distance(t, r[n]));
            for (size_t i = 1; i < n; ++i) {
                const float cost = lab_distance(t, r[i]) + weight_ * p * step_factors_[i];
                if (cost < best) best = cost;
            }
            return best;
        }
    }
    return dist[q.a];
}

// The loops below price four pairs at a time with the operations of
// `price` and `mix_cost`, lane by lane in the same order; 136 pairs are 34
// groups of four.
static_assert(pair_count % 4 == 0);

void PairPricer::price_all_none(const float* dist, float* out) const {
    for (size_t p = 0; p < pair_count; ++p)
        out[p] = nan_skipping_min(dist[pairs_[p].a], dist[pairs_[p].b]);
}

void PairPricer::price_all_mix(const Lab& t, bool edges, float* out) const {
    const Planes& v = *planes_;
    mix_prices(v.al.data(), v.aa.data(), v.ab.data(), v.dl.data(), v.da.data(), v.db.data(),
               v.dd.data(), v.weighted.data(), v.same.data(), t, edges, pair_count, out);
}

void PairPricer::price_all_ramp(const Lab& t, float* out) const {
    if (ends_are_colours_) {
        ramp_prices_shared_ends(ramp_l_.data(), ramp_a_.data(), ramp_b_.data(), ramp_penalty_.data(),
                                context_->ramps->levels, t, colour_l_.data(), colour_a_.data(),
                                colour_b_.data(), planes_->first.data(), planes_->second.data(),
                                pair_count, out);
        return;
    }
    ramp_prices(ramp_l_.data(), ramp_a_.data(), ramp_b_.data(), ramp_penalty_.data(),
                context_->ramps->levels, t, pair_count, out);
}

void PairPricer::price_all(const Lab& target, float* out) const {
    float dist[16];
    switch (context_->kind) {
        case DitherContext::Kind::none:
            distances(target, dist);
            price_all_none(dist, out);
            return;
        case DitherContext::Kind::mix: price_all_mix(target, false, out); return;
        case DitherContext::Kind::edges:
            distances(target, dist);
            price_all_none(dist, out);
            price_all_mix(target, true, out);
            return;
        case DitherContext::Kind::ramp: price_all_ramp(target, out); return;
    }
}

void PairPricer::cell_row_sums(std::span<const Lab> pixels, size_t width, size_t x, size_t y,
                               size_t cell_w, size_t cell_h, float* out) const {
    alignas(32) float prices[pair_count];
    alignas(32) float totals[pair_count];
    std::fill(totals, totals + pair_count, 0.0f);
    for (size_t r = 0; r < cell_h; ++r) {
        const Lab* row = pixels.data() + (y + r) * width + x;
        for (size_t c = 0; c < cell_w; ++c) {
            price_all(row[c], prices);
            add_prices(totals, prices);
        }
        std::copy(totals, totals + pair_count, out + r * pair_count);
    }
}

void PairPricer::prepare(CellScratch& s) const {
    if (!s.planes) s.planes = std::make_unique<Planes>();
    const size_t steps = context_->kind == DitherContext::Kind::ramp ? context_->ramps->levels + 1 : 0;
    if (s.ramp_l.size() != steps * pair_count) {
        s.ramp_l.resize(steps * pair_count);
        s.ramp_a.resize(steps * pair_count);
        s.ramp_b.resize(steps * pair_count);
        s.ramp_penalty.resize(steps * pair_count);
    }
}

void PairPricer::gather(const uint8_t* active, size_t count, CellScratch& s) const {
    const size_t padded = (count + 7) & ~size_t(7);
    const Planes& v = *planes_;
    prepare(s);
    Planes& g = *s.planes;
    // Only the planes the context's prices read.
    const DitherContext::Kind kind = context_->kind;
    const bool none = kind == DitherContext::Kind::none || kind == DitherContext::Kind::edges;
    const bool mix = kind == DitherContext::Kind::mix || kind == DitherContext::Kind::edges;
    const size_t steps = kind == DitherContext::Kind::ramp ? context_->ramps->levels + 1 : 0;
    const bool colours = steps > 0 && shared_ends(count);
    for (size_t j = 0; j < padded; ++j) {
        const size_t p = active[std::min(j, count - 1)];
        if (none) {
            g.a[j] = v.a[p];
            g.b[j] = v.b[p];
        }
        if (colours) {
            g.first[j] = v.first[p];
            g.second[j] = v.second[p];
        }
        if (mix) {
            g.al[j] = v.al[p];
            g.aa[j] = v.aa[p];
            g.ab[j] = v.ab[p];
            g.dl[j] = v.dl[p];
            g.da[j] = v.da[p];
            g.db[j] = v.db[p];
            g.dd[j] = v.dd[p];
            g.weighted[j] = v.weighted[p];
            g.same[j] = v.same[p];
        }
    }
    // With the ends taken from the palette's distances, only the mixed
    // steps' planes are read.
    for (size_t i = colours ? 1 : 0; i < (colours ? steps - 1 : steps); ++i) {
        const size_t at = i * pair_count;
        for (size_t j = 0; j < padded; ++j) {
            const size_t p = at + active[std::min(j, count - 1)];
            s.ramp_l[at + j] = ramp_l_[p];
            s.ramp_a[at + j] = ramp_a_[p];
            s.ramp_b[at + j] = ramp_b_[p];
            s.ramp_penalty[at + j] = ramp_penalty_[p];
        }
    }
}

void PairPricer::price_gathered(const Lab& t, size_t count, const CellScratch& s,
                                float* out) const {
    const size_t padded = (count + 7) & ~size_t(7);
    const Planes& g = *s.planes;
    float dist[16];
    const auto none = [&] {
        distances(t, dist);
        for (size_t j = 0; j < padded; ++j) out[j] = nan_skipping_min(dist[g.a[j]], dist[g.b[j]]);
    };
    const auto mix = [&](bool edges) {
        mix_prices(g.al.data(), g.aa.data(), g.ab.data(), g.dl.data(), g.da.data(), g.db.data(),
                   g.dd.data(), g.weighted.data(), g.same.data(), t, edges, padded, out);
    };
    switch (context_->kind) {
        case DitherContext::Kind::none: none(); return;
        case DitherContext::Kind::mix: mix(false); return;
        case DitherContext::Kind::edges:
            none();
            mix(true);
            return;
        case DitherContext::Kind::ramp:
            if (shared_ends(count)) {
                ramp_prices_shared_ends(s.ramp_l.data(), s.ramp_a.data(), s.ramp_b.data(),
                                        s.ramp_penalty.data(), context_->ramps->levels, t,
                                        colour_l_.data(), colour_a_.data(), colour_b_.data(),
                                        g.first.data(), g.second.data(), padded, out);
                return;
            }
            ramp_prices(s.ramp_l.data(), s.ramp_a.data(), s.ramp_b.data(), s.ramp_penalty.data(),
                        context_->ramps->levels, t, padded, out);
            return;
    }
}

void PairPricer::cell_totals(std::span<const Lab> pixels, size_t width, size_t x, size_t y,
                             size_t cell_w, size_t cell_h, const std::array<bool, 136>& wanted,
                             float* out, CellScratch& s) const {
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const auto pixel = [&](size_t r, size_t c) { return pixels[(y + r) * width + x + c]; };
    alignas(32) float totals[pair_count];
    std::fill(totals, totals + pair_count, 0.0f);
    // The first row in full.
    for (size_t c = 0; c < cell_w; ++c) {
        price_all(pixel(0, c), s.prices.data());
        add_prices(totals, s.prices.data());
    }
    // The wanted pair cheapest so far is summed to its end first; its total
    // is the bar.
    // (Any wanted pair would do; the cheapest makes the lowest bar.)
    lanes::F4 least = lanes::splat(infinity);
    for (size_t p = 0; p < pair_count; p += 4) {
        const lanes::F4 v = lanes::load(totals + p);
        const lanes::M4 take = lanes::M4{wanted[p], wanted[p + 1], wanted[p + 2], wanted[p + 3]} != 0;
        least = lanes::min(least, lanes::select(take & (v == v), v, lanes::splat(infinity)));
    }
    const float cheapest = std::min(std::min(least[0], least[1]), std::min(least[2], least[3]));
    size_t guess = pair_count;
    if (cheapest < infinity)
        for (size_t p = 0; p < pair_count && guess == pair_count; ++p)
            if (wanted[p] && totals[p] == cheapest) guess = p;
    float bar = infinity;
    const bool summed_first = prices_grow() && guess < pair_count && cell_h > 1;
    if (summed_first) {
        s.active[0] = uint8_t(guess);
        gather(s.active.data(), 1, s);
        float total = totals[guess];
        for (size_t r = 1; r < cell_h; ++r)
            for (size_t c = 0; c < cell_w; ++c) {
                price_gathered(pixel(r, c), 1, s, s.prices.data());
                total += s.prices[0];
            }
        totals[guess] = bar = total;
    }
    // Every other wanted pair row by row, while its total is not beyond
    // the bar (a total that is not a number is never beyond it).
    // Both loops below choose without branches: which pairs go on is
    // unforeseeable, row after row.
    size_t count = 0;
    for (size_t p = 0; p < pair_count; ++p) {
        const bool beyond = totals[p] > bar;
        totals[p] = beyond ? infinity : totals[p];
        s.active[count] = uint8_t(p);
        count += wanted[p] && !beyond && !(summed_first && p == guess);
    }
    // The active pairs' totals side by side while a row is summed.
    alignas(32) float active_totals[pair_count];
    for (size_t r = 1; r < cell_h && count > 0; ++r) {
        gather(s.active.data(), count, s);
        const size_t padded = (count + 7) & ~size_t(7);
        for (size_t j = 0; j < padded; ++j) active_totals[j] = totals[s.active[std::min(j, count - 1)]];
        for (size_t c = 0; c < cell_w; ++c) {
            price_gathered(pixel(r, c), count, s, s.prices.data());
            add_prices(active_totals, s.prices.data(), padded);
        }
        size_t kept = 0;
        for (size_t j = 0; j < count; ++j) {
            const uint8_t p = s.active[j];
            const bool beyond = active_totals[j] > bar;
            totals[p] = beyond ? infinity : active_totals[j];
            s.active[kept] = p;
            kept += !beyond;
        }
        count = kept;
    }
    for (size_t p = 0; p < pair_count; ++p) out[p] = wanted[p] ? totals[p] : infinity;
}

const DitherContext& none_context() {
    static const DitherContext context = DitherContext::none();
    return context;
}

float pair_cost(const DitherContext& context, const Lab& target, const PaletteLab& palette,
                size_t pair, uint8_t a, uint8_t b, float weight) {
    assert(a < 16 && b < 16);
    const Lab& A = palette[a];
    const Lab& B = palette[b];
    const float dist_a = lab_distance(target, A);
    const float nearest = nan_skipping_min(dist_a, lab_distance(target, B));
    auto mix = [&] {
        const float dl = B.l - A.l, da = B.a - A.a, db = B.b - A.b;
        const float dd = dl * dl + da * da + db * db;
        const bool same = A.l == B.l && A.a == B.a && A.b == B.b;
        return mix_cost(target, A, dl, da, db, dd, same, dist_a, weight);
    };
    switch (context.kind) {
        case DitherContext::Kind::none: return nearest;
        case DitherContext::Kind::mix: return mix();
        case DitherContext::Kind::edges: return nearest + edges_mix_share * mix();
        case DitherContext::Kind::ramp: {
            const PairRamps& ramps = *context.ramps;
            assert(pair < pair_count && ramps.entries.size() >= (pair + 1) * (ramps.levels + 1));
            const size_t n = ramps.levels;
            const Lab* r = ramps.entries.data() + pair * (n + 1);
            const float p = ramps.pair_distances[pair];
            float best = std::min(lab_distance(target, r[0]), lab_distance(target, r[n]));
            for (size_t i = 1; i < n; ++i) {
                const float cost =
                    lab_distance(target, r[i]) + weight * p * ramp_step_factor(i, n, ramps.wide_factor);
                if (cost < best) best = cost;
            }
            return best;
        }
    }
    return nearest;
}

DitherContext dither_context(const PaletteLab& palette, DitherMethod method, size_t pixel_width,
                             size_t pixel_height, WidePattern shape) {
    switch (method) {
        case DitherMethod::none: return DitherContext::none();
        case DitherMethod::pair2:
        case DitherMethod::pair4: {
            const ThresholdMatrix matrix =
                threshold_matrix(method, pixel_width, pixel_height, shape);
            const float wide = pixel_width > pixel_height ? 0.3f : 0.0f;
            return DitherContext::ramp(pair_ramps(palette, matrix.levels, wide));
        }
        default: return DitherContext::mix();
    }
}

const DitherContext& context_for_region(const DitherContext& context, std::span<const Lab> pixels,
                                        size_t width, size_t x, size_t y, size_t rx, size_t ry) {
    if (context.kind != DitherContext::Kind::edges || width == 0) return context;
    const size_t height = pixels.size() / width;
    const size_t x0 = x > rx ? x - rx : 0, x1 = std::min(width, x + 2 * rx);
    const size_t y0 = y > ry ? y - ry : 0, y1 = std::min(height, y + 2 * ry);
    const size_t count = (x1 > x0 && y1 > y0) ? (x1 - x0) * (y1 - y0) : 0;
    const float n = float(count);
    Lab mean{};
    for (size_t yy = y0; yy < y1; ++yy)
        for (size_t xx = x0; xx < x1; ++xx) {
            const Lab& p = pixels[yy * width + xx];
            mean.l += p.l / n;
            mean.a += p.a / n;
            mean.b += p.b / n;
        }
    float deviation = 0.0f;
    for (size_t yy = y0; yy < y1; ++yy)
        for (size_t xx = x0; xx < x1; ++xx) deviation += lab_distance(pixels[yy * width + xx], mean);
    const float per_pixel = deviation / n;
    if (std::isnan(per_pixel) || per_pixel >= busy_window_deviation) return none_context();
    return context;
}

namespace {

// Each pixel's vote for its nearest allowed colour: the first colour whose
// distance (as `lab_distance` works it out, eight colours at a time) is
// below every one before it, a distance that is not a number passed over,
// and colour 0 when none is below infinity. The pixels come as an address
// and a count: clang 19 leaves out the code of an inline function that only
// a function of several builds with internal linkage calls, and a span's
// iterator was one.
ZENTARIL_WIDE void nearest_colour_votes(const Lab* pixels, size_t count, const PaletteLab& palette,
                                        uint16_t allowed, std::array<size_t, 16>& votes) {
    using lanes::F8, lanes::M8;
    F8 cl[2], ca[2], cb[2];
    for (size_t c = 0; c < 16; ++c) {
        cl[c / 8][c % 8] = palette[c].l;
        ca[c / 8][c % 8] = palette[c].a;
        cb[c / 8][c % 8] = palette[c].b;
    }
    M8 allowed_lo, allowed_hi;
    lanes::mask_lanes(allowed, allowed_lo, allowed_hi);
    for (size_t i = 0; i < count; ++i) {
        const Lab& p = pixels[i];
        const F8 pl = F8{} + p.l, pa = F8{} + p.a, pb = F8{} + p.b;
        F8 dl = pl - cl[0], da = pa - ca[0], db = pb - cb[0];
        const F8 lo = dl * dl + da * da + db * db;
        dl = pl - cl[1], da = pa - ca[1], db = pb - cb[1];
        const F8 hi = dl * dl + da * da + db * db;
        F8 least;
        M8 at;
        lanes::first_least_of_sixteen(lo, hi, allowed_lo, allowed_hi, least, at);
        ++votes[least[0] < std::numeric_limits<float>::infinity() ? size_t(at[0]) : 0];
    }
}

}  // namespace

std::vector<uint8_t> candidate_colors(std::span<const Lab> pixels, const PaletteLab& palette,
                                      uint16_t allowed, size_t limit) {
    std::array<size_t, 16> votes{};
    nearest_colour_votes(pixels.data(), pixels.size(), palette, allowed, votes);
    std::vector<uint8_t> colours;
    for (uint8_t c = 0; c < 16; ++c)
        if (allowed >> c & 1) colours.push_back(c);
    if (colours.empty()) return colours;
    std::stable_sort(colours.begin(), colours.end(),
                     [&](uint8_t p, uint8_t q) { return votes[p] > votes[q]; });
    colours.resize(std::min(std::max<size_t>(limit, 1), colours.size()));
    return colours;
}

PairCostTable cell_pair_costs(std::span<const Lab> pixels, size_t width, size_t height,
                                   const PaletteLab& palette, size_t cell_w, size_t cell_h,
                                   const DitherContext& context, float weight) {
    PairCostTable out;
    cell_pair_costs_into(out, pixels, width, height, palette, cell_w, cell_h, context, weight);
    return out;
}

void cell_pair_costs_into(PairCostTable& out, std::span<const Lab> pixels, size_t width,
                          size_t height, const PaletteLab& palette, size_t cell_w, size_t cell_h,
                          const DitherContext& context, float weight) {
    assert(cell_w > 0 && cell_h > 0 && pixels.size() == width * height);
    const size_t cols = width / cell_w, rows = height / cell_h;
    const size_t block = cell_w * cell_h * pair_count;
    // Every whole cell's block is written below; nothing else is there.
    out.resize(cols * rows * block);
    // The pricer of the context and of the none context a busy cell falls
    // back to.
    const PairPricer pricer(context, palette, weight);
    const PairPricer plain(none_context(), palette, weight);
    tbb::parallel_for(size_t(0), cols * rows, [&](size_t k) {
        const size_t x = (k % cols) * cell_w, y = (k / cols) * cell_h;
        const DitherContext& local = context_for_region(context, pixels, width, x, y, cell_w, cell_h);
        const PairPricer& g = &local == &context ? pricer : plain;
        float* dst = out.data() + k * block;
        for (size_t r = 0; r < cell_h; ++r)
            for (size_t c = 0; c < cell_w; ++c, dst += pair_count)
                g.price_all(pixels[(y + r) * width + x + c], dst);
    });
}

PairCostTable cell_pair_costs_for_method(std::span<const Lab> pixels, size_t width,
                                              size_t height, const PaletteLab& palette,
                                              size_t cell_w, size_t cell_h, DitherMethod method,
                                              float weight) {
    const DitherContext context = dither_context(palette, method, 1, 1, WidePattern::diagonal);
    return cell_pair_costs(pixels, width, height, palette, cell_w, cell_h, context, weight);
}

PairCostTable pair_cost_rows(std::span<const Lab> pixels, const PaletteLab& palette, bool mix,
                                  float weight) {
    const DitherContext context = mix ? DitherContext::mix() : DitherContext::none();
    const PairPricer pricer(context, palette, weight);
    PairCostTable out(pixels.size() * pair_count);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, pixels.size(), 256),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t i = range.begin(); i < range.end(); ++i)
                              pricer.price_all(pixels[i], out.data() + i * pair_count);
                      });
    return out;
}

}  // namespace zentaril
