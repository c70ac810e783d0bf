#include "core/prg/assembler.h"

#include <fmt/format.h>

#include <stdexcept>

namespace zentaril {
namespace {

// Column order: Imp Acc Imm Zp Zpx Zpy Abs Absx Absy Ind Indx Indy Rel.
#define ROW(m, imp, acc, imm, zp, zpx, zpy, abs, absx, absy, ind, indx, indy, rel) \
    OpcodeRow {                                                                     \
        m, { imp, acc, imm, zp, zpx, zpy, abs, absx, absy, ind, indx, indy, rel, 0, 0, 0 } \
    }

constexpr std::array<OpcodeRow, 70> table = {{
    ROW("adc", 0, 0, 0x69, 0x65, 0x75, 0, 0x6D, 0x7D, 0x79, 0, 0x61, 0x71, 0),
    ROW("and", 0, 0, 0x29, 0x25, 0x35, 0, 0x2D, 0x3D, 0x39, 0, 0x21, 0x31, 0),
    ROW("asl", 0, 0x0A, 0, 0x06, 0x16, 0, 0x0E, 0x1E, 0, 0, 0, 0, 0),
    ROW("bcc", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x90),
    ROW("bcs", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xB0),
    ROW("beq", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0),
    ROW("bit", 0, 0, 0, 0x24, 0, 0, 0x2C, 0, 0, 0, 0, 0, 0),
    ROW("bmi", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30),
    ROW("bne", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xD0),
    ROW("bpl", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10),
    // brk's opcode is $00, which the table cannot hold: 0 means "no such
    // mode". It is emitted by name instead.
    ROW("brk", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("bvc", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x50),
    ROW("bvs", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x70),
    ROW("clc", 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("cld", 0xD8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("cli", 0x58, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("clv", 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("cmp", 0, 0, 0xC9, 0xC5, 0xD5, 0, 0xCD, 0xDD, 0xD9, 0, 0xC1, 0xD1, 0),
    ROW("cpx", 0, 0, 0xE0, 0xE4, 0, 0, 0xEC, 0, 0, 0, 0, 0, 0),
    ROW("cpy", 0, 0, 0xC0, 0xC4, 0, 0, 0xCC, 0, 0, 0, 0, 0, 0),
    ROW("dec", 0, 0, 0, 0xC6, 0xD6, 0, 0xCE, 0xDE, 0, 0, 0, 0, 0),
    ROW("dex", 0xCA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("dey", 0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("eor", 0, 0, 0x49, 0x45, 0x55, 0, 0x4D, 0x5D, 0x59, 0, 0x41, 0x51, 0),
    ROW("inc", 0, 0, 0, 0xE6, 0xF6, 0, 0xEE, 0xFE, 0, 0, 0, 0, 0),
    ROW("inx", 0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("iny", 0xC8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("jmp", 0, 0, 0, 0, 0, 0, 0x4C, 0, 0, 0x6C, 0, 0, 0),
    ROW("jsr", 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0),
    ROW("lda", 0, 0, 0xA9, 0xA5, 0xB5, 0, 0xAD, 0xBD, 0xB9, 0, 0xA1, 0xB1, 0),
    ROW("ldx", 0, 0, 0xA2, 0xA6, 0, 0xB6, 0xAE, 0, 0xBE, 0, 0, 0, 0),
    ROW("ldy", 0, 0, 0xA0, 0xA4, 0xB4, 0, 0xAC, 0xBC, 0, 0, 0, 0, 0),
    ROW("lsr", 0, 0x4A, 0, 0x46, 0x56, 0, 0x4E, 0x5E, 0, 0, 0, 0, 0),
    ROW("nop", 0xEA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("ora", 0, 0, 0x09, 0x05, 0x15, 0, 0x0D, 0x1D, 0x19, 0, 0x01, 0x11, 0),
    ROW("pha", 0x48, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("php", 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("pla", 0x68, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("plp", 0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("rol", 0, 0x2A, 0, 0x26, 0x36, 0, 0x2E, 0x3E, 0, 0, 0, 0, 0),
    ROW("ror", 0, 0x6A, 0, 0x66, 0x76, 0, 0x6E, 0x7E, 0, 0, 0, 0, 0),
    ROW("rti", 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("rts", 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("sbc", 0, 0, 0xE9, 0xE5, 0xF5, 0, 0xED, 0xFD, 0xF9, 0, 0xE1, 0xF1, 0),
    ROW("sec", 0x38, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("sed", 0xF8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("sei", 0x78, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("sta", 0, 0, 0, 0x85, 0x95, 0, 0x8D, 0x9D, 0x99, 0, 0x81, 0x91, 0),
    ROW("stx", 0, 0, 0, 0x86, 0, 0x96, 0x8E, 0, 0, 0, 0, 0, 0),
    ROW("sty", 0, 0, 0, 0x84, 0x94, 0, 0x8C, 0, 0, 0, 0, 0, 0),
    ROW("tax", 0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("tay", 0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("tsx", 0xBA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("txa", 0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("txs", 0x9A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("tya", 0x98, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    // The undocumented opcodes that behave the same on every NMOS 6510.
    ROW("slo", 0, 0, 0, 0x07, 0x17, 0, 0x0F, 0x1F, 0x1B, 0, 0x03, 0x13, 0),
    ROW("rla", 0, 0, 0, 0x27, 0x37, 0, 0x2F, 0x3F, 0x3B, 0, 0x23, 0x33, 0),
    ROW("sre", 0, 0, 0, 0x47, 0x57, 0, 0x4F, 0x5F, 0x5B, 0, 0x43, 0x53, 0),
    ROW("rra", 0, 0, 0, 0x67, 0x77, 0, 0x6F, 0x7F, 0x7B, 0, 0x63, 0x73, 0),
    ROW("sax", 0, 0, 0, 0x87, 0, 0x97, 0x8F, 0, 0, 0, 0x83, 0, 0),
    ROW("lax", 0, 0, 0, 0xA7, 0, 0xB7, 0xAF, 0, 0xBF, 0, 0xA3, 0xB3, 0),
    ROW("dcp", 0, 0, 0, 0xC7, 0xD7, 0, 0xCF, 0xDF, 0xDB, 0, 0xC3, 0xD3, 0),
    ROW("isc", 0, 0, 0, 0xE7, 0xF7, 0, 0xEF, 0xFF, 0xFB, 0, 0xE3, 0xF3, 0),
    ROW("anc", 0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("alr", 0, 0, 0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("arr", 0, 0, 0x6B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("sbx", 0, 0, 0xCB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("dop", 0, 0, 0x80, 0x04, 0x14, 0, 0, 0, 0, 0, 0, 0, 0),
    ROW("top", 0, 0, 0, 0, 0, 0, 0x0C, 0x1C, 0, 0, 0, 0, 0),
}};

#undef ROW

constexpr size_t first_undocumented_row = 56;

struct DecodeEntry {
    uint8_t row = 0xFF;
    uint8_t mode = 0;
};

constexpr std::array<DecodeEntry, 256> make_decode_table() {
    std::array<DecodeEntry, 256> out{};
    for (size_t r = 0; r < table.size(); ++r)
        for (size_t m = 0; m < addr_mode_count; ++m)
            if (const uint8_t opcode = table[r].opcodes[m]; opcode != 0)
                out[opcode] = DecodeEntry{uint8_t(r), uint8_t(m)};
    return out;
}

constexpr std::array<DecodeEntry, 256> decode_table = make_decode_table();

constexpr std::array<std::string_view, addr_mode_count> mode_names = {
    "Imp", "Acc", "Imm", "Zp", "Zpx", "Zpy", "Abs", "Absx", "Absy", "Ind", "Indx", "Indy", "Rel"};

const OpcodeRow* find_row(std::string_view mnemonic) {
    for (const OpcodeRow& row : table)
        if (row.mnemonic == mnemonic) return &row;
    return nullptr;
}

// Address arithmetic wraps at 64 bits, as on the 6502 side it wraps at 16.
int64_t wrapping_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace

std::string_view addr_mode_name(AddrMode mode) { return mode_names[size_t(mode)]; }

int operand_size(AddrMode mode) {
    switch (mode) {
        case AddrMode::Imp:
        case AddrMode::Acc: return 0;
        case AddrMode::Abs:
        case AddrMode::Absx:
        case AddrMode::Absy:
        case AddrMode::Ind: return 2;
        default: return 1;
    }
}

std::span<const OpcodeRow> opcode_table() { return table; }

std::optional<DecodedOpcode> decode_opcode(uint8_t opcode) {
    const DecodeEntry e = decode_table[opcode];
    if (e.row == 0xFF) return std::nullopt;
    return DecodedOpcode{e.row, AddrMode(e.mode)};
}

bool is_undocumented(std::string_view mnemonic) {
    if (mnemonic.size() != 3) return false;
    for (size_t r = first_undocumented_row; r < table.size(); ++r)
        if (table[r].mnemonic == mnemonic) return true;
    return false;
}

std::string operand_debug(const Operand& o) {
    switch (o.kind) {
        case Operand::Kind::None: return "None";
        case Operand::Kind::Num: return fmt::format("Num({})", o.number);
        case Operand::Kind::Label: return fmt::format("Label(\"{}\")", o.name);
        case Operand::Kind::Lo: return fmt::format("Lo(\"{}\")", o.name);
        case Operand::Kind::Hi: return fmt::format("Hi(\"{}\")", o.name);
        case Operand::Kind::Off: return fmt::format("Off(\"{}\", {})", o.name, o.number);
    }
    return "None";
}

Assembler::Assembler(uint16_t origin, bool documented_only)
    : origin_(origin), documented_only_(documented_only) {}

uint16_t Assembler::here() const { return uint16_t(origin_ + code_.size()); }

void Assembler::emit(std::string_view mnemonic, AddrMode mode, Operand operand) {
    const OpcodeRow* row = find_row(mnemonic);
    const uint8_t opcode = row ? row->opcodes[size_t(mode)] : 0;
    if (opcode == 0)
        throw std::logic_error(
            fmt::format("6502 has no {} in mode {}", mnemonic, addr_mode_name(mode)));
    if (documented_only_ && !first_error_ && is_undocumented(row->mnemonic))
        first_error_ = fmt::format("{} at ${:04X}", row->mnemonic, here());
    const size_t at = code_.size();
    code_.push_back(opcode);
    code_.resize(code_.size() + size_t(operand_size(mode)), 0);
    items_.emplace_back(Instr{std::move(operand), row->mnemonic, at, mode});
}

void Assembler::op(std::string_view mnemonic, AddrMode mode, Operand operand) {
    if (mode == AddrMode::Imp || mode == AddrMode::Acc) operand = Operand::none();
    if (mnemonic == "brk" && mode == AddrMode::Imp) {
        const size_t at = code_.size();
        code_.push_back(0x00);
        items_.emplace_back(Instr{std::move(operand), find_row("brk")->mnemonic, at, mode});
        return;
    }
    emit(mnemonic, mode, std::move(operand));
}

void Assembler::imm(std::string_view mnemonic, uint32_t value) {
    emit(mnemonic, AddrMode::Imm, Operand::num(value));
}

void Assembler::op_u8(std::string_view mnemonic, AddrMode mode, uint8_t value) {
    emit(mnemonic, mode, Operand::num(value));
}

void Assembler::op_zp(std::string_view mnemonic, AddrMode mode, uint64_t value) {
    emit(mnemonic, mode, Operand::num(static_cast<int64_t>(value)));
}

void Assembler::op_u16(std::string_view mnemonic, AddrMode mode, uint16_t value) {
    emit(mnemonic, mode, Operand::num(value));
}

void Assembler::op_usize(std::string_view mnemonic, AddrMode mode, uint64_t value) {
    emit(mnemonic, mode, Operand::num(static_cast<int64_t>(value)));
}

void Assembler::op_label(std::string_view mnemonic, AddrMode mode, std::string_view label) {
    emit(mnemonic, mode, Operand::label(std::string(label)));
}

void Assembler::op_label_string(std::string_view mnemonic, AddrMode mode, std::string label) {
    emit(mnemonic, mode, Operand::label(std::move(label)));
}

void Assembler::define(std::string name, int64_t value) {
    if (auto it = labels_.find(name); it != labels_.end())
        it->second = value;
    else
        labels_.emplace(std::move(name), value);
}

void Assembler::label(std::string_view name) { label_string(std::string(name)); }

void Assembler::label_string(std::string name) {
    define(name, here());
    items_.emplace_back(LabelDef{std::move(name)});
}

void Assembler::equ(std::string_view name, int64_t value) {
    define(std::string(name), value);
    items_.emplace_back(Equate{std::string(name), value});
}

void Assembler::comment(std::string text) { items_.emplace_back(Comment{std::move(text)}); }

void Assembler::bytes(std::span<const uint8_t> data) { bytes_rows(data, 16); }

void Assembler::bytes_rows(std::span<const uint8_t> data, size_t per_line) {
    items_.emplace_back(Bytes{code_.size(), data.size(), per_line == 0 ? 1 : per_line});
    code_.insert(code_.end(), data.begin(), data.end());
}

void Assembler::byte_table(std::vector<Operand> expressions) {
    const size_t count = expressions.size();
    items_.emplace_back(ByteTable{std::move(expressions), code_.size()});
    code_.resize(code_.size() + count, 0);
}

void Assembler::align(uint16_t n) {
    if (n == 0) throw std::logic_error("an alignment of 0");
    const size_t a = here();
    const size_t pad = (n - a % n) % n;
    items_.emplace_back(Align{code_.size(), pad, n});
    code_.resize(code_.size() + pad, 0);
}

void Assembler::segment(std::string name, uint16_t address) {
    items_.emplace_back(Segment{std::move(name), code_.size(), address});
}

void Assembler::check_branch_page(std::string_view label, bool last_byte, std::string reason) {
    items_.emplace_back(BranchPageCheck{std::string(label), std::move(reason), last_byte});
}

void Assembler::check_delay_loop_page(std::string_view label) {
    check_branch_page(label, false, "a delay loop: a branch across a page takes a cycle more");
}

void Assembler::check_table_page(std::string_view name, std::string reason) {
    items_.emplace_back(TablePageCheck{std::string(name), std::move(reason)});
}

Result<int64_t> Assembler::eval(const Operand& o) const {
    if (o.kind == Operand::Kind::None) return 0;
    if (o.kind == Operand::Kind::Num) return o.number;
    const auto it = labels_.find(std::string_view(o.name));
    if (it == labels_.end()) return std::unexpected("no label " + o.name);
    const int64_t v = it->second;
    switch (o.kind) {
        case Operand::Kind::Lo: return v & 0xFF;
        case Operand::Kind::Hi: return static_cast<int64_t>((static_cast<uint64_t>(v) >> 8) & 0xFF);
        case Operand::Kind::Off: return wrapping_add(v, o.number);
        default: return v;
    }
}

Result<std::vector<uint8_t>> Assembler::resolve() const {
    if (first_error_)
        return std::unexpected(fmt::format(
            "undocumented opcode {} in code that must run on a 65816 (documented opcodes only)",
            *first_error_));
    std::vector<uint8_t> out = code_;
    for (const AsmItem& item : items_) {
        if (const auto* ins = std::get_if<Instr>(&item)) {
            if (ins->mode == AddrMode::Imp || ins->mode == AddrMode::Acc) continue;
            auto v = eval(ins->operand);
            if (!v) return std::unexpected(std::move(v.error()));
            const size_t at = ins->at;
            switch (ins->mode) {
                case AddrMode::Abs:
                case AddrMode::Absx:
                case AddrMode::Absy:
                case AddrMode::Ind:
                    out[at + 1] = uint8_t(*v & 0xFF);
                    out[at + 2] = uint8_t((static_cast<uint64_t>(*v) >> 8) & 0xFF);
                    break;
                case AddrMode::Rel: {
                    const int64_t from = int64_t(origin_) + int64_t(at) + 2;
                    int64_t d = 0;
                    const bool overflow = __builtin_sub_overflow(*v, from, &d);
                    if (overflow || d < -128 || d > 127)
                        return std::unexpected(fmt::format(
                            "a branch to {} is {} bytes away", operand_debug(ins->operand),
                            overflow ? fmt::format("{}", static_cast<__int128_t>(*v) - from)
                                     : fmt::format("{}", d)));
                    out[at + 1] = uint8_t(d & 0xFF);
                    break;
                }
                default: out[at + 1] = uint8_t(*v & 0xFF); break;
            }
        } else if (const auto* t = std::get_if<ByteTable>(&item)) {
            for (size_t i = 0; i < t->expressions.size(); ++i) {
                auto v = eval(t->expressions[i]);
                if (!v) return std::unexpected(std::move(v.error()));
                out[t->at + i] = uint8_t(*v & 0xFF);
            }
        }
    }
    return out;
}

std::vector<SegmentSpan> Assembler::segments() const {
    std::vector<SegmentSpan> spans;
    SegmentSpan current{0, 0, origin_, {}};
    for (const AsmItem& item : items_) {
        if (const auto* s = std::get_if<Segment>(&item)) {
            current.end = s->at;
            spans.push_back(std::move(current));
            current = SegmentSpan{size_t(uint16_t(s->address - origin_)), 0, s->address, s->name};
        }
    }
    current.end = code_.size();
    spans.push_back(std::move(current));
    return spans;
}

}  // namespace zentaril
