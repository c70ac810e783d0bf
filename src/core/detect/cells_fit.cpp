#include "core/detect/cells_fit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <tbb/parallel_for.h>

namespace zentaril {
namespace {

constexpr size_t cells_across = 40, cells_down = 25, cell_count = cells_across * cells_down;

// The value with value mod step == phase in [0, limit] nearest to target,
// the smaller of two equally near; none when the range holds none.
std::optional<long> nearest_with_phase(long target, long phase, long step, long limit) {
    const long below = target - (((target - phase) % step) + step) % step;
    const long above = below + step;
    const bool below_ok = below >= 0 && below <= limit;
    const bool above_ok = above >= 0 && above <= limit;
    if (below_ok && above_ok) return (target - below <= above - target) ? below : above;
    if (below_ok) return below;
    if (above_ok) return above;
    return std::nullopt;
}

long round_half_away(double v) { return long(std::round(v)); }

}  // namespace

std::optional<CellFit> detect_cells_fit(const IndexImage& picture, bool multicolor,
                                        const std::array<uint8_t, 16>& order,
                                        std::optional<std::pair<double, double>> preferred) {
    const long screen_w = multicolor ? 160 : 320, cell_w = multicolor ? 4 : 8;
    const long w = long(picture.width), h = long(picture.height);
    if (w > screen_w || h > 200) return std::nullopt;
    const long room_x = screen_w - w, room_y = 200 - h;

    long o = room_x / 2, p = room_y / 2;
    if (preferred) {
        o = std::clamp(round_half_away(preferred->first), 0L, room_x);
        p = std::clamp(round_half_away(preferred->second), 0L, room_y);
    }

    struct Candidate {
        long x, y;
        bool operator==(const Candidate&) const = default;
    };
    std::vector<Candidate> candidates;
    for (long px = 0; px < cell_w; ++px) {
        const auto x = nearest_with_phase(o, px, cell_w, room_x);
        if (!x) continue;
        for (long py = 0; py < 8; ++py)
            if (const auto y = nearest_with_phase(p, py, 8, room_y)) candidates.push_back({*x, *y});
    }
    const auto aligned = [&](const Candidate& c) { return c.x % cell_w == 0 && c.y % 8 == 0; };
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        if (aligned(a) != aligned(b)) return aligned(a);
        return std::labs(a.x - o) + std::labs(a.y - p) < std::labs(b.x - o) + std::labs(b.y - p);
    });
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    const unsigned limit = multicolor ? 4 : 2;
    // A cell's colours in bits 0-15 and whether it is open in bit 16.
    std::vector<uint32_t> cells(cell_count);
    std::vector<uint32_t> kinds;
    kinds.reserve(cell_count);
    for (const Candidate& c : candidates) {
        // Each band of cells is filled by its own task from the picture rows
        // that fall into it, so the cells come out the same at any thread
        // count.
        tbb::parallel_for(size_t(0), cells_down, [&](size_t band) {
            uint32_t* row_cells = cells.data() + band * cells_across;
            for (size_t i = 0; i < cells_across; ++i) {
                const long x0 = long(i) * cell_w, y0 = long(band) * 8;
                const bool covered = x0 >= c.x && x0 + cell_w <= c.x + w && y0 >= c.y && y0 + 8 <= c.y + h;
                row_cells[i] = covered ? 0u : 0x10000u;
            }
            const long first = std::max(0L, long(band) * 8 - c.y);
            const long last = std::min(h, long(band) * 8 + 8 - c.y);
            for (long y = first; y < last; ++y) {
                const uint8_t* row = picture.pixels.data() + size_t(y) * size_t(w);
                for (long x = 0; x < w; ++x) {
                    uint32_t& cell = row_cells[size_t((x + c.x) / cell_w)];
                    const uint8_t colour = row[x];
                    cell |= colour == transparent_index ? 0x10000u : (1u << colour);
                }
            }
        });
        bool over = false, any_open = false;
        for (uint32_t cell : cells) {
            if (unsigned(std::popcount(cell & 0xFFFFu)) > limit) over = true;
            if (cell & 0x10000u) any_open = true;
        }
        if (over) continue;

        // Cells alike test alike: the fills and backgrounds are tried over
        // the distinct kinds of cell only.
        kinds.assign(cells.begin(), cells.end());
        std::sort(kinds.begin(), kinds.end());
        kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());

        const size_t fills = any_open ? 16 : 1;
        for (size_t fi = 0; fi < fills; ++fi) {
            const uint8_t fill = order[fi];
            const auto with_fill = [&](uint32_t cell) {
                return (cell & 0xFFFFu) | ((cell & 0x10000u) ? (1u << fill) : 0u);
            };
            if (!multicolor) {
                const bool fits = std::all_of(kinds.begin(), kinds.end(), [&](uint32_t cell) {
                    return std::popcount(with_fill(cell)) <= 2;
                });
                if (fits) return CellFit{size_t(c.x), size_t(c.y), fill, false, 0};
                continue;
            }
            for (uint8_t background : order) {
                const bool fits = std::all_of(kinds.begin(), kinds.end(), [&](uint32_t cell) {
                    return std::popcount(with_fill(cell) & ~(1u << background)) <= 3;
                });
                if (fits) return CellFit{size_t(c.x), size_t(c.y), fill, true, background};
            }
        }
    }
    return std::nullopt;
}

}  // namespace zentaril
