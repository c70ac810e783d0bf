#include "core/interlace/interlace_viewer.h"

#include <fmt/format.h>

#include "core/prg/bitmap_viewer.h"
#include "core/prg/emulator.h"
#include "core/prg/raster_usage.h"
#include "core/prg/viewer_routines.h"

namespace zentaril {

using M = AddrMode;

namespace {

// One frame's switch: its bank, screen and scroll, stored back to back.
void emit_switch(Assembler& a, std::string_view bank, uint8_t d018, uint8_t d016) {
    a.op_label("lda", M::Abs, bank);
    a.op_u16("sta", M::Abs, 0xDD00);
    a.imm("lda", d018);
    a.op_u16("sta", M::Abs, 0xD018);
    a.imm("lda", d016);
    a.op_u16("sta", M::Abs, 0xD016);
}

// Waits for the switch line, whose low byte no other line of either
// standard has (PAL's lines past 255 end at 311, NTSC's at 262).
void emit_wait_switch_line(Assembler& a, std::string_view label) {
    a.label(label);
    a.op_u16("lda", M::Abs, 0xD012);
    a.imm("cmp", interlace_switch_line & 0xFF);
    a.op_label("bne", M::Rel, label);
}

// Waits until the switch line has passed, so that one frame switches once.
void emit_wait_line_over(Assembler& a, std::string_view label) {
    a.label(label);
    a.op_u16("lda", M::Abs, 0xD012);
    a.imm("cmp", interlace_switch_line & 0xFF);
    a.op_label("beq", M::Rel, label);
}

}  // namespace

namespace {

// The viewer's code at `origin`, the same instructions wherever it goes.
Assembler interlace_viewer_code(const InterlaceData& data, uint8_t border, uint16_t origin,
                                const ViewerTune* tune) {
    Assembler a(origin, false);
    detail::viewer_start_without_priority(a);

    a.comment("each frame's $DD00: bank 1 for frame 0, bank 2 for frame 1, the other bits kept");
    a.op_u16("lda", M::Abs, 0xDD00);
    a.op_label("sta", M::Abs, "bank0");
    a.imm("and", 0xFC);
    a.imm("ora", 0x01);
    a.op_label("sta", M::Abs, "bank1");

    a.comment("multicolor bitmap, frame 0's screen and scroll, the colors");
    a.equ("background", data.background & 0x0F);
    a.equ("border", border & 0x0F);
    a.imm("lda", 0x08);
    a.op_u16("sta", M::Abs, 0xD018);
    a.imm("lda", 0x18);
    a.op_u16("sta", M::Abs, 0xD016);
    a.op("lda", M::Imm, Operand::label("background"));
    a.op_u16("sta", M::Abs, 0xD021);
    a.op("lda", M::Imm, Operand::label("border"));
    a.op_u16("sta", M::Abs, 0xD020);

    a.comment("the color RAM from `colors`, 4 x 250 bytes; both frames share it");
    colour_ram_copy(a, "colors");

    if (tune) emit_tune_init(a, *tune);
    a.label("vb");
    a.op_u16("lda", M::Abs, 0xD011);
    a.op_label("bpl", M::Rel, "vb");
    a.imm("lda", 0x3B);
    a.op_u16("sta", M::Abs, 0xD011);

    a.comment(fmt::format("the two frames in turn, switched on raster line {} (lower border)",
                          interlace_switch_line));
    a.label("main");
    emit_wait_switch_line(a, "wait0");
    emit_switch(a, "bank0", 0x08, 0x18);
    if (tune) a.op_label("jsr", M::Abs, "tune_frame");
    emit_wait_line_over(a, "over0");
    emit_wait_switch_line(a, "wait1");
    emit_switch(a, "bank1", 0x18, 0x19);
    if (tune) a.op_label("jsr", M::Abs, "tune_frame");
    emit_wait_line_over(a, "over1");
    a.op_label("jmp", M::Abs, "main");
    a.label("rti");
    a.op("rti", M::Imp, Operand::none());
    if (tune) emit_tune_frame_routine(a, *tune);

    a.label("bank0");
    a.bytes(std::vector<uint8_t>{0});
    a.label("bank1");
    a.bytes(std::vector<uint8_t>{0});
    a.label("colors");
    a.comment("color RAM, a byte a cell: the color of bit pair %11 (low nybble); copied to $D800");
    a.bytes_rows(data.colour, 40);
    return a;
}

}  // namespace

std::vector<KeptRange> interlace_viewer_kept() {
    return {{0x4000, 0x43E7, "frame 0's screen"},
            {0x6000, 0x7F3F, "frame 0's bitmap"},
            {0x8400, 0x87E7, "frame 1's screen"},
            {0xA000, 0xBF3F, "frame 1's bitmap"}};
}

Result<Program> build_interlace_viewer(const InterlaceData& data, uint8_t border,
                                       const ViewerTune* tune) {
    if (tune) {
        if (tune->cia)
            return std::unexpected(
                "a CIA tune can't play in the interlace viewer: its timer's interrupt could come "
                "while the viewer switches the frames; a tune played once a frame (VBI speed) can");
        auto room = check_tune_room(*tune, interlace_viewer_kept(), "interlace");
        if (!room) return std::unexpected(std::move(room.error()));
    }
    Assembler a = interlace_viewer_code(data, border, basic_stub_end, tune);
    if (tune) {
        const auto origin = place_viewer_code(a.code().size(), *tune, interlace_viewer_kept());
        if (!origin) return std::unexpected(std::move(origin.error()));
        if (*origin != basic_stub_end) a = interlace_viewer_code(data, border, *origin, tune);
    }

    const size_t end = size_t(a.origin()) + a.code().size();
    if (!tune && end > 0x4000)
        return std::unexpected(
            fmt::format("the viewer's code reaches ${:04X}, past the screen at ${:04X}", end, 0x4000));

    std::vector<Block> blocks;
    blocks.push_back(Block::basic(a.origin()));
    auto code = Block::code("the viewer, then the color RAM's bytes", std::move(a));
    if (!code) return std::unexpected(std::move(code.error()));
    blocks.push_back(std::move(*code));
    const char* screen_text = "a byte a cell, row by row: two of its colors (high, low nybble)";
    blocks.push_back(Block::data(0x4000, "screen0", fmt::format("frame 0's screen, {}", screen_text),
                                 data.screen[0], 40));
    blocks.push_back(Block::data(0x6000, "bitmap0",
                                 "frame 0's bitmap, cell by cell (8 bytes a cell, 40 cells a row)",
                                 data.bitmap[0], 16));
    blocks.push_back(Block::data(0x8400, "screen1", fmt::format("frame 1's screen, {}", screen_text),
                                 data.screen[1], 40));
    blocks.push_back(Block::data(0xA000, "bitmap1",
                                 "frame 1's bitmap, shown one pixel right, cell by cell (8 bytes a "
                                 "cell, 40 cells a row)",
                                 data.bitmap[1], 16));
    if (tune) blocks.push_back(tune_block(*tune));

    std::vector<std::string> uses{"$01 = $35: BASIC and the KERNAL switched out (RAM under them), I/O in.",
         "The IRQ and NMI vectors ($FFFE, $FFFA: RAM under the KERNAL) point at `rti`; no CIA "
         "or VIC interrupts, no sprites.",
         "Frame 0: VIC bank 1 ($DD00 bits 0-1 %10), the screen at $4000, the bitmap at $6000 "
         "($D018 = $08), $D016 = $18. Frame 1: bank 2 (%01), the screen at $8400, the bitmap at "
         "$A000 ($D018 = $18), $D016 = $19 (one pixel right).",
         fmt::format("The switch is polled on raster line {}: any C64, PAL or NTSC; the CPU is "
                     "free but for the polling.",
                     interlace_switch_line),
         "No zero page but $01. It never returns: it loops in `main`."};
    if (tune) {
        uses[3] = fmt::format("The switch is polled on raster line {}: any C64, PAL or NTSC. "
                              "Right after each switch the loop calls the tune's play "
                              "(`tune_frame`), which must return before the line comes again.",
                              interlace_switch_line);
        uses[4] = "No zero page but $01 and what the tune uses. It never returns: it loops in "
                  "`main`.";
    }
    auto program = Program::link(std::move(blocks), std::move(uses));
    if (!program) return std::unexpected(std::move(program.error()));
    program->set_notes({{0xFFFA, 0xFFFF, "the NMI and IRQ vectors"}},
                       "the screens, bitmaps and colors blocks and the background and border "
                       "constants: the code is the same for any picture");
    return std::move(*program);
}

namespace {

nlohmann::json measure_frame_use() {
    auto program = build_interlace_viewer(InterlaceData{}, 0);
    if (!program) return nullptr;
    auto usage = measure_usage(
        program->prg(),
        fmt::format("The viewer polls $D012 all frame: on raster line {} it writes the other frame's "
                    "bank ($DD00), screen ($D018) and scroll ($D016), 20 cycles, and waits for the "
                    "line to pass. No cycle is left for other code: a program that shares the "
                    "frame must switch the frames from a raster interrupt on that line.",
                    interlace_switch_line));
    if (!usage) return nullptr;
    auto json = usage_to_json(*usage);
    if (!json) return nullptr;
    return std::move(*json);
}

}  // namespace

const nlohmann::json& interlace_frame_use() {
    // A function-local static: the first caller measures, a caller that comes
    // meanwhile waits, later ones read.
    static const nlohmann::json figures = measure_frame_use();
    return figures;
}

std::array<uint64_t, 2> interlace_tune_left() {
    static const std::array<uint64_t, 2> left = [] {
        const std::vector<uint8_t> blank(1000, 0), bitmap(8000, 0);
        auto program = build_bitmap_viewer(bitmap, blank, blank, 0, 0);
        if (!program) return std::array<uint64_t, 2>{0, 0};
        auto usage = measure_usage(program->prg(), "");
        if (!usage) return std::array<uint64_t, 2>{0, 0};
        auto less_line = [](uint64_t free, const VideoStandard& s) {
            return free > s.cycles_per_line ? free - s.cycles_per_line : 0;
        };
        return std::array<uint64_t, 2>{less_line(usage->pal.left, pal_6569),
                                       less_line(usage->ntsc.left, ntsc_6567r8)};
    }();
    return left;
}

}  // namespace zentaril
