#include "core/interlace/interlace_solver.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/dither/diffusion_kernel.h"
#include "core/convert/dither/dither.h"
#include "core/convert/metric/metric.h"
#include "core/convert/dither/threshold.h"

namespace zentaril {

namespace {

constexpr float unreachable = 1e30f;
constexpr size_t pair_count = 136;  // unordered pairs of 16 colours, a colour with itself included
constexpr size_t block = 64;        // hires pixels of an 8 x 8 cell block
constexpr size_t kept_sets = 4;     // the best colour choices a cell keeps for the optimiser

// Per frame the four colours of a cell, slot = bit pair: background, screen
// high nibble, screen low nibble, colour RAM.
using CellColours = std::array<std::array<uint8_t, 4>, 2>;

struct Choice {
    CellColours colours{};
    float cost = unreachable;
};

// Every pair's mean and whether it may be mixed, by ordered (p * 16 + q) and
// by unordered index.
struct PairTable {
    std::array<Lab, 256> mean{};
    std::array<uint8_t, 256> ok{};
    std::array<uint8_t, 256> index{};
    std::array<std::array<uint8_t, 2>, pair_count> colours{};
    // The unordered means plane by plane, and 0 for a pair that may be
    // mixed or a distance no choice takes for one that may not: the block
    // distances then run without a branch.
    std::array<float, pair_count> ml{}, ma{}, mb{}, penalty{};
    // The distance of the palette's two furthest colours, about the largest
    // error one pixel can have.
    float edge_penalty = 0.0f;
};

PairTable make_pairs(const PaletteLab& lab, uint16_t allowed, float limit) {
    PairTable t;
    size_t u = 0;
    for (uint8_t p = 0; p < 16; ++p)
        for (uint8_t q = p; q < 16; ++q, ++u) {
            const bool ok = (allowed >> p & 1u) && (allowed >> q & 1u) && interlace_pair_allowed(lab, p, q, limit);
            const Lab m = interlace_mix(lab[p], lab[q]);
            for (const auto& [a, b] : {std::pair{p, q}, std::pair{q, p}}) {
                t.mean[a * 16 + b] = m;
                t.ok[a * 16 + b] = ok;
                t.index[a * 16 + b] = uint8_t(u);
            }
            t.colours[u] = {p, q};
            t.ml[u] = m.l;
            t.ma[u] = m.a;
            t.mb[u] = m.b;
            t.penalty[u] = ok ? 0.0f : unreachable;
            t.edge_penalty = std::max(t.edge_penalty, lab_distance(lab[p], lab[q]));
        }
    return t;
}

// The distances of an 8 x 8 block of target pixels to every pair's mean,
// of every `step`-th column only (the votes need no more).
void block_distances(const Lab* target, size_t cx, size_t cy, const PairTable& t, float* d, size_t step = 1) {
    for (size_t r = 0; r < 8; ++r)
        for (size_t c = 0; c < 8; c += step) {
            const Lab& v = target[(cy * 8 + r) * interlace_width + cx * 8 + c];
            float* row = d + (r * 8 + c) * pair_count;
            for (size_t u = 0; u < pair_count; ++u) {
                const float dl = v.l - t.ml[u], da = v.a - t.ma[u], db = v.b - t.mb[u];
                row[u] = dl * dl + da * da + db * db + t.penalty[u];
            }
        }
}

// The block's cost when each pixel takes its best pair of the two sets (a
// bound of what the row search reaches: it ignores that two hires pixels
// share a wide pixel).
float sets_cost(const float* d, const PairTable& t, const std::array<uint8_t, 4>& a,
                const std::array<uint8_t, 4>& b, bool shared) {
    std::array<uint8_t, 16> idx{};
    size_t n = 0;
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = shared ? i : 0; j < 4; ++j) idx[n++] = t.index[a[i] * 16 + b[j]];
    float sum = 0.0f;
    for (size_t px = 0; px < block; ++px) {
        const float* row = d + px * pair_count;
        float m = unreachable;
        for (size_t k = 0; k < n; ++k) m = std::min(m, row[idx[k]]);
        sum += m;
    }
    return sum;
}

// Keeps the `kept_sets` cheapest distinct choices, cheapest first.
void keep(std::array<Choice, kept_sets>& best, const Choice& c) {
    for (const Choice& b : best)
        if (b.cost < unreachable && b.colours == c.colours) return;
    if (!(c.cost < best.back().cost)) return;
    size_t i = kept_sets - 1;
    while (i > 0 && c.cost < best[i - 1].cost) {
        best[i] = best[i - 1];
        --i;
    }
    best[i] = c;
}

// The colours a block votes for: each pixel's best pair, both its colours.
std::array<uint32_t, 16> block_votes(const float* d, const PairTable& t, size_t step) {
    std::array<uint32_t, 16> votes{};
    for (size_t px = 0; px < block; px += step) {
        const float* row = d + px * pair_count;
        size_t best = 0;
        for (size_t u = 1; u < pair_count; ++u)
            if (row[u] < row[best]) best = u;
        ++votes[t.colours[best][0]];
        ++votes[t.colours[best][1]];
    }
    return votes;
}

// The `n` most voted colours other than the background that may be used,
// most voted first (ties by colour number), padded with the background.
// A few colours, held without allocating (the searches run in parallel).
struct Candidates {
    std::array<uint8_t, 16> colours{};
    size_t count = 0;
    [[nodiscard]] size_t size() const { return count; }
    [[nodiscard]] uint8_t operator[](size_t i) const { return colours[i]; }
    void push_back(uint8_t c) { colours[count++] = c; }
};

Candidates candidates(const std::array<uint32_t, 16>& votes, uint8_t background, uint16_t allowed,
                      size_t n) {
    std::array<uint8_t, 16> order{};
    std::iota(order.begin(), order.end(), uint8_t(0));
    std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) { return votes[a] > votes[b]; });
    Candidates out;
    for (uint8_t c : order)
        if (c != background && (allowed >> c & 1u) && votes[c] > 0 && out.size() < n) out.push_back(c);
    while (out.size() < 3) out.push_back(background);
    return out;
}

