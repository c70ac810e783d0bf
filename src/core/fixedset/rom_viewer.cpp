#include "core/fixedset/rom_viewer.h"

#include <fmt/format.h>

#include "core/prg/chars_viewer.h"
#include "core/prg/viewer_routines.h"

namespace zentaril {

using M = AddrMode;

namespace {

// The viewer's code at `origin`, the same instructions wherever it goes.
Assembler rom_set_viewer_code(uint8_t kind, bool lower, const FixedPicture& picture, uint8_t d018,
                              uint16_t origin, const ViewerTune* tune) {
    const bool ecm = kind == 2;
    Assembler a(origin, false);
    viewer_start(a);
    a.comment("VIC bank 0, where the VIC sees the character ROM at $1000-$1FFF");
    a.op_u16("lda", M::Abs, 0xDD00);
    a.imm("ora", 0x03);
    a.op_u16("sta", M::Abs, 0xDD00);
    a.comment(lower ? "the screen at $0C00, the ROM's lower/upper case set at $1800, the colors"
                    : "the screen at $0C00, the ROM's upper case/graphics set at $1000, the colors");
    store_immediate(a, 0xD018, d018);
    chars_colours_and_color_ram(a, kind, picture.shared, 0x2000);
    if (tune) emit_tune_init(a, *tune);
    viewer_display(a, ecm ? 0x5B : 0x1B);
    if (tune) emit_tune_interrupt_on(a, *tune);
    viewer_idle(a, "the picture shows: code of your own can run here instead");
    if (tune) emit_tune_interrupt(a, *tune);
    return a;
}

}  // namespace

std::vector<KeptRange> rom_set_viewer_kept() {
    return {{0x0C00, 0x0FE7, "the screen"}, {0x2000, 0x23E7, "the colors"}};
}

Result<Program> build_rom_set_viewer(uint8_t kind, bool lower, const FixedPicture& picture,
                                     uint8_t blank, const ViewerTune* tune) {
    const size_t columns = picture.columns, rows = picture.rows;
    if (columns < 1 || columns > 40 || rows < 1 || rows > 25 || picture.cells.size() != columns * rows)
        return std::unexpected("a character viewer shows 1 to 40 cells across, 1 to 25 down");
    const bool ecm = kind == 2, mc = kind == 1;
    std::vector<uint8_t> map(picture.cells.size()), colors(picture.cells.size());
    for (size_t i = 0; i < picture.cells.size(); ++i) {
        map[i] = picture.cells[i].code;
        colors[i] = mc ? uint8_t((picture.cells[i].color & 7) | 8) : uint8_t(picture.cells[i].color & 15);
    }
    const uint8_t d018 = lower ? 0x36 : 0x34;

    if (tune) {
        auto room = check_tune_room(*tune, rom_set_viewer_kept(), "character");
        if (!room) return std::unexpected(std::move(room.error()));
    }
    Assembler a = rom_set_viewer_code(kind, lower, picture, d018, basic_stub_end, tune);
    if (tune) {
        const auto origin = place_viewer_code(a.code().size(), *tune, rom_set_viewer_kept());
        if (!origin) return std::unexpected(std::move(origin.error()));
        if (*origin != basic_stub_end)
            a = rom_set_viewer_code(kind, lower, picture, d018, *origin, tune);
    }

    const size_t end = size_t(a.origin()) + a.code().size();
    if (a.origin() < 0x0C00 && end > 0x0C00)
        return std::unexpected(fmt::format("the viewer's code reaches ${:04X}, past ${:04X}", end, 0x0C00));
    auto blocks = element_viewer_code(std::move(a));
    if (!blocks) return std::unexpected(std::move(blocks.error()));
    const MapPlace at = centred_place(columns, rows);
    blocks->push_back(Block::data(
        0x0C00, "screen",
        fmt::format("the screen: the map (a screen code of the ROM's set a cell, {} x {}{}) centered "
                    "at column {}, row {}; around it the blank glyph {}",
                    columns, rows, ecm ? ": the glyph in bits 0-5, the background register in bits 6-7" : "",
                    at.x0, at.y0, blank),
        place_on_screen(map, columns, rows, blank), 40));
    blocks->push_back(Block::data(
        0x2000, "colors",
        fmt::format("color RAM for the screen, copied to $D800 (a byte a cell{})", mc ? ": bit 3 set, multicolor" : ""),
        place_on_screen(colors, columns, rows, mc ? 8 : 0), 40));
    if (tune) blocks->push_back(tune_block(*tune));
    std::vector<std::string> uses =
        element_viewer_uses(fmt::format("VIC bank 0 ($DD00 bits 0-1 %11): the screen at $0C00, the "
                                        "character ROM's {} set ($D018 = ${:02X}), no set loaded; $D011 = {}, "
                                        "$D016 = {}.",
                                        lower ? "lower/upper case" : "upper case/graphics", d018,
                                        ecm ? "$5B" : "$1B", mc ? "$18" : "$08"));
    if (tune) note_tune_uses(uses, *tune);
    auto program = Program::link(std::move(*blocks), std::move(uses));
    if (!program) return std::unexpected(std::move(program.error()));
    program->set_notes({{0xFFFA, 0xFFFF, "the NMI and IRQ vectors"}},
                       "the screen and colors blocks; the shared colors and the mode are immediates in "
                       "the code");
    return std::move(*program);
}

}  // namespace zentaril
