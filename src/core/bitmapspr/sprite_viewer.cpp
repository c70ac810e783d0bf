#include "core/bitmapspr/sprite_viewer.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/prg/emulator.h"

namespace zentaril {

using M = AddrMode;

namespace {

constexpr uint16_t code_start = basic_stub_end;  // SYS 2061
constexpr uint16_t screen_at = 0x4000;
constexpr uint16_t blocks_at = 0x4400;
constexpr uint16_t bitmap_at = 0x6000;
constexpr uint8_t first_pointer = 16;
constexpr uint8_t wake_line = 40;
// The wake's own code must be done before the frame start's next handler.
constexpr uint8_t wake_end_line = 42;

void load_store(Assembler& a, uint16_t reg, uint8_t value) {
    a.imm("lda", value);
    a.op_u16("sta", M::Abs, reg);
}

// Points the IRQ vector at `label`.
void arm(Assembler& a, std::string_view label) {
    a.op("lda", M::Imm, Operand::lo(std::string(label)));
    a.op_u16("sta", M::Abs, 0xFFFE);
    a.op("lda", M::Imm, Operand::hi(std::string(label)));
    a.op_u16("sta", M::Abs, 0xFFFF);
}

bool is_y_register(uint16_t address) { return address >= 0xD001 && address <= 0xD00F && (address & 1); }

std::string handler_name(size_t i) { return fmt::format("h{}", i); }

// The next record of handler i: none when it chains to itself.
NextHandler next_of(std::span<const RasterHandler> handlers, size_t i) {
    const size_t next = handlers[i].next;
    if (next == i) return {};
    return {handlers[next].line, handler_name(next)};
}

void start_up(Assembler& a, const SpriteViewerInput& in) {
    a.label("start");
    a.comment("the vectors, the ROMs and the CIA interrupts off, VIC bank 1, the mode and colors");
    a.op("sei", M::Imp, Operand::none());
    a.op("lda", M::Imm, Operand::lo("nmi"));
    a.op_u16("sta", M::Abs, 0xFFFA);
    a.op("lda", M::Imm, Operand::hi("nmi"));
    a.op_u16("sta", M::Abs, 0xFFFB);
    arm(a, "h0");
    load_store(a, 0x0001, 0x35);
    a.imm("lda", 0x7F);
    a.op_u16("sta", M::Abs, 0xDC0D);
    a.op_u16("sta", M::Abs, 0xDD0D);
    a.op_u16("lda", M::Abs, 0xDC0D);
    a.op_u16("lda", M::Abs, 0xDD0D);
    if (in.tune) emit_tune_init(a, *in.tune);
    a.imm("lda", 0x00);
    a.op_u16("sta", M::Abs, 0xD015);
    a.op_u16("sta", M::Abs, 0xD017);
    a.op_u16("sta", M::Abs, 0xD01D);
    a.op_u16("lda", M::Abs, 0xDD00);
    a.imm("and", 0xFC);
    a.imm("ora", 0x02);
    a.op_u16("sta", M::Abs, 0xDD00);
    load_store(a, 0xD018, 0x08);
    load_store(a, 0xD011, 0x3B);
    load_store(a, 0xD016, in.multicolor ? 0x18 : 0x08);
    load_store(a, 0xD021, in.background & 0x0F);
    load_store(a, 0xD020, in.border & 0x0F);
    load_store(a, 0xD025, in.d025 & 0x0F);
    load_store(a, 0xD026, in.d026 & 0x0F);
    load_store(a, 0xD01B, in.priority);
    if (!in.colors) return;
    a.comment("the color RAM from `colors`, 4 x 250 bytes");
    a.imm("ldx", 0x00);
    a.label("copy");
    for (uint16_t k = 0; k < 4; ++k) {
        a.op("lda", M::Absx, Operand::off("colors", 250 * k));
        a.op_u16("sta", M::Absx, uint16_t(0xD800 + 250 * k));
    }
    a.op("inx", M::Imp, Operand::none());
    a.imm("cpx", 250);
    a.op_label("bne", M::Rel, "copy");
}

// The chip test and the NTSC patches: on NTSC the frame start is h0n, and
// every handler that would chain back to h0 chains to h0n.
void chip_test(Assembler& a, std::span<const RasterHandler> handlers) {
    a.comment(
        "the chip by the frame's last line: on NTSC the frame start is h0n (no PAL wake), patched "
        "into the vector writes");
    a.label("chip1");
    a.op_u16("lda", M::Abs, 0xD012);
    a.label("chip2");
    a.op_u16("cmp", M::Abs, 0xD012);
    a.op_label("beq", M::Rel, "chip2");
    a.op_label("bmi", M::Rel, "chip1");
    a.imm("cmp", 0x07);
    a.op_label("bcs", M::Rel, "pal");
    arm(a, "h0n");
    for (size_t i = 1; i < handlers.size(); ++i) {
        if (handlers[i].next != 0) continue;
        const std::string name = handler_name(i);
        a.op("lda", M::Imm, Operand::lo("h0n"));
        a.op("sta", M::Abs, Operand::off(name + "_lo", 1));
        a.op("lda", M::Imm, Operand::hi("h0n"));
        a.op("sta", M::Abs, Operand::off(name + "_hi", 1));
    }
    a.label("pal");
}

}  // namespace

void sprite_viewer_irq_chain(Assembler& a, std::string_view name, std::span<const RasterStep> items,
                             const NextHandler& next, bool play) {
    const size_t writes = size_t(std::count_if(items.begin(), items.end(), [](const RasterStep& s) {
        return s.kind != RasterStep::wait;
    }));
    const auto first_wait = std::find_if(items.begin(), items.end(),
                                         [](const RasterStep& s) { return s.kind == RasterStep::wait; });
    a.comment(fmt::format(
        "timed: raster interrupt {}, {} register writes{} (each must land before its sprite's next "
        "use: keep code added here short)",
        name, writes,
        first_wait == items.end() ? std::string() : fmt::format(", waiting for line {} first", first_wait->value)));
    a.label(name);
    a.op("pha", M::Imp, Operand::none());
    std::optional<uint8_t> loaded;  // the value in A from the write just before
    for (size_t k = 0; k < items.size(); ++k) {
        const RasterStep& item = items[k];
        if (item.kind == RasterStep::wait) {
            const std::string poll = fmt::format("{}_p{}", name, k);
            a.label(poll);
            a.op_u16("lda", M::Abs, 0xD012);
            a.imm("cmp", item.value);
            a.op_label_string("bcc", M::Rel, poll);
            loaded.reset();
            continue;
        }
        if (loaded != item.value) a.imm("lda", item.value);
        a.op_u16("sta", M::Abs, item.address);
        loaded = item.value;
    }
    load_store(a, 0xD019, 0x01);
    if (next.label) {
        load_store(a, 0xD012, next.line);
        a.label_string(std::string(name) + "_lo");
        a.op("lda", M::Imm, Operand::lo(*next.label));
        a.op_u16("sta", M::Abs, 0xFFFE);
        a.label_string(std::string(name) + "_hi");
        a.op("lda", M::Imm, Operand::hi(*next.label));
        a.op_u16("sta", M::Abs, 0xFFFF);
    }
    if (play) {
        a.comment("the tune's play, in the time before the next interrupt's line");
        a.op("txa", M::Imp, Operand::none());
        a.op("pha", M::Imp, Operand::none());
        a.op("tya", M::Imp, Operand::none());
        a.op("pha", M::Imp, Operand::none());
        a.op_label("jsr", M::Abs, "tune_frame");
        a.op("pla", M::Imp, Operand::none());
        a.op("tay", M::Imp, Operand::none());
        a.op("pla", M::Imp, Operand::none());
        a.op("tax", M::Imp, Operand::none());
    }
    a.op("pla", M::Imp, Operand::none());
    a.op("rti", M::Imp, Operand::none());
}

std::vector<std::pair<size_t, std::string>> sprite_block_rows(size_t count) {
    std::vector<std::pair<size_t, std::string>> rows;
    rows.reserve(count);
    for (size_t i = 0; i < count; ++i)
        rows.emplace_back(sprite_block_bytes, fmt::format("sprite block {}: pointer {}", i, i + first_pointer));
    return rows;
}

void sprite_viewer_notes(Program& program) {
    program.set_notes({{0x43F8, 0x43FF, "the sprite pointers (the interrupts set them)"},
                       {0xFFFA, 0xFFFF, "the NMI and IRQ vectors"}},
                      "everything: the raster interrupts are the plan for this picture's sprites, "
                      "and the blocks, screen, bitmap and colors are its");
}

namespace {

// The viewer's code at `origin`: the same instructions wherever it goes.
Result<Assembler> sprite_viewer_code(const SpriteViewerInput& in, uint16_t origin) {
    const std::span<const RasterHandler> handlers = in.handlers;
    const bool play = in.tune != nullptr;
    Assembler a(origin, false);
    start_up(a, in);

    for (size_t i = 0; i < handlers.size(); ++i)
        if (handlers[i].next >= handlers.size())
            return std::unexpected(
                fmt::format("raster handler {}'s next ({}) isn't there", i, handlers[i].next));

    const RasterHandler& frame_start = handlers.front();
    EarlySprites early = early_sprites(handlers);
    if (!in.pal_wake) early.any = false;
    if (early.any) {
        if (frame_start.next != 0 && handlers[frame_start.next].line < wake_end_line)
            return std::unexpected(fmt::format("raster handler {}'s line ({}) is before the PAL wake's end",
                                               frame_start.next, handlers[frame_start.next].line));
        std::optional<uint8_t> lowest;
        for (const RasterStep& s : frame_start.steps) {
            if (s.kind == RasterStep::wait || !is_y_register(s.address)) continue;
            if (!(early.mask >> ((s.address - 0xD001) / 2) & 1)) continue;
            lowest = lowest ? std::min(*lowest, s.value) : s.value;
        }
        if (lowest && *lowest < wake_end_line)
            return std::unexpected(fmt::format("a sprite's Y ({}) is above the PAL wake's line", *lowest));
        chip_test(a, handlers);
    }

    load_store(a, 0xD012, frame_start.line);
    a.imm("lda", 0x01);
    a.op_u16("sta", M::Abs, 0xD019);
    a.op_u16("sta", M::Abs, 0xD01A);
    a.op("cli", M::Imp, Operand::none());
    a.comment(
        "the raster interrupts do the rest: code of your own can run here instead (they start "
        "within 13 cycles of their line from this jmp; longer instructions or sei delay them)");
    a.label("main");
    a.op_label("jmp", M::Abs, "main");
    a.label("nmi");
    a.op("rti", M::Imp, Operand::none());

    if (!early.any) {
        for (size_t i = 0; i < handlers.size(); ++i)
            sprite_viewer_irq_chain(a, handler_name(i), handlers[i].steps, next_of(handlers, i), play && i == 0);
    } else {
        // PAL: the frame start leaves the early sprites off, the wake turns them on.
        std::vector<RasterStep> dimmed = frame_start.steps;
        for (RasterStep& s : dimmed)
            if (s.kind != RasterStep::wait && s.address == 0xD015 && s.value == early.d015)
                s.value = uint8_t(s.value & ~early.mask);
        sprite_viewer_irq_chain(a, "h0", dimmed, {wake_line, std::string("hw")}, play);
        const RasterStep wake{RasterStep::store, early.d015, 0xD015};
        const NextHandler after_start = frame_start.next == 0
                                            ? NextHandler{frame_start.line, std::string("h0")}
                                            : NextHandler{handlers[frame_start.next].line,
                                                          handler_name(frame_start.next)};
        sprite_viewer_irq_chain(a, "hw", std::span<const RasterStep>(&wake, 1), after_start);
        for (size_t i = 1; i < handlers.size(); ++i)
            sprite_viewer_irq_chain(a, handler_name(i), handlers[i].steps, next_of(handlers, i));
        sprite_viewer_irq_chain(a, "h0n", frame_start.steps,
                                frame_start.next == 0 ? NextHandler{} : after_start, play);
    }

    if (in.tune) emit_tune_frame_routine(a, *in.tune);
    if (in.colors) {
        a.label("colors");
        a.comment("color RAM, a byte a cell: its third color (low nybble); copied to $D800");
        a.bytes_rows(*in.colors, 40);
    }

    return a;
}

}  // namespace

std::vector<KeptRange> sprite_viewer_kept() {
    return {{screen_at, uint16_t(blocks_at - 1), "the screen and the sprite pointers"},
            {blocks_at, uint16_t(bitmap_at - 1), "the sprite blocks"},
            {bitmap_at, 0x7F3F, "the bitmap"}};
}

Result<Program> build_sprite_viewer(const SpriteViewerInput& in) {
    if (in.blocks.size() > sprite_viewer_blocks_max)
        return std::unexpected(
            fmt::format("{} sprites: {} fit", in.blocks.size(), sprite_viewer_blocks_max));
    if (in.bitmap.size() != 8000 || in.screen.size() != 1000 || (in.colors && in.colors->size() != 1000))
        return std::unexpected(
            "the viewer needs an 8,000-byte bitmap and 1,000-byte screen and colors");
    const std::span<const RasterHandler> handlers = in.handlers;
    if (handlers.empty()) return std::unexpected("the raster code has no frame start");

    if (in.tune) {
        if (in.tune->cia) return std::unexpected(tune_cia_refusal("bitmap + sprites"));
        auto room = check_tune_room(*in.tune, sprite_viewer_kept(), "bitmap + sprites");
        if (!room) return std::unexpected(std::move(room.error()));
    }
    auto generated = sprite_viewer_code(in, code_start);
    if (!generated) return std::unexpected(std::move(generated.error()));
    Assembler a = std::move(*generated);
    if (in.tune) {
        // The code goes where it clears the tune and the picture; its size
        // is the same at any origin.
        const auto chosen = place_viewer_code(a.code().size(), *in.tune, sprite_viewer_kept());
        if (!chosen) return std::unexpected(std::move(chosen.error()));
        if (*chosen != code_start) {
            generated = sprite_viewer_code(in, *chosen);
            if (!generated) return std::unexpected(std::move(generated.error()));
            a = std::move(*generated);
        }
    }
    const size_t end = size_t(a.origin()) + a.code().size();
    if (!in.tune && end > screen_at)
        return std::unexpected(
            fmt::format("the viewer's code reaches ${:04X}, past the screen at ${:04X}", end, screen_at));

    std::vector<Block> blocks;
    const uint16_t code_origin = a.origin();
    blocks.push_back(Block::basic(basic_stub_end));
    auto code = Block::code(in.colors ? "the viewer and its raster interrupts, then the color RAM's bytes"
                                      : "the viewer and its raster interrupts",
                            std::move(a));
    if (!code) return std::unexpected(std::move(code.error()));
    blocks.push_back(std::move(*code));
    blocks.push_back(Block::data(screen_at, "screen",
                                 "the screen, a byte a cell, row by row: the bitmap's cell colors (the "
                                 "sprite pointers at $43F8, set by the interrupts)",
                                 std::vector<uint8_t>(in.screen.begin(), in.screen.end()), 40));
    if (!in.blocks.empty()) {
        std::vector<uint8_t> bytes;
        bytes.reserve(sprite_block_bytes * in.blocks.size());
        for (const SpriteBlock& b : in.blocks) bytes.insert(bytes.end(), b.begin(), b.end());
        blocks.push_back(
            Block::data(blocks_at, "sprite_blocks",
                        fmt::format("the sprites' 64-byte blocks (21 rows of 3 bytes, then a 0), "
                                    "pointers {} on",
                                    first_pointer),
                        std::move(bytes), 3)
                .with_rows(sprite_block_rows(in.blocks.size())));
    }
    blocks.push_back(Block::data(bitmap_at, "bitmap",
                                 "the bitmap, cell by cell (8 bytes a cell, 40 cells a row)",
                                 std::vector<uint8_t>(in.bitmap.begin(), in.bitmap.end()), 16));
    if (in.tune) blocks.push_back(tune_block(*in.tune));
    push_start_jump(blocks, code_origin);

    std::vector<std::string> uses{
        "$01 = $35: BASIC and the KERNAL switched out (RAM under them), I/O in.",
         "The IRQ vector ($FFFE) points at the raster interrupts (h0 starts each frame; each sets "
         "the next one's line and vector: the lda #< / #> before the sta $FFFE / $FFFF); NMI "
         "($FFFA) at `nmi`, an rti. The handlers save A only.",
         "VIC bank 1 ($DD00 bits 0-1 %10): the screen at $4000, the sprite blocks from $4400, the "
         "bitmap at $6000 ($D018 = $08).",
         "No zero page but $01 (written with sta $0001). Any C64, PAL or NTSC, at 1 MHz.",
         "It never returns: the main loop `main` is a jmp to itself."};
    if (in.tune) {
        for (std::string& line : uses)
            if (line.starts_with("No zero page but $01 "))
                line = "No zero page but $01 (written with sta $0001) and what the tune uses. Any C64, PAL or "
                       "NTSC, at 1 MHz.";
        uses.emplace_back(
            "The tune: its init is called once at the start, its play once a frame at the end of the frame "
            "start's interrupt (line 251), X and Y saved, before the next interrupt's line (a PAL tune on a "
            "60-frame machine five frames in six).");
    }
    auto program = Program::link(std::move(blocks), std::move(uses));
    if (!program) return std::unexpected(std::move(program.error()));
    sprite_viewer_notes(*program);
    return std::move(*program);
}

namespace {

// The fewest free cycles from the play's call to the next interrupt in
// frames 8 to 20 of the model of `standard`.
Result<uint64_t> window_on(const Program& stub, const VideoStandard& standard) {
    const auto& code = std::get<Block::Code>(stub.blocks()[1].kind).assembler;
    const auto call = code.eval(Operand::label(std::string(tune_call_label)));
    if (!call) throw std::logic_error("a sprite viewer with a tune has no tune_call");
    Emulator e(standard);
    if (auto loaded = e.load_prg(stub.prg()); !loaded) return std::unexpected(std::move(loaded.error()));
    const uint64_t frame = standard.frame_cycles();
    std::optional<uint64_t> fewest;
    std::optional<std::pair<uint64_t, uint64_t>> since;  // the call's cycle and the VIC's count then
    while (e.now() < 20 * frame) {
        const uint16_t pc = e.registers().pc;
        const uint16_t vector = uint16_t(e.ram()[0xFFFE] | e.ram()[0xFFFF] << 8);
        if (pc == uint16_t(*call) && e.now() >= 8 * frame) since.emplace(e.now(), e.vic_cycles());
        else if (since && pc == vector) {
            const uint64_t span = e.now() - since->first - (e.vic_cycles() - since->second);
            fewest = fewest ? std::min(*fewest, span) : span;
            since.reset();
        }
        if (auto stepped = e.step(); !stepped) return std::unexpected(std::move(stepped.error()));
    }
    if (!fewest) return std::unexpected("the viewer's run never called the tune's play");
    return *fewest;
}

}  // namespace

Result<TuneWindow> sprite_viewer_tune_window(const Program& stub) {
    auto pal = window_on(stub, pal_6569);
    if (!pal) return std::unexpected(std::move(pal.error()));
    auto ntsc = window_on(stub, ntsc_6567r8);
    if (!ntsc) return std::unexpected(std::move(ntsc.error()));
    return TuneWindow{*pal, *ntsc};
}

}  // namespace zentaril
