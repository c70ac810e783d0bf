#include "core/prg/sheet_viewer.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/prg/chars_viewer.h"
#include "core/prg/viewer_routines.h"

namespace zentaril {

using M = AddrMode;

namespace {

// A 1 KB screen holds 15 blocks; its 16th slot is where its pointers live.
constexpr size_t blocks_a_screen = 15;

void store(Assembler& a, uint16_t reg, uint8_t value) {
    a.imm("lda", value);
    a.op_u16("sta", M::Abs, reg);
}

}  // namespace

uint8_t sheet_row_y(size_t rows, size_t row) {
    const size_t free_lines = 200 - 21 * rows;
    // Nine rows leave 11 lines; they start 6 lines down, not 5.
    const size_t top = free_lines > 13 ? free_lines / 2 : 6;
    return uint8_t(50 + top + 21 * row);
}

uint16_t sheet_column_x(size_t across, size_t column) {
    return uint16_t((320 - 24 * across) / 2 + 24 + 24 * column);
}

namespace {

// The viewer's code at `origin`, the same instructions wherever it goes.
Assembler sheet_viewer_code(const SheetData& d, uint16_t origin, const ViewerTune* tune) {
    const uint8_t mask = uint8_t((1u << d.across) - 1);
    const size_t last = d.rows - 1;

    Assembler a(origin, false);
    viewer_start(a);

    a.comment("the raster interrupt `irq`, the sprites' registers for the first row, the colors");
    a.op("lda", M::Imm, Operand::lo("irq"));
    a.op_u16("sta", M::Abs, 0xFFFE);
    a.op("lda", M::Imm, Operand::hi("irq"));
    a.op_u16("sta", M::Abs, 0xFFFF);
    store(a, 0xD018, 0x02);
    store(a, 0xD016, 0x08);
    store(a, 0xD020, d.background & 0x0F);
    store(a, 0xD021, d.background & 0x0F);
    store(a, 0xD025, d.mc1 & 0x0F);
    store(a, 0xD026, d.mc2 & 0x0F);
    store(a, 0xD01C, mask);
    uint8_t high = 0;
    for (size_t j = 0; j < d.across; ++j) {
        const uint16_t x = sheet_column_x(d.across, j);
        if (x >= 256) high = uint8_t(high | 1u << j);
        store(a, uint16_t(0xD000 + 2 * j), uint8_t(x & 0xFF));
        store(a, uint16_t(0xD001 + 2 * j), sheet_row_y(d.rows, 0));
        store(a, uint16_t(0xD027 + j), d.owns[j] & 0x0F);
    }
    store(a, 0xD010, high);
    store(a, 0xD015, mask);

    store(a, 0x7FFF, 0x00);
    if (tune) emit_tune_init(a, *tune);
    a.imm("lda", 0x28);
    a.op_u16("sta", M::Abs, 0xD012);
    a.imm("lda", 0x01);
    a.op_u16("sta", M::Abs, 0xD019);
    a.op_u16("sta", M::Abs, 0xD01A);
    a.op("cli", M::Imp, Operand::none());

    a.comment("the interrupt does the rest: code of your own can run here instead");
    a.label("main");
    a.op_label("jmp", M::Abs, "main");
    a.label("rti");
    a.op("rti", M::Imp, Operand::none());

    a.comment(
        "timed (polls of $D012), line 40 each frame: the display on (no badline), then each "
        "row's Y and pointers as the beam passes; each write must land on its line, so code added "
        "here must stay short");
    a.label("irq");
    a.op("pha", M::Imp, Operand::none());
    emit_raster_wait(a, 49, "den");
    store(a, 0xD011, 0x1B);
    for (size_t r = 0; r <= last; ++r) {
        emit_raster_wait(a, uint8_t(sheet_row_y(d.rows, r) + 1), fmt::format("y{}", r));
        a.imm("lda", r == last ? sheet_row_y(d.rows, 0) : sheet_row_y(d.rows, r + 1));
        for (size_t j = 0; j < d.across; ++j) a.op_u16("sta", M::Abs, uint16_t(0xD001 + 2 * j));
        if (r == last) continue;
        emit_raster_wait(a, sheet_row_y(d.rows, r + 1), fmt::format("p{}", r));
        store(a, 0xD018, uint8_t(((r + 1) * 16) | 2));
    }
    emit_raster_wait(a, uint8_t(sheet_row_y(d.rows, last) + 22), "end");
    store(a, 0xD018, 0x02);
    store(a, 0xD011, 0x0B);
    a.imm("lda", 0x01);
    a.op_u16("sta", M::Abs, 0xD019);
    a.op("pla", M::Imp, Operand::none());
    if (tune) {
        a.comment("the sprites are done for the frame: the tune's play in what is left of it");
        a.op_label("jmp", M::Abs, "tune_irq");
        emit_tune_interrupt(a, *tune);
    } else {
        a.op("rti", M::Imp, Operand::none());
    }
    return a;

}

}  // namespace

std::vector<KeptRange> sheet_viewer_kept(size_t rows) {
    return {{0x4000, uint16_t(0x4000 + 0x400 * std::max<size_t>(rows, 1) - 1),
             "the sprites' screens"},
            {0x7FFF, 0x7FFF, "the idle state's byte"}};
}

Result<Program> build_sheet_viewer(const SheetData& d, const ViewerTune* tune) {
    if (d.across < 1 || d.across > 8 || d.rows < 1 || d.rows > 9 ||
        d.blocks.size() != d.across * d.rows || d.owns.size() < d.across)
        return std::unexpected("a sprite sheet viewer shows 1 to 8 sprites across, 1 to 9 down");
    if (tune) {
        if (tune->cia)
            return std::unexpected(
                "a CIA tune can't play in the sprite sheet viewer: its timer's interrupt could "
                "come while the viewer's interrupt moves the sprite rows; a tune played once a "
                "frame (VBI speed) can");
        auto room = check_tune_room(*tune, sheet_viewer_kept(d.rows), "sprite sheet");
        if (!room) return std::unexpected(std::move(room.error()));
    }
    Assembler a = sheet_viewer_code(d, basic_stub_end, tune);
    if (tune) {
        const auto origin = place_viewer_code(a.code().size(), *tune, sheet_viewer_kept(d.rows));
        if (!origin) return std::unexpected(std::move(origin.error()));
        if (*origin != basic_stub_end) a = sheet_viewer_code(d, *origin, tune);
    }

    auto made = element_viewer_code(std::move(a));
    if (!made) return std::unexpected(std::move(made.error()));
    std::vector<Block> blocks = std::move(*made);

    // Block i sits in screen i / 15 at slot i mod 15; its row's screen holds
    // its pointer (the block's number within the bank) at $3F8 + its column.
    std::vector<std::vector<uint8_t>> screens(d.rows, std::vector<uint8_t>(1024, 0));
    std::vector<std::vector<std::string>> slot_texts(
        d.rows, std::vector<std::string>(blocks_a_screen, "(unused)"));
    for (size_t i = 0; i < d.blocks.size(); ++i) {
        const size_t screen = i / blocks_a_screen, slot = i % blocks_a_screen;
        const size_t row = i / d.across, column = i % d.across;
        const uint8_t pointer = uint8_t(screen * 16 + slot);
        std::copy(d.blocks[i].begin(), d.blocks[i].end(), screens[screen].begin() + long(slot * 64));
        screens[row][0x3F8 + column] = pointer;
        slot_texts[screen][slot] =
            fmt::format("sprite {} (row {}, column {}): block {}", i, row, column, pointer);
    }
    for (size_t r = 0; r < d.rows; ++r) {
        std::vector<std::pair<size_t, std::string>> rows;
        for (std::string& text : slot_texts[r]) rows.emplace_back(64, std::move(text));
        rows.emplace_back(64, fmt::format("(unused), then sprite row {}'s pointers at +$3F8 "
                                          "($D018 = ${:02X} shows them)",
                                          r, r * 16 + 2));
        blocks.push_back(
            Block::data(uint16_t(0x4000 + r * 0x400), fmt::format("sprites_{}", r),
                        fmt::format("sprite row {}'s screen: sprite blocks (64 bytes: 21 rows of "
                                    "3, then a 0) and the row's pointers",
                                    r),
                        std::move(screens[r]), 3)
                .with_rows(std::move(rows)));
    }

    if (tune) blocks.push_back(tune_block(*tune));
    std::vector<std::string> uses{"$01 = $35: BASIC and the KERNAL switched out (RAM under them), I/O in.",
         "The IRQ vector ($FFFE) points at `irq`, a raster interrupt at line 40; NMI ($FFFA) at "
         "`rti`; the CIA interrupts off. `irq` saves A only (it uses no other register).",
         "VIC bank 1 ($DD00 bits 0-1 %10): a screen a sprite row from $4000 ($D018 switched "
         "between rows), the sprites' blocks in them; $7FFF (the idle state's byte) is 0.",
         "No badlines: $D011's display bit is set on line 49 and cleared after the last row, so "
         "the CPU loses only the sprites' cycles.",
         "No zero page but $01. Any C64, PAL or NTSC.",
         "It never returns: the main loop `main` is a jmp to itself."};
    if (tune)
        uses[1] = "The IRQ vector ($FFFE) points at `irq`, a raster interrupt at line 40 that "
                  "goes on to `tune_irq`, the tune's play, after the last row; NMI ($FFFA) at "
                  "`rti`; the CIA interrupts off. The play and what it uses are the tune's.";
    if (tune) uses[4] = "No zero page but $01 and what the tune uses. Any C64, PAL or NTSC.";
    auto program = Program::link(std::move(blocks), std::move(uses));
    if (!program) return std::unexpected(std::move(program.error()));
    sheet_viewer_notes(*program);
    return std::move(*program);
}

void sheet_viewer_notes(Program& program) {
    program.set_notes({{0x7FFF, 0x7FFF, "the idle state's byte (0)"},
                       {0xFFFA, 0xFFFF, "the NMI and IRQ vectors"}},
                      "the sprites blocks; the colors and the sheet's grid are immediates in the "
                      "code (the same code for any sheet of the same grid and colors)");
}

}  // namespace zentaril
