#include "core/prg/raced_lines.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/prg/emulator.h"
#include "sim65_peer.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;
using M = AddrMode;

constexpr uint16_t picture = 0x4000;
constexpr uint8_t row = 5;

struct Kind {
    const char* name;
    const RacedTiming* clock;
    RacedPart part;
    int64_t bytes_a_column;
    std::vector<int64_t> pixels;  // the cycles of each pixel of a column
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        {"hires, 64 MHz", &raced_64mhz, {false, 0, 128, 0}, 4, {8, 8, 8, 8, 8, 7, 8, 8}},
        {"chunky 2-wide, 64 MHz", &raced_64mhz, {true, 2, 128, 0}, 2, {16, 15, 16, 16}},
        {"chunky 4-wide, 64 MHz", &raced_64mhz, {true, 4, 128, 0}, 1, {32, 31}},
        {"Hires 240, 48 MHz", &raced_48mhz, {false, 0, 128, 0}, 3, {8, 7, 8, 8, 8, 8}},
        {"chunky 2-wide, 48 MHz", &raced_48mhz, {true, 2, 128, 0}, 2, {12, 12, 12, 11}},
        {"chunky 4-wide, 48 MHz", &raced_48mhz, {true, 4, 128, 0}, 1, {24, 23}},
    };
    return all;
}

// ldy #row; jsr mx_r0; jmp end; the routine on its page, the tables, and
// `end` as the code's last address.
std::vector<uint8_t> routine_program(const Kind& kind, int64_t cols, int64_t m, uint16_t origin) {
    Assembler a(origin, true);
    a.equ("picture", picture);
    a.imm("ldy", row);
    a.op_label("jsr", M::Abs, "mx_r0");
    a.op_label("jmp", M::Abs, "end");
    emit_line_routine(a, *kind.clock, 0, kind.part, cols, m);
    emit_raced_tables(a, std::vector<RacedLine>(8, RacedLine{0, row}));
    a.label("end");
    const auto code = a.resolve();
    EXPECT_TRUE(code) << code.error();
    return code.value_or(std::vector<uint8_t>{});
}

int64_t routine_cycles(const RacedTiming& t, int64_t cols, int64_t m) {
    return t.per_phi2 == 63 ? m + 70 * cols + 13 : m + 54 * cols + 29;
}

TEST(RacedLinesPeer, Sim65TimesEachRoutineToTheCycle) {
    if (!have_program("sim65")) GTEST_SKIP() << "sim65 (cc65) is not installed";
    TempDir dir;
    for (const Kind& kind : kinds()) {
        for (const auto& [cols, m] : {std::pair<int64_t, int64_t>{40, 727}, {48, 419}, {30, 12}}) {
            const Outcome o = run_sim65_timed(dir, routine_program(kind, cols, m, sim65_origin));
            EXPECT_EQ(int64_t(o.cycles) - 11, routine_cycles(*kind.clock, cols, m))
                << kind.name << ", " << cols << " columns, m " << m;
        }
    }
}

// Every write to $D020 with the CPU cycle after its instruction.
struct BorderWrites : EmulatorObserver {
    std::vector<std::pair<uint8_t, uint64_t>> writes;
    void on_write(uint16_t address, uint8_t value, uint64_t, uint64_t cpu) override {
        if (address == 0xD020) writes.emplace_back(value, cpu);
    }
    void on_badline(uint64_t, const BusWindow&) override {}
};

