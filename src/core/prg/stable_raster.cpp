#include "core/prg/stable_raster.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentaril {

using M = AddrMode;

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
