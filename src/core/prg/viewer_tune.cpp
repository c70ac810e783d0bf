#include "core/prg/viewer_tune.h"

#include <fmt/format.h>

#include <functional>
#include <stdexcept>

#include "core/prg/viewer_routines.h"

namespace zentaril {

using M = AddrMode;

namespace {

std::string range_text(uint16_t start, uint16_t end) {
    return fmt::format("${:04X}\u2013${:04X}", start, end);
}

}  // namespace

Result<void> check_tune_room(const ViewerTune& tune, std::span<const KeptRange> kept,
                             std::string_view viewer) {
    const uint16_t s = tune.load, e = tune.end();
    const std::string occupies = "the tune occupies " + range_text(s, e);
    if (s < 0x0801)
        return std::unexpected(occupies + "; a viewer program loads from $0801 up, so a tune "
                                          "below $0801 can't be loaded with it");
    std::vector<KeptRange> all(kept.begin(), kept.end());
    all.push_back({0x0801, 0x080F, "the BASIC line and the jump that start it"});
    all.push_back({0xD000, 0xDFFF, "the I/O area it plays through"});
    all.push_back({0xFFFA, 0xFFFF, "the CPU's interrupt vectors"});
    std::string clashes;
    for (const KeptRange& r : all) {
        if (r.end < s || r.start > e) continue;
        clashes += clashes.empty() ? "" : " and ";
        clashes += range_text(r.start, r.end) + " for " + r.what;
    }
    if (clashes.empty()) return {};
    return std::unexpected(fmt::format("{}; the {} viewer needs {}", occupies, viewer, clashes));
}

Result<uint16_t> place_viewer_code(size_t size, const ViewerTune& tune,
                                   std::span<const KeptRange> kept) {
    if (size == 0) return basic_stub_end;
    std::vector<uint32_t> origins{basic_stub_end, uint32_t(tune.end()) + 1};
    for (const KeptRange& r : kept) origins.push_back(uint32_t(r.end) + 1);
    origins.insert(origins.end(), {0x8000, 0xC000, 0xE000});
    auto clear = [&](uint32_t s, uint32_t e) {
        if (e >= 0xFFFA || (s <= 0xDFFF && 0xD000 <= e)) return false;
        if (s <= tune.end() && tune.load <= e) return false;
        for (const KeptRange& r : kept)
            if (s <= r.end && r.start <= e) return false;
        return true;
    };
    for (const uint32_t o : origins)
        if (clear(o, o + uint32_t(size) - 1)) return uint16_t(o);
    std::string outside;
    for (const KeptRange& r : kept) outside += r.what + ", ";
    return std::unexpected(fmt::format(
        "the tune occupies {} and leaves no {} bytes for the viewer's code outside {}the I/O area "
        "and the vectors",
        range_text(tune.load, tune.end()), size, outside));
}

void note_tune_uses(std::vector<std::string>& uses, const ViewerTune& tune) {
    for (std::string& line : uses) {
        if (line.starts_with("The IRQ and NMI vectors"))
            line = tune.cia ? "The NMI vector ($FFFA) points at `rti`, the IRQ vector ($FFFE) at "
                              "`tune_irq`: CIA 1's timer A calls the tune's play; no sprites."
                            : "The NMI vector ($FFFA) points at `rti`, the IRQ vector ($FFFE) at "
                              "`tune_irq`: a raster interrupt on line 251 calls the tune's play "
                              "once a frame; no sprites.";
        else if (line.starts_with("No zero page but $01."))
            line = "No zero page but $01 and what the tune uses. Nothing is timed: any C64, PAL "
                   "or NTSC.";
    }
}

void note_frame_tune_uses(std::vector<std::string>& uses) {
    constexpr std::string_view zero_page = "No zero page but $01.";
    for (std::string& line : uses)
        if (line.starts_with(zero_page))
            line = "No zero page but $01 and what the tune uses." + line.substr(zero_page.size());
    static constexpr const char* when =
        "The tune: its init is called once before the first frame, its play once a frame by the "
        "frame's code at line 251, before the stable raster's first interrupt is let in (a PAL "
        "tune on a 60-frame machine five frames in six).";
    uses.emplace_back(when);
}

namespace {

// The call of the play, left out every sixth time for a PAL tune on a
// 60-frame machine, then `after` (rts or the interrupt's return), and the
// two bytes of state; the call's own label is `tune_call`.
void emit_tune_call(Assembler& a, const ViewerTune& t, const std::function<void()>& after) {
    if (t.pal && !t.cia) {
        a.comment("a PAL tune on a 60-frame machine: five calls in six keep its tempo");
        a.op("lda", M::Abs, Operand::label("tune_ntsc"));
        a.op_label("beq", M::Rel, tune_call_label);
        a.op("dec", M::Abs, Operand::label("tune_count"));
        a.op_label("bpl", M::Rel, tune_call_label);
        a.imm("lda", 0x05);
        a.op("sta", M::Abs, Operand::label("tune_count"));
        a.op_label("bne", M::Rel, "tune_done");
    }
    a.label(tune_call_label);
    a.op("jsr", M::Abs, Operand::label("tune_play"));
    a.label("tune_done");
    after();
    a.comment("1 on a 60-frame machine; the calls left before the next one left out");
    a.label("tune_ntsc");
    const uint8_t state[] = {0x00, 0x05};
    a.bytes(std::span<const uint8_t>(state, 1));
    a.label("tune_count");
    a.bytes(std::span<const uint8_t>(state + 1, 1));
}

}  // namespace

void emit_tune_init(Assembler& a, const ViewerTune& t) {
    a.comment("a 60-frame machine ends its frame on a line whose low byte is below 7: X = 1");
    emit_last_line_wait(a, "tune_t1", "tune_t2");
    a.imm("ldx", 0x00);
    a.imm("cmp", 0x07);
    a.op_label("bcs", M::Rel, "tune_50");
    a.op("inx", M::Imp, Operand::none());
    a.label("tune_50");
    a.op("stx", M::Abs, Operand::label("tune_ntsc"));
    if (t.cia) {
        a.comment("CIA 1's timer A as the KERNAL leaves it; the tune's init may set its own");
        a.op("lda", M::Absx, Operand::label("tune_latch_lo"));
        a.op_u16("sta", M::Abs, 0xDC04);
        a.op("lda", M::Absx, Operand::label("tune_latch_hi"));
        a.op_u16("sta", M::Abs, 0xDC05);
    }
    a.comment("the tune's init with its song");
    a.equ("tune_init", t.init);
    a.equ("tune_play", t.play);
    a.imm("lda", t.song);
    a.op("jsr", M::Abs, Operand::label("tune_init"));
    a.op("sei", M::Imp, Operand::none());
    a.op("cld", M::Imp, Operand::none());
    a.imm("lda", 0x35);
    a.op_u8("sta", M::Zp, 0x01);
}

void emit_tune_interrupt_on(Assembler& a, const ViewerTune& t) {
    a.op("lda", M::Imm, Operand::lo("tune_irq"));
    a.op_u16("sta", M::Abs, 0xFFFE);
    a.op("lda", M::Imm, Operand::hi("tune_irq"));
    a.op_u16("sta", M::Abs, 0xFFFF);
    if (t.cia) {
        a.comment("the play at CIA 1's timer A");
        a.imm("lda", 0x7F);
        a.op_u16("sta", M::Abs, 0xDC0D);
        a.op_u16("lda", M::Abs, 0xDC0D);
        a.imm("lda", 0x81);
        a.op_u16("sta", M::Abs, 0xDC0D);
        a.imm("lda", 0x11);
        a.op_u16("sta", M::Abs, 0xDC0E);
    } else {
        a.comment("the play once a frame, below the picture");
        a.imm("lda", tune_raster_line & 0xFF);
        a.op_u16("sta", M::Abs, 0xD012);
        a.op_u16("lda", M::Abs, 0xD011);
        a.imm("and", 0x7F);
        a.op_u16("sta", M::Abs, 0xD011);
        a.imm("lda", 0x01);
        a.op_u16("sta", M::Abs, 0xD019);
        a.op_u16("sta", M::Abs, 0xD01A);
    }
    a.op("cli", M::Imp, Operand::none());
}

void emit_tune_interrupt(Assembler& a, const ViewerTune& t) {
    a.comment(t.cia ? "the tune's interrupt: CIA 1's timer A, the play"
                    : "the tune's interrupt: once a frame, the play");
    a.label("tune_irq");
    a.op("pha", M::Imp, Operand::none());
    a.op("txa", M::Imp, Operand::none());
    a.op("pha", M::Imp, Operand::none());
    a.op("tya", M::Imp, Operand::none());
    a.op("pha", M::Imp, Operand::none());
    if (t.cia) {
        a.op_u16("lda", M::Abs, 0xDC0D);
    } else {
        a.imm("lda", 0x01);
        a.op_u16("sta", M::Abs, 0xD019);
    }
    emit_tune_call(a, t, [&] {
        a.op("pla", M::Imp, Operand::none());
        a.op("tay", M::Imp, Operand::none());
        a.op("pla", M::Imp, Operand::none());
        a.op("tax", M::Imp, Operand::none());
        a.op("pla", M::Imp, Operand::none());
        a.op("rti", M::Imp, Operand::none());
    });
    if (t.cia) {
        const uint8_t lo[] = {tune_cia_latch_pal & 0xFF, tune_cia_latch_ntsc & 0xFF};
        const uint8_t hi[] = {tune_cia_latch_pal >> 8, tune_cia_latch_ntsc >> 8};
        a.label("tune_latch_lo");
        a.bytes(lo);
        a.label("tune_latch_hi");
        a.bytes(hi);
    }
}

void emit_tune_frame_routine(Assembler& a, const ViewerTune& t) {
    a.comment("the tune's play, called by the frame's code in the time the kernel leaves");
    a.label("tune_frame");
    emit_tune_call(a, t, [&] { a.op("rts", M::Imp, Operand::none()); });
}

std::string tune_cia_refusal(std::string_view viewer) {
    return fmt::format(
        "the {} viewer calls a tune once a frame where its kernel leaves time, and a tune at CIA "
        "speed would interrupt the kernel's lines",
        viewer);
}

ViewerTune stub_tune(const ViewerTune& tune) {
    ViewerTune stub = tune;
    for (const uint16_t at : {tune.init, tune.play})
        if (at >= tune.load && at <= tune.end()) stub.data[at - tune.load] = 0x60;
    return stub;
}

void push_start_jump(std::vector<Block>& blocks, uint16_t origin) {
    if (origin == basic_stub_end) return;
    Assembler a(basic_stub_end, false);
    a.comment("the viewer's code lies behind the tune");
    a.label("entry");
    a.op_u16("jmp", M::Abs, origin);
    auto jump = Block::code(fmt::format("the jump to the viewer's code at ${:04X}", origin), std::move(a));
    if (!jump) throw std::logic_error("a viewer's start jump does not assemble: " + jump.error());
    blocks.push_back(std::move(*jump));
}

Block tune_block(const ViewerTune& t) {
    return Block::data(t.load, "tune",
                       fmt::format("the tune, loaded at ${:04X}: init ${:04X}, play ${:04X}", t.load,
                                   t.init, t.play),
                       t.data, 16);
}

}  // namespace zentaril
