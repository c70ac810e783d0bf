#pragma once
// Reading generated code back with da65 (cc65's disassembler) in plain 6502
// mode: each piece of a code block, its data marked as such, must come back
// as exactly the instructions the assembler recorded. da65 prints a byte no
// documented instruction starts with as data, so a listing that matches also
// shows that no undocumented opcode is anywhere in the code.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/prg/assembler.h"
#include "peer_tools.h"

namespace zentaril::testing {

// An instruction as the listing compares it: the mnemonic, then the operand
// in upper-case hex ("lda #$0B", "sta ($FB),y", "bne $6A12", "asl a").
inline std::string listing_text(std::string_view mnemonic, AddrMode mode, int64_t v) {
    std::string text(mnemonic);
    switch (mode) {
        case AddrMode::Imp: break;
        case AddrMode::Acc: text += " a"; break;
        case AddrMode::Imm: text += fmt::format(" #${:02X}", v & 0xFF); break;
        case AddrMode::Zp: text += fmt::format(" ${:02X}", v & 0xFF); break;
        case AddrMode::Zpx: text += fmt::format(" ${:02X},x", v & 0xFF); break;
        case AddrMode::Zpy: text += fmt::format(" ${:02X},y", v & 0xFF); break;
        case AddrMode::Abs:
        case AddrMode::Rel: text += fmt::format(" ${:04X}", v & 0xFFFF); break;
        case AddrMode::Absx: text += fmt::format(" ${:04X},x", v & 0xFFFF); break;
        case AddrMode::Absy: text += fmt::format(" ${:04X},y", v & 0xFFFF); break;
        case AddrMode::Ind: text += fmt::format(" (${:04X})", v & 0xFFFF); break;
        case AddrMode::Indx: text += fmt::format(" (${:02X},x)", v & 0xFF); break;
        case AddrMode::Indy: text += fmt::format(" (${:02X}),y", v & 0xFF); break;
    }
    return text;
}

// One piece of code to read back: its address, bytes, the instructions the
// assembler recorded in it, the stretches (offsets into the bytes, end
// exclusive) that hold no instruction, and the instructions (offset, size)
// whose operand bytes other code writes (self-modified code): da65 would
// split those at the written address unless it knows them as one label.
struct Da65Piece {
    uint16_t address = 0;
    std::vector<uint8_t> bytes;
    std::vector<std::string> recorded;
    std::vector<std::pair<size_t, size_t>> data;
    std::vector<std::pair<size_t, size_t>> modified;
};

// The piece of `code` (the resolved bytes of `a`) that `span` covers.
inline Da65Piece da65_piece(const Assembler& a, const std::vector<uint8_t>& code, const SegmentSpan& span) {
    Da65Piece piece;
    piece.address = span.address;
    piece.bytes.assign(code.begin() + ptrdiff_t(span.start), code.begin() + ptrdiff_t(span.end));
    size_t covered = span.start;
    for (const AsmItem& item : a.items()) {
        const auto* ins = std::get_if<Instr>(&item);
        if (!ins || ins->at < span.start || ins->at >= span.end) continue;
        const auto v = a.eval(ins->operand);
        piece.recorded.push_back(listing_text(ins->mnemonic, ins->mode, v ? *v : 0));
        if (ins->at > covered) piece.data.emplace_back(covered - span.start, ins->at - span.start);
        covered = ins->at + 1 + size_t(operand_size(ins->mode));
    }
    if (covered < span.end) piece.data.emplace_back(covered - span.start, span.end - span.start);
    // The addresses the piece's absolute operands name that fall inside one
    // of its instructions rather than at its start.
    std::map<int64_t, std::pair<size_t, size_t>> starts;  // address -> (offset, size)
    for (const AsmItem& item : a.items())
        if (const auto* ins = std::get_if<Instr>(&item); ins && ins->at >= span.start && ins->at < span.end)
            starts[int64_t(span.address) + int64_t(ins->at - span.start)] = {
                ins->at - span.start, 1 + size_t(operand_size(ins->mode))};
    for (const AsmItem& item : a.items()) {
        const auto* ins = std::get_if<Instr>(&item);
        if (!ins || ins->mode != AddrMode::Abs) continue;
        const auto v = a.eval(ins->operand);
        if (!v) continue;
        auto at = starts.upper_bound(*v);
        if (at == starts.begin()) continue;
        --at;
        const auto entry = at->second;
        if (*v > at->first && *v < at->first + int64_t(entry.second) &&
            std::find(piece.modified.begin(), piece.modified.end(), entry) == piece.modified.end())
            piece.modified.push_back(entry);
    }
    return piece;
}

// da65's instructions of the piece, in the same text form; fails the test
// where da65 fails.
inline std::vector<std::string> da65_listing(const TempDir& dir, const Da65Piece& piece) {
    write_bytes(dir / "code.bin", piece.bytes);
    std::string info;
    for (const auto& [from, to] : piece.data)
        info += fmt::format("RANGE {{ START ${:04X}; END ${:04X}; TYPE ByteTable; }};\n",
                            piece.address + from, piece.address + to - 1);
    for (const auto& [at, size] : piece.modified)
        info += fmt::format(
            "RANGE {{ START ${0:04X}; END ${1:04X}; TYPE Code; }};\n"
            "LABEL {{ NAME \"M{0:04X}\"; ADDR ${0:04X}; SIZE {2}; }};\n",
            piece.address + at, piece.address + at + size - 1, size);
    write_text(dir / "code.info", info);
    const int status = run(fmt::format(
        "da65 --cpu 6502 --start-addr {} -i '{}' -o '{}' '{}' > '{}'", piece.address,
        (dir / "code.info").string(), (dir / "code.s").string(), (dir / "code.bin").string(),
        (dir / "da65.log").string()));
    EXPECT_EQ(status, 0) << read_text(dir / "da65.log");
    // da65 writes "L6A12:  lda     $4000,y", names branch and jump targets
    // inside the piece Lxxxx (the self-modified instructions Mxxxx, written
    // to with an offset: M6A12+1), and marks an absolute operand below $100
    // "a:".
    std::vector<std::string> out;
    std::istringstream in(read_text(dir / "code.s"));
    const std::regex line_re(R"(^(?:[LM][0-9A-F]{4}:)?\s+([a-z]{3})\s*(\S*)\s*$)");
    const std::regex label_re(R"([LM]([0-9A-F]{4})(?:\+([0-9]+))?)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, line_re)) continue;
        std::string text = m[1];
        std::string operand = m[2];
        std::smatch l;
        if (std::regex_search(operand, l, label_re)) {
            const unsigned value = unsigned(std::stoul(l[1], nullptr, 16)) +
                                   (l[2].matched ? unsigned(std::stoul(l[2])) : 0u);
            operand.replace(size_t(l.position(0)), size_t(l.length(0)), fmt::format("${:04X}", value));
        }
        if (operand.starts_with("a:$") && operand.size() == 5) operand = "$00" + operand.substr(3);
        if (!operand.empty()) text += " " + operand;
        out.push_back(text);
    }
    return out;
}

}  // namespace zentaril::testing