// The best shared (Drazlace-like) choices of a block for one background.
// For each first two colours the pixels' best of the pairs they make is
// kept, so that each third colour adds only its own four pairs.
std::array<Choice, kept_sets> shared_choices(const float* d, const PairTable& t, uint8_t bg,
                                             const Candidates& cand) {
    std::array<Choice, kept_sets> best{};
    std::array<float, block> two{};
    for (size_t i = 0; i < cand.size(); ++i)
        for (size_t j = i + 1; j < cand.size(); ++j) {
            const uint8_t x = cand[i], y = cand[j];
            const std::array<uint8_t, 6> idx{t.index[bg * 16 + bg], t.index[bg * 16 + x], t.index[bg * 16 + y],
                                             t.index[x * 16 + x],   t.index[x * 16 + y],  t.index[y * 16 + y]};
            for (size_t px = 0; px < block; ++px) {
                const float* row = d + px * pair_count;
                float m = row[idx[0]];
                for (size_t k = 1; k < idx.size(); ++k) m = std::min(m, row[idx[k]]);
                two[px] = m;
            }
            for (size_t k = j + 1; k < cand.size(); ++k) {
                const uint8_t z = cand[k];
                const size_t a = t.index[bg * 16 + z], b = t.index[x * 16 + z], c = t.index[y * 16 + z],
                             e = t.index[z * 16 + z];
                float sum = 0.0f;
                for (size_t px = 0; px < block; ++px) {
                    const float* row = d + px * pair_count;
                    sum += std::min(std::min(two[px], row[a]), std::min(std::min(row[b], row[c]), row[e]));
                }
                const std::array<uint8_t, 4> set{bg, x, y, z};
                keep(best, Choice{{set, set}, sum});
            }
        }
    return best;
}

// The pixels' best pairs against one frame's fixed set: `base` over the
// other frame's background and colour RAM, `by_colour` for each colour the
// other frame's screen may take.
struct AgainstFixed {
    std::array<float, block> base{};
    std::array<std::array<float, 16>, block> by_colour{};
};

