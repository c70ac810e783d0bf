#include "core/prg/raced_kernel.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/prg/cycle_delay.h"
#include "core/prg/raced_lines.h"
#include "core/prg/raced_timing.h"
#include "sim65_peer.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;
using M = AddrMode;

struct Clock {
    const char* name;
    const RacedTiming* timing;
    RacedPart part;  // the line routine the loop calls
};

const Clock clocks[] = {
    {"64 MHz", &raced_64mhz, {false, 0, 128, 0}},
    {"48 MHz", &raced_48mhz, {true, 2, 128, 0}},
};

// lda #first; sta $02; jmp S.l into the loop of a kernel with one line
// routine and its tables; mx_end is the code's end. The loop runs from line
// `first` to the last of `lines`.
std::vector<uint8_t> loop_program(const Clock& clock, const RacedStandard& standard,
                                  int64_t cols, int64_t m, int64_t lines, uint8_t first) {
    Assembler a(sim65_origin, true);
    a.equ("picture", 0x6000);
    a.imm("lda", first);
    a.op_u8("sta", M::Zp, 0x02);
    a.op_label_string("jmp", M::Abs, standard.label + ".l");
    EXPECT_TRUE(emit_raced_kernel(a, *clock.timing, standard, lines, 50, m));
    emit_line_routine(a, *clock.timing, 0, clock.part, cols, m);
    emit_raced_tables(a, std::vector<RacedLine>(size_t(lines), RacedLine{0, 3}));
    a.label("mx_end");
    const auto code = a.resolve();
    EXPECT_TRUE(code) << code.error();
    return code.value_or(std::vector<uint8_t>{});
}

// Each pass of the line loop lasts exactly a raster line of its standard on
// sim65, whatever the width and the two delays: two passes take a line more
// than one.
TEST(RacedKernelPeer, Sim65TimesEachLoopPassToALine) {
    if (!have_program("sim65")) GTEST_SKIP() << "sim65 (cc65) is not installed";
    TempDir dir;
    for (const Clock& clock : clocks) {
        const RacedTiming& t = *clock.timing;
        for (const auto& [cols, d1, d2] : {std::tuple<int64_t, int64_t, int64_t>{40, 484, 484},
                                           {48, 240, 240},
                                           {40, 484, 440},
                                           {48, 29, 200}}) {
            const int64_t m = raced_routine_delay(d1, d2);
            for (const bool ntsc : {false, true}) {
                const int64_t line = ntsc ? t.ntsc_line : t.pal_line;
                const int64_t delay = ntsc ? d1 : d2;
                const RacedStandard standard{ntsc ? "mx_sntsc" : "mx_spal", line, delay,
                                             raced_slack(t, line, cols, delay)};
                SCOPED_TRACE(fmt::format("{}, {}, {} columns, D1 {} / D2 {}", clock.name,
                                         ntsc ? "NTSC" : "PAL", cols, d1, d2));
                const uint64_t one =
                    run_sim65_timed(dir, loop_program(clock, standard, cols, m, 4, 3)).cycles;
                const uint64_t two =
                    run_sim65_timed(dir, loop_program(clock, standard, cols, m, 4, 2)).cycles;
                EXPECT_EQ(int64_t(two - one), line);
            }
        }
    }
}

TEST(RacedKernel, SyncAndLoopOnTheKernelsPage) {
    for (const Clock& clock : clocks) {
        SCOPED_TRACE(clock.name);
        const RacedTiming& t = *clock.timing;
        Assembler a(0x0810, true);
        a.equ("picture", 0x6000);
        a.label("mx_end");
        const RacedStandard standard{"mx_spal", t.pal_line, 484, raced_slack(t, t.pal_line, 40, 484)};
        ASSERT_TRUE(emit_raced_kernel(a, t, standard, 200, 46, 467));
        const uint16_t kernel_end = a.here();
        emit_line_routine(a, t, 0, clock.part, 40, 467);
        emit_raced_tables(a, std::vector<RacedLine>(200, RacedLine{0, 0}));
        const auto at = [&](const std::string& name) { return a.eval(Operand::label(name)).value(); };
        EXPECT_EQ(at("mx_spal"), 0x0900);
        EXPECT_EQ(at("mx_spal.l") >> 8, 0x09);
        EXPECT_EQ((kernel_end - 1) >> 8, 0x09);
        // The loop's jsr is patched with the line's routine on every pass.
        const auto code = a.resolve();
        ASSERT_TRUE(code);
        const size_t js = size_t(at("mx_spal.js") - 0x0810);
        EXPECT_EQ((*code)[js], 0x20);
        EXPECT_EQ((*code)[js + 1], 0xFF);
        EXPECT_EQ((*code)[js + 2], 0xFF);
        bool checked = false;
        for (const AsmItem& item : a.items())
            if (const auto* c = std::get_if<BranchPageCheck>(&item))
                checked = checked || (c->label == "mx_spal" && c->last_byte);
        EXPECT_TRUE(checked);
    }
}

// The 64 MHz sync, byte for byte: the poll, a line less 14 cycles, then the
// four tests, each taken path followed by a line less d + 9 cycles (d = 4,
// 2, 1) by the documented cycle counts, and the display blanked a line
// later.
TEST(RacedKernel, TheFastSyncDelaysByTheDocumentedCounts) {
    for (const int64_t line : {raced_64mhz.pal_line, raced_64mhz.ntsc_line}) {
        SCOPED_TRACE(line);
        const int64_t t0 = 90;
        Assembler a(0x0900, true);
        a.label("mx_end");
        const RacedStandard standard{"mx_s", line, 744, raced_slack(raced_64mhz, line, 40, 744)};
        ASSERT_TRUE(emit_raced_kernel(a, raced_64mhz, standard, 200, t0, 727));
        emit_raced_tables(a, std::vector<RacedLine>(200, RacedLine{0, 0}));
        a.label("mx_r0");
        const auto code = a.resolve();
        ASSERT_TRUE(code) << code.error();

        Assembler want(0x0900, true);
        want.op_u16("lda", M::Abs, 0xD012);
        want.label("w0");
        want.op_u16("cmp", M::Abs, 0xD012);
        want.op_label("beq", M::Rel, "w0");
        emit_delay_xy(want, line - 14);
        const int64_t shift[] = {4, 2, 1};
        for (int i = 0; i < 4; ++i) {
            const std::string taken = fmt::format("t{}", i);
            want.op_u16("lda", M::Abs, 0xD012);
            want.imm("cmp", uint32_t(t0 + i));
            want.op_label("beq", M::Rel, taken);
            if (i < 3) want.op("bne", M::Rel, Operand::num(int64_t(want.here()) + 2));
            emit_nops(want, i == 0 ? 3 : i == 1 || i == 3 ? 1 : 0);
            want.label(taken);
            if (i < 3) emit_delay_xy(want, line - shift[i] - 9);
        }
        emit_delay_xy(want, line - 4);
        want.imm("lda", 0x0B);
        want.op_u16("sta", M::Abs, 0xD011);
        emit_delay_xy(want, line - 9);
        want.imm("lda", 0x00);
        want.op_u8("sta", M::Zp, 0x02);
        const auto sync = want.resolve();
        ASSERT_TRUE(sync) << sync.error();
        ASSERT_GE(code->size(), sync->size());
        EXPECT_EQ(std::vector<uint8_t>(code->begin(), code->begin() + long(sync->size())), *sync);
    }
}

}  // namespace
}  // namespace zentaril
