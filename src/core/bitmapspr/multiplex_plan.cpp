#include "core/bitmapspr/multiplex_plan.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <numeric>

#include <fmt/format.h>

namespace zentaril {
namespace {

constexpr size_t hardware_count = 8;
constexpr size_t picture_lines = 200;
constexpr int32_t sprite_lines = 21;
// A hardware sprite can show its next sprite 23 lines below the last: 21
// lines of sprite and 2 for the raster code to move it.
constexpr int32_t reuse_gap = 23;
// A sprite at picture line y is displayed on raster lines y + 51 to y + 71.
constexpr int32_t first_raster = 51;
// Past the PAL frame's last line the cursor counts a whole free line.
constexpr int32_t line_cycles = 63;

// The raster code's costs in CPU cycles.
constexpr int32_t enter_cost = 14;
constexpr int32_t leave_cost = 34;
constexpr int32_t wait_cost = 13;
constexpr int32_t store_cost = 6;
constexpr int32_t handler_cost = enter_cost + leave_cost;

using FreeCycles = std::array<int32_t, pal_raster_lines>;

// The set bits of each byte: a table, since the build targets processors
// without a population-count instruction and the library call is slower.
constexpr std::array<uint8_t, 256> bit_counts = [] {
    std::array<uint8_t, 256> out{};
    for (size_t i = 0; i < 256; ++i) out[i] = uint8_t(std::popcount(unsigned(i)));
    return out;
}();

// The sprite numbers in (y, x) order, ties in list order.
std::vector<size_t> by_position(std::span<const PlacedSprite> sprites) {
    std::vector<size_t> order(sprites.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const PlacedSprite &p = sprites[a], &q = sprites[b];
        return p.y != q.y ? p.y < q.y : p.x < q.x;
    });
    return order;
}

// Where the raster code stands: a raster line and the cycles already used
// on it.
struct Cursor {
    int32_t line = 0;
    int32_t used = 0;
};

int32_t free_on(const FreeCycles& free, int32_t line) {
    return line >= int32_t(pal_raster_lines) ? line_cycles : free.at(size_t(line));
}

// Spends c cycles from the cursor, going on line by line when the line
// can't hold them.
void spend(Cursor& at, int32_t c, const FreeCycles& free) {
    if (at.line >= int32_t(pal_raster_lines)) {
        at.used += c;
        return;
    }
    const int32_t left = free_on(free, at.line) - at.used;
    if (left >= c) {
        at.used += c;
        return;
    }
    c -= std::max(left, 0);
    for (;;) {
        ++at.line;
        const int32_t f = free_on(free, at.line);
        if (c <= f) {
            at.used = c;
            return;
        }
        c -= std::max(f, 0);
    }
}

struct Reuse {
    uint8_t hardware;
    size_t sprite;
    int32_t earliest;  // the first raster line after the previous sprite's last
    int32_t deadline;  // the last raster line by which the writes must be done
};

uint16_t x_register(size_t n) { return uint16_t(0xD000 + 2 * n); }
uint16_t y_register(size_t n) { return uint16_t(0xD001 + 2 * n); }
uint16_t pointer_address(size_t n) { return uint16_t(0x43F8 + n); }
uint16_t colour_register(size_t n) { return uint16_t(0xD027 + n); }
constexpr uint16_t x_msb_register = 0xD010;
constexpr uint16_t multicolor_register = 0xD01C;
constexpr uint16_t enable_register = 0xD015;

RasterStep store(uint16_t address, uint32_t value) {
    return {RasterStep::store, uint8_t(value), address};
}

int32_t screen_x(const PlacedSprite& s) { return s.x + 24; }

}  // namespace

std::optional<std::vector<uint8_t>> assign_hardware_sprites(std::span<const PlacedSprite> sprites) {
    std::vector<uint8_t> out(sprites.size(), 0);
    std::array<std::optional<int32_t>, hardware_count> last{};
    for (const size_t i : by_position(sprites)) {
        const int32_t y = sprites[i].y;
        std::optional<size_t> choice;
        for (size_t n = 0; n < hardware_count && !choice; ++n)
            if (!last[n]) choice = n;
        if (!choice) {
            for (size_t n = 0; n < hardware_count; ++n) {
                if (*last[n] + reuse_gap > y) continue;
                if (!choice || *last[n] < *last[*choice]) choice = n;
            }
        }
        if (!choice) return std::nullopt;
        out.at(i) = uint8_t(*choice);
        last[*choice] = y;
    }
    return out;
}

