#include "core/export/raced_viewer.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/export/count_text.h"
#include "core/mixed/mixed_blocks.h"
#include "core/mixed/mixed_data.h"
#include "core/prg/raced_kernel.h"
#include "core/prg/raced_lines.h"
#include "core/prg/raced_timing.h"
#include "core/prg/turbo_speed.h"

namespace zentaril {

using M = AddrMode;


namespace {

constexpr uint16_t code_origin = 0x0810;  // 10 SYS 2064
constexpr uint16_t io_start = 0xD000;

bool is_fast(const RacedTiming& t) { return t.per_phi2 == raced_64mhz.per_phi2; }
int mhz_of(const RacedTiming& t) { return is_fast(t) ? 64 : 48; }

// The values every part of the program derives from the picture's size.
struct Frame {
    int64_t cols;  // 8-pixel columns: 40 or 48
    int64_t top;   // lines above the picture in 51-250
    int64_t first; // F: the raster line of the picture's first line
    int64_t end;   // E: the raster line at which its last line has ended
    int64_t sync;  // T: the raster line each frame's drawing begins at
    uint8_t last_zp;
};

Frame frame_of(int mhz, size_t width, size_t height) {
    Frame f{};
    f.cols = int64_t(width / 8);
    f.top = (200 - int64_t(height)) / 2;
    f.first = 51 + f.top;
    f.end = f.first + int64_t(height);
    f.sync = f.top + (mhz == 64 ? 44 : 48);
    f.last_zp = uint8_t(0xB0 + f.cols - 1);
    return f;
}

const RacedTiming& timing_of(int mhz) { return mhz == 64 ? raced_64mhz : raced_48mhz; }

void imp(Assembler& a, std::string_view mnemonic) { a.op(mnemonic, M::Imp, Operand::none()); }

// A: the ROMs, the interrupts and the display off, the turbo on, and the
// colours and out values zeroed.
void emit_start(Assembler& a, bool fast) {
    a.label("start");
    a.comment(fast ? "the ROMs, the interrupts and the display off, the turbo on ($D031 = $8F: "
                     "64 MHz, badline timing off)"
                   : "the ROMs, the interrupts and the display off, the turbo on ($D031 = $8F; "
                     "the speed is chosen after the hold)");
    imp(a, "sei");
    a.imm("lda", 0x35);
    a.op_u8("sta", M::Zp, 0x01);
    a.op("lda", M::Imm, Operand::lo("mx_rti"));
    a.op_u16("sta", M::Abs, 0xFFFA);
    a.op("lda", M::Imm, Operand::hi("mx_rti"));
    a.op_u16("sta", M::Abs, 0xFFFB);
    a.imm("lda", 0x7F);
    a.op_u16("sta", M::Abs, 0xDC0D);
    a.op_u16("sta", M::Abs, 0xDD0D);
    a.op_u16("lda", M::Abs, 0xDC0D);
    a.op_u16("lda", M::Abs, 0xDD0D);
    a.imm("lda", 0x8F);
    a.op_u16("sta", M::Abs, 0xD031);
    a.imm("lda", 0x00);
    a.op_u8("sta", M::Zp, 0x03);
    const std::vector<uint16_t> zeroed =
        fast ? std::vector<uint16_t>{0xD020, 0xD021, 0xD015, 0x0340, 0x0341, 0x0342, 0x0343}
             : std::vector<uint16_t>{0xD020, 0xD021, 0xD015, 0x0343, 0x0344, 0x0345};
    for (const uint16_t address : zeroed) a.op_u16("sta", M::Abs, address);
    a.imm("lda", 0x0B);
    a.op_u16("sta", M::Abs, 0xD011);
}

// B: the turbo's reset hold, then the speed check.
void emit_hold(Assembler& a) {
    a.comment("the turbo's reset hold: 320 frames (5.3 s NTSC, 6.4 s PAL) at 1 MHz");
    a.imm("ldx", 64);
    a.imm("ldy", 2);
    a.label("mx_hold");
    a.label("mx_h1");
    a.op_u16("lda", M::Abs, 0xD011);
    a.op_label("bmi", M::Rel, "mx_h1");
    a.op_u16("lda", M::Abs, 0xD012);
    a.imm("cmp", 100);
    a.op_label("bne", M::Rel, "mx_h1");
    a.label("mx_h2");
    a.op_u16("lda", M::Abs, 0xD012);
    a.imm("cmp", 100);
    a.op_label("beq", M::Rel, "mx_h2");
    imp(a, "dex");
    a.op_label("bne", M::Rel, "mx_hold");
    imp(a, "dey");
    a.op_label("bne", M::Rel, "mx_hold");
    a.op_label("jsr", M::Abs, "mx_check");
}

// C: PAL or NTSC by the highest raster line seen past 255; D: each frame
// from line t into the standard's kernel.
void emit_standard_and_frame(Assembler& a, int64_t t) {
    a.comment("the standard by the frame's last line (262 NTSC, 311 PAL), then each frame from "
              "line T");
    a.label("mx_s1");
    a.op_u16("lda", M::Abs, 0xD011);
    a.op_label("bpl", M::Rel, "mx_s1");
    a.imm("ldx", 0);
    a.label("mx_s2");
    a.op_u16("lda", M::Abs, 0xD012);
    a.op_u8("stx", M::Zp, 0x05);
    a.op_u8("cmp", M::Zp, 0x05);
    a.op_label("bcc", M::Rel, "mx_s3");
    imp(a, "tax");
    a.label("mx_s3");
    a.op_u16("lda", M::Abs, 0xD011);
    a.op_label("bmi", M::Rel, "mx_s2");
    a.imm("lda", 0);
    a.imm("cpx", 0x20);
    a.op_label("bcc", M::Rel, "mx_s4");
    a.imm("lda", 1);
    a.label("mx_s4");
    a.op_u8("sta", M::Zp, 0x04);

    a.label("mx_frame");
    a.op_u16("lda", M::Abs, 0xD011);
    a.op_label("bmi", M::Rel, "mx_frame");
    a.op_u16("lda", M::Abs, 0xD012);
    a.imm("cmp", uint32_t(t));
    a.op_label("bne", M::Rel, "mx_frame");
    a.label("mx_go");
    a.op_u8("lda", M::Zp, 0x04);
    a.op_label("beq", M::Rel, "mx_go_n");
    a.op_label("jmp", M::Abs, "mx_spal");
    a.label("mx_go_n");
    a.op_label("jmp", M::Abs, "mx_sntsc");
}


// E: the frame's end. At 64 MHz the time left to the next frame's sync is
// counted, 18 cycles a count, and the next frame starts at once.
Result<void> emit_frame_end(Assembler& a, bool fast, int64_t t, const std::string& own_code) {
    a.comment(own_code);
    if (!fast) {
        a.comment("here: the frame counted at $0343, then the wait for the sync's line");
        a.label("mx_end");
        a.op_u16("inc", M::Abs, 0x0343);
        a.op_label("jmp", M::Abs, "mx_frame");
        a.label("mx_rti");
        imp(a, "rti");
        return {};
    }
    a.comment("here: the frame's free time, counted (18 cycles a count) to $0340: to line 256, "
              "past it, then to the sync's line");
    a.label("mx_end");
    a.imm("lda", 0);
    for (const uint8_t zp : {0x05, 0x06, 0x07}) a.op_u8("sta", M::Zp, zp);
    const uint16_t page = uint16_t(a.here() >> 8);
    for (int k = 0; k < 3; ++k) {
        const std::string loop = fmt::format("mx_f{}", k);
        const std::string skip = loop + "s";
        a.label_string(loop);
        a.op_u8("inc", M::Zp, 0x05);
        a.op_label_string("bne", M::Rel, skip);
        a.op_u8("inc", M::Zp, 0x06);
        a.op_label_string("bne", M::Rel, skip);
        a.op_u8("inc", M::Zp, 0x07);
        a.label_string(skip);
        if (k < 2) {
            imp(a, "nop");
            a.op_u16("bit", M::Abs, 0xD011);
            a.op_label_string(k == 0 ? "bpl" : "bmi", M::Rel, loop);
        } else {
            a.op_u16("lda", M::Abs, 0xD012);
            a.imm("cmp", uint32_t(t));
            a.op_label_string("bne", M::Rel, loop);
        }
    }
    a.check_branch_page("mx_f0", false, "the free-time count: a branch across a page takes a "
                                        "cycle more");
    if (uint16_t(a.here() >> 8) != page)
        return std::unexpected("the free-time count must sit in one page");
    const uint16_t out[] = {0x0340, 0x0341, 0x0342};
    for (int k = 0; k < 3; ++k) {
        a.op_u8("lda", M::Zp, uint8_t(0x05 + k));
        a.op_u16("sta", M::Abs, out[k]);
    }
    a.op_u16("inc", M::Abs, 0x0343);
    a.op_label("jmp", M::Abs, "mx_go");
    a.label("mx_rti");
    imp(a, "rti");
    return {};
}

// F: the speed test on a page of its own, so that its delay keeps its
// documented cycles.
Result<void> emit_speed_page(Assembler& a) {
    a.align(256);
    const uint16_t page = uint16_t(a.here() >> 8);
    emit_speed_test(a);
    a.check_branch_page("mx.speed", true, "the speed test: its delay's timing");
    if (uint16_t(uint16_t(a.here() - 1) >> 8) != page)
        return std::unexpected("the speed test must sit in one page");
    return {};
}

Result<Program> build(const RacedTiming& t, const Picture& picture, const Mixed& layout,
                      int64_t d1, int64_t d2) {
    const bool fast = is_fast(t);
    const int mhz = mhz_of(t);
    const size_t width = picture.width, height = picture.height;
    if (width != 320 && width != 384)
        return std::unexpected(fmt::format("a raced picture is 320 or 384 wide, not {}", width));
    if (height < 1 || height > 200)
        return std::unexpected(fmt::format("a raced picture has 1-200 lines, not {}", height));
    const MixedLayout data_layout = mixed_data_layout(height, layout, width, !fast);
    std::vector<uint8_t> data = encode_mixed_data(picture, layout, !fast);
    const Frame f = frame_of(mhz, width, height);
    if (auto fits = check_raced_timing(t, d1, d2, f.cols); !fits)
        return std::unexpected(std::move(fits.error()));
    const int64_t m = raced_routine_delay(d1, d2);

    Assembler a(code_origin, true);
    emit_start(a, fast);
    emit_hold(a);
    emit_standard_and_frame(a, f.sync);
    if (auto end = emit_frame_end(a, fast, f.sync, raced_own_code_note(mhz, width, height, f.sync));
        !end)
        return std::unexpected(std::move(end.error()));
    if (auto speed = emit_speed_page(a); !speed) return std::unexpected(std::move(speed.error()));
    const SpeedMessages& messages = speed_messages(int(t.per_phi2));
    emit_check_routine(a, int(t.per_phi2));
    emit_speed_fail(a, messages.registers, messages.speed);

    const RacedStandard standards[] = {
        {"mx_sntsc", t.ntsc_line, d1, raced_slack(t, t.ntsc_line, f.cols, d1)},
        {"mx_spal", t.pal_line, d2, raced_slack(t, t.pal_line, f.cols, d2)},
    };
    for (const RacedStandard& standard : standards)
        if (auto kernel = emit_raced_kernel(a, t, standard, int64_t(height), f.top + 46, m);
            !kernel)
            return std::unexpected(std::move(kernel.error()));
    for (size_t i = 0; i < data_layout.chunks.size(); ++i) {
        const MixedChunk& chunk = data_layout.chunks[i];
        const RacedPart part{chunk.chunky, int(chunk.block_w), uint32_t(chunk.stride),
                             uint32_t(chunk.offset)};
        emit_line_routine(a, t, i, part, f.cols, m);
    }
    std::vector<RacedLine> lines;
    lines.reserve(height);
    for (const auto& [chunk, row] : data_layout.lines) lines.push_back({uint8_t(chunk), uint8_t(row)});
    emit_raced_tables(a, lines);

    a.align(256);
    const uint16_t address = a.here();
    a.label("picture");
    const size_t end = size_t(address) + data.size();
    if (end > io_start)
        return std::unexpected(fmt::format(
            "the picture and its kernels need ${:04X} bytes of RAM, past $D000 (a .prg can't load "
            "past the I/O area): make the hires band or the picture smaller, or the blocks bigger",
            end));

    std::vector<Block> blocks;
    blocks.push_back(Block::basic(code_origin));
    auto code = Block::code("the viewer, its line routines (mx_r0...) and tables", std::move(a));
    if (!code) return std::unexpected(std::move(code.error()));
    blocks.push_back(std::move(*code));
    blocks.push_back(raced_picture_block(address, std::move(data)));
    auto program = Program::link(std::move(blocks), raced_notes(mhz, width, height, f.sync));
    if (!program) return std::unexpected(std::move(program.error()));
    raced_viewer_notes(*program, mhz, width, height, layout.chunky);
    return std::move(*program);
}

}  // namespace

Result<Program> build_raced_viewer(const Picture& picture, const Mixed& layout, int64_t d1,
                                   int64_t d2) {
    return build(raced_64mhz, picture, layout, d1, d2);
}

Result<Program> build_raced_viewer_48(const Picture& picture, const Mixed& layout, int64_t d1,
                                      int64_t d2) {
    return build(raced_48mhz, picture, layout, d1, d2);
}

// These are the delays the viewers were tested with on the C64 Ultimate.
// The cycle model draws each line's first write later with them: 52 CPU
// cycles past the window's first pixel at 64 MHz (6.6 pixels) and 40 at
// 48 MHz (6.8 pixels), so that by its count 692 / 384 and 444 / 200 would
// put the write on the first pixel. That is less than a phi2 cycle, the
// grain below which the model doesn't follow where the turbo CPU's cycles
// fall against the beam (it counts the CPU's VIC accesses by whole phi2
// cycles and one extra cycle a read); the device the viewers are made for
// is what the delays follow, so they stand.
int64_t raced_line_delay(bool at_64, size_t width) {
    const bool wide = width == 384;
    return at_64 ? (wide ? 436 : 744) : (wide ? 240 : 484);
}

Picture center_raced_rows(const Picture& picture) {
    const size_t out_w = picture.width <= 320 ? 320 : 384;
    const size_t kept = std::min(picture.width, out_w);
    const size_t left = (out_w - kept) / 2;
    Picture out = Picture::filled(out_w, picture.height, 0);
    for (size_t y = 0; y < picture.height; ++y) {
        const auto from = picture.pixels.begin() + long(y * picture.width);
        std::copy(from, from + long(kept), out.pixels.begin() + long(y * out_w + left));
    }
    return out;
}

std::string raced_budget_text(int64_t pal_line_cycles, int64_t ntsc_line_cycles,
                              int64_t pal_lines, int64_t ntsc_lines) {
    return fmt::format("about {} lines PAL ({} cycles), {} NTSC ({} cycles)", pal_lines,
                       note_text::format_count(uint64_t(pal_line_cycles * pal_lines)), ntsc_lines,
                       note_text::format_count(uint64_t(ntsc_line_cycles * ntsc_lines)));
}

std::string raced_own_code_note(int mhz, size_t width, size_t height, int64_t t) {
    const Frame f = frame_of(mhz, width, height);
    const RacedTiming& timing = timing_of(mhz);
    const std::string to_sync = raced_budget_text(timing.pal_line, timing.ntsc_line,
                                                  t - f.end + 312, t - f.end + 263);
    std::string middle;
    if (mhz == 64) {
        middle = fmt::format(
            "replace the free-time count (from mx_end to its jmp mx_go) with your code and a jmp "
            "mx_frame, which waits for line {0} (the next frame's sync): your code must end before "
            "line {0}, or a frame is skipped (all black); budget {1}. Or keep the count after your "
            "code: it first waits for line 256, so your code must then end before the frame's last "
            "line (311 PAL, 262 NTSC); budget {2}",
            t, to_sync,
            raced_budget_text(timing.pal_line, timing.ntsc_line, 311 - f.end, 262 - f.end));
    } else {
        middle = fmt::format(
            "put your code before its jmp mx_frame, which waits for line {0} (the next frame's "
            "sync): your code must end before line {0}, or a frame is skipped (all black); budget "
            "{1}",
            t, to_sync);
    }
    return fmt::format(
        "Code of your own: at mx_end, reached as the picture's last line ends (line {}): {}. It "
        "may use A, X, Y, the stack, and zero page but $02-$07 and $B0-${:02X}; keep the "
        "interrupts off (sei), the display blanked and the sprites off.",
        f.end, middle, f.last_zp);
}

std::vector<std::string> raced_notes(int mhz, size_t width, size_t height, int64_t t) {
    const Frame f = frame_of(mhz, width, height);
    const bool fast = mhz == 64;
    return {
        fmt::format("Zero page: $02 the line, $03 the border color (0), $04 the standard (0 "
                    "NTSC, 1 PAL), {}, $B0-${:02X} a line's zero-page pairs.",
                    fast ? "$05-$07 the free-time count and the speed test"
                         : "$05-$06 the speed test",
                    f.last_zp),
        fmt::format("Out, for checks: {}$0343 a frame counter, $0344 the $D031 value, $0345 the "
                    "speed test's count, $0346 0 racing (1 or 2: the message shown).",
                    fast ? "$0340-$0342 the last frame's free-time count (18 cycles a count), "
                         : ""),
        "$01 = $35: BASIC and the KERNAL switched out, I/O in. sei and no cli: no IRQ ever (the "
        "CIA interrupts off, the IRQ vector unset); the NMI vector ($FFFA) points at mx_rti "
        "(RESTORE does nothing).",
        fmt::format("The turbo registers: $D031 = {} (Turbo Control set to C64U Turbo "
                    "Registers); $D030 and $D07A/$D07B are never written.",
                    fast ? "$8F: 64 MHz, badline timing off"
                         : "$8F; then $8E (48 MHz) when the speed test finds $8F running at 64 "
                           "MHz (a C64 Ultimate or Ultimate 64 Elite-II); else $8F stays"),
        "The display blanked ($D011 = $0B): all border, no badlines, the VIC never takes the "
        "bus; the picture is $D020 writes, a pixel each, as the beam passes. No sprites.",
        "When the speed is wrong it shows a message on the text screen (VIC bank 0, $0400, the "
        "character ROM) and stops.",
        fmt::format("Each frame from line {} the CPU is the picture's: the sync, then lines {}-{} "
                    "(a loop pass a raster line each). It never returns.",
                    t, f.first, f.first + int64_t(height) - 1),
        raced_own_code_note(mhz, width, height, t),
    };
}

void raced_viewer_notes(Program& program, int mhz, size_t width, size_t height,
                        ChunkySize chunky) {
    const auto [bw, bh] = chunky_block_size(chunky);
    program.set_notes(
        {{mhz == 64 ? uint16_t(0x0340) : uint16_t(0x0343), 0x0346, "the viewer's out values"},
         {0x0400, 0x07E7, "the message screen (only when the speed is wrong)"},
         {0xFFFA, 0xFFFB, "the NMI vector"}},
        fmt::format("only the picture block: the code and tables are the same for any picture of "
                    "the same size ({} x {} hires pixels), band and chunky blocks ({} x {}) at {} "
                    "MHz",
                    width, height, bw, bh, mhz));
}

Block raced_picture_block(uint16_t address, std::vector<uint8_t> data) {
    const size_t count = data.size();
    Block block = Block::data(
        address, "picture",
        fmt::format("the picture ({} bytes, page-aligned): its chunks' nybble pairs, column-major, "
                    "the left pixel in the low nybble; the routines read it at picture+offset,y",
                    count),
        std::move(data), 16);
    block.note = "the routines' reads at picture+offset,y must not cross a page";
    return block;
}

}  // namespace zentaril
