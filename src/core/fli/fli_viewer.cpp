#include "core/fli/fli_viewer.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tbb/parallel_invoke.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/fli/fli_files.h"
#include "core/prg/chars_viewer.h"
#include "core/prg/raster_usage.h"
#include "core/prg/stable_raster.h"
#include "core/prg/viewer_routines.h"

namespace zentaril {
namespace {

using M = AddrMode;

constexpr uint16_t screens_address = 0x4000;
constexpr uint16_t bitmap_address = 0x6000;
constexpr size_t kernel_lines = 196;
constexpr const char* loop_page_reason = "a delay loop: a branch across a page takes a cycle more";

void nop(Assembler& a) { a.op("nop", M::Imp, Operand::none()); }

std::string_view shown_name(const FliChip& chip) {
    return chip.name == "pal" ? "PAL (6569)" : "NTSC (6567R8)";
}

// A delay of `cycles`. The kernel's long delay (`loops`) counts down in
// Y, each loop kept on one page (a nop moves it off a page end); what is
// left is nops and a 3-cycle bit $00.
void delay(Assembler& a, uint64_t cycles, bool loops, std::string_view chip) {
    while (loops && cycles > 59) {
        const unsigned at = a.here();
        if ((unsigned(at + 2) >> 8) != (unsigned(at + 5) >> 8)) {
            nop(a);
            cycles -= 2;
            continue;
        }
        const uint64_t w = std::min<uint64_t>((cycles - 4) / 5, 255);
        const std::string label = fmt::format("dl_{}_{}", chip, unsigned(at + 2));
        a.imm("ldy", uint32_t(w));
        a.label_string(label);
        a.op("dey", M::Imp, Operand::none());
        a.op_label("bne", M::Rel, label);
        a.check_branch_page(label, false, loop_page_reason);
        cycles -= 5 * w + 1;
    }
    while (cycles >= 4 || cycles == 2) {
        nop(a);
        cycles -= 2;
    }
    if (cycles == 3) a.op_u8("bit", M::Zp, 0x00);
    // No instruction takes a single cycle.
    if (cycles == 1) throw std::logic_error("an FLI chip row with a wait of one cycle too many");
}

// The whole code with `padding` zero bytes before the first interrupt.
Result<PaddedCode> generate(const FliData& data, uint8_t border, std::span<const FliChip> chips,
                           const ViewerTune* tune, uint16_t origin, size_t padding) {
    const bool mc = data.multicolor;
    Assembler a(origin, false);

    emit_cycle_exact_start(a, AddrMode::Zp);
    a.op_u16("lda", M::Abs, 0xDD00);
    a.imm("and", 0xFC);
    a.imm("ora", 0x02);
    a.op_u16("sta", M::Abs, 0xDD00);
    store_immediate(a, 0xD016, mc ? 0x18 : 0x08);
    store_immediate(a, 0xD020, border & 15);
    store_immediate(a, 0xD021, uint8_t(data.background.value_or(0) & 15));
    if (mc) {
        a.imm("ldx", 0x00);
        a.label("ccopy");
        for (int j = 0; j < 4; ++j) {
            a.op("lda", M::Absx, Operand::off("color_ram", 250 * j));
            a.op_u16("sta", M::Absx, uint16_t(0xD800 + 250 * j));
        }
        a.op("inx", M::Imp, Operand::none());
        a.imm("cpx", 0xFA);
        a.op_label("bne", M::Rel, "ccopy");
    }
    if (tune) emit_tune_init(a, *tune);

    a.label("frame");
    a.comment(
        "each frame: line 0's registers at line 251, then interrupts at lines 35 and 36 for a "
        "stable raster, then the kernel");
    a.imm("ldx", 0xFF);
    a.op("txs", M::Imp, Operand::none());
    a.label("w0");
    a.op_u16("lda", M::Abs, 0xD012);
    a.imm("cmp", 251);
    a.op_label("bne", M::Rel, "w0");
    emit_frame_end_to_irq1(a, tune != nullptr);

    if (padding > 0) {
        a.comment("(padding: keeps d1's loop below on one page)");
        a.bytes(std::vector<uint8_t>(padding, 0));
    }

    a.label("irq1");
    a.comment(
        "cycle-exact from here: interrupt 1 at line 35 sets interrupt 2 at 36 and waits in nops; "
        "the last cycle by comparing $D012 across the line's end");
    emit_stable_raster_irq1_body(a);
    const uint16_t d1 = emit_stable_raster_irq2(a);
    a.op_label("jmp", M::Ind, "kvec");

    for (const FliChip& chip : chips) {
        a.label_string(fmt::format("k_{}", chip.name));
        a.comment(fmt::format(
            "cycle-exact: the {} kernel, from the stable raster's jmp: a delay, line 0's nops, then "
            "each line's $D018 and $D011 writes (lines 1-{})",
            shown_name(chip), kernel_lines));
        delay(a, chip.delay - 5, true, chip.name);
        for (int i = 0; i < 8; ++i) nop(a);
        for (size_t n = 1; n <= kernel_lines; ++n) {
            store_immediate(a, 0xD018, uint8_t(((n << 4) & 0x70) | 0x08));
            delay(a, chip.line_wait, false, chip.name);
            store_immediate(a, 0xD011, uint8_t(0x38 | ((n + 3) & 7)));
        }
        a.op_label("jmp", M::Abs, "frame");
    }

    std::vector<KernelVector> vectors;
    for (const FliChip& chip : chips) vectors.push_back({chip.name, chip.sync_wait});
    emit_kernel_vectors(a, vectors);
    if (tune) emit_tune_frame_routine(a, *tune);
    if (mc) {
        a.label("color_ram");
        a.comment("color RAM, a byte a cell; copied to $D800");
        a.bytes_rows(data.color_ram ? *data.color_ram : std::vector<uint8_t>(1000, 0), 40);
    }
    return PaddedCode{std::move(a), d1};
}

}  // namespace

std::vector<KeptRange> fli_viewer_kept() {
    return {{screens_address, 0x5FFF, "the eight screens"}, {bitmap_address, 0x7F3F, "the bitmap"}};
}

Result<Program> build_fli_viewer(const FliData& data, uint8_t border, std::span<const FliChip> chips,
                                 const ViewerTune* tune) {
    for (const FliChip& chip : chips)
        if (chip.delay < 5) throw std::logic_error("an FLI chip row whose kernel delay is shorter than its jump");
    for (const FliChip& chip : chips)
        if (chip.sync_wait != 3 && chip.sync_wait != 5)
            return std::unexpected(
                fmt::format("{}: no stable raster wait of {} cycles", chip.name, chip.sync_wait));

    const std::vector<KeptRange> kept = fli_viewer_kept();
    if (tune) {
        if (tune->cia) return std::unexpected(tune_cia_refusal("FLI"));
        if (auto room = check_tune_room(*tune, kept, "FLI"); !room)
            return std::unexpected(std::move(room.error()));
    }
    auto code = assemble_beside_tune(
        [&](uint16_t origin, size_t padding) {
            return generate(data, border, chips, tune, origin, padding);
        },
        screens_address, tune, kept);
    if (!code) return std::unexpected(std::move(code.error()));
    const uint16_t origin = code->origin();

    const bool mc = data.multicolor;
    const std::vector<uint8_t> plain = fli_file_bytes(data);
    const auto screens = plain.begin() + ptrdiff_t(fli_screens_offset(mc));
    const auto bitmap = plain.begin() + ptrdiff_t(fli_bitmap_offset(mc));
    std::vector<std::pair<size_t, std::string>> screen_rows;
    for (size_t k = 0; k < 8; ++k)
        screen_rows.emplace_back(
            1024, fmt::format("screen {}: the colors of every line y with y mod 8 = {}", k, k));

    std::vector<Block> blocks;
    const uint16_t code_origin = origin;
    blocks.push_back(Block::basic(basic_stub_end));
    auto block = Block::code(mc ? "the viewer and its kernels, then the color RAM's bytes"
                                : "the viewer and its kernels",
                             std::move(*code));
    if (!block) return std::unexpected(std::move(block.error()));
    blocks.push_back(std::move(*block));
    blocks.push_back(Block::data(screens_address, "screens",
                                 "eight screens of 1 KB ($D018 picks one a line)",
                                 std::vector<uint8_t>(screens, screens + 8192), 40)
                         .with_rows(std::move(screen_rows)));
    blocks.push_back(Block::data(bitmap_address, "bitmap",
                                 mc ? "the multicolor bitmap, cell by cell" : "the hires bitmap, cell by cell",
                                 std::vector<uint8_t>(bitmap, bitmap + 8000), 16));
    if (tune) blocks.push_back(tune_block(*tune));
    push_start_jump(blocks, code_origin);

    std::vector<std::string> uses{
        "$01 = $35: BASIC and the KERNAL switched out, I/O in. The IRQ vector ($FFFE) is set each "
         "frame (irq1, irq2: interrupts at lines 35 and 36 for a stable raster); NMI ($FFFA) "
         "points at `rti`. The interrupts never return: the stack is reset each frame.",
         "$D030 and $D031 written 0: 1 MHz on an Ultimate in a turbo register mode (a stock C64 "
         "has no such registers).",
         "VIC bank 1 ($DD00 bits 0-1 %10): the screens at $4000-$5FFF, the bitmap at $6000.",
         "No zero page but $01. Any PAL (6569) or NTSC (6567R8) C64 at 1 MHz, or a Drean (the "
         "6567R8's kernel; checked in VICE's model of it): the program finds its chip and runs "
         "that kernel.",
         "The kernels hold the CPU from line 35 to line 247; the rest of the frame is the wait in "
         "`idle` (free time from line 248 to 34, but the frame's code at line 251 must stay on "
         "time).",
         "It never returns."};
    if (tune) note_frame_tune_uses(uses);
    auto program = Program::link(std::move(blocks), std::move(uses));
    if (!program) return std::unexpected(std::move(program.error()));
    fli_viewer_notes(*program);
    return std::move(*program);
}

void fli_viewer_notes(Program& program) {
    program.set_notes({{0xFFFA, 0xFFFF, "the NMI and IRQ vectors"}},
                      "the screens, bitmap and color_ram blocks, and the background and border "
                      "immediates in the code ($D021, $D020 at the start)");
}

namespace {

// The raster time of one kind's viewer, measured on a blank picture.
nlohmann::json measure_kind(uint8_t kind) {
    FliData blank;
    blank.multicolor = kind == fli_kind_multicolor;
    blank.codes.assign(fli_full_width(kind) * 200, 0);
    blank.cell_colors.assign(40 * 200, 0);
    if (blank.multicolor) {
        blank.color_ram = std::vector<uint8_t>(1000, 0);
        blank.background = 0;
    }
    auto program = build_fli_viewer(blank, 0, fli_chips);
    if (!program) return nullptr;
    auto usage = measure_usage(
        program->prg(),
        "The kernel: interrupts at raster lines 35 and 36 for a stable raster, then one straight "
        "run down the picture (lines 52-247 each write $D018 and force a badline with $D011: the "
        "VIC takes 40 cycles of each), and the next frame's setup at line 251.");
    if (!usage) return nullptr;
    auto json = usage_to_json(*usage);
    if (!json) return nullptr;
    return std::move(*json);
}

}  // namespace

std::array<nlohmann::json, 2> fli_kernel_figures() {
    // The two kinds are built and run apart, each into its own entry.
    std::array<nlohmann::json, 2> out;
    tbb::parallel_invoke([&] { out[0] = measure_kind(fli_kind_afli); },
                         [&] { out[1] = measure_kind(fli_kind_multicolor); });
    return out;
}

const std::array<nlohmann::json, 2>& fli_kernel_once() {
    // A function-local static: the first caller measures, a caller that comes
    // meanwhile waits, later ones read.
    static const std::array<nlohmann::json, 2> table = fli_kernel_figures();
    return table;
}

}  // namespace zentaril
