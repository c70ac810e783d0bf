// Every opcode of the table, assembled by ACME, 64tass and ca65: each must
// give the same bytes as our assembler. The peers spell a few undocumented
// mnemonics their own way, and 64tass and ca65 write dop and top as nop with
// an operand.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "core/prg/assembler.h"
#include "peer_tools.h"

namespace zentaril {
namespace {

using M = AddrMode;
using namespace zentaril::testing;

enum class Peer { acme, tass, ca65 };

std::string peer_mnemonic(std::string_view m, Peer peer) {
    if (peer != Peer::acme && (m == "dop" || m == "top")) return "nop";
    if (peer == Peer::ca65 && m == "sbx") return "axs";
    return std::string(m);
}

// The operand text of an instruction whose operand is a number or a label.
std::string operand_text(const Instr& ins, const Assembler& a, Peer peer) {
    const std::string v = ins.operand.kind == Operand::Kind::Label
                              ? ins.operand.name
                              : fmt::format("${:X}", *a.eval(ins.operand));
    switch (ins.mode) {
        case M::Imp: return "";
        case M::Acc: return peer == Peer::acme ? "" : "a";
        case M::Imm: return "#" + v;
        case M::Zp:
        case M::Abs:
        case M::Rel: return v;
        case M::Zpx:
        case M::Absx: return v + ",x";
        case M::Zpy:
        case M::Absy: return v + ",y";
        case M::Ind: return "(" + v + ")";
        case M::Indx: return "(" + v + ",x)";
        case M::Indy: return "(" + v + "),y";
    }
    return "";
}

std::string source_for(const Assembler& a, Peer peer) {
    std::string out;
    switch (peer) {
        case Peer::acme: out += fmt::format("!cpu 6510\n* = ${:04X}\n", a.origin()); break;
        case Peer::tass: out += fmt::format("    .cpu \"6502i\"\n* = ${:04X}\n", a.origin()); break;
        case Peer::ca65: out += "    .setcpu \"6502X\"\n"; break;
    }
    for (const AsmItem& item : a.items()) {
        if (const auto* l = std::get_if<LabelDef>(&item)) out += l->name + ":\n";
        if (const auto* ins = std::get_if<Instr>(&item))
            out += fmt::format("    {} {}\n", peer_mnemonic(ins->mnemonic, peer),
                               operand_text(*ins, a, peer));
    }
    return out;
}

// Every row and mode of the table in table order, with operands whose bytes
// differ from the opcodes, and branches both ways.
Assembler every_opcode() {
    Assembler a(0x1000, false);
    const std::map<M, uint16_t> values = {{M::Imm, 0x12}, {M::Zp, 0x34},    {M::Zpx, 0x56},
                                          {M::Zpy, 0x78}, {M::Abs, 0x1234}, {M::Absx, 0x2345},
                                          {M::Absy, 0x3456}, {M::Ind, 0x4567}, {M::Indx, 0x9A},
                                          {M::Indy, 0xBC}};
    int n = 0;
    for (const OpcodeRow& row : opcode_table()) {
        if (row.mnemonic == "brk") a.op("brk", M::Imp, Operand::none());
        for (size_t m = 0; m < addr_mode_count; ++m) {
            if (row.opcodes[m] == 0) continue;
            const M mode = M(m);
            if (mode == M::Imp || mode == M::Acc) {
                a.op(row.mnemonic, mode, Operand::none());
            } else if (mode == M::Rel) {
                const std::string back = fmt::format("b{}", n), ahead = fmt::format("f{}", n);
                ++n;
                a.label(back);
                a.op_label(row.mnemonic, mode, back);
                a.op_label(row.mnemonic, mode, ahead);
                a.op("nop", M::Imp, Operand::none());
                a.label(ahead);
            } else {
                a.op_u16(row.mnemonic, mode, values.at(mode));
            }
        }
    }
    return a;
}

std::vector<uint8_t> assemble_with(Peer peer, const Assembler& a, const TempDir& dir) {
    const auto src = dir / "all.s";
    const auto bin = dir / "all.bin";
    write_text(src, source_for(a, peer));
    std::string cmd;
    switch (peer) {
        case Peer::acme: cmd = fmt::format("acme -f plain -o '{}' '{}'", bin.string(), src.string()); break;
        case Peer::tass:
            cmd = fmt::format("64tass -q --nostart -o '{}' '{}'", bin.string(), src.string());
            break;
        case Peer::ca65:
            cmd = fmt::format("ca65 -o '{0}.o' '{0}' && ld65 -t none -S 4096 -o '{1}' '{0}.o'",
                              src.string(), bin.string());
            break;
    }
    EXPECT_EQ(run(cmd), 0) << source_for(a, peer);
    return read_bytes(bin);
}

TEST(AssemblerPeers, EveryOpcodeAssemblesToTheSameBytes) {
    const Assembler a = every_opcode();
    const auto ours = a.resolve();
    ASSERT_TRUE(ours.has_value()) << ours.error();
    // 211 opcodes plus brk, a nop after each forward branch.
    ASSERT_GT(ours->size(), 400u);
    const std::pair<Peer, const char*> peers[] = {
        {Peer::acme, "acme"}, {Peer::tass, "64tass"}, {Peer::ca65, "ca65"}};
    for (const auto& [peer, binary] : peers) {
        SCOPED_TRACE(binary);
        if (!have_program(binary)) GTEST_SKIP() << binary << " is not installed";
        TempDir dir;
        EXPECT_EQ(assemble_with(peer, a, dir), *ours);
    }
}

}  // namespace
}  // namespace zentaril
