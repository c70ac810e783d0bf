#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/result.h"

namespace zentaril {

// The 6502's addressing modes. The order is the column order of the opcode
// table, so a mode's index picks its opcode from a row.
enum class AddrMode : uint8_t { Imp, Acc, Imm, Zp, Zpx, Zpy, Abs, Absx, Absy, Ind, Indx, Indy, Rel };

inline constexpr size_t addr_mode_count = 13;

// The mode's name as it appears in messages ("Absx").
[[nodiscard]] std::string_view addr_mode_name(AddrMode mode);

// Operand bytes that follow the opcode in this mode: 0, 1 or 2.
[[nodiscard]] int operand_size(AddrMode mode);

// One row of the opcode table: a mnemonic and its opcode in each mode, 0
// where the mnemonic has no such mode. The last three entries are always 0.
struct OpcodeRow {
    std::string_view mnemonic;
    std::array<uint8_t, 16> opcodes;
};

// The 70 rows: the 56 documented mnemonics in alphabetical order, then the 14
// undocumented ones. No opcode occurs twice, so the table also decodes.
[[nodiscard]] std::span<const OpcodeRow> opcode_table();

// What an opcode byte is: its row in the table and its mode.
struct DecodedOpcode {
    uint8_t row;
    AddrMode mode;
};

// The row and mode of an opcode byte; none for the 45 bytes that are not in
// the table ($00 among them: brk has no row entry of its own).
[[nodiscard]] std::optional<DecodedOpcode> decode_opcode(uint8_t opcode);

// True exactly for the 14 undocumented mnemonics of the table.
[[nodiscard]] bool is_undocumented(std::string_view mnemonic);

// An operand expression; it is evaluated only by the second pass, so it may
// name a label that is defined later.
struct Operand {
    enum class Kind : uint8_t { None, Num, Label, Lo, Hi, Off };
    Kind kind = Kind::None;
    int64_t number = 0;  // Num: the number; Off: the offset
    std::string name;    // Label, Lo, Hi, Off

    static Operand none() { return {}; }
    static Operand num(int64_t n) { return {Kind::Num, n, {}}; }
    static Operand label(std::string name) { return {Kind::Label, 0, std::move(name)}; }
    static Operand lo(std::string name) { return {Kind::Lo, 0, std::move(name)}; }
    static Operand hi(std::string name) { return {Kind::Hi, 0, std::move(name)}; }
    static Operand off(std::string name, int64_t offset) {
        return {Kind::Off, offset, std::move(name)};
    }

    friend bool operator==(const Operand&, const Operand&) = default;
};

// The operand as it is named in messages: Label("rti"), Num(5), Off("colors", 250), None.
[[nodiscard]] std::string operand_debug(const Operand& operand);

// The recorded calls. Offsets (`at`) count bytes from the start of the code;
// the address of offset k is origin + k.
struct LabelDef {
    std::string name;
};
struct Equate {
    std::string name;
    int64_t value;
};
struct Instr {
    Operand operand;
    std::string_view mnemonic;  // points into the opcode table
    size_t at;
    AddrMode mode;
};
struct Bytes {
    size_t at;
    size_t count;
    size_t per_line;
};
struct ByteTable {
    std::vector<Operand> expressions;
    size_t at;
};
struct Align {
    size_t at;
    size_t pad;
    uint16_t n;
};
struct Segment {
    std::string name;
    size_t at;
    uint16_t address;
};
struct Comment {
    std::string text;
};
struct BranchPageCheck {
    std::string label;
    std::string reason;
    bool last_byte;
};
struct TablePageCheck {
    std::string name;
    std::string reason;
};

using AsmItem = std::variant<LabelDef, Equate, Instr, Bytes, ByteTable, Align, Segment, Comment,
                             BranchPageCheck, TablePageCheck>;

// One stretch of the code with its own load address: bytes [start, end) of
// the code, loaded at `address`.
struct SegmentSpan {
    size_t start;
    size_t end;
    uint16_t address;
    std::string name;

    friend bool operator==(const SegmentSpan&, const SegmentSpan&) = default;
};

// The builder every viewer program is generated with. Each call appends its
// machine code at once (zeros where an operand depends on a label) and is
// recorded as an item, so that the second pass can patch the operands and
// the viewer source can print the same program as assembly text.
//
// Asking for a mnemonic in a mode the 6502 does not have, or aligning to 0,
// is a fault of the generator and throws std::logic_error.
class Assembler {
public:
    Assembler(uint16_t origin, bool documented_only);

    // Instruction emitters; they differ only in how the operand is given.
    // `op` records no operand for the modes Imp and Acc and is the only one
    // that emits brk (as $00, in mode Imp).
    void op(std::string_view mnemonic, AddrMode mode, Operand operand);
    void imm(std::string_view mnemonic, uint32_t value);
    void op_u8(std::string_view mnemonic, AddrMode mode, uint8_t value);
    void op_zp(std::string_view mnemonic, AddrMode mode, uint64_t value);
    void op_u16(std::string_view mnemonic, AddrMode mode, uint16_t value);
    void op_usize(std::string_view mnemonic, AddrMode mode, uint64_t value);
    void op_label(std::string_view mnemonic, AddrMode mode, std::string_view label);
    void op_label_string(std::string_view mnemonic, AddrMode mode, std::string label);

    // A label at the current address, and a named constant; both share one
    // name space, and a later definition replaces an earlier one.
    void label(std::string_view name);
    void label_string(std::string name);
    void equ(std::string_view name, int64_t value);

    void comment(std::string text);
    // Data bytes, printed 16 to a source line, or `per_line` (0 counts as 1).
    void bytes(std::span<const uint8_t> data);
    void bytes_rows(std::span<const uint8_t> data, size_t per_line);
    // One byte for each expression, filled in by the second pass.
    void byte_table(std::vector<Operand> expressions);
    // Zeros up to the next address that is a multiple of n.
    void align(uint16_t n);
    // A new segment loaded at `address`; the caller then appends zeros until
    // the current address reaches it.
    void segment(std::string name, uint16_t address);

    // Assembly-time checks that the viewer source states; they emit nothing.
    void check_branch_page(std::string_view label, bool last_byte, std::string reason);
    void check_delay_loop_page(std::string_view label);
    void check_table_page(std::string_view name, std::string reason);

    // The second pass: the finished code, or the first error met in item
    // order. The assembler is left as it was.
    [[nodiscard]] Result<std::vector<uint8_t>> resolve() const;
    // The value of an operand against the labels defined so far.
    [[nodiscard]] Result<int64_t> eval(const Operand& operand) const;
    [[nodiscard]] std::vector<SegmentSpan> segments() const;

    // A number for a label no other part of the program uses: each call gives
    // the next one, starting at 1.
    uint64_t next_label_number() { return ++label_number_; }

    [[nodiscard]] const std::vector<uint8_t>& code() const { return code_; }
    [[nodiscard]] const std::vector<AsmItem>& items() const { return items_; }
    [[nodiscard]] uint16_t origin() const { return origin_; }
    [[nodiscard]] bool documented_only() const { return documented_only_; }
    // The address the next byte goes to (modulo 65536).
    [[nodiscard]] uint16_t here() const;

private:
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    void emit(std::string_view mnemonic, AddrMode mode, Operand operand);
    void define(std::string name, int64_t value);

    std::vector<uint8_t> code_;
    std::vector<AsmItem> items_;
    std::optional<std::string> first_error_;
    std::unordered_map<std::string, int64_t, NameHash, std::equal_to<>> labels_;
    uint16_t origin_;
    bool documented_only_;
    uint64_t label_number_ = 0;
};

}  // namespace zentaril