void against_fixed(const float* d, const PairTable& t, const std::array<uint8_t, 4>& fixed, uint8_t bg,
                   uint8_t ram, const Candidates& cand, AgainstFixed& out) {
    for (size_t px = 0; px < block; ++px) {
        const float* row = d + px * pair_count;
        float base = unreachable;
        for (uint8_t f : fixed) base = std::min(base, std::min(row[t.index[f * 16 + bg]], row[t.index[f * 16 + ram]]));
        out.base[px] = base;
        for (size_t i = 0; i < cand.size(); ++i) {
            const uint8_t q = cand[i];
            float m = unreachable;
            for (uint8_t f : fixed) m = std::min(m, row[t.index[f * 16 + q]]);
            out.by_colour[px][q] = m;
        }
        out.by_colour[px][bg] = std::min(out.by_colour[px][bg], base);
    }
}

// MCI's choices: the colour RAM shared, each frame its own two screen
// colours, found by turns from the shared choices (the best one only at
// quality fast) and each of a choice's colours as the colour RAM.
std::array<Choice, kept_sets> own_screen_choices(const float* d, const PairTable& t, uint8_t bg,
                                                 const Candidates& cand_in,
                                                 const std::array<Choice, kept_sets>& shared,
                                                 size_t rounds, size_t starts) {
    std::array<Choice, kept_sets> best = shared;
    AgainstFixed fixed;
    for (size_t start = 0; start < starts; ++start) {
        const Choice& from = shared[start];
        if (!(from.cost < unreachable)) continue;
        for (size_t ram = 1; ram < 4; ++ram) {
            std::array<uint8_t, 4> a = from.colours[0];
            std::swap(a[ram], a[3]);
            std::array<uint8_t, 4> b = a;
            // The screen colours a frame may take: the candidates and the
            // background (a slot left to it), never the colour RAM's own.
            Candidates cand;
            cand.push_back(bg);
            for (size_t i = 0; i < cand_in.size(); ++i)
                if (cand_in[i] != bg && cand_in[i] != a[3]) cand.push_back(cand_in[i]);
            float cost = sets_cost(d, t, a, b, false);
            for (size_t round = 0; round < rounds; ++round)
                for (size_t f = 0; f < 2; ++f) {
                    std::array<uint8_t, 4>& moving = f == 0 ? b : a;
                    against_fixed(d, t, f == 0 ? a : b, bg, a[3], cand, fixed);
                    for (size_t i = 0; i < cand.size(); ++i)
                        for (size_t j = i; j < cand.size(); ++j) {
                            const uint8_t x = cand[i], y = cand[j];
                            float c = 0.0f;
                            for (size_t px = 0; px < block; ++px)
                                c += std::min(fixed.base[px], std::min(fixed.by_colour[px][x], fixed.by_colour[px][y]));
                            if (c < cost) {
                                cost = c;
                                moving = {bg, x, y, a[3]};
                            }
                        }
                }
            keep(best, Choice{{a, b}, cost});
        }
    }
    return best;
}

// A path's price along a row: its error, and `unreachable` for each of its
// hires pixels that mixes a pair over the flicker limit. The searches start
// each minimum at infinity, so a path with fewer such pixels always wins:
// a sum of them stands apart from every error (which it swallows), and one
// whose every choice is over the limit still keeps its best back-pointer.
// A path within the limit always exists (every cell's slot 0 is the
// background in both frames), so no error a forbidden pair swallows is
// ever chosen between.
using PathCost = float;

constexpr PathCost no_path = std::numeric_limits<float>::infinity();

PathCost cheapest(const std::array<PathCost, 4>& c) { return std::min(std::min(c[0], c[1]), std::min(c[2], c[3])); }

// The price of hires pixel x showing colours p and q.
PathCost pair_cost(const Lab* target, const PairTable& t, size_t x, uint8_t p, uint8_t q) {
    const size_t i = size_t(p) * 16 + q;
    return t.ok[i] ? lab_distance(target[x], t.mean[i]) : unreachable;
}

