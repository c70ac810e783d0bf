#include "core/flispr/fli_sprites_viewer.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/flispr/band_schedule.h"
#include "core/flispr/fli_sprites_geometry.h"
#include "core/prg/chars_viewer.h"
#include "core/prg/raster_usage.h"
#include "core/prg/stable_raster.h"
#include "core/prg/viewer_routines.h"

namespace zentaril {
namespace {

using M = AddrMode;

constexpr uint16_t screens_address = 0x4000;
constexpr uint16_t blocks_address = 0x5000;
constexpr uint16_t bitmap_address = 0x6000;
constexpr size_t kernel_pairs = 99;
constexpr const char* loop_page_reason = "a delay loop: a branch across a page takes a cycle more";

// The parts of the mode's C64 data, where its layout puts them.
struct DataParts {
    bool multicolor = false;
    std::span<const uint8_t> bitmap;
    std::array<std::span<const uint8_t>, 4> screens;
    std::span<const uint8_t> color_ram;  // multicolor only
    uint8_t background = 0;              // multicolor only
    uint8_t d025 = 0;
    uint8_t d026 = 0;
    std::span<const uint8_t> owns;    // 36
    std::span<const uint8_t> blocks;  // 36 x 64
};

DataParts parts_of(std::span<const uint8_t> data) {
    if (data.size() != fli_sprites_hires_bytes && data.size() != fli_sprites_multicolor_bytes)
        throw std::logic_error("FLI + sprites data of neither kind's size");
    DataParts p;
    p.multicolor = data.size() == fli_sprites_multicolor_bytes;
    p.bitmap = data.subspan(0, 8000);
    for (size_t k = 0; k < 4; ++k) p.screens[k] = data.subspan(8000 + 1000 * k, 1000);
    size_t at = 12000;
    if (p.multicolor) {
        p.color_ram = data.subspan(12000, 1000);
        p.background = data[13000];
        at = 13001;
    }
    p.d025 = data[at];
    p.d026 = data[at + 1];
    p.owns = data.subspan(at + 2, fli_band_count);
    p.blocks = data.subspan(at + 2 + fli_band_count, 64 * fli_band_count);
    return p;
}

void nop(Assembler& a) { a.op("nop", M::Imp, Operand::none()); }

// Spends exactly `cycles` cycles in nops and a bit $00. No instruction
// takes a single cycle, so a lone cycle left would put the rest of the
// kernel a cycle off: the timing tables must never ask for one.
void burn(Assembler& a, int64_t cycles, const KernelChip& chip) {
    if (cycles < 0 || cycles == 1)
        throw std::logic_error(fmt::format("the {} kernel asks to burn {} cycles", chip.name, cycles));
    while (cycles >= 4 || cycles == 2) {
        nop(a);
        cycles -= 2;
    }
    if (cycles == 3) a.op_u8("bit", M::Zp, 0x00);
}

// One write of a line between: the register, its value, the earliest cycle
// (0 = any), and, once timed, its wait and whether its store is ,x.
struct LineWrite {
    uint32_t cycle;
    uint16_t reg;
    uint8_t value;
    int64_t wait = 0;
    bool indexed = false;
};

// The colour of the band of sprite s that starts on picture row `row`.
uint8_t band_colour(const DataParts& parts, uint8_t s, int32_t row) {
    const int32_t first = sprite_bands()[first_band_of_sprite(s)].first_line;
    const int32_t band = int32_t(first_band_of_sprite(s)) + (row - first) / int32_t(fli_band_lines);
    if (s > 6 || band < 0 || band >= int32_t(fli_band_count))
        throw std::logic_error("a band colour write of no band");
    return uint8_t(parts.owns[size_t(band)] & 0x0F);
}

Result<void> emit_kernel(Assembler& a, const KernelChip& chip, const DataParts& parts) {
    const std::string name(chip.name);
    a.label_string("k_" + name);
    auto schedule = schedule_band_changes(chip);
    if (!schedule) return std::unexpected(std::move(schedule.error()));
    a.comment(fmt::format(
        "cycle-exact: the {} kernel, from the stable raster's jmp: the first bands' Y, a delay, then "
        "the 99 line pairs (an FLI line's $D011 write, then the line between's $D018 and the sprite "
        "bands' changes)",
        kernel_chip_display_name(chip)));
    const FirstBandYs ys = first_band_ys();
    for (const auto& [s, y] : ys.first) store_immediate(a, uint16_t(0xD001 + 2 * s), y);

    int64_t d = int64_t(chip.first_pair_cycles) - 6 * int64_t(ys.first.size()) - 5;
    if (d >= 60) {
        if ((uint16_t(a.here() + 2) >> 8) != (uint16_t(a.here() + 5) >> 8)) {
            nop(a);
            d -= 2;
        }
        const int64_t y = std::min<int64_t>(255, (d - 4) / 5);
        const std::string label = "dl_" + name;
        a.imm("ldy", uint32_t(y));
        a.label_string(label);
        a.op("dey", M::Imp, Operand::none());
        a.op_label("bne", M::Rel, label);
        a.check_branch_page(label, false, loop_page_reason);
        d -= 5 * y + 1;
    }
    burn(a, d, chip);

    uint32_t carry = 0;
    for (uint32_t p = 0; p < kernel_pairs; ++p) {
        const uint32_t row = 2 * p + 1;
        int64_t s0, len;
        if (p % 4 != 0) {
            // The FLI line can give back at most its own wait.
            if (carry > chip.fli_wait)
                throw std::logic_error(fmt::format("the {} kernel carries {} cycles into row {}, more than its "
                                                   "FLI line's wait",
                                                   chip.name, carry, 2 * p));
            const uint32_t w = chip.fli_wait - carry;
            for (uint32_t i = 0; i < w / 2; ++i) nop(a);
            a.imm("lda", ((2 * p + 3) % 8) + 0x38);
            a.op_u16("sta", w % 2 ? M::Absx : M::Abs, 0xD011);
            s0 = chip.between_start;
            len = chip.between_len;
        } else {
            for (uint32_t i = 0; i < chip.plain_wait; ++i) nop(a);
            s0 = int64_t(chip.between_start + chip.plain_shift + carry);
            len = int64_t(chip.plain_between_len) - carry;
        }

        std::vector<LineWrite> writes;
        writes.push_back({0, 0xD018, uint8_t(((p + 1) % 4) * 16 + 8)});
        if (p % 4 == 3) writes.push_back({0, 0xD011, 0x3B});
        if (const auto it = schedule->find(row); it != schedule->end())
            for (const ScheduledWrite& w : it->second)
                writes.push_back({w.cycle, w.reg,
                                  w.immediate ? w.value
                                              : band_colour(parts, uint8_t(w.reg - 0xD027), int32_t(row) + 1)});
        std::stable_sort(writes.begin(), writes.end(), [](const LineWrite& x, const LineWrite& y) {
            return std::tuple(x.cycle, x.reg, x.value) < std::tuple(y.cycle, y.reg, y.value);
        });

        int64_t t = s0;
        for (LineWrite& w : writes) {
            w.wait = w.cycle != 0 ? std::max<int64_t>(0, int64_t(w.cycle) - t - 5) : 0;
            if (w.wait == 1) {
                w.wait = 0;
                w.indexed = true;
            }
            t += w.wait + 6 + (w.indexed ? 1 : 0);
        }
        int64_t r = len - (t - s0);
        carry = 0;
        if (r == -1) {
            r = 0;
            carry = chip.overrun_carry;
        }
        if (r == 1) {
            if (writes.back().indexed)
                return std::unexpected(fmt::format("{} row {}: an odd cycle left", chip.name, row));
            writes.back().indexed = true;
            r = 0;
        }
        if (r < 0) return std::unexpected(fmt::format("{} row {}: {} cycles too many", chip.name, row, -r));
        for (const LineWrite& w : writes) {
            burn(a, w.wait, chip);
            a.imm("lda", w.value);
            a.op_u16("sta", w.indexed ? M::Absx : M::Abs, w.reg);
        }
        burn(a, r, chip);
    }
    a.op_label("jmp", M::Abs, "frame");
    return {};
}

// The whole code with `padding` zero bytes after the idle loop.
Result<PaddedCode> generate(const DataParts& parts, std::span<const KernelChip> chips, const ViewerTune* tune,
                            uint16_t origin, size_t padding) {
    const bool mc = parts.multicolor;
    Assembler a(origin, false);

    emit_cycle_exact_start(a, AddrMode::Abs);

    a.comment("VIC bank 1, the mode, the colors, the sprites' fixed registers");
    a.op_u16("lda", M::Abs, 0xDD00);
    a.imm("and", 0xFC);
    a.imm("ora", 0x02);
    a.op_u16("sta", M::Abs, 0xDD00);
    store_immediate(a, 0xD016, mc ? 0x18 : 0x08);
    store_immediate(a, 0xD020, 0x00);
    store_immediate(a, 0xD021, uint8_t(parts.background & 0x0F));
    store_immediate(a, 0xD025, uint8_t(parts.d025 & 0x0F));
    store_immediate(a, 0xD026, uint8_t(parts.d026 & 0x0F));
    store_immediate(a, 0xD01C, 0x7F);
    store_immediate(a, 0xD017, 0x7F);
    store_immediate(a, 0xD01D, 0x7E);
    store_immediate(a, 0xD01B, mc ? 0x00 : 0x7E);
    store_immediate(a, 0xD015, 0x7F);
    store_immediate(a, 0xD010, 0x40);
    constexpr std::array<uint8_t, 7> x{0x18, 0x30, 0x60, 0x90, 0xC0, 0xF0, 0x20};
    for (size_t s = 0; s < 7; ++s) store_immediate(a, uint16_t(0xD000 + 2 * s), x[s]);
    const FirstBandYs ys = first_band_ys();
    for (size_t s = 0; s < 7; ++s) store_immediate(a, uint16_t(0xD001 + 2 * s), ys.largest[s]);

    if (mc) {
        a.imm("ldx", 0x00);
        a.label("ccopy");
        for (int j = 0; j < 4; ++j) {
            a.op("lda", M::Absx, j == 0 ? Operand::label("color_ram") : Operand::off("color_ram", 250 * j));
            a.op_u16("sta", M::Absx, uint16_t(0xD800 + 250 * j));
        }
        a.op("inx", M::Imp, Operand::none());
        a.imm("cpx", 0xFA);
        a.op_label("bne", M::Rel, "ccopy");
    }
    if (tune) emit_tune_init(a, *tune);

    a.comment(
        "each frame: at line 251 every sprite's first band, line 0's registers, then interrupts at lines 35 "
        "and 36 for a stable raster, then the kernel");
    a.label("frame");
    a.imm("ldx", 0xFF);
    a.op("txs", M::Imp, Operand::none());
    a.label("w0");
    a.op_u16("lda", M::Abs, 0xD012);
    a.imm("cmp", 0xFB);
    a.op_label("bne", M::Rel, "w0");
    const SpriteBands& bands = sprite_bands();
    for (size_t i = 0; i < bands.size(); ++i) {
        if (bands[i].number != 0) continue;
        const uint8_t s = bands[i].sprite;
        store_immediate(a, uint16_t(0xD027 + s), uint8_t(parts.owns[i] & 0x0F));
        for (size_t k = 0; k < 4; ++k)
            store_immediate(a, uint16_t(screens_address + 0x400 * k + 0x3F8 + s), uint8_t(64 + i));
    }
    emit_frame_end_to_irq1(a, tune != nullptr);

    if (padding > 0) {
        a.comment("(padding: keeps d1's loop below on one page)");
        a.bytes(std::vector<uint8_t>(padding, 0));
    }

    a.comment(
        "cycle-exact from here: interrupt 1 at line 35 sets interrupt 2 at 36 and waits in nops; the last "
        "cycle by comparing $D012 across the line's end");
    a.label("irq1");
    emit_stable_raster_irq1_body(a);
    const uint16_t d1 = emit_stable_raster_irq2(a);
    a.imm("ldx", 0x00);
    a.op_label("jmp", M::Ind, "kvec");

    for (const KernelChip& chip : chips)
        if (auto kernel = emit_kernel(a, chip, parts); !kernel) return std::unexpected(std::move(kernel.error()));

    std::vector<KernelVector> vectors;
    for (const KernelChip& chip : chips) vectors.push_back({chip.name, chip.stable_wait});
    emit_kernel_vectors(a, vectors);
    if (tune) emit_tune_frame_routine(a, *tune);
    if (mc) {
        a.label("color_ram");
        a.comment("color RAM, a byte a cell; copied to $D800");
        a.bytes_rows(parts.color_ram, 40);
    }
    return PaddedCode{std::move(a), d1};
}

}  // namespace

std::vector<KeptRange> fli_sprites_viewer_kept() {
    return {{screens_address, uint16_t(blocks_address - 1), "the four screens"},
            {blocks_address, uint16_t(blocks_address + 64 * fli_band_count - 1), "the sprite bands' blocks"},
            {bitmap_address, 0x7F3F, "the bitmap"}};
}

Result<Program> build_fli_sprites_viewer(std::span<const uint8_t> data, std::span<const KernelChip> chips,
                                         const ViewerTune* tune) {
    const DataParts parts = parts_of(data);
    const bool mc = parts.multicolor;
    for (const KernelChip& chip : chips)
        if (chip.stable_wait != 3 && chip.stable_wait != 5)
            return std::unexpected(fmt::format("{}: no stable raster wait of {} cycles", chip.name, chip.stable_wait));
    const std::vector<KeptRange> kept = fli_sprites_viewer_kept();
    if (tune) {
        if (tune->cia) return std::unexpected(tune_cia_refusal("FLI + sprites"));
        if (auto room = check_tune_room(*tune, kept, "FLI + sprites"); !room)
            return std::unexpected(std::move(room.error()));
    }
    auto code = assemble_beside_tune(
        [&](uint16_t origin, size_t padding) { return generate(parts, chips, tune, origin, padding); },
        screens_address, tune, kept);
    if (!code) return std::unexpected(std::move(code.error()));
    const uint16_t origin = code->origin();

    std::vector<Block> blocks;
    const uint16_t code_origin = origin;
    blocks.push_back(Block::basic(basic_stub_end));
    auto block = Block::code(mc ? "the viewer and its kernels, then the color RAM's bytes" : "the viewer and its kernels",
                             std::move(*code));
    if (!block) return std::unexpected(std::move(block.error()));
    blocks.push_back(std::move(*block));
    for (size_t k = 0; k < 4; ++k)
        blocks.push_back(Block::data(
            uint16_t(screens_address + 0x400 * k), fmt::format("screen{}", k),
            fmt::format("screen {}: line pairs 4n + {}'s colors (the sprite pointers at +$3F8 set by the kernels)", k, k),
            std::vector<uint8_t>(parts.screens[k].begin(), parts.screens[k].end()), 40));
    std::vector<std::pair<size_t, std::string>> band_rows;
    for (size_t i = 0; i < fli_band_count; ++i) band_rows.emplace_back(64, fmt::format("band block {}: pointer {}", i, i + 64));
    blocks.push_back(Block::data(blocks_address, "sprite_blocks",
                                 "the sprite bands' 64-byte blocks (21 rows of 3 bytes, then a 0)",
                                 std::vector<uint8_t>(parts.blocks.begin(), parts.blocks.end()), 3)
                         .with_rows(std::move(band_rows)));
    blocks.push_back(Block::data(bitmap_address, "bitmap",
                                 mc ? "the multicolor bitmap, cell by cell" : "the hires bitmap, cell by cell",
                                 std::vector<uint8_t>(parts.bitmap.begin(), parts.bitmap.end()), 16));
    if (tune) blocks.push_back(tune_block(*tune));
    push_start_jump(blocks, code_origin);

    std::vector<std::string> uses{
        "$01 = $35: BASIC and the KERNAL switched out, I/O in. The IRQ vector ($FFFE) is set each frame (irq1, "
         "irq2: interrupts at lines 35 and 36 for a stable raster); NMI ($FFFA) points at `rti`. The interrupts "
         "never return: the stack is reset each frame.",
         "$D030 and $D031 written 0: 1 MHz on an Ultimate in a turbo register mode (a stock C64 has no such "
         "registers).",
         "VIC bank 1 ($DD00 bits 0-1 %10): four screens at $4000-$4FFF, the sprite blocks from $5000, the bitmap "
         "at $6000; sprites 0-6 expanded, multiplexed in bands.",
         "No zero page but $01. Any PAL (6569) or NTSC (6567R8) C64 at 1 MHz, or a Drean (the 6567R8's kernel; "
         "checked in VICE's model of it): the program finds its chip and runs that kernel.",
         "The kernels hold the CPU from line 35 to the picture's end; the rest of the frame is the wait in "
         "`idle`, but the frame's code at line 251 must stay on time.",
         "It never returns."};
    if (tune) note_frame_tune_uses(uses);
    auto program = Program::link(std::move(blocks), std::move(uses));
    if (!program) return std::unexpected(std::move(program.error()));
    fli_sprites_viewer_notes(*program);
    return std::move(*program);
}

void fli_sprites_viewer_notes(Program& program) {
    std::vector<WrittenRange> written;
    for (uint16_t k = 0; k < 4; ++k) {
        const uint16_t at = uint16_t(screens_address + 0x400 * k + 0x3F8);
        written.push_back({at, uint16_t(at + 6), "the sprite pointers (the kernels set them)"});
    }
    written.push_back({0xFFFA, 0xFFFF, "the NMI and IRQ vectors"});
    program.set_notes(std::move(written),
                      "everything: the kernels write each sprite band's colors as immediates, and the blocks, "
                      "screens, bitmap and colors are the picture's");
}

namespace {

// The C64 data of a blank picture of the kind: every pixel colour 0, every
// colour 0.
std::vector<uint8_t> blank_data(uint8_t kind) {
    return std::vector<uint8_t>(kind ? fli_sprites_multicolor_bytes : fli_sprites_hires_bytes, 0);
}

nlohmann::json measure_kind(uint8_t kind) {
    auto program = build_fli_sprites_viewer(blank_data(kind));
    if (!program) return nullptr;
    auto usage = measure_usage(
        program->prg(),
        "The kernel: interrupts at raster lines 35 and 36 for a stable raster, then one straight run of 99 line "
        "pairs (an FLI line, then a line between with the sprites' band changes), and the sprites' first bands "
        "set at line 251 (their Y after the stable raster: set below the picture, PAL's last lines would match "
        "it too). The 7 sprites' fetches stop the CPU on every line.");
    if (!usage) return nullptr;
    auto json = usage_to_json(*usage);
    if (!json) return nullptr;
    return std::move(*json);
}

}  // namespace

std::array<nlohmann::json, 2> fli_sprites_kernel_figures() {
    std::array<nlohmann::json, 2> out;
    tbb::parallel_invoke([&] { out[0] = measure_kind(0); }, [&] { out[1] = measure_kind(1); });
    return out;
}

const nlohmann::json& fli_sprites_kernel_once(uint8_t kind) {
    // A function-local static: the first caller measures, a caller that comes
    // meanwhile waits, later ones read.
    static const std::array<nlohmann::json, 2> table = fli_sprites_kernel_figures();
    return table[kind ? 1 : 0];
}

}  // namespace zentaril
