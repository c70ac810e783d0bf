#include <gtest/gtest.h>

#include <vector>

#include "core/prg/emulator.h"

namespace zentaril {
namespace {

// CIA 1's timer A as a register file: the count, the flag and its
// acknowledgement, the mask, the one shot.
TEST(EmulatorCia1, TimerACountsFlagsAndAcknowledges) {
    Emulator e(false);
    auto count = [&](uint64_t at) { return e.read(0xDC04, at) | e.read(0xDC05, at) << 8; };
    e.write(0xDC04, 0x00, 0);
    e.write(0xDC05, 0x01, 0);
    EXPECT_EQ(count(10), 0x0100);  // stopped: the high byte's write loaded the latch
    e.write(0xDC0E, 0x11, 1000);
    EXPECT_EQ(count(1000), 0x0100);
    EXPECT_EQ(count(1001), 0x00FF);
    EXPECT_EQ(count(1000 + 256), 0);
    EXPECT_EQ(count(1000 + 257), 0x0100);
    // No flag before the underflow; the flag without the mask has no bit 7;
    // the read clears it until the next underflow.
    EXPECT_EQ(e.read(0xDC0D, 1100), 0x00);
    EXPECT_EQ(e.read(0xDC0D, 1300), 0x01);
    EXPECT_EQ(e.read(0xDC0D, 1301), 0x00);
    e.write(0xDC0D, 0x81, 1400);
    EXPECT_EQ(e.read(0xDC0D, 1600), 0x81);
    e.write(0xDC0D, 0x01, 1700);
    EXPECT_EQ(e.read(0xDC0D, 1900), 0x01);
    // A one shot underflows once and stops with the latch loaded.
    e.write(0xDC0E, 0x19, 2000);
    EXPECT_EQ(e.read(0xDC0D, 2300), 0x01);
    EXPECT_EQ(e.read(0xDC0D, 2800), 0x00);
    EXPECT_EQ(count(2800), 0x0100);
    // A flag not yet read stays over a restart.
    e.write(0xDC0E, 0x11, 3000);
    e.write(0xDC0E, 0x10, 3300);
    EXPECT_EQ(e.read(0xDC0D, 3400), 0x01);
}

// A program that starts the timer's interrupt on its cycle 18 and counts the
// interrupts in $02: the count follows the latch's period, and nothing comes
// while the mask is off or the I flag set. The handler reads $DC0D to
// acknowledge.
TEST(EmulatorCia1, TimerAInterruptsAtItsPeriod) {
    struct Case { const char* name; uint8_t mask; bool sei; uint16_t latch; uint64_t expected; };
    const Case cases[] = {
        {"enabled, 4,000 cycles", 0x81, false, 3999, 24},
        {"enabled, 9,853 cycles", 0x81, false, 9852, 10},
        {"masked off", 0x7F, false, 3999, 0},
        {"interrupts disabled", 0x81, true, 3999, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator e(false);
        const std::vector<uint8_t> code = {
            0xA9, uint8_t(c.latch), 0x8D, 0x04, 0xDC,       // lda #lo; sta $dc04
            0xA9, uint8_t(c.latch >> 8), 0x8D, 0x05, 0xDC,  // lda #hi; sta $dc05
            0xA9, c.mask, 0x8D, 0x0D, 0xDC,                 // lda #mask; sta $dc0d
            0xA9, 0x11, 0x8D, 0x0E, 0xDC,                   // lda #$11; sta $dc0e
            uint8_t(c.sei ? 0x78 : 0x58),                   // sei / cli
            0x4C, 0x15, 0x10,                               // jmp *
        };
        const std::vector<uint8_t> handler = {0xE6, 0x02, 0xAD, 0x0D, 0xDC, 0x40};
        std::copy(code.begin(), code.end(), e.ram().begin() + 0x1000);
        std::copy(handler.begin(), handler.end(), e.ram().begin() + 0x2000);
        e.ram()[0xFFFE] = 0x00;
        e.ram()[0xFFFF] = 0x20;
        e.registers().pc = 0x1000;
        e.registers().p = 0x24;
        while (e.now() < 100000) ASSERT_TRUE(e.step());
        EXPECT_EQ(e.ram()[0x02], c.expected);
        EXPECT_EQ(e.at_idle_loop(), e.registers().pc == 0x1015);
    }
}

}  // namespace
}  // namespace zentaril