// The price of the row's first hires pixel, whose second colour is the
// background the hardware shows left of the shifted frame. Held to the
// limit, it would tie the whole row to the colours that mix with the
// background: when none of a cell's colours does (a palette without the
// background's neighbours in lightness), the row could only be background.
// So it is never counted over the limit; it flickers only where that saves
// more than the worst error one pixel can have.
PathCost first_pixel_cost(const Lab* target, const PairTable& t, uint8_t p, uint8_t bg) {
    const size_t i = size_t(p) * 16 + bg;
    return lab_distance(target[0], t.mean[i]) + (t.ok[i] ? 0.0f : t.edge_penalty);
}

// The exact best pixels of one row under its 40 cells' colours: variable k
// is frame 0's wide pixel k / 2 (k even) or frame 1's (k odd), and hires
// pixel x pairs variable x - 1 with variable x (the background left of the
// first). Returns the row's price.
PathCost solve_row(const Lab* target, const CellColours* cells, const PairTable& t, uint8_t bg,
                   uint8_t* row_a, uint8_t* row_b) {
    std::array<uint8_t, interlace_width * 4> back{};
    std::array<PathCost, 4> cost{};
    std::array<uint8_t, 4> prev{};
    for (size_t s = 0; s < 4; ++s) {
        prev[s] = cells[0][0][s];
        cost[s] = first_pixel_cost(target, t, prev[s], bg);
    }
    for (size_t k = 1; k < interlace_width; ++k) {
        const std::array<uint8_t, 4>& cur = cells[(k >> 1) / 4][k & 1];
        std::array<PathCost, 4> next{};
        for (size_t s = 0; s < 4; ++s) {
            PathCost m = no_path;
            uint8_t from = 0;
            for (size_t r = 0; r < 4; ++r) {
                const PathCost c = cost[r] + pair_cost(target, t, k, prev[r], cur[s]);
                if (c < m) {
                    m = c;
                    from = uint8_t(r);
                }
            }
            next[s] = m;
            back[k * 4 + s] = from;
        }
        cost = next;
        prev = cur;
    }
    size_t s = 0;
    for (size_t r = 1; r < 4; ++r)
        if (cost[r] < cost[s]) s = r;
    const PathCost total = cost[s];
    for (size_t k = interlace_width; k-- > 0;) {
        const uint8_t c = cells[(k >> 1) / 4][k & 1][s];
        ((k & 1) ? row_b : row_a)[k >> 1] = c;
        s = back[k * 4 + s];
    }
    return total;
}

void solve_band(const Lab* target, const CellColours* cells, const PairTable& t, uint8_t bg, size_t band,
                uint8_t* frame_a, uint8_t* frame_b) {
    for (size_t r = 0; r < 8; ++r) {
        const size_t y = band * 8 + r;
        (void)solve_row(target + y * interlace_width, cells, t, bg, frame_a + y * interlace_frame_width,
                        frame_b + y * interlace_frame_width);
    }
}

// A row's best prices on either side of each variable under the current
// cells: `fwd[k][s]` of the pixels up to k with variable k in slot s,
// `bwd[k][s]` of the pixels after k. A change of one cell's colours is then
// priced by the search through that cell's eight variables alone.
struct RowMessages {
    std::array<std::array<PathCost, 4>, interlace_width> fwd{}, bwd{};
};

uint8_t slot_colour(const CellColours* cells, size_t k, size_t s) { return cells[k / 8][k & 1][s]; }

