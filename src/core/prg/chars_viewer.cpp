#include "core/prg/chars_viewer.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/prg/viewer_routines.h"

namespace zentaril {

using M = AddrMode;

MapPlace centred_place(size_t columns, size_t rows) {
    return {(40 - std::min<size_t>(columns, 40)) / 2, (25 - std::min<size_t>(rows, 25)) / 2};
}

std::vector<uint8_t> place_on_screen(const std::vector<uint8_t>& map, size_t columns, size_t rows,
                                     uint8_t fill) {
    std::vector<uint8_t> screen(1000, fill);
    const MapPlace at = centred_place(columns, rows);
    for (size_t r = 0; r < rows; ++r)
        std::copy_n(map.begin() + long(r * columns), columns,
                    screen.begin() + long((at.y0 + r) * 40 + at.x0));
    return screen;
}

std::vector<std::pair<size_t, std::string>> glyph_rows(size_t glyphs) {
    std::vector<std::pair<size_t, std::string>> rows;
    rows.reserve(glyphs);
    for (size_t i = 0; i < glyphs; ++i) rows.emplace_back(8, fmt::format("glyph {}", i));
    return rows;
}

void store_immediate(Assembler& a, uint16_t reg, uint8_t value) {
    a.imm("lda", value);
    a.op_u16("sta", M::Abs, reg);
}

std::vector<std::string> element_viewer_uses(std::string vic) {
    return {"$01 = $35: BASIC and the KERNAL switched out (RAM under them), I/O in.",
            "The IRQ and NMI vectors ($FFFE, $FFFA: RAM under the KERNAL) point at `rti`; no CIA "
            "or VIC interrupts, no sprites.",
            std::move(vic), "No zero page but $01. Nothing is timed: any C64, PAL or NTSC.",
            "It never returns: it ends in `main`, a jmp to itself."};
}

Result<std::vector<Block>> element_viewer_code(Assembler a) {
    const size_t end = size_t(a.origin()) + a.code().size();
    if (a.origin() < 0x4000 && end > 0x4000)
        return std::unexpected(
            fmt::format("the viewer's code reaches ${:04X}, past ${:04X}", end, 0x4000));
    std::vector<Block> blocks;
    const uint16_t code_origin = a.origin();
    blocks.push_back(Block::basic(basic_stub_end));
    auto code = Block::code("the viewer", std::move(a));
    if (!code) return std::unexpected(std::move(code.error()));
    blocks.push_back(std::move(*code));
    push_start_jump(blocks, code_origin);
    return blocks;
}

namespace {

constexpr const char* charset_texts[] = {
    "hires characters: a glyph's 1 bits the cell's color, its 0 bits $D021",
    "multicolor characters: two bits a wide pixel, %00 $D021, %01 $D022, %10 $D023, %11 the "
    "cell's color",
    "ECM characters: a glyph's 1 bits the cell's color, its 0 bits the background its screen "
    "code's bits 6-7 pick ($D021-$D024)",
};

}  // namespace

void chars_colours_and_color_ram(Assembler& a, uint8_t kind, const std::array<uint8_t, 4>& colours,
                                 uint16_t from) {
    const bool ecm = kind == 2, mc = kind == 1;
    store_immediate(a, 0xD016, mc ? 0x18 : 0x08);
    store_immediate(a, 0xD020, colours[0] & 0x0F);
    const size_t shared = ecm ? 4 : mc ? 3 : 1;
    for (size_t j = 0; j < shared; ++j) store_immediate(a, uint16_t(0xD021 + j), colours[j] & 0x0F);

    a.comment(fmt::format("color RAM from ${:04X}, 250 bytes at a time", from));
    a.imm("ldx", 0x00);
    a.label("copy");
    for (uint16_t k = 0; k < 4; ++k) {
        a.op_u16("lda", M::Absx, uint16_t(from + 250 * k));
        a.op_u16("sta", M::Absx, uint16_t(0xD800 + 250 * k));
    }
    a.op("inx", M::Imp, Operand::none());
    a.imm("cpx", 0xFA);
    a.op_label("bne", M::Rel, "copy");
}

std::vector<KeptRange> chars_viewer_kept(uint8_t kind) {
    return {{0x4000, 0x43E7, "the screen"},
            {0x4800, uint16_t(kind == 2 ? 0x49FF : 0x4FFF), "the charset"},
            {0x5000, 0x53E7, "the colors"}};
}

namespace {

// The viewer's code at `origin`, the same instructions wherever it goes.
Assembler chars_viewer_code(const CharsViewerData& d, uint16_t origin, const ViewerTune* tune) {
    const bool ecm = d.kind == 2;
    Assembler a(origin, false);
    viewer_start(a);

    a.comment("the charset at $4800, the colors");
    store_immediate(a, 0xD018, 0x02);
    chars_colours_and_color_ram(a, d.kind, d.shared, 0x5000);

    if (tune) emit_tune_init(a, *tune);
    viewer_display(a, ecm ? 0x5B : 0x1B);
    if (tune) emit_tune_interrupt_on(a, *tune);
    viewer_idle(a, "the picture shows: code of your own can run here instead");
    if (tune) emit_tune_interrupt(a, *tune);
    return a;
}

}  // namespace

Result<Program> build_chars_viewer(const CharsViewerData& d, const ViewerTune* tune) {
    const size_t cells = d.columns * d.rows;
    if (d.columns < 1 || d.columns > 40 || d.rows < 1 || d.rows > 25 || d.map.size() != cells ||
        d.colors.size() != cells)
        return std::unexpected("a character viewer shows 1 to 40 cells across, 1 to 25 down");
    const bool ecm = d.kind == 2, mc = d.kind == 1;
    const size_t glyphs = ecm ? 64 : 256;
    if (d.charset.size() != glyphs * 8)
        return std::unexpected(fmt::format("a charset of {} glyphs is {} bytes", glyphs, glyphs * 8));

    if (tune) {
        auto room = check_tune_room(*tune, chars_viewer_kept(d.kind), "character");
        if (!room) return std::unexpected(std::move(room.error()));
    }
    Assembler a = chars_viewer_code(d, basic_stub_end, tune);
    if (tune) {
        const auto origin = place_viewer_code(a.code().size(), *tune, chars_viewer_kept(d.kind));
        if (!origin) return std::unexpected(std::move(origin.error()));
        if (*origin != basic_stub_end) a = chars_viewer_code(d, *origin, tune);
    }

    auto code = element_viewer_code(std::move(a));
    if (!code) return std::unexpected(std::move(code.error()));
    std::vector<Block> blocks = std::move(*code);
    const MapPlace at = centred_place(d.columns, d.rows);
    blocks.push_back(Block::data(
        0x4000, "screen",
        fmt::format("the screen: the map (a screen code a cell, {} x {}{}) centered at column {}, "
                    "row {}; around it the blank glyph {}",
                    d.columns, d.rows,
                    ecm ? ": the glyph in bits 0-5, the background register in bits 6-7" : "",
                    at.x0, at.y0, d.reserved),
        place_on_screen(d.map, d.columns, d.rows, d.reserved), 40));
    blocks.push_back(Block::data(0x4800, "charset",
                                 fmt::format("{} glyphs, 8 bytes each: {}", glyphs,
                                             charset_texts[ecm ? 2 : mc ? 1 : 0]),
                                 d.charset, 8)
                         .with_rows(glyph_rows(glyphs)));
    // Around a smaller multicolor picture the blank glyph stays a multicolor
    // cell (bit 3 set), so it shows $D021 like the empty cells of the picture.
    std::vector<uint8_t> colors = place_on_screen(d.colors, d.columns, d.rows, mc ? 8 : 0);
    blocks.push_back(Block::data(
        0x5000, "colors",
        fmt::format("color RAM for the screen, copied to $D800 (a byte a cell{})",
                    mc ? ": bit 3 set, multicolor" : ""),
        std::move(colors), 40));
    if (tune) blocks.push_back(tune_block(*tune));

    const char* d011 = ecm ? "$5B" : "$1B";
    const char* d016 = mc ? "$18" : "$08";
    std::vector<std::string> uses =
        element_viewer_uses(fmt::format("VIC bank 1 ($DD00 bits 0-1 %10): the screen at $4000, "
                                        "the charset at $4800 ($D018 = $02); $D011 = {}, $D016 = "
                                        "{}.",
                                        d011, d016));
    if (tune) note_tune_uses(uses, *tune);
    auto program = Program::link(std::move(blocks), std::move(uses));
    if (!program) return std::unexpected(std::move(program.error()));
    chars_viewer_notes(*program);
    return std::move(*program);
}

void chars_viewer_notes(Program& program) {
    program.set_notes({{0xFFFA, 0xFFFF, "the NMI and IRQ vectors"}},
                      "the screen, charset and colors blocks; the shared colors and the mode are "
                      "immediates in the code (the same code for any picture of the same mode and "
                      "colors)");
}

}  // namespace zentaril
