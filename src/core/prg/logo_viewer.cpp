#include "core/prg/logo_viewer.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/prg/chars_viewer.h"
#include "core/prg/viewer_routines.h"

namespace zentaril {

using M = AddrMode;

std::vector<KeptRange> logo_viewer_kept(size_t glyphs) {
    return {{0x4000, 0x43E7, "the screen"},
            {0x4800, uint16_t(0x4800 + 8 * std::max<size_t>(glyphs, 1) - 1), "the charset"}};
}

namespace {

// The viewer's code at `origin`, the same instructions wherever it goes.
Assembler logo_viewer_code(const LogoCharsetData& d, uint16_t origin, const ViewerTune* tune) {
    Assembler a(origin, false);
    viewer_start(a);

    a.comment("the charset at $4800, the colors");
    store_immediate(a, 0xD018, 0x02);
    store_immediate(a, 0xD016, 0x08);
    store_immediate(a, 0xD020, d.border & 0x0F);
    for (uint16_t reg = 0xD021; reg <= 0xD024; ++reg) store_immediate(a, reg, d.letter & 0x0F);

    a.comment("color RAM: all ink");
    a.imm("lda", d.ink & 0x0F);
    a.imm("ldx", 0x00);
    a.label("fill");
    for (uint16_t k = 0; k < 4; ++k) a.op_u16("sta", M::Absx, uint16_t(0xD800 + 250 * k));
    a.op("inx", M::Imp, Operand::none());
    a.imm("cpx", 0xFA);
    a.op_label("bne", M::Rel, "fill");

    if (tune) emit_tune_init(a, *tune);
    viewer_display(a, d.ecm_mode ? 0x5B : 0x1B);
    if (tune) emit_tune_interrupt_on(a, *tune);
    viewer_idle(a, "the logo shows: code of your own can run here instead");
    if (tune) emit_tune_interrupt(a, *tune);
    return a;
}

}  // namespace

Result<Program> build_logo_viewer(const LogoCharsetData& d, const ViewerTune* tune) {
    if (d.cols < 1 || d.cols > 40 || d.rows < 1 || d.rows > 25 || d.map.size() != d.cols * d.rows)
        return std::unexpected("a charset logo viewer shows 1 to 40 cells across, 1 to 25 down");
    if (d.charset.size() > 2048 || d.charset.size() % 8 != 0)
        return std::unexpected("a charset is up to 256 glyphs of 8 bytes");
    // ECM takes a screen code's two top bits for the background register, so
    // a glyph past 63 would show another glyph on another background.
    if (d.ecm_mode && (d.fill > 63 || std::any_of(d.map.begin(), d.map.end(),
                                                  [](uint8_t code) { return code > 63; })))
        return std::unexpected("an ECM charset has 64 glyphs");

    const size_t glyphs = d.charset.size() / 8;
    if (tune) {
        auto room = check_tune_room(*tune, logo_viewer_kept(glyphs), "ECM logo");
        if (!room) return std::unexpected(std::move(room.error()));
    }
    Assembler a = logo_viewer_code(d, basic_stub_end, tune);
    if (tune) {
        const auto origin = place_viewer_code(a.code().size(), *tune, logo_viewer_kept(glyphs));
        if (!origin) return std::unexpected(std::move(origin.error()));
        if (*origin != basic_stub_end) a = logo_viewer_code(d, *origin, tune);
    }
    auto code = element_viewer_code(std::move(a));
    if (!code) return std::unexpected(std::move(code.error()));
    std::vector<Block> blocks = std::move(*code);
    const MapPlace at = centred_place(d.cols, d.rows);
    blocks.push_back(Block::data(
        0x4000, "screen",
        fmt::format("the screen: the map (a glyph number a cell, {} x {}) centered at column {}, "
                    "row {}; around it glyph {}",
                    d.cols, d.rows, at.x0, at.y0, d.fill),
        place_on_screen(d.map, d.cols, d.rows, d.fill), 40));
    blocks.push_back(Block::data(0x4800, "charset",
                                 fmt::format("{} glyphs, 8 bytes each (a byte a row, bit 7 the "
                                             "leftmost pixel: 1 ink, 0 the letter's color)",
                                             glyphs),
                                 d.charset, 8)
                         .with_rows(glyph_rows(glyphs)));
    if (tune) blocks.push_back(tune_block(*tune));

    std::vector<std::string> uses =
        element_viewer_uses(fmt::format("VIC bank 1 ($DD00 bits 0-1 %10): the screen at $4000, "
                                        "the charset at $4800 ($D018 = $02); {}.",
                                        d.ecm_mode ? "extended color mode ($D011 = $5B)"
                                                   : "character mode ($D011 = $1B)"));
    if (tune) note_tune_uses(uses, *tune);
    auto program = Program::link(std::move(blocks), std::move(uses));
    if (!program) return std::unexpected(std::move(program.error()));
    logo_viewer_notes(*program);
    return std::move(*program);
}

void logo_viewer_notes(Program& program) {
    program.set_notes({{0xFFFA, 0xFFFF, "the NMI and IRQ vectors"}},
                      "the screen and charset blocks; the colors and the mode are immediates in "
                      "the code (the same code for any logo of the same mode and colors)");
}

}  // namespace zentaril