PathCost row_messages(const Lab* target, const CellColours* cells, const PairTable& t, uint8_t bg,
                      RowMessages& m) {
    for (size_t s = 0; s < 4; ++s) m.fwd[0][s] = first_pixel_cost(target, t, slot_colour(cells, 0, s), bg);
    for (size_t k = 1; k < interlace_width; ++k)
        for (size_t s = 0; s < 4; ++s) {
            PathCost best = no_path;
            for (size_t r = 0; r < 4; ++r) {
                const PathCost c = m.fwd[k - 1][r] + pair_cost(target, t, k, slot_colour(cells, k - 1, r),
                                                               slot_colour(cells, k, s));
                if (c < best) best = c;
            }
            m.fwd[k][s] = best;
        }
    m.bwd[interlace_width - 1] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (size_t k = interlace_width - 1; k-- > 0;)
        for (size_t s = 0; s < 4; ++s) {
            PathCost best = no_path;
            for (size_t r = 0; r < 4; ++r) {
                const PathCost c =
                    pair_cost(target, t, k + 1, slot_colour(cells, k, s), slot_colour(cells, k + 1, r)) +
                    m.bwd[k + 1][r];
                if (c < best) best = c;
            }
            m.bwd[k][s] = best;
        }
    return cheapest(m.fwd[interlace_width - 1]);
}

// The row's best price with cell `cx` given the colours `trial`, the other
// cells as the messages were made.
PathCost trial_row_cost(const Lab* target, const CellColours* cells, const PairTable& t, uint8_t bg,
                        const RowMessages& m, size_t cx, const CellColours& trial) {
    const size_t k0 = cx * 8, k1 = k0 + 7;
    std::array<PathCost, 4> cur{};
    for (size_t s = 0; s < 4; ++s) {
        if (k0 == 0) {
            cur[s] = first_pixel_cost(target, t, trial[0][s], bg);
            continue;
        }
        PathCost best = no_path;
        for (size_t r = 0; r < 4; ++r) {
            const PathCost c =
                m.fwd[k0 - 1][r] + pair_cost(target, t, k0, slot_colour(cells, k0 - 1, r), trial[0][s]);
            if (c < best) best = c;
        }
        cur[s] = best;
    }
    for (size_t k = k0 + 1; k <= k1; ++k) {
        std::array<PathCost, 4> next{};
        for (size_t s = 0; s < 4; ++s) {
            PathCost best = no_path;
            for (size_t r = 0; r < 4; ++r) {
                const PathCost c = cur[r] + pair_cost(target, t, k, trial[(k - 1) & 1][r], trial[k & 1][s]);
                if (c < best) best = c;
            }
            next[s] = best;
        }
        cur = next;
    }
    if (k1 + 1 == interlace_width) return cheapest(cur);
    PathCost best = no_path;
    for (size_t s = 0; s < 4; ++s)
        for (size_t r = 0; r < 4; ++r) {
            const PathCost c = cur[r] +
                               pair_cost(target, t, k1 + 1, trial[k1 & 1][r], slot_colour(cells, k1 + 1, s)) +
                               m.bwd[k1 + 1][s];
            if (c < best) best = c;
        }
    return best;
}

// The trials of one cell: its next best choices, then each colour slot
// given each of the cell's candidates and its neighbours' colours (for
// Drazlace a screen slot in both frames at once, for MCI a frame's own
// screen slot; the colour RAM in both).
size_t cell_trials(const CellColours& current, const std::array<Choice, kept_sets>& options,
                   const Candidates& cand, const CellColours* left, const CellColours* right, bool shared,
                   std::array<CellColours, 96>& out) {
    size_t n = 0;
    for (const Choice& o : options)
        if (o.cost < unreachable && o.colours != current) out[n++] = o.colours;
    std::array<bool, 16> seen{};
    Candidates colours;
    const auto add = [&](uint8_t c) {
        if (!seen[c & 15]) {
            seen[c & 15] = true;
            colours.push_back(uint8_t(c & 15));
        }
    };
    for (size_t i = 0; i < cand.size(); ++i) add(cand[i]);
    for (const CellColours* near : {left, right})
        if (near)
            for (size_t f = 0; f < 2; ++f)
                for (size_t j = 1; j < 4; ++j) add((*near)[f][j]);
    // Slots: 0-2 frame 0's screen and colour RAM (both frames' where
    // shared), 3-4 frame 1's own screen.
    const size_t slots = shared ? 3 : 5;
    for (size_t slot = 0; slot < slots; ++slot)
        for (size_t i = 0; i < colours.size() && n < out.size(); ++i) {
            CellColours trial = current;
            const uint8_t c = colours[i];
            if (slot == 2 || shared) {
                const size_t j = slot + 1;
                trial[0][j] = trial[1][j] = c;
            } else if (slot < 2) {
                trial[0][slot + 1] = c;
            } else {
                trial[1][slot - 2] = c;
            }
            if (trial != current) out[n++] = trial;
        }
    return n;
}

