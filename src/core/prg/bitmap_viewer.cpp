#include "core/prg/bitmap_viewer.h"

#include <fmt/format.h>

#include "core/prg/viewer_routines.h"

namespace zentaril {

using M = AddrMode;

std::vector<KeptRange> bitmap_viewer_kept() {
    return {{0x4000, 0x43E7, "the screen"}, {0x6000, 0x7F3F, "the bitmap"}};
}

namespace {

// The viewer's code at `origin`: the same instructions wherever it goes.
Assembler bitmap_viewer_code(uint16_t origin, std::optional<std::span<const uint8_t>> colors,
                             uint8_t background, uint8_t border, const ViewerTune* tune) {
    const bool mc = colors.has_value();
    Assembler a(origin, false);
    detail::viewer_start_without_priority(a);

    a.comment("the mode, where the screen and bitmap are, the colors");
    a.equ("background", background & 0x0F);
    a.equ("border", border & 0x0F);
    a.imm("lda", 0x08);
    a.op_u16("sta", M::Abs, 0xD018);
    a.imm("lda", mc ? 0x18 : 0x08);
    a.op_u16("sta", M::Abs, 0xD016);
    a.op("lda", M::Imm, Operand::label("background"));
    a.op_u16("sta", M::Abs, 0xD021);
    a.op("lda", M::Imm, Operand::label("border"));
    a.op_u16("sta", M::Abs, 0xD020);

    if (mc) {
        a.comment("the color RAM from `colors`, 4 x 250 bytes");
        colour_ram_copy(a, "colors");
    }

    if (tune) emit_tune_init(a, *tune);
    viewer_display(a, 0x3B);
    if (tune) emit_tune_interrupt_on(a, *tune);
    viewer_idle(a, "the picture shows: code of your own can run here instead");
    if (tune) emit_tune_interrupt(a, *tune);

    if (mc) {
        a.label("colors");
        a.comment("color RAM, a byte a cell: its third color (low nybble); copied to $D800");
        a.bytes_rows(*colors, 40);
    }
    return a;
}

}  // namespace

Result<Program> build_bitmap_viewer(std::span<const uint8_t> bitmap,
                                    std::span<const uint8_t> screen,
                                    std::optional<std::span<const uint8_t>> colors,
                                    uint8_t background, uint8_t border, const ViewerTune* tune) {
    if (bitmap.size() != 8000 || screen.size() != 1000 || (colors && colors->size() != 1000))
        return std::unexpected(
            "a bitmap viewer needs 8,000 bytes of bitmap, 1,000 of screen (and 1,000 of colors)");
    const bool mc = colors.has_value();
    if (tune) {
        const auto kept = bitmap_viewer_kept();
        auto room = check_tune_room(*tune, kept, mc ? "koala" : "hires");
        if (!room) return std::unexpected(std::move(room.error()));
    }

    Assembler a = bitmap_viewer_code(basic_stub_end, colors, background, border, tune);
    if (tune) {
        // The code goes where it clears the tune and the picture; its size
        // is the same at any origin.
        const auto chosen = place_viewer_code(a.code().size(), *tune, bitmap_viewer_kept());
        if (!chosen) return std::unexpected(std::move(chosen.error()));
        if (*chosen != basic_stub_end)
            a = bitmap_viewer_code(uint16_t(*chosen), colors, background, border, tune);
    }

    const size_t end = size_t(a.origin()) + a.code().size();
    if (!tune && end > 0x4000)
        return std::unexpected(
            fmt::format("the viewer's code reaches ${:04X}, past the screen at ${:04X}", end,
                        0x4000));

    std::vector<Block> blocks;
    const uint16_t code_origin = a.origin();
    blocks.push_back(Block::basic(basic_stub_end));
    auto code = Block::code(mc ? "the viewer, then the color RAM's bytes" : "the viewer",
                            std::move(a));
    if (!code) return std::unexpected(std::move(code.error()));
    blocks.push_back(std::move(*code));
    blocks.push_back(Block::data(
        0x4000, "screen",
        fmt::format("the screen, a byte a cell, row by row: {}",
                    mc ? "two of its colors (high, low nybble)"
                       : "its two colors (high: 1 bits, low: 0 bits)"),
        std::vector<uint8_t>(screen.begin(), screen.end()), 40));
    blocks.push_back(Block::data(0x6000, "bitmap",
                                 "the bitmap, cell by cell (8 bytes a cell, 40 cells a row)",
                                 std::vector<uint8_t>(bitmap.begin(), bitmap.end()), 16));
    if (tune) blocks.push_back(tune_block(*tune));
    push_start_jump(blocks, code_origin);

    std::vector<std::string> uses{
        "$01 = $35: BASIC and the KERNAL switched out (RAM under them), I/O in.",
        "The IRQ and NMI vectors ($FFFE, $FFFA: RAM under the KERNAL) point at `rti`; no CIA "
        "or VIC interrupts, no sprites.",
        "VIC bank 1 ($DD00 bits 0-1 %10): the screen at $4000, the bitmap at $6000 ($D018 = "
        "$08).",
        "No zero page but $01. Nothing is timed: any C64, PAL or NTSC.",
        "It never returns: it ends in `main`, a jmp to itself."};
    if (tune) note_tune_uses(uses, *tune);
    auto program = Program::link(std::move(blocks), std::move(uses));
    if (!program) return std::unexpected(std::move(program.error()));
    program->set_notes(
        {{0xFFFA, 0xFFFF, "the NMI and IRQ vectors"}},
        mc ? "the screen, bitmap and colors blocks and the background and border constants: the "
             "code is the same for any picture"
           : "the screen and bitmap blocks (and the background and border constants): the code "
             "is the same for any picture");
    return std::move(*program);
}

}  // namespace zentaril
