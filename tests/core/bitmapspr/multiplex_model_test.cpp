// Plans run on the C64 model: a raster interrupt chain written from a plan's
// handlers (each store an lda # / sta, each wait a loop until $d012 reaches its line) must make
// every re-use's writes within the lines the plan gives them, with the
// VIC's badlines and sprite fetches taking their cycles; and without the
// VIC's cycles the handlers' own cycles stay within what the plan counts.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/bitmapspr/multiplex_plan.h"
#include "core/prg/emulator.h"

namespace zentaril {
namespace {

constexpr uint16_t init_at = 0x1000;
constexpr uint16_t chain_at = 0x2000;
constexpr uint8_t save_a = 0x02;

struct Chain {
    std::vector<uint8_t> code;                        // from chain_at
    std::vector<uint16_t> starts;                     // of each handler
    std::vector<std::pair<uint16_t, uint16_t>> waits; // [first, end) of each wait loop
    uint16_t end = 0;
};

// The handlers as 6502 code. Without `vic` the sprites stay off.
Chain chain_code(const MultiplexPlan& plan, bool vic) {
    const auto size = [](const RasterHandler& h) {
        size_t n = 2 + 23;
        for (const RasterStep& s : h.steps) n += s.kind == RasterStep::wait ? 7 : 5;
        return n;
    };
    Chain out;
    uint16_t at = chain_at;
    for (const RasterHandler& h : plan.handlers) {
        out.starts.push_back(at);
        at = uint16_t(at + size(h));
    }
    out.end = at;
    auto& c = out.code;
    for (const RasterHandler& h : plan.handlers) {
        c.insert(c.end(), {0x85, save_a});
        for (const RasterStep& s : h.steps) {
            if (s.kind == RasterStep::wait) {
                const uint16_t here = uint16_t(chain_at + c.size());
                c.insert(c.end(), {0xAD, 0x12, 0xD0, 0xC9, s.value, 0x90, 0xF9});
                out.waits.emplace_back(here, uint16_t(here + 7));
                continue;
            }
            const uint8_t value = !vic && s.address == 0xD015 ? 0 : s.value;
            c.insert(c.end(), {0xA9, value, 0x8D, uint8_t(s.address), uint8_t(s.address >> 8)});
        }
        const uint16_t next = out.starts[h.next];
        const uint8_t line = plan.handlers[h.next].line;
        c.insert(c.end(), {0xA9, line, 0x8D, 0x12, 0xD0, 0xA9, uint8_t(next), 0x8D, 0xFE, 0xFF, 0xA9,
                           uint8_t(next >> 8), 0x8D, 0xFF, 0xFF, 0xA9, 0x01, 0x8D, 0x19, 0xD0, 0xA5,
                           save_a, 0x40});
    }
    return out;
}

Emulator machine(const Chain& chain, bool vic) {
    Emulator e(false);
    const uint16_t h0 = chain.starts[0];
    const std::vector<uint8_t> init = {
        0x78, 0xA9, uint8_t(h0), 0x8D, 0xFE, 0xFF, 0xA9, uint8_t(h0 >> 8), 0x8D, 0xFF, 0xFF,
        0xA9, uint8_t(vic ? 0x3B : 0x0B), 0x8D, 0x11, 0xD0, 0xA9, 251, 0x8D, 0x12, 0xD0,
        0xA9, 0x01, 0x8D, 0x1A, 0xD0, 0x58, 0x4C, 0x1B, 0x10};
    std::copy(init.begin(), init.end(), e.ram().begin() + init_at);
    std::copy(chain.code.begin(), chain.code.end(), e.ram().begin() + chain_at);
    e.registers().pc = init_at;
    return e;
}

struct Write {
    uint16_t address;
    uint8_t value;
    uint64_t phi2;
};

struct Recorder final : EmulatorObserver {
    std::vector<Write> writes;
    void on_write(uint16_t address, uint8_t value, uint64_t phi2, uint64_t) override {
        if (address >= 0xD000 && address < 0xD010) writes.push_back({address, value, phi2});
    }
    void on_badline(uint64_t, const BusWindow&) override {}
};

constexpr uint64_t frame = 63 * 312;

// The Y writes of every re-use land, in the second and third frames, on the
// raster lines from the previous sprite's end to the plan's deadline.
void check_writes_on_time(const std::vector<PlacedSprite>& sprites, const MultiplexPlan& plan) {
    const Chain chain = chain_code(plan, true);
    Emulator e = machine(chain, true);
    Recorder recorder;
    e.set_observer(&recorder);
    while (e.now() < 3 * frame) ASSERT_TRUE(e.step());
    for (uint8_t n = 0; n < 8; ++n) {
        std::vector<size_t> list;
        for (size_t i = 0; i < sprites.size(); ++i)
            if (plan.hardware[i] == n) list.push_back(i);
        std::stable_sort(list.begin(), list.end(), [&](size_t a, size_t b) { return sprites[a].y < sprites[b].y; });
        for (size_t k = 1; k < list.size(); ++k) {
            const PlacedSprite &prev = sprites[list[k - 1]], &s = sprites[list[k]];
            for (uint64_t f = 1; f < 3; ++f) {
                const auto hit = std::find_if(recorder.writes.begin(), recorder.writes.end(), [&](const Write& w) {
                    return w.address == 0xD001 + 2 * n && w.value == s.y + 50 && w.phi2 >= f * frame &&
                           w.phi2 < (f + 1) * frame;
                });
                ASSERT_NE(hit, recorder.writes.end()) << "sprite " << list[k] << ", frame " << f;
                const int64_t line = int64_t((hit->phi2 - f * frame) / 63);
                EXPECT_GE(line, prev.y + 72) << "sprite " << list[k];
                EXPECT_LE(line, s.y + 49) << "sprite " << list[k];
            }
        }
    }
}

// The CPU cycles of the handlers in one frame without the VIC's: the
// interrupt's entry and every instruction of the chain, a wait counted as
// at most one pass (the plan counts the wait's instructions, not the lines
// it waits for).
uint64_t handler_cycles(const MultiplexPlan& plan) {
    const Chain chain = chain_code(plan, false);
    Emulator e = machine(chain, false);
    while (e.now() < frame) EXPECT_TRUE(e.step());
    uint64_t total = 0;
    std::vector<uint64_t> waited(chain.waits.size(), 0);
    while (e.now() < 2 * frame) {
        const uint16_t pc = e.registers().pc;
        const uint64_t before = e.cpu_cycles();
        EXPECT_TRUE(e.step());
        const uint64_t spent = e.cpu_cycles() - before;
        const bool entered = pc < chain_at && e.registers().pc >= chain_at && e.registers().pc < chain.end;
        if (!(entered || (pc >= chain_at && pc < chain.end))) continue;
        const auto wait = std::find_if(chain.waits.begin(), chain.waits.end(),
                                       [&](const auto& w) { return pc >= w.first && pc < w.second; });
        if (wait == chain.waits.end() || entered) {
            total += spent;
            continue;
        }
        uint64_t& used = waited[size_t(wait - chain.waits.begin())];
        const uint64_t counted = std::min<uint64_t>(spent, 13 - std::min<uint64_t>(used, 13));
        used += spent;
        total += counted;
    }
    return total;
}

std::vector<std::vector<PlacedSprite>> plans_to_run() {
    std::vector<std::vector<PlacedSprite>> out;
    // A full list: 64 sprites, eight to a hardware sprite.
    std::vector<PlacedSprite> full;
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 8; ++c) full.push_back({36 * c, 25 * r + c % 4, c % 2 == 0, uint8_t(c + 1), std::nullopt});
    out.push_back(full);
    // Lists built sprite by sprite while the plan still works.
    std::mt19937 rng(4242);
    for (int n = 0; n < 12; ++n) {
        std::vector<PlacedSprite> sprites;
        for (int tries = 0; tries < 300 && sprites.size() < 64; ++tries) {
            sprites.push_back({int32_t(std::uniform_int_distribution<int>(0, 148)(rng)) * 2,
                               std::uniform_int_distribution<int32_t>(0, 179)(rng), std::bernoulli_distribution(0.5)(rng),
                               uint8_t(std::uniform_int_distribution<int>(0, 15)(rng)), std::nullopt});
            if (!plan_multiplex(sprites).ok) sprites.pop_back();
        }
        out.push_back(sprites);
    }
    return out;
}

TEST(MultiplexModel, ReusesAreWrittenWithinTheirLines) {
    for (const auto& sprites : plans_to_run()) {
        SCOPED_TRACE(sprites.size());
        const MultiplexPlan plan = plan_multiplex(sprites);
        ASSERT_TRUE(plan.ok) << plan.message;
        ASSERT_GT(plan.handlers.size(), 2u);
        check_writes_on_time(sprites, plan);
    }
}

TEST(MultiplexModel, HandlersRunWithinThePlansCycles) {
    for (const auto& sprites : plans_to_run()) {
        SCOPED_TRACE(sprites.size());
        const MultiplexPlan plan = plan_multiplex(sprites);
        ASSERT_TRUE(plan.ok) << plan.message;
        const uint64_t measured = handler_cycles(plan);
        EXPECT_LE(measured, uint64_t(plan.cycles));
        // The plan allows each handler a few cycles for the interrupt's
        // latency, and each wait one pass more than a wait that is due at
        // once, and no more.
        size_t waits = 0;
        for (const RasterHandler& h : plan.handlers)
            waits += size_t(std::count_if(h.steps.begin(), h.steps.end(),
                                          [](const RasterStep& st) { return st.kind == RasterStep::wait; }));
        EXPECT_GE(measured + 5 * (plan.handlers.size() + waits), uint64_t(plan.cycles));
    }
    EXPECT_EQ(handler_cycles(plan_multiplex({})), 7u + 3 + 18 + 33);
}

}  // namespace
}  // namespace zentaril