enum class Form : uint8_t { none, ordered, diffusion };

Form form_of(DitherMethod m) {
    if (m == DitherMethod::none) return Form::none;
    if (uint8_t(m) >= uint8_t(DitherMethod::floyd)) return Form::diffusion;
    return Form::ordered;
}

// One whole solve with the cells' choices made: the rows, dithered as the
// method says, then at quality best the optimiser over each band.
struct Frames {
    std::vector<uint8_t> a, b;
};

Frames solve_pixels(const std::vector<Lab>& plain, const PairTable& t, const PaletteLab& lab, uint8_t bg,
                    std::vector<CellColours>& cells, const std::vector<std::array<Choice, kept_sets>>& options,
                    const std::vector<Candidates>& candidates_of, bool shared, const Dither& dither, Form form,
                    bool optimise) {
    std::vector<RowMessages> messages(optimise ? interlace_height : 0);
    Frames out{std::vector<uint8_t>(interlace_frame_width * interlace_height),
               std::vector<uint8_t>(interlace_frame_width * interlace_height)};
    std::vector<Lab> target = plain;
    // A step of a threshold moves the target's lightness by up to half the
    // gap between neighbouring C64 luminance levels at full strength.
    constexpr float ordered_step = 12.0f;
    if (form == Form::ordered) {
        const ThresholdMatrix m = threshold_matrix(dither.method, 1, 1, dither.wide);
        for (size_t y = 0; y < interlace_height; ++y)
            for (size_t x = 0; x < interlace_width; ++x)
                target[y * interlace_width + x].l +=
                    (m.thresholds.empty() ? 0.0f : m.at(x, y) - 0.5f) * dither.strength * ordered_step;
    }
    if (form == Form::diffusion) {
        // Each row is solved exactly, so its error can only go down: the
        // kernel's taps on the row itself are carried to the next row, in
        // the same columns.
        const DiffusionKernel kernel = diffusion_kernel(uint8_t(dither.method), 1, 1);
        for (size_t y = 0; y < interlace_height; ++y) {
            Lab* row = target.data() + y * interlace_width;
            (void)solve_row(row, cells.data() + (y / 8) * interlace_columns, t, bg,
                            out.a.data() + y * interlace_frame_width, out.b.data() + y * interlace_frame_width);
            const uint8_t* ra = out.a.data() + y * interlace_frame_width;
            const uint8_t* rb = out.b.data() + y * interlace_frame_width;
            for (size_t x = 0; x < interlace_width; ++x) {
                const Lab shown = interlace_mix(lab[ra[x >> 1]], lab[interlace_b_at(rb, x, bg)]);
                const float el = (row[x].l - shown.l) * dither.strength;
                const float ea = (row[x].a - shown.a) * dither.strength;
                const float eb = (row[x].b - shown.b) * dither.strength;
                for (const DiffusionTap& tap : kernel.taps) {
                    const size_t dy = tap.dy == 0 ? 1 : size_t(tap.dy);
                    const long tx = long(x) + tap.dx;
                    if (y + dy >= interlace_height || tx < 0 || tx >= long(interlace_width)) continue;
                    Lab& v = target[(y + dy) * interlace_width + size_t(tx)];
                    v.l = std::clamp(v.l + el * tap.weight, -20.0f, 120.0f);
                    v.a = std::clamp(v.a + ea * tap.weight, -150.0f, 150.0f);
                    v.b = std::clamp(v.b + eb * tap.weight, -150.0f, 150.0f);
                }
            }
        }
    }
    // The bands are independent once the target is fixed: each writes its
    // own rows and cells only. At quality best each cell in turn tries its
    // other colours, priced through the rows' messages, and keeps the one
    // that lowers the band's error most; the rows' pixels are solved last.
    tbb::parallel_for(size_t(0), interlace_rows, [&](size_t band) {
        CellColours* row_cells = cells.data() + band * interlace_columns;
        if (optimise) {
            RowMessages* m = messages.data() + band * 8;
            const Lab* rows = target.data() + band * 8 * interlace_width;
            PathCost cost = 0.0f;
            for (size_t r = 0; r < 8; ++r) cost += row_messages(rows + r * interlace_width, row_cells, t, bg, m[r]);
            std::array<CellColours, 96> trials;
            for (size_t pass = 0; pass < 2; ++pass)
                for (size_t cx = 0; cx < interlace_columns; ++cx) {
                    const size_t cell = band * interlace_columns + cx;
                    const size_t n = cell_trials(row_cells[cx], options[cell], candidates_of[cell],
                                                 cx > 0 ? &row_cells[cx - 1] : nullptr,
                                                 cx + 1 < interlace_columns ? &row_cells[cx + 1] : nullptr,
                                                 shared, trials);
                    size_t chosen = n;
                    PathCost chosen_cost = cost;
                    for (size_t i = 0; i < n; ++i) {
                        PathCost c = 0.0f;
                        for (size_t r = 0; r < 8 && c < chosen_cost; ++r)
                            c += trial_row_cost(rows + r * interlace_width, row_cells, t, bg, m[r], cx, trials[i]);
                        // A change must win by more than rounding.
                        if (c < chosen_cost * (1.0f - 1e-6f)) {
                            chosen = i;
                            chosen_cost = c;
                        }
                    }
                    if (chosen == n) continue;
                    row_cells[cx] = trials[chosen];
                    cost = 0.0f;
                    for (size_t r = 0; r < 8; ++r)
                        cost += row_messages(rows + r * interlace_width, row_cells, t, bg, m[r]);
                }
        }
        solve_band(target.data(), row_cells, t, bg, band, out.a.data(), out.b.data());
    });
    return out;
}

