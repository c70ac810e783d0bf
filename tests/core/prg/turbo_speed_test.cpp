#include "core/prg/turbo_speed.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/prg/emulator.h"
#include "core/prg/viewer_routines.h"

namespace zentaril {
namespace {

using M = AddrMode;

// What a run of the check leaves: the status at $0346, $D031 and the count
// kept at $0344 and $0345, whether it came back, and the screen text.
struct CheckRun {
    uint8_t status, d031, count;
    bool returned;
    std::vector<uint8_t> screen;
};

// The check of the clock on the model after `preset` was written to $D031:
// a caller that marks $0347 when the check returns, then the test on a page
// of its own, the check and the messages.
CheckRun run_check(int per_phi2, uint8_t preset, bool ntsc) {
    Assembler a(0x1000, true);
    a.op("sei", M::Imp, Operand::none());
    a.imm("lda", preset);
    a.op_u16("sta", M::Abs, 0xD031);
    a.op_label("jsr", M::Abs, "mx_check");
    a.imm("lda", 0xAA);
    a.op_u16("sta", M::Abs, 0x0347);
    a.label("done");
    a.op_label("jmp", M::Abs, "done");
    a.align(256);
    emit_speed_test(a);
    EXPECT_EQ(a.here() >> 8, 0x11) << "the speed test crosses its page";
    emit_check_routine(a, per_phi2);
    const SpeedMessages& texts = speed_messages(per_phi2);
    emit_speed_fail(a, texts.registers, texts.speed);
    const auto code = a.resolve();
    EXPECT_TRUE(code) << code.error();

    Emulator e(ntsc);
    std::copy(code->begin(), code->end(), e.ram().begin() + 0x1000);
    e.registers().pc = 0x1000;
    while (!e.at_idle_loop() && e.cpu_cycles() < 50'000'000) {
        const auto stepped = e.step();
        EXPECT_TRUE(stepped) << stepped.error();
        if (!stepped) break;
    }
    const auto ram = e.ram();
    return {ram[0x0346], e.vic_registers()[0x31], ram[0x0345], ram[0x0347] == 0xAA,
            std::vector<uint8_t>(ram.begin() + 0x0400, ram.begin() + 0x07E8)};
}

// The screen codes of row 2 from column 1: the first line of a message.
std::vector<uint8_t> first_row(const CheckRun& run, size_t length) {
    return {run.screen.begin() + 81, run.screen.begin() + 81 + ptrdiff_t(length)};
}

TEST(TurboSpeed, AcceptsOnlyTheRacedClock) {
    struct Case {
        const char* name;
        int per_phi2;
        uint8_t preset;
        bool ntsc;
        uint8_t status, d031, count;
        const char* message;  // the first line shown, or none
    };
    const std::vector<Case> cases = {
        {"64 MHz viewer at 64 MHz", 63, 0x8F, false, 0, 0x8F, 100, nullptr},
        {"64 MHz viewer at 64 MHz, NTSC", 63, 0x8F, true, 0, 0x8F, 100, nullptr},
        {"64 MHz viewer at 48 MHz", 63, 0x8E, false, 2, 0x8E, 134, "NO 64 MHZ ON THIS MACHINE."},
        {"64 MHz viewer at 1 MHz", 63, 0x00, false, 2, 0x00, 0, "NO 64 MHZ ON THIS MACHINE."},
        {"64 MHz viewer without turbo registers", 63, 0xFF, false, 1, 0xFF, 0,
         "THIS PICTURE IS RACED AT 64 MHZ."},
        // The model's $8F is 64 MHz, so the viewer moves on to $8E.
        {"48 MHz viewer", 47, 0x00, false, 0, 0x8E, 134, nullptr},
        {"48 MHz viewer, NTSC", 47, 0x00, true, 0, 0x8E, 134, nullptr},
    };
    for (const Case& c : cases) {
        const CheckRun run = run_check(c.per_phi2, c.preset, c.ntsc);
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.d031, c.d031) << c.name;
        // At 1 MHz the count is not the point: the timer's high byte is.
        if (c.count != 0) {
            EXPECT_NEAR(run.count, c.count, 1) << c.name;
        }
        EXPECT_EQ(run.returned, c.message == nullptr) << c.name;
        if (c.message) {
            const std::string line = c.message;
            EXPECT_EQ(first_row(run, line.size()), screen_codes(line)) << c.name;
        }
    }
}

TEST(TurboSpeed, CountsOutsideTheWindowFail) {
    // The check alone, fed counts around the 64 MHz window with the timer's
    // high byte at $FF, and one with it at $FE.
    for (const auto& [count, high, passes] :
         {std::tuple{98, 0xFF, false}, {99, 0xFF, true}, {100, 0xFF, true}, {101, 0xFF, true},
          {102, 0xFF, false}, {100, 0xFE, false}}) {
        Assembler a(0x1000, true);
        a.imm("lda", uint32_t(high));
        a.op_u8("sta", M::Zp, 0x06);
        a.imm("lda", uint32_t(count));
        emit_speed_check(a, 99, 101);
        a.imm("lda", 0xAA);
        a.label("mx.fail");
        a.op_u16("sta", M::Abs, 0x0347);
        a.label("done");
        a.op_label("jmp", M::Abs, "done");
        const auto code = a.resolve();
        ASSERT_TRUE(code) << code.error();
        Emulator e(false);
        std::copy(code->begin(), code->end(), e.ram().begin() + 0x1000);
        e.registers().pc = 0x1000;
        while (!e.at_idle_loop()) ASSERT_TRUE(e.step());
        EXPECT_EQ(e.ram()[0x0347] == 0xAA, passes) << count << " " << high;
        EXPECT_EQ(e.ram()[0x0345], count);
    }
}

TEST(TurboSpeed, MessagesFitTheScreenWordForWord) {
    for (const int per_phi2 : {63, 47}) {
        const SpeedMessages& m = speed_messages(per_phi2);
        EXPECT_EQ(m.registers.size(), 9u);
        EXPECT_EQ(m.speed.size(), 7u);
        Assembler a(0x1000, true);
        EXPECT_NO_THROW(emit_speed_fail(a, m.registers, m.speed));
    }
    EXPECT_EQ(speed_messages(47).speed[0], "48 MHZ ON THIS MACHINE ISN'T 47 CYCLES");
}

}  // namespace
}  // namespace zentaril