TEST(RacedLines, EachPixelLastsItsShareOfTheBeamsColumn) {
    const int64_t cols = 40;
    for (const Kind& kind : kinds()) {
        Emulator e(false);
        const auto code = routine_program(kind, cols, 100, 0x1000);
        std::copy(code.begin(), code.end(), e.ram().begin() + 0x1000);
        // Byte k of the row holds k + 16 (below 256 for every kind here).
        const int64_t bytes = cols * kind.bytes_a_column;
        for (int64_t k = 0; k < bytes; ++k)
            e.ram()[size_t(picture + k * kind.part.stride + row)] = uint8_t(k + 16);
        e.ram()[0x03] = 0;
        e.write(0xD031, kind.clock->per_phi2 == 63 ? 0x8F : 0x8E, e.now());
        BorderWrites seen;
        e.set_observer(&seen);
        e.registers().pc = 0x1000;
        while (!e.at_idle_loop() && e.cpu_cycles() < 1'000'000) ASSERT_TRUE(e.step());

        ASSERT_EQ(seen.writes.size(), size_t(2 * bytes + 1)) << kind.name;
        for (int64_t k = 0; k < bytes; ++k) {
            EXPECT_EQ(seen.writes[size_t(2 * k)].first, uint8_t(k + 16)) << kind.name << " " << k;
            EXPECT_EQ(seen.writes[size_t(2 * k + 1)].first, uint8_t((k + 16) >> 4)) << kind.name;
        }
        EXPECT_EQ(seen.writes.back().first, 0) << kind.name;
        const size_t per_column = kind.pixels.size();
        for (size_t i = 0; i + 1 < seen.writes.size(); ++i) {
            int64_t expected = kind.pixels[i % per_column];
            // At 64 MHz the tail's zero-page read shortens the last pixel.
            if (i + 2 == seen.writes.size() && kind.clock->per_phi2 == 63) expected -= 1;
            EXPECT_EQ(int64_t(seen.writes[i + 1].second - seen.writes[i].second), expected)
                << kind.name << ", pixel " << i;
        }
        // The copy: one byte a column in $B0 on, from the column's copied
        // byte; the 48 MHz chunky kinds and chunky 4-wide wait instead.
        const bool copies =
            kind.bytes_a_column > 1 && !(kind.part.chunky && kind.clock->per_phi2 == 47);
        if (copies) {
            const int64_t copied = kind.bytes_a_column == 4 ? 3 : 1;
            for (int64_t c = 0; c < cols; ++c)
                EXPECT_EQ(e.ram()[size_t(0xB0 + c)], uint8_t(kind.bytes_a_column * c + copied + 16))
                    << kind.name << " column " << c;
        }
    }
}

TEST(RacedLines, TablesStartTheirPagesAndNameEachLinesRoutine) {
    Assembler a(0x1000, true);
    a.equ("picture", picture);
    const RacedPart hires{false, 0, 128, 0};
    const RacedPart chunky{true, 2, 128, 0x2000};
    for (size_t i = 0; i < 3; ++i)
        emit_line_routine(a, raced_64mhz, i, i == 1 ? chunky : hires, 4, 20);
    const std::vector<RacedLine> lines = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 7}};
    emit_raced_tables(a, lines);
    const auto code = a.resolve();
    ASSERT_TRUE(code) << code.error();
    const auto at = [&](std::string_view label) {
        return a.eval(Operand::label(std::string(label))).value();
    };
    for (const char* label : {"mx_r0", "mx_r1", "mx_r2", "mx_hi", "mx_row", "mx_kl", "mx_kh"})
        EXPECT_EQ(at(label) % 256, 0) << label;
    EXPECT_EQ(at("mx_row"), at("mx_hi") + 256);
    const auto byte = [&](int64_t address) { return (*code)[size_t(address - 0x1000)]; };
    EXPECT_EQ(byte(at("mx_hi") + 0xA7), 0x0A);
    EXPECT_EQ(byte(at("mx_hi") + 0xFF), 0x0F);
    for (size_t y = 0; y < lines.size(); ++y) {
        EXPECT_EQ(byte(at("mx_row") + int64_t(y)), lines[y].row);
        const int64_t routine = at(fmt::format("mx_r{}", lines[y].part));
        EXPECT_EQ(byte(at("mx_kl") + int64_t(y)), routine & 0xFF);
        EXPECT_EQ(byte(at("mx_kh") + int64_t(y)), routine >> 8);
    }
}

}  // namespace
}  // namespace zentaril