// The solved pixels as the file saves them: every cell's colours as its
// pixels say (the solve's cells hold them all), so that a picture opened
// from the file and saved again gives the same bytes.
InterlaceData to_data(InterlaceKind kind, const Frames& f, uint8_t bg) {
    std::optional<InterlaceData> d = encode_interlace_pixels(kind, {f.a, f.b}, bg);
    assert(d);
    return d ? std::move(*d) : InterlaceData{};
}

}  // namespace

bool interlace_pair_allowed(const PaletteLab& lab, uint8_t p, uint8_t q, float limit) {
    if (p == q || limit >= 100.0f) return true;
    return std::fabs(lab[p & 15].l - lab[q & 15].l) <= limit;
}

float interlace_metric(const RgbImage& target, const InterlaceData& data, const PaletteRgb& palette) {
    const std::vector<uint8_t> a = interlace_frame_pixels(data, 0), b = interlace_frame_pixels(data, 1);
    const RgbImage mixed = interlace_mixed_image(a, b, data.background, palette);
    const std::vector<float> errors = error_map(target, mixed, 1, 1, metric_filters);
    if (errors.empty()) return 0.0f;
    double sum = 0.0;
    for (float e : errors) sum += e;
    return float(sum / double(errors.size()));
}

InterlaceData solve_interlace(const InterlaceInputs& in) {
    assert(in.target.width == interlace_width && in.target.height == interlace_height);
    const uint16_t allowed = in.allowed == 0 ? uint16_t(0xFFFF) : in.allowed;
    const PaletteLab lab = palette_to_lab(in.palette);
    const PairTable t = make_pairs(lab, allowed, in.flicker_limit);
    const std::vector<Lab> plain = colors_to_lab(in.target.pixels);
    const bool best = in.quality == Quality::best;
    const size_t n_candidates = best ? 7 : 5;

    // The background is chosen first: each cell's votes decide the
    // backgrounds tried (all allowed ones at quality best), and the one
    // whose cells' best shared choices cost least in all wins. Each task
    // keeps its block's distances on its own stack.
    std::vector<std::array<uint32_t, 16>> votes(interlace_cells);
    tbb::parallel_for(size_t(0), interlace_cells, [&](size_t cell) {
        std::array<float, block * pair_count> d;
        // Two hires pixels share each wide pixel: every other column votes.
        block_distances(plain.data(), cell % interlace_columns, cell / interlace_columns, t, d.data(), 2);
        votes[cell] = block_votes(d.data(), t, 2);
    });
    std::array<uint64_t, 16> total{};
    for (const auto& v : votes)
        for (size_t c = 0; c < 16; ++c) total[c] += v[c];
    std::vector<uint8_t> backgrounds;
    if (in.background && *in.background < 16 && (allowed >> *in.background & 1u)) {
        backgrounds.push_back(*in.background);
    } else {
        for (uint8_t c = 0; c < 16; ++c)
            if (allowed >> c & 1u) backgrounds.push_back(c);
    }
    if (!best) {
        std::stable_sort(backgrounds.begin(), backgrounds.end(),
                         [&](uint8_t a, uint8_t b) { return total[a] > total[b]; });
        backgrounds.resize(std::min<size_t>(backgrounds.size(), 3));
    }
    // Each background's best shared choices of every cell, kept for the
    // background that wins.
    const size_t nb = backgrounds.size();
    std::vector<std::array<Choice, kept_sets>> per_background(interlace_cells * nb);
    tbb::parallel_for(size_t(0), interlace_cells, [&](size_t cell) {
        std::array<float, block * pair_count> d;
        block_distances(plain.data(), cell % interlace_columns, cell / interlace_columns, t, d.data());
        for (size_t i = 0; i < nb; ++i)
            per_background[cell * nb + i] =
                shared_choices(d.data(), t, backgrounds[i], candidates(votes[cell], backgrounds[i], allowed, n_candidates));
    });
    size_t chosen = 0;
    double chosen_cost = 0.0;
    for (size_t i = 0; i < nb; ++i) {
        double sum = 0.0;
        for (size_t cell = 0; cell < interlace_cells; ++cell) sum += per_background[cell * nb + i][0].cost;
        if (i == 0 || sum < chosen_cost) {
            chosen = i;
            chosen_cost = sum;
        }
    }
    const uint8_t bg = backgrounds[chosen];

    std::vector<std::array<Choice, kept_sets>> options(interlace_cells);
    std::vector<Candidates> candidates_of(interlace_cells);
    for (size_t cell = 0; cell < interlace_cells; ++cell) {
        options[cell] = per_background[cell * nb + chosen];
        candidates_of[cell] = candidates(votes[cell], bg, allowed, n_candidates);
    }
    if (in.kind == InterlaceKind::mci)
        tbb::parallel_for(size_t(0), interlace_cells, [&](size_t cell) {
            std::array<float, block * pair_count> d;
            block_distances(plain.data(), cell % interlace_columns, cell / interlace_columns, t, d.data());
            const Candidates cand = candidates(votes[cell], bg, allowed, n_candidates);
            options[cell] = own_screen_choices(d.data(), t, bg, cand, options[cell], best ? 2 : 1, best ? kept_sets : 1);
        });

    const auto solve_with = [&](Form form) {
        std::vector<CellColours> cells(interlace_cells);
        for (size_t cell = 0; cell < interlace_cells; ++cell) cells[cell] = options[cell][0].colours;
        Frames f = solve_pixels(plain, t, lab, bg, cells, options, candidates_of,
                                in.kind == InterlaceKind::drazlace, in.dither, form, best);
        return to_data(in.kind, f, bg);
    };
    const Form form = form_of(in.dither.method);
    InterlaceData data = solve_with(form);
    // An ordered dither can lose to crisp plain pixels: both are tried and
    // the metric decides, the dithered one standing on a tie.
    if (form == Form::ordered) {
        InterlaceData plain_data = solve_with(Form::none);
        if (interlace_metric(in.target, plain_data, in.palette) < interlace_metric(in.target, data, in.palette))
            data = std::move(plain_data);
    }
    return data;
}

}  // namespace zentaril