FreeCycles line_free_cycles(std::span<const PlacedSprite> sprites,
                            std::span<const uint8_t> hardware) {
    // One bit a hardware sprite for each raster line it displays a sprite
    // on, one line past the frame so that line 311 can look ahead.
    std::array<uint8_t, pal_raster_lines + 1> shown{};
    for (size_t i = 0; i < sprites.size() && i < hardware.size(); ++i) {
        const int32_t top = clamp_sprite_y(sprites[i].y) + first_raster;
        const uint8_t bit = uint8_t(1u << (hardware[i] & 7));
        for (int32_t line = top; line < top + sprite_lines; ++line) shown.at(size_t(line)) |= bit;
    }
    FreeCycles out{};
    for (size_t i = 0; i < pal_raster_lines; ++i) {
        // A sprite costs the CPU its fetch on the line before it shows too.
        const uint8_t counted = uint8_t(shown[i] | shown[i + 1]);
        const int32_t count = bit_counts[counted];
        // Each run of neighbouring hardware sprites costs 3 cycles to stop
        // and restart the CPU, each sprite 2 for its fetch.
        const int32_t runs = bit_counts[uint8_t(counted & ~(counted << 1))];
        const bool badline = i >= 48 && i <= 247 && (i & 7) == 3;
        out[i] = std::max(0, 59 - (badline ? 43 : 0) - 3 * runs - 2 * count);
    }
    return out;
}

MultiplexPlan plan_multiplex(std::span<const PlacedSprite> given) {
    std::vector<PlacedSprite> sprites(given.begin(), given.end());
    for (PlacedSprite& s : sprites) s = clamped_sprite(s);

    MultiplexPlan plan;
    auto hardware = assign_hardware_sprites(sprites);
    if (!hardware) {
        plan.message = "more than 8 sprites on a line";
        return plan;
    }
    plan.hardware = std::move(*hardware);

    // Each hardware sprite's sprites, top first (list order on equal lines).
    std::array<std::vector<size_t>, hardware_count> lists;
    for (size_t i = 0; i < sprites.size(); ++i) lists.at(plan.hardware[i]).push_back(i);
    for (auto& list : lists)
        std::stable_sort(list.begin(), list.end(),
                         [&](size_t a, size_t b) { return sprites[a].y < sprites[b].y; });

    std::array<uint32_t, picture_lines> on_line{};
    for (const PlacedSprite& s : sprites)
        for (int32_t line = s.y; line < s.y + sprite_lines; ++line) ++on_line.at(size_t(line));
    plan.most = *std::max_element(on_line.begin(), on_line.end());

    const FreeCycles free = line_free_cycles(sprites, plan.hardware);

    // The frame start sets every used hardware sprite up for its first
    // sprite of the next frame.
    std::vector<RasterHandler> handlers(1);
    handlers.reserve(sprites.size() + 1);
    RasterHandler& start = handlers[0];
    start.line = frame_start_line;
    std::array<std::optional<uint8_t>, hardware_count> colour{};
    uint8_t x_msb = 0, multicolor = 0, enable = 0;
    for (size_t n = 0; n < hardware_count; ++n) {
        if (lists[n].empty()) continue;
        const size_t i = lists[n].front();
        const PlacedSprite& s = sprites[i];
        start.steps.push_back(store(y_register(n), uint32_t(s.y + 50)));
        start.steps.push_back(store(x_register(n), uint32_t(screen_x(s) & 255)));
        start.steps.push_back(store(pointer_address(n), uint32_t(16 + i)));
        start.steps.push_back(store(colour_register(n), s.own));
        colour[n] = s.own;
        if (screen_x(s) >> 8) x_msb |= uint8_t(1u << n);
        if (s.multicolor) multicolor |= uint8_t(1u << n);
        enable |= uint8_t(1u << n);
    }
    start.steps.push_back(store(x_msb_register, x_msb));
    start.steps.push_back(store(multicolor_register, multicolor));
    start.steps.push_back(store(enable_register, enable));
    int32_t total = enter_cost + store_cost * int32_t(start.steps.size());

    std::vector<Reuse> pending;
    pending.reserve(sprites.size());
    for (size_t n = 0; n < hardware_count; ++n)
        for (size_t k = 1; k < lists[n].size(); ++k) {
            const PlacedSprite& previous = sprites[lists[n][k - 1]];
            const size_t next = lists[n][k];
            pending.push_back({uint8_t(n), next, previous.y + 72, sprites[next].y + 49});
        }

    std::optional<Cursor> cursor;
    bool written = false;
    int32_t reached = 0;
    while (!pending.empty()) {
        std::optional<size_t> pick;
        bool join = false;
        if (cursor) {
            for (size_t r = 0; r < pending.size(); ++r) {
                if (pending[r].earliest > cursor->line) continue;
                if (!pick || pending[r].deadline < pending[*pick].deadline) pick = r;
            }
            join = pick.has_value();
        }
        if (!pick) {
            pick = 0;
            for (size_t r = 1; r < pending.size(); ++r) {
                const Reuse &a = pending[r], &b = pending[*pick];
                if (a.earliest < b.earliest || (a.earliest == b.earliest && a.deadline < b.deadline))
                    pick = r;
            }
            // Staying in the current handler pays when leaving it now would
            // end no earlier than the line before the re-use is due.
            if (cursor) {
                Cursor leaving = *cursor;
                spend(leaving, leave_cost, free);
                join = leaving.line >= pending[*pick].earliest - 1;
            }
        }
        const Reuse reuse = pending[*pick];
        if (!join) {
            handlers.back().next = handlers.size();
            handlers.push_back({{}, 0, uint8_t(reuse.earliest)});
            cursor = Cursor{reuse.earliest, 0};
            spend(*cursor, enter_cost, free);
            total += handler_cost;
            reached = reuse.earliest;
        }
        RasterHandler& handler = handlers.back();
        if (reuse.earliest > reached) {
            handler.steps.push_back({RasterStep::wait, uint8_t(reuse.earliest), 0});
            if (cursor->line < reuse.earliest) *cursor = Cursor{reuse.earliest, 0};
            spend(*cursor, wait_cost, free);
            total += wait_cost;
            reached = reuse.earliest;
        }
        const size_t n = reuse.hardware, i = reuse.sprite;
        const PlacedSprite& s = sprites.at(i);
        const size_t before = handler.steps.size();
        handler.steps.push_back(store(y_register(n), uint32_t(s.y + 50)));
        handler.steps.push_back(store(x_register(n), uint32_t(screen_x(s) & 255)));
        handler.steps.push_back(store(pointer_address(n), uint32_t(16 + i)));
        if (colour.at(n) != s.own) {
            handler.steps.push_back(store(colour_register(n), s.own));
            colour[n] = s.own;
        }
        const uint8_t bit = uint8_t(1u << n);
        const uint8_t msb = uint8_t((x_msb & ~bit) | ((screen_x(s) >> 8) ? bit : 0));
        if (msb != x_msb) {
            handler.steps.push_back(store(x_msb_register, msb));
            x_msb = msb;
        }
        const uint8_t mc = uint8_t((multicolor & ~bit) | (s.multicolor ? bit : 0));
        if (mc != multicolor) {
            handler.steps.push_back(store(multicolor_register, mc));
            multicolor = mc;
        }
        const int32_t cost = store_cost * int32_t(handler.steps.size() - before);
        spend(*cursor, cost, free);
        total += cost;
        if (cursor->line > reuse.deadline) {
            plan.blame = i;
            plan.message = fmt::format(
                "sprite {} at {}, {}: its raster code can't be done in time (it ends on line {}, "
                "the sprite starts on {})",
                i, s.x, s.y, cursor->line, reuse.deadline + 2);
            return plan;
        }
        pending.erase(pending.begin() + std::ptrdiff_t(*pick));
        written = true;
    }
    if (written) {
        spend(*cursor, leave_cost, free);
        if (cursor->line >= frame_start_line) {
            plan.message = "the raster code runs into the frame start";
            return plan;
        }
    }
    plan.handlers = std::move(handlers);
    plan.cycles = total + leave_cost;
    plan.ok = true;
    return plan;
}

