#include "core/prg/emulator.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/prg/program.h"

namespace zentaril {
namespace {

// A model with `code` at $1000 and pc there.
Emulator with_code(std::vector<uint8_t> code, bool ntsc = false) {
    Emulator e(ntsc);
    std::copy(code.begin(), code.end(), e.ram().begin() + 0x1000);
    e.registers().pc = 0x1000;
    return e;
}

// The CPU cycles one step takes.
uint64_t step_cycles(Emulator& e) {
    const uint64_t before = e.cpu_cycles();
    EXPECT_TRUE(e.step());
    return e.cpu_cycles() - before;
}

TEST(DecodeTable, HoldsTheAssemblersOpcodesAndBrk) {
    const DecodeTable& table = decode_table();
    size_t valid = 0;
    size_t undocumented = 0;
    for (const DecodeEntry& entry : table) {
        valid += entry.valid;
        undocumented += entry.valid && is_undocumented(entry.mnemonic);
    }
    EXPECT_EQ(valid, 212u);
    EXPECT_EQ(undocumented, 61u);
    EXPECT_EQ(table[0x00].mnemonic, "brk");
    EXPECT_FALSE(table[0xE2].valid);
    EXPECT_EQ(table[0x6C].mnemonic, "jmp");
    EXPECT_EQ(table[0x6C].mode, AddrMode::Ind);
    EXPECT_EQ(&decode_table(), &table);
}

TEST(Emulator, CountsCyclesByClassWithPenalties) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t x;
        uint8_t p;
        uint64_t cycles;
        uint16_t pc_after;
    };
    const Case cases[] = {
        {"E2 is a two-byte no-op", {0xE2, 0x55}, 0, 0x24, 2, 0x1002},
        {"lda abs,x without a page cross", {0xBD, 0x00, 0x10}, 0x20, 0x24, 4, 0x1003},
        {"lda abs,x across a page", {0xBD, 0xF0, 0x10}, 0x20, 0x24, 5, 0x1003},
        {"sta abs,x always 5", {0x9D, 0x00, 0x20}, 0, 0x24, 5, 0x1003},
        {"inc abs,x 7", {0xFE, 0x00, 0x20}, 0, 0x24, 7, 0x1003},
        {"asl a 2", {0x0A}, 0, 0x24, 2, 0x1001},
        {"branch not taken", {0xD0, 0x10}, 0, 0x26, 2, 0x1002},
        {"branch taken, same page", {0xD0, 0x10}, 0, 0x24, 3, 0x1012},
        {"branch taken, other page", {0xD0, 0x80}, 0, 0x24, 4, 0x0F82},
        {"jmp indirect 5", {0x6C, 0x00, 0x30}, 0, 0x24, 5, 0x0000},
        {"jsr 6", {0x20, 0x00, 0x30}, 0, 0x24, 6, 0x3000},
        {"pla 4", {0x68}, 0, 0x24, 4, 0x1001},
        {"dcp (zp),y 8", {0xD3, 0x10}, 0, 0x24, 8, 0x1002},
        {"top abs,x across a page", {0x1C, 0xFF, 0x20}, 1, 0x24, 5, 0x1003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator e = with_code(c.code);
        e.registers().x = c.x;
        e.registers().p = c.p;
        EXPECT_EQ(step_cycles(e), c.cycles);
        EXPECT_EQ(e.registers().pc, c.pc_after);
    }
}

// The 6502 fetches the high byte of an indirect jump's pointer from the same
// page: jmp ($10FF) takes it from $1000.
TEST(Emulator, IndirectJumpWrapsInItsPage) {
    Emulator e = with_code({0x6C, 0xFF, 0x10});
    e.ram()[0x10FF] = 0x34;
    e.ram()[0x1100] = 0x99;
    // $1000 holds the jmp's own opcode, $6C.
    ASSERT_TRUE(e.step());
    EXPECT_EQ(e.registers().pc, 0x6C34);
}

TEST(Emulator, AnOpcodeWithoutDecodeIsAnErrorValue) {
    Emulator e = with_code({0x02});
    const auto stepped = e.step();
    ASSERT_FALSE(stepped);
    EXPECT_EQ(stepped.error(), "no opcode $02 at $1000");
    EXPECT_EQ(e.cpu_cycles(), 0u);
}

TEST(Emulator, AddsAndSubtractsWithoutDecimalMode) {
    struct Case {
        uint8_t a, value, p;
        bool subtract;
        uint8_t a_after, p_after;
    };
    const Case cases[] = {
        {0x50, 0x50, 0x24, false, 0xA0, 0xE4},  // overflow into the sign
        {0xFF, 0x01, 0x24, false, 0x00, 0x27},  // carry out, zero
        {0x09, 0x01, 0x2C, false, 0x0A, 0x2C},  // D set changes nothing
        {0x00, 0x01, 0x25, true, 0xFF, 0xA4},   // borrow
        {0x80, 0x01, 0x25, true, 0x7F, 0x65},   // overflow out of the sign
    };
    for (const Case& c : cases) {
        Emulator e = with_code({uint8_t(c.subtract ? 0xE9 : 0x69), c.value});
        e.registers().a = c.a;
        e.registers().p = c.p;
        ASSERT_TRUE(e.step());
        EXPECT_EQ(e.registers().a, c.a_after);
        EXPECT_EQ(e.registers().p, c.p_after) << int(c.a) << " " << int(c.value);
    }
}

TEST(Emulator, EntersTheRasterInterruptTwoCyclesAfterTheLineStarts) {
    // cli, then jmp * forever; the IRQ vector points at $2000: jmp *.
    Emulator e = with_code({0x58, 0x4C, 0x01, 0x10});
    e.ram()[0xFFFE] = 0x00;
    e.ram()[0xFFFF] = 0x20;
    e.ram()[0x2000] = 0x4C;
    e.ram()[0x2001] = 0x00;
    e.ram()[0x2002] = 0x20;
    e.write(0xD012, 100, 0);
    e.write(0xD01A, 0x01, 0);
    e.write(0xD011, 0x0B, 0);  // blanked: no badlines
    const uint64_t line_start = 100 * 63;
    while (e.registers().pc != 0x2000) {
        ASSERT_TRUE(e.step());
        ASSERT_LT(e.now(), line_start + 20);
    }
    // The jmp * steps take 3 cycles; the last instruction began at least two
    // cycles after the line start and the interrupt's 7 cycles followed it.
    const uint64_t entered = e.now() - 7;
    EXPECT_GE(entered, line_start + 2);
    EXPECT_LT(entered, line_start + 2 + 3);
    EXPECT_EQ(e.ram()[0x1FF], 0x10);  // pc high byte
    EXPECT_EQ(e.ram()[0x1FE], 0x01);
    EXPECT_EQ(e.ram()[0x1FD] & 0x30, 0x20);  // B clear
    EXPECT_TRUE(e.registers().p & 0x04);
}

TEST(Emulator, IdleLoopUnderSeiStaysIdle) {
    Emulator e = with_code({0x78, 0x4C, 0x01, 0x10});
    e.write(0xD012, 10, 0);
    e.write(0xD01A, 0x01, 0);
    ASSERT_TRUE(e.step());
    for (int i = 0; i < 400; ++i) {
        ASSERT_TRUE(e.at_idle_loop());
        ASSERT_TRUE(e.step());
    }
    EXPECT_EQ(e.registers().pc, 0x1001);
    EXPECT_TRUE(e.irq_flags() & 1);
}

TEST(Emulator, ReadsTheRasterLine) {
    Emulator e(false);
    const uint64_t at = 300 * 63 + 5;
    e.advance_vic(at);
    EXPECT_EQ(e.read(0xD012, at), 44);
    EXPECT_EQ(e.read(0xD011, at) & 0x80, 0x80);
    EXPECT_EQ(e.read(0xD011, 100 * 63), 0x1B);
    EXPECT_EQ(e.read(0xD051, 100 * 63), 0x1B);  // a mirror
    EXPECT_EQ(e.read(0xD03F, 0), 0xFF);
    Emulator n(true);
    EXPECT_EQ(n.read(0xD012, 262 * 65 + 64), 6);
}

// With the display enabled at line 48 and $D011 = $1B, lines 51, 59, ...
// 243 are badlines; the VIC holds reads from cycle 11 and writes from 14 to 54.
TEST(Emulator, BadlinesStopReadsAndWrites) {
    size_t count = 0;
    std::vector<uint64_t> lines;
    for (uint64_t line = 0; line < 312; ++line) {
        Emulator probe(false);
        probe.advance_vic(line * 63);
        for (const BusWindow& w : probe.windows())
            if (w.ba_start == line * 63 + 11) lines.push_back(line), ++count;
    }
    ASSERT_EQ(count, 25u);
    EXPECT_EQ(lines.front(), 51u);
    EXPECT_EQ(lines.back(), 243u);

    const uint64_t start = 59 * 63;
    struct Case {
        uint64_t cycle;
        uint64_t writes;
        uint64_t waited;
    };
    const Case cases[] = {{20, 0, 34}, {12, 1, 0}, {14, 1, 40}, {10, 0, 0}, {54, 0, 0}};
    for (const Case& c : cases) {
        Emulator m(false);
        m.skip_to(start + c.cycle);
        const uint64_t vic_before = m.vic_cycles();
        const uint64_t at = m.bus_wait(1, c.writes, std::nullopt);
        EXPECT_EQ(m.vic_cycles() - vic_before, c.waited) << c.cycle;
        EXPECT_EQ(at, start + c.cycle + c.waited);
    }
}

TEST(Emulator, ALateD011WriteStartsOneBadline) {
    struct Case {
        uint64_t cycle;
        bool second;
        bool starts;
    };
    const Case cases[] = {{30, false, true}, {53, false, true}, {54, false, false},
                          {30, true, false}};
    const uint64_t line = 100;  // raster line 100: low bits 4, not a badline with $1B
    for (const Case& c : cases) {
        Emulator e(false);
        const uint64_t start = line * 63;
        e.advance_vic(start + c.cycle);
        if (c.second) e.write(0xD011, 0x1C, start + 20);
        const size_t before = e.windows().size();
        e.write(0xD011, 0x1C, start + c.cycle);
        const bool started = e.windows().size() > before;
        EXPECT_EQ(started, c.starts) << c.cycle << " " << c.second;
        if (started) {
            EXPECT_EQ(e.windows().back(),
                      (BusWindow{start + c.cycle + 1, start + c.cycle + 4, start + 54}));
        }
    }
}

std::vector<uint64_t> sprite_lines(Emulator& e, uint64_t from, uint64_t to) {
    std::vector<uint64_t> lines;
    for (uint64_t line = from; line < to; ++line) {
        e.advance_vic(line * 63 + 60);
        for (const BusWindow& w : e.windows())
            if (w.ba_start == line * 63 + 54) {
                lines.push_back(line);
                break;
            }
    }
    return lines;
}

TEST(Emulator, SpriteDmaLasts21Or42Lines) {
    for (const bool expanded : {false, true}) {
        Emulator e(false);
        e.write(0xD011, 0x0B, 0);
        e.write(0xD001, 0x40, 0);
        e.write(0xD015, 0x01, 0);
        e.write(0xD017, expanded ? 0x01 : 0x00, 0);
        const std::vector<uint64_t> lines = sprite_lines(e, 0, 200);
        ASSERT_EQ(lines.size(), expanded ? 42u : 21u);
        EXPECT_EQ(lines.front(), 0x40u);
        EXPECT_EQ(lines.back(), 0x40u + lines.size() - 1);
    }
    // On PAL, Y = $10 also matches raster line 272.
    Emulator e(false);
    e.write(0xD011, 0x0B, 0);
    e.write(0xD001, 0x10, 0);
    e.write(0xD015, 0x01, 0);
    const std::vector<uint64_t> lines = sprite_lines(e, 0, 312);
    ASSERT_EQ(lines.size(), 42u);
    EXPECT_EQ(lines[21], 272u);
}

TEST(Emulator, NeighbouringSpritesShareAWindow) {
    struct Case {
        uint8_t enabled;
        std::vector<BusWindow> windows;  // relative to the line start
    };
    const Case cases[] = {
        {0x05, {{54, 57, 63}}},
        {0x09, {{54, 57, 59}, {60, 63, 65}}},
        {0xFF, {{54, 57, 73}}},
    };
    for (const Case& c : cases) {
        Emulator e(false);
        e.write(0xD011, 0x0B, 0);
        for (int i = 0; i < 8; ++i) e.write(uint16_t(0xD001 + 2 * i), 100, 0);
        e.write(0xD015, c.enabled, 0);
        const uint64_t start = 100 * 63;
        e.advance_vic(start + 54);
        std::vector<BusWindow> got;
        for (const BusWindow& w : e.windows())
            got.push_back({w.ba_start - start, w.aec_start - start, w.end - start});
        EXPECT_EQ(got, c.windows) << int(c.enabled);
    }
    // NTSC fetches two cycles later in its longer line.
    Emulator n(true);
    n.write(0xD011, 0x0B, 0);
    n.write(0xD001, 100, 0);
    n.write(0xD015, 0x01, 0);
    n.advance_vic(100 * 65 + 56);
    ASSERT_EQ(n.windows().size(), 1u);
    EXPECT_EQ(n.windows()[0].ba_start, 100u * 65 + 56);
}

TEST(Emulator, IoReadsAndWrites) {
    Emulator e(false);
    e.write(0xD020, 0x05, 0);
    e.write(0xD031, 0x12, 0);
    e.write(0xD01A, 0x01, 0);
    e.write(0xD800, 0x07, 0);
    e.write(0xDD00, 0x02, 0);
    e.write(0xD400, 0x33, 0);
    e.write(0x1234, 0x44, 0);
    struct Case {
        uint16_t address;
        uint8_t value;
    };
    const Case before_irq[] = {
        {0xD020, 0x05}, {0xD060, 0x05}, {0xD031, 0x12}, {0xD030, 0xFF}, {0xD03F, 0xFF},
        {0xD01E, 0x00}, {0xD01F, 0x00}, {0xD019, 0x70}, {0xDC00, 0xFF}, {0xDC01, 0xFF},
        {0xDC0D, 0x00}, {0xDD0D, 0x00}, {0xD800, 0x07}, {0xDD00, 0x02}, {0xD400, 0x33},
        {0x1234, 0x44}, {0xDD04, 0xFF}, {0xDD05, 0xFF},
    };
    for (const Case& c : before_irq) EXPECT_EQ(e.read(c.address, 0), c.value) << c.address;
    EXPECT_EQ(e.per_phi2(), 1u);  // $12 in $D031 is no turbo speed
    // The raster compare at line 0 sets the flag when line 312 (the next
    // frame's line 0) starts; an enabled flag sets bit 7, a write of 1 clears it.
    e.advance_vic(312 * 63);
    EXPECT_EQ(e.read(0xD019, 312 * 63), 0xF1);
    e.write(0xD019, 0x01, 312 * 63);
    EXPECT_EQ(e.read(0xD019, 312 * 63), 0x70);
    EXPECT_EQ(e.io()[0xD020 - 0xD000], 0);  // VIC registers are not plain memory
}

TEST(Emulator, TimerACountsDownAndReloads) {
    Emulator e(false);
    e.write(0xDD04, 0x00, 0);
    e.write(0xDD05, 0x01, 0);
    e.write(0xDD0E, 0x11, 1000);
    auto value = [&](uint64_t at) { return e.read(0xDD04, at) | e.read(0xDD05, at) << 8; };
    EXPECT_EQ(value(1000), 0x0100);
    EXPECT_EQ(value(1001), 0x00FF);
    EXPECT_EQ(value(1000 + 256), 0);
    EXPECT_EQ(value(1000 + 257), 0x0100);
    e.write(0xDD0E, 0x00, 1010);  // stop: the count holds
    EXPECT_EQ(value(5000), 0x0100 - 10);
}

TEST(Emulator, TurboRegisterChangesTheClock) {
    // lda #$8F; sta $D031; then eight nops.
    Emulator e = with_code({0xA9, 0x8F, 0x8D, 0x31, 0xD0, 0xEA, 0xEA, 0xEA, 0xEA});
    ASSERT_TRUE(e.step());
    ASSERT_TRUE(e.step());
    EXPECT_EQ(e.per_phi2(), 63u);
    const uint64_t phi2 = e.now();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(e.step());
    EXPECT_EQ(e.now(), phi2);  // 8 turbo cycles stay within one phi2 cycle
    // At 64 MHz a read of a VIC register takes one cycle more; a write does not.
    struct Access {
        std::vector<uint8_t> code;
        uint64_t cycles;
    };
    const Access accesses[] = {{{0xAD, 0x12, 0xD0}, 5}, {{0x8D, 0x20, 0xD0}, 4},
                               {{0xAD, 0x00, 0x20}, 4}, {{0xAD, 0x00, 0xD4}, 4}};
    for (const Access& access : accesses) {
        std::vector<uint8_t> code = {0xA9, 0x8F, 0x8D, 0x31, 0xD0};
        code.insert(code.end(), access.code.begin(), access.code.end());
        Emulator t = with_code(code);
        ASSERT_TRUE(t.step());
        ASSERT_TRUE(t.step());
        EXPECT_EQ(step_cycles(t), access.cycles) << int(access.code[2]);
    }
    // A CIA access waits for the phi2 cycle after its last cycle.
    Emulator c = with_code({0xA9, 0x8E, 0x8D, 0x31, 0xD0, 0xAD, 0x04, 0xDD});
    ASSERT_TRUE(c.step());
    ASSERT_TRUE(c.step());
    const uint64_t before = c.now();
    const uint64_t cpu = c.cpu_cycles();
    ASSERT_TRUE(c.step());
    EXPECT_EQ(c.now(), before + 1);
    EXPECT_GT(c.cpu_cycles(), cpu + 4);
}

TEST(LoadPrg, FindsTheSysNumberAndCutsAtTheTop) {
    {
        Emulator e(false);
        auto prg = prg_file_bytes(0x0801, basic_sys_line(2061));
        ASSERT_TRUE(e.load_prg(prg));
        EXPECT_EQ(e.registers().pc, 2061);
    }
    {
        // A SYS token as the 17th byte after the load address is not found.
        std::vector<uint8_t> prg = {0x01, 0x08};
        prg.resize(2 + 16, 0x20);
        prg.push_back(0x9E);
        prg.push_back('9');
        Emulator e(false);
        ASSERT_TRUE(e.load_prg(prg));
        EXPECT_EQ(e.registers().pc, 0);
    }
    {
        // Too big a number leaves pc at 0; the body past $FFFF is cut.
        std::vector<uint8_t> prg = {0xFE, 0xFF, 0x9E, '7', '0', '0', '0', '0', 0xAA};
        Emulator e(false);
        ASSERT_TRUE(e.load_prg(prg));
        EXPECT_EQ(e.registers().pc, 0);
        EXPECT_EQ(e.ram()[0xFFFE], 0x9E);
        EXPECT_EQ(e.ram()[0xFFFF], '7');
        EXPECT_EQ(e.ram()[0x0000], 0);
    }
    for (const std::vector<uint8_t>& short_image : {std::vector<uint8_t>{}, {0x01}}) {
        Emulator e(false);
        const auto loaded = e.load_prg(short_image);
        ASSERT_FALSE(loaded);
        EXPECT_NE(loaded.error().find("two-byte load address"), std::string::npos);
    }
}

// A body of code that loads at $0801, behind a SYS line to $080D.
std::vector<uint8_t> program_of(std::vector<uint8_t> code) {
    std::vector<uint8_t> body = basic_sys_line(2061);
    body.insert(body.end(), code.begin(), code.end());
    return prg_file_bytes(0x0801, body);
}

TEST(MeasureFrame, IdleAndBusyExtremes) {
    // sei; lda #$0B; sta $D011 (blank); jmp *.
    const auto idle = program_of({0x78, 0xA9, 0x0B, 0x8D, 0x11, 0xD0, 0x4C, 0x13, 0x08});
    const auto busy = program_of({0x78, 0xA9, 0x0B, 0x8D, 0x11, 0xD0, 0xEA, 0x4C, 0x13, 0x08});
    for (const bool ntsc : {false, true}) {
        const uint64_t frame = ntsc ? 17'095 : 19'656;
        const auto a = measure_frame(idle, ntsc);
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(*a, (UsageCycles{frame, 0, frame, 0}));
        const auto b = measure_frame(busy, ntsc);
        ASSERT_TRUE(b) << b.error();
        EXPECT_EQ(*b, (UsageCycles{frame, frame, 0, 0}));
    }
    // With the display on, the VIC's cycles come out of the idle time.
    const auto shown = program_of({0x78, 0x4C, 0x0E, 0x08});
    const auto c = measure_frame(shown, false);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->kernel, 0u);
    // 25 badlines, each stopping a read cycle of the jmp from cycle 11, 12
    // or 13 of the line until cycle 54.
    EXPECT_GE(c->vic, 25u * 41);
    EXPECT_LE(c->vic, 25u * 43);
    EXPECT_EQ(c->left, 19'656 - c->vic);
}

TEST(MeasureFrame, AnUndecodableOpcodeFailsTheMeasurement) {
    const auto result = measure_frame(program_of({0xEA, 0x12}), false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no opcode $12 at $080E");
}

}  // namespace
}  // namespace zentaril
