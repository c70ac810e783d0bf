#include "core/prg/stable_raster.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/prg/chars_viewer.h"
#include "core/prg/viewer_routines.h"

namespace zentaril {

using M = AddrMode;

void vector_to(Assembler& a, uint16_t reg, std::string_view label) {
    a.op("lda", M::Imm, Operand::lo(std::string(label)));
    a.op_u16("sta", M::Abs, reg);
    a.op("lda", M::Imm, Operand::hi(std::string(label)));
    a.op_u16("sta", M::Abs, uint16_t(reg + 1));
}

void emit_cycle_exact_start(Assembler& a, AddrMode port_mode) {
    a.label("start");
    a.comment("the vectors, the ROMs and the interrupts off, 1 MHz on an Ultimate in a turbo register mode");
    a.op("sei", M::Imp, Operand::none());
    vector_to(a, 0xFFFA, "rti");
    vector_to(a, 0xFFFE, "rti");
    roms_and_cia_interrupts_off(a, port_mode);
    a.imm("lda", 0x00);
    for (const uint16_t reg : {0xD01A, 0xD015, 0xD030, 0xD031}) a.op_u16("sta", M::Abs, reg);
    chip_detect_routine(a);
    a.op("lda", M::Absx, Operand::label("kvec_lo"));
    a.op_label("sta", M::Abs, "kvec");
    a.op("lda", M::Absx, Operand::label("kvec_hi"));
    a.op("sta", M::Abs, Operand::off("kvec", 1));
    for (int j = 0; j < 3; ++j) {
        a.op("lda", M::Absx, Operand::label(fmt::format("sync{}", j)));
        a.op("sta", M::Abs, j == 0 ? Operand::label("sync") : Operand::off("sync", j));
    }
}

void emit_frame_end_to_irq1(Assembler& a, bool call_tune) {
    store_immediate(a, 0xD011, 0x3B);
    store_immediate(a, 0xD018, 0x08);
    vector_to(a, 0xFFFE, "irq1");
    store_immediate(a, 0xD012, 35);
    a.imm("lda", 0x01);
    a.op_u16("sta", M::Abs, 0xD019);
    a.op_u16("sta", M::Abs, 0xD01A);
    if (call_tune) {
        a.comment("the tune's play, with interrupt 1 held until it returns");
        a.op_label("jsr", M::Abs, "tune_frame");
    }
    a.op("cli", M::Imp, Operand::none());
    a.label("idle");
    a.op_label("jmp", M::Abs, "idle");
}

void emit_stable_raster_irq1_body(Assembler& a) {
    vector_to(a, 0xFFFE, "irq2");
    a.op_u16("inc", M::Abs, 0xD012);
    a.imm("lda", 0x01);
    a.op_u16("sta", M::Abs, 0xD019);
    a.op("tsx", M::Imp, Operand::none());
    a.op("cli", M::Imp, Operand::none());
    for (int i = 0; i < 30; ++i) a.op("nop", M::Imp, Operand::none());
}

Result<Assembler> assemble_on_one_page(const std::function<Result<PaddedCode>(size_t)>& generate,
                                       uint16_t limit) {
    std::optional<Assembler> code;
    for (size_t padding = 0; padding <= 255 && !code; ++padding) {
        auto generated = generate(padding);
        if (!generated) return std::unexpected(std::move(generated.error()));
        const uint16_t d1 = generated->d1;
        if ((d1 >> 8) == (uint16_t(d1 + 3) >> 8)) code.emplace(std::move(generated->assembler));
    }
    if (!code) return std::unexpected("the viewer's loop crosses a page with every padding");
    const size_t end = size_t(code->origin()) + code->code().size();
    if (end > limit)
        return std::unexpected(fmt::format("the viewer reaches ${:04X}, past the screens at ${:04X}", end, limit));
    return std::move(*code);
}

Result<Assembler> assemble_beside_tune(
    const std::function<Result<PaddedCode>(uint16_t, size_t)>& generate, uint16_t limit,
    const ViewerTune* tune, std::span<const KeptRange> kept) {
    auto at = [&](uint16_t origin, uint16_t end) {
        return assemble_on_one_page([&](size_t padding) { return generate(origin, padding); }, end);
    };
    if (!tune) return at(basic_stub_end, limit);
    auto first = at(basic_stub_end, 0xFFFF);
    if (!first) return first;
    // At another origin the padding and the nops that keep the delay loops
    // off page ends may come out longer: room for the most of both.
    const size_t room = first->code().size() + 512;
    const auto chosen = place_viewer_code(room, *tune, kept);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    auto code = *chosen == basic_stub_end ? std::move(first) : at(*chosen, 0xFFFF);
    if (code && code->code().size() > room)
        throw std::logic_error("a cycle-exact viewer's code outgrew the room it was placed in");
    return code;
}

uint16_t emit_stable_raster_irq2(Assembler& a) {
    a.label("irq2");
    a.op("txs", M::Imp, Operand::none());
    a.imm("ldx", 0x08);
    const uint16_t d1 = a.here();
    a.label("d1");
    a.op("dex", M::Imp, Operand::none());
    a.op_label("bne", M::Rel, "d1");
    a.check_branch_page("d1", false, "a delay loop: a branch across a page takes a cycle more");
    a.label("sync");
    a.comment(
        "the chip's wait (set at the start from sync0-sync2): 3 cycles (jmp sync_end) or 5 (nop, "
        "bit $00)");
    a.bytes(std::vector<uint8_t>{0xEA, 0xEA, 0xEA});
    a.label("sync_end");
    a.op_u16("lda", M::Abs, 0xD012);
    a.op_u16("cmp", M::Abs, 0xD012);
    a.op_label("beq", M::Rel, "stable");
    a.label("stable");
    a.op("sei", M::Imp, Operand::none());
    a.imm("lda", 0x00);
    a.op_u16("sta", M::Abs, 0xD01A);
    a.imm("lda", 0x01);
    a.op_u16("sta", M::Abs, 0xD019);
    return d1;
}

void emit_kernel_vectors(Assembler& a, std::span<const KernelVector> kernels) {
    a.label("rti");
    a.op("rti", M::Imp, Operand::none());
    if ((a.here() & 0xFF) == 0xFF) {
        a.comment("(padding: kvec not at $xxFF)");
        a.bytes(std::vector<uint8_t>{0});
    }
    a.label("kvec");
    a.comment("the chip's kernel (jmp (kvec)), then the kernels' addresses and the chips' waits");
    a.bytes(std::vector<uint8_t>{0, 0});
    a.check_branch_page("kvec", true,
                        "jmp (kvec) reads its high byte from kvec's page (the 6502's indirect jmp bug)");
    std::vector<Operand> lo, hi;
    std::array<std::vector<Operand>, 3> sync;
    for (const KernelVector& kernel : kernels) {
        lo.push_back(Operand::lo(fmt::format("k_{}", kernel.name)));
        hi.push_back(Operand::hi(fmt::format("k_{}", kernel.name)));
        if (kernel.stable_wait == 3) {
            sync[0].push_back(Operand::num(0x4C));
            sync[1].push_back(Operand::lo("sync_end"));
            sync[2].push_back(Operand::hi("sync_end"));
        } else if (kernel.stable_wait == 5) {
            sync[0].push_back(Operand::num(0xEA));
            sync[1].push_back(Operand::num(0x24));
            sync[2].push_back(Operand::num(0x00));
        } else {
            throw std::logic_error("a kernel whose chip has no stable raster wait of its length");
        }
    }
    a.label("kvec_lo");
    a.byte_table(std::move(lo));
    a.label("kvec_hi");
    a.byte_table(std::move(hi));
    for (size_t j = 0; j < 3; ++j) {
        a.label_string(fmt::format("sync{}", j));
        a.byte_table(std::move(sync[j]));
    }
}

}  // namespace zentaril