std::optional<std::string> check_sprite_position(std::span<const PlacedSprite> sprites,
                                                 bool moving, size_t index, int32_t x, int32_t y) {
    if (moving && index >= sprites.size())
        throw std::out_of_range("check_sprite_position: no sprite to move at that index");
    PlacedSprite candidate = moving ? clamped_sprite(sprites[index]) : PlacedSprite{0, 0, true, 0, {}};
    candidate.x = clamp_sprite_x(x);
    candidate.y = clamp_sprite_y(y);
    std::vector<PlacedSprite> list;
    list.reserve(sprites.size() + 1);
    for (size_t i = 0; i < sprites.size(); ++i) {
        if (moving && i == index) continue;
        const PlacedSprite other = clamped_sprite(sprites[i]);
        if (sprite_boxes_overlap(other.x, other.y, candidate.x, candidate.y))
            return "it overlaps another sprite";
        list.push_back(other);
    }
    list.push_back(candidate);
    MultiplexPlan plan = plan_multiplex(list);
    if (plan.ok) return std::nullopt;
    return std::move(plan.message);
}

EarlySprites early_sprites(std::span<const RasterHandler> handlers) {
    EarlySprites out;
    if (handlers.empty()) return out;
    std::array<std::optional<uint8_t>, hardware_count> y{};
    for (const RasterStep& step : handlers.front().steps) {
        if (step.kind != RasterStep::store) continue;
        if (step.address == enable_register) out.d015 = step.value;
        for (size_t n = 0; n < hardware_count; ++n)
            if (step.address == y_register(n)) y[n] = step.value;
    }
    for (size_t n = 0; n < hardware_count; ++n)
        if ((out.d015 >> n & 1) && y[n] && *y[n] < 56) out.mask = uint8_t(out.mask | 1u << n);
    out.any = out.mask != 0;
    return out;
}

std::string raster_note(size_t handlers, bool early) {
    return fmt::format(
        "The raster code: {} interrupt{} a frame, the frame start's at line 251{}, waiting for a "
        "line where a write must come after it.{}",
        handlers, handlers == 1 ? "" : "s",
        handlers >= 2 ? ", the others where the sprites' next uses are due" : "",
        early ? fmt::format(" On PAL one more at line {}: it turns on the sprites in the "
                            "picture's top 6 lines, which the frame start leaves off (their Y "
                            "would match PAL's last lines too: fetched again, unseen, in the "
                            "border).",
                            40)
              : "");
}

}  // namespace zentaril
