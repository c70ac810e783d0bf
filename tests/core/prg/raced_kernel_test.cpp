#include "core/prg/raced_kernel.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/prg/raced_lines.h"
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

}  // namespace
}  // namespace zentaril
