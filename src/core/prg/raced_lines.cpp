#include "core/prg/raced_lines.h"

#include <fmt/format.h>

#include <array>
#include <string>

#include "core/prg/cycle_delay.h"

namespace zentaril {

using M = AddrMode;

namespace {

constexpr uint16_t border = 0xD020;
constexpr uint8_t copies = 0xB0;

// bit $FF: three cycles that leave A, X and Y alone, one more than a nop.
void bit_ff(Assembler& a) { a.op_u8("bit", M::Zp, 0xFF); }

// Byte k of the line: `picture` + base + k x stride, read with Y the row.
Operand byte_at(const RacedPart& part, int64_t k) {
    return Operand::off("picture", int64_t(part.base) + k * int64_t(part.stride));
}

void load_byte(Assembler& a, std::string_view mnemonic, const RacedPart& part, int64_t k) {
    a.op(mnemonic, M::Absy, byte_at(part, k));
}

// The copy of byte `pick`(c) of each column c to $B0 + c: 7 cycles a column.
template <class Pick>
void emit_copy(Assembler& a, const RacedPart& part, int64_t cols, Pick pick) {
    for (int64_t c = 0; c < cols; ++c) {
        load_byte(a, "lda", part, pick(c));
        a.op_u8("sta", M::Zp, uint8_t(copies + c));
    }
}

// As long as the copy, for the kinds that read every byte in the writes.
void emit_wait(Assembler& a, int64_t cols) {
    const int64_t n = 7 * cols;
    if (n % 2 != 0) {
        bit_ff(a);
        emit_nops(a, (n - 3) / 2);
    } else {
        emit_nops(a, n / 2);
    }
}

// Both pixels of the byte in X: the left one from its low nybble, the right
// one from its high nybble through mx_hi.
void show_left(Assembler& a) { a.op_u16("stx", M::Abs, border); }
void show_right(Assembler& a) {
    a.op_label("lda", M::Absx, "mx_hi");
    a.op_u16("sta", M::Abs, border);
}

// The 64 MHz kinds that copy: `per_column` bytes a column, the last of each
// column copied to the zero page first and read back from there, and `pad`
// nops after each of a byte's two stores.
void emit_copied_writes(Assembler& a, const RacedPart& part, int64_t cols, int64_t per_column,
                        int64_t pad) {
    emit_copy(a, part, cols, [&](int64_t c) { return per_column * c + per_column - 1; });
    for (int64_t k = 0; k < per_column * cols; ++k) {
        if (k % per_column == per_column - 1) {
            a.op_u8("ldx", M::Zp, uint8_t(copies + k / per_column));
        } else {
            load_byte(a, "ldx", part, k);
        }
        show_left(a);
        emit_nops(a, pad);
        show_right(a);
        emit_nops(a, pad);
    }
}

// Chunky 4-wide: a byte a column, `pad` nops after the left pixel's store
// and, with bit $FF taking off the cycle no zero-page read does, two fewer
// after the right one's.
void emit_block_writes(Assembler& a, const RacedPart& part, int64_t cols, int64_t pad) {
    for (int64_t k = 0; k < cols; ++k) {
        load_byte(a, "ldx", part, k);
        show_left(a);
        emit_nops(a, pad);
        show_right(a);
        bit_ff(a);
        emit_nops(a, pad - 2);
    }
}

void emit_writes_64(Assembler& a, const RacedPart& part, int64_t cols) {
    if (!part.chunky || part.block == 2) {
        emit_copied_writes(a, part, cols, part.chunky ? 2 : 4, part.chunky ? 4 : 0);
        return;
    }
    emit_wait(a, cols);
    emit_block_writes(a, part, cols, 12);
}

void emit_writes_48(Assembler& a, const RacedPart& part, int64_t cols) {
    if (!part.chunky) {
        emit_copy(a, part, cols, [](int64_t c) { return 3 * c + 1; });
        for (int64_t c = 0; c < cols; ++c) {
            load_byte(a, "ldx", part, 3 * c);
            show_left(a);
            show_right(a);
            a.op_u8("ldx", M::Zp, uint8_t(copies + c));
            show_left(a);
            show_right(a);
            load_byte(a, "ldx", part, 3 * c + 2);
            show_left(a);
            show_right(a);
        }
        return;
    }
    emit_wait(a, cols);
    if (part.block == 2) {
        for (int64_t c = 0; c < cols; ++c) {
            load_byte(a, "ldx", part, 2 * c);
            show_left(a);
            emit_nops(a, 2);
            show_right(a);
            emit_nops(a, 2);
            load_byte(a, "ldx", part, 2 * c + 1);
            show_left(a);
            emit_nops(a, 2);
            show_right(a);
            bit_ff(a);
        }
        return;
    }
    emit_block_writes(a, part, cols, 8);
}

}  // namespace

void emit_line_routine(Assembler& a, const RacedTiming& t, size_t index, const RacedPart& part,
                       int64_t cols, int64_t m) {
    const bool fast = t.per_phi2 == raced_64mhz.per_phi2;
    a.align(256);
    a.label_string(fmt::format("mx_r{}", index));
    const std::string kind = part.chunky ? fmt::format("chunky {}-wide", part.block)
                             : fast      ? std::string("hires")
                                         : std::string("Hires 240");
    a.comment(
        fmt::format("cycle-exact: a {} line's routine (Y the row in its "
                    "chunk): a delay, the zero-page copy{}, "
                    "then a $D020 write a pixel as the beam passes",
                    kind, fast ? "" : " (or a wait as long)"));
    emit_delay_x(a, m);
    if (fast) {
        emit_writes_64(a, part, cols);
        // The border back to colour 0 after the line's last pixel.
        a.op_u8("lda", M::Zp, 0x03);
        a.op_u16("sta", M::Abs, border);
    } else {
        emit_writes_48(a, part, cols);
        // An absolute read keeps the last pixel at its full length.
        a.op_u16("ldx", M::Abs, 0x0003);
        a.op_u16("stx", M::Abs, border);
        bit_ff(a);
        emit_nops(a, 6);
    }
    a.op("rts", M::Imp, Operand::none());
}

void emit_raced_tables(Assembler& a, const std::vector<RacedLine>& lines) {
    const std::string reason = "the line loop's and routines' indexed reads must not cross a page";
    a.align(256);
    a.comment(
        "the tables, each from a page's start (an indexed read across a "
        "page takes a cycle more): "
        "a byte's high nybble; each line's row in its chunk; each line's "
        "routine");
    a.label("mx_hi");
    a.check_table_page("mx_hi", reason);
    std::array<uint8_t, 256> high{};
    for (size_t n = 0; n < high.size(); ++n) high[n] = uint8_t(n >> 4);
    a.bytes(high);
    a.label("mx_row");
    a.check_table_page("mx_row", reason);
    std::vector<uint8_t> rows;
    rows.reserve(lines.size());
    for (const RacedLine& line : lines) rows.push_back(line.row);
    a.bytes(rows);
    for (const bool low : {true, false}) {
        a.align(256);
        const std::string_view name = low ? "mx_kl" : "mx_kh";
        a.label(name);
        a.check_table_page(name, reason);
        std::vector<Operand> entries;
        entries.reserve(lines.size());
        for (const RacedLine& line : lines) {
            std::string routine = fmt::format("mx_r{}", line.part);
            entries.push_back(low ? Operand::lo(std::move(routine))
                                  : Operand::hi(std::move(routine)));
        }
        a.byte_table(std::move(entries));
    }
}

}  // namespace zentaril
