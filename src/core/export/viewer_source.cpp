#include "core/export/viewer_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "core/convert/colour/format_info.h"
#include "core/export/catalogue.h"
#include "core/export/viewer_source_labels.h"
#include "core/export/viewer_source_lines.h"

namespace zentaril {
namespace {

using M = AddrMode;

bool is_shell_plain(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-' || c == '+';
}

std::string blanks_for_line_ends(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

const OpcodeRow* row_of(std::string_view mnemonic) {
    for (const OpcodeRow& row : opcode_table())
        if (row.mnemonic == mnemonic) return &row;
    return nullptr;
}

bool has_mode(std::string_view mnemonic, M mode) {
    const OpcodeRow* row = row_of(mnemonic);
    return row && row->opcodes[size_t(mode)] != 0;
}

// The zero-page mode an absolute mode could shrink to.
std::optional<M> zero_page_twin(M mode) {
    switch (mode) {
        case M::Abs: return M::Zp;
        case M::Absx: return M::Zpx;
        case M::Absy: return M::Zpy;
        default: return std::nullopt;
    }
}

// Whether the assembler would pick the zero-page form of this mnemonic.
// KickAssembler writes dop and top as one nop, so either row counts.
bool could_shrink(std::string_view mnemonic, M zp_mode, AsmSyntax syntax) {
    if (syntax == AsmSyntax::kickass && (mnemonic == "dop" || mnemonic == "top"))
        return has_mode("dop", zp_mode) || has_mode("top", zp_mode);
    return has_mode(mnemonic, zp_mode);
}

std::string_view printed_mnemonic(std::string_view mnemonic, AsmSyntax syntax) {
    if (syntax == AsmSyntax::kickass && (mnemonic == "dop" || mnemonic == "top")) return "nop";
    if (syntax != AsmSyntax::kickass && mnemonic == "alr") return "asr";
    return mnemonic;
}

struct Writer {
    const Program& program;
    AsmSyntax syntax;
    const ViewerDialect& d;
    SourceLabels labels;
    std::vector<ProgramPiece> pieces;
    std::string out;

    void comment(std::string_view lead, std::string_view text) {
        viewer_source_comment(out, syntax, lead, text);
    }
    void empty_comment() {
        out += d.comment;
        out += '\n';
    }
    void title(std::string_view text) { out += fmt::format("{} {}\n", d.comment, text); }
    void label_line(std::string_view label) {
        out += label;
        if (d.kickass) out += ':';
        out += '\n';
    }

    const Block& block_of(const ProgramPiece& p) const { return program.blocks()[p.block]; }

    std::string data_label(const Block& b) const {
        return std::string(source_label(labels.data_labels, b.name));
    }

    // The piece's name in the memory map and in the "runs into" checks.
    std::string map_name(const ProgramPiece& p) const {
        const Block& b = block_of(p);
        return std::holds_alternative<Block::Data>(b.kind) ? data_label(b) : b.name;
    }

    // The piece's name above its part of the source: later pieces of a code
    // block are numbered from 2.
    std::string heading_name(const ProgramPiece& p) const {
        const Block& b = block_of(p);
        if (std::holds_alternative<Block::Data>(b.kind)) return data_label(b);
        if (std::holds_alternative<Block::Code>(b.kind) && p.piece > 0)
            return fmt::format("{} {}", b.name, p.piece + 1);
        return b.name;
    }

    std::string map_description(const ProgramPiece& p) const {
        const Block& b = block_of(p);
        if (const auto* code = std::get_if<Block::Code>(&b.kind); code && p.piece > 0) {
            const auto spans = code->assembler.segments();
            if (p.piece < spans.size()) return blanks_for_line_ends(spans[p.piece].name);
        }
        return blanks_for_line_ends(b.description);
    }

    void basic(const Block::Basic& b, std::string_view entry) {
        if (d.kickass) {
            out += fmt::format("    BasicUpstart({})   // 10 SYS {}\n", entry, b.sys);
            return;
        }
        out += fmt::format(
            "    !word basic_next   ; 10 SYS {0}\n    !word 10\n    !byte $9e\n    !text \"{0}\"\n"
            "    !byte 0\nbasic_next\n    !word 0\n",
            b.sys);
    }

    void data(const Block& b, const Block::Data& data) {
        comment("", b.description);
        const std::string label = data_label(b);
        label_line(label);
        if (b.note)
            out += "    " + viewer_source_check(syntax, fmt::format("(<{}) != 0", label), *b.note) +
                   "\n";
        const std::span<const uint8_t> bytes(data.bytes);
        size_t at = 0;
        for (const auto& [count, text] : data.rows) {
            comment("    ", text);
            const size_t n = std::min(count, bytes.size() - at);
            viewer_source_bytes(out, syntax, bytes.subspan(at, n), data.per_line);
            at += n;
        }
        if (at < bytes.size()) viewer_source_bytes(out, syntax, bytes.subspan(at), data.per_line);
    }

    Result<void> instruction(const Assembler& a, const Instr& ins) {
        auto value = a.eval(ins.operand);
        if (!value) return std::unexpected(std::move(value.error()));
        const bool wide = ins.mode == M::Abs || ins.mode == M::Absx || ins.mode == M::Absy ||
                          ins.mode == M::Ind;
        std::string text;
        if (ins.mode == M::Rel && ins.operand.kind == Operand::Kind::Num) {
            const int64_t d = ins.operand.number - (int64_t(a.origin()) + int64_t(ins.at));
            text = d >= 0 ? fmt::format("*+{}", d)
                          : fmt::format("*-{}", 0 - static_cast<uint64_t>(d));
        } else if (ins.mode != M::Imp && ins.mode != M::Acc) {
            const std::string t = viewer_source_operand(labels.code_labels, ins.operand, wide);
            switch (ins.mode) {
                case M::Imm: {
                    const bool whole = ins.operand.kind == Operand::Kind::Off ||
                                       (ins.operand.kind == Operand::Kind::Label && *value > 255);
                    text = whole ? fmt::format("#<({})", t) : "#" + t;
                    break;
                }
                case M::Zpx:
                case M::Absx: text = t + ",x"; break;
                case M::Zpy:
                case M::Absy: text = t + ",y"; break;
                case M::Ind: text = "(" + t + ")"; break;
                case M::Indx: text = "(" + t + ",x)"; break;
                case M::Indy: text = "(" + t + "),y"; break;
                default: text = t; break;
            }
        }
        std::string_view marker;
        if (const auto zp = zero_page_twin(ins.mode)) {
            if ((uint64_t(*value) & 0xFF00) == 0 && could_shrink(ins.mnemonic, *zp, syntax))
                marker = d.force_abs;
        } else if ((ins.mode == M::Zp || ins.mode == M::Zpx || ins.mode == M::Zpy) &&
                   ins.operand.kind != Operand::Kind::Num) {
            marker = d.force_zp;
        }
        out += "    ";
        out += printed_mnemonic(ins.mnemonic, syntax);
        out += marker;
        if (!text.empty()) out += " " + text;
        out += '\n';
        return {};
    }

    // The items of a code block that belong to its piece `index`: those
    // after its index-th segment item and before the next. Code bytes print
    // only where they lie inside the piece's span, so the zeros that fill
    // up to a segment's address (which belong to no piece) print nowhere.
    Result<void> code(const Block::Code& code, size_t index) {
        const Assembler& a = code.assembler;
        const auto spans = a.segments();
        const SegmentSpan span = index < spans.size() ? spans[index] : SegmentSpan{};
        const size_t span_end = std::min(span.end, code.bytes.size());
        size_t segment = 0;
        bool after_label_or_comment = true;
        for (const AsmItem& item : a.items()) {
            if (std::holds_alternative<Segment>(item)) {
                ++segment;
                continue;
            }
            if (segment != index) continue;
            bool marks = false;
            if (const auto* l = std::get_if<LabelDef>(&item)) {
                if (labels.merged.contains(l->name)) continue;
                label_line(source_label(labels.code_labels, l->name));
                marks = true;
            } else if (std::holds_alternative<Equate>(item)) {
                // Printed with the constants at the top.
            } else if (const auto* c = std::get_if<Comment>(&item)) {
                if (!after_label_or_comment) out += '\n';
                comment("    ", c->text);
                marks = true;
            } else if (const auto* b = std::get_if<Bytes>(&item)) {
                const size_t from = std::max(b->at, span.start);
                const size_t to = std::min(b->at + b->count, span_end);
                if (from < to)
                    viewer_source_bytes(out, syntax,
                                        std::span<const uint8_t>(code.bytes).subspan(from, to - from),
                                        b->per_line);
            } else if (const auto* t = std::get_if<ByteTable>(&item)) {
                for (size_t i = 0; i < t->expressions.size(); i += 8) {
                    out += fmt::format("    {} ", d.data);
                    for (size_t k = i; k < std::min(i + 8, t->expressions.size()); ++k) {
                        const Operand& e = t->expressions[k];
                        const std::string text = viewer_source_operand(labels.code_labels, e, false);
                        if (k != i) out += ',';
                        const bool plain = e.kind == Operand::Kind::Num ||
                                           e.kind == Operand::Kind::Lo ||
                                           e.kind == Operand::Kind::Hi;
                        out += plain ? text : fmt::format("<({})", text);
                    }
                    out += '\n';
                }
            } else if (const auto* al = std::get_if<Align>(&item)) {
                out += d.kickass ? fmt::format("    .align ${:x}\n", al->n)
                                 : fmt::format("    !align ${:x}, 0, 0\n", uint16_t(al->n - 1));
            } else if (const auto* bc = std::get_if<BranchPageCheck>(&item)) {
                out += "    " +
                       viewer_source_check(syntax,
                                           fmt::format("(>{}) != (>({}))",
                                                       source_label(labels.code_labels, bc->label),
                                                       bc->last_byte ? "*-1" : "*"),
                                           bc->reason) +
                       "\n";
            } else if (const auto* tc = std::get_if<TablePageCheck>(&item)) {
                out += "    " +
                       viewer_source_check(
                           syntax,
                           fmt::format("(<{}) != 0", source_label(labels.code_labels, tc->name)),
                           tc->reason) +
                       "\n";
            } else if (const auto* ins = std::get_if<Instr>(&item)) {
                if (auto done = instruction(a, *ins); !done) return done;
            }
            after_label_or_comment = marks;
        }
        return {};
    }
};

// The file's name inside a path, after its last "/" or backslash.
std::string_view file_name_of(const std::optional<std::string>& file) {
    if (!file) return "viewer.asm";
    const std::string_view path(*file);
    const size_t cut = path.find_last_of("/\\");
    const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    return name.empty() ? std::string_view("viewer.asm") : name;
}

// Calls `f`(assembler, item) for the recorded items of every code block,
// blocks in program order and items in order, until it returns true; whether
// it did.
template <typename F>
bool any_code_item(const Program& program, F&& f) {
    for (const Block& b : program.blocks())
        if (const auto* code = std::get_if<Block::Code>(&b.kind))
            for (const AsmItem& item : code->assembler.items())
                if (f(code->assembler, item)) return true;
    return false;
}

bool is_cycle_counted(const Program& program) {
    return any_code_item(program, [](const Assembler&, const AsmItem& item) {
        const auto* c = std::get_if<Comment>(&item);
        return c && (c->text.starts_with("cycle-exact") || c->text.starts_with("timed"));
    });
}

}  // namespace

std::string shell_word(std::string_view name) {
    bool blank = false, plain = true;
    for (const char c : name) {
        if (c == ' ')
            blank = true;
        else if (!is_shell_plain(c))
            plain = false;
    }
    if (!plain) {
        std::string out = "'";
        for (const char c : name) {
            if (c == '\'')
                out += "'\\''";
            else
                out += c;
        }
        return out + "'";
    }
    return blank ? fmt::format("\"{}\"", name) : std::string(name);
}

Result<std::string> export_viewer_source(const Conversion& conversion, const Program& program,
                                         AsmSyntax syntax, const std::optional<std::string>& file) {
    if (syntax == AsmSyntax::ca65) return std::unexpected(std::string(viewer_source_ca65_refusal));
    Writer w{program, syntax, viewer_dialect(syntax), assign_source_labels(program.blocks()),
             program.pieces(), {}};
    const ViewerDialect& d = w.d;
    const Settings& s = conversion.settings;

    const std::string_view source_name = file_name_of(file);
    std::string_view stem = source_name;
    if (stem.size() >= 4 && ascii_lower(stem.substr(stem.size() - 4)) == ".asm")
        stem.remove_suffix(4);
    const std::string source_word = shell_word(source_name);
    const std::string program_word = shell_word(fmt::format("{}.prg", stem));

    uint16_t sys = 2061;
    for (const Block& b : program.blocks())
        if (const auto* basic = std::get_if<Block::Basic>(&b.kind)) {
            sys = basic->sys;
            break;
        }
    std::optional<std::string> entry;
    any_code_item(program, [&](const Assembler& a, const AsmItem& item) {
        const auto* l = std::get_if<LabelDef>(&item);
        if (!l) return false;
        const auto value = a.eval(Operand::label(l->name));
        if (!value || uint16_t(*value) != sys) return false;
        entry = std::string(source_label(w.labels.code_labels, l->name));
        return true;
    });
    if (!entry) return std::unexpected(fmt::format("no label at the program's start (${:04X})", sys));

    // The header.
    w.comment("", fmt::format("{}, {} x {}: Zentaril viewer source for {}",
                              format_info(s.format).name, s.w, s.h, d.name));
    w.comment("", "The viewer of Zentaril's \"C64 program\" export as source: assembled unchanged, "
                  "it builds the same .prg, byte for byte.");
    w.empty_comment();
    w.comment("", fmt::format("Machine: {}", program_target(conversion).description));
    w.empty_comment();
    // The build line names the files as they really are: folded to ASCII, a
    // name with a letter beyond it would name a file that doesn't exist.
    const size_t build_from = w.out.size();
    w.comment("", d.kickass ? fmt::format("Build: java -jar KickAss.jar {} -o {}", source_word,
                                          program_word)
                            : fmt::format("Build: acme -f cbm -o {} --strict-segments {}",
                                          program_word, source_word));
    const size_t build_to = w.out.size();
    if (!program.notes().empty()) {
        w.empty_comment();
        w.comment("", fmt::format("Per picture: {}.", program.notes()));
    }
    w.empty_comment();
    w.title("Memory map, loaded (each part at its fixed address; zeros between):");
    for (const ProgramPiece& p : w.pieces) {
        const size_t last = p.size == 0 ? p.address : size_t(p.address) + p.size - 1;
        w.comment("", fmt::format("  ${:04X}-${:04X}  {:<14} {}", p.address, last, w.map_name(p),
                                  w.map_description(p)));
    }
    if (!program.written().empty()) {
        std::vector<const WrittenRange*> written;
        for (const WrittenRange& r : program.written()) written.push_back(&r);
        std::stable_sort(written.begin(), written.end(), [](const auto* a, const auto* b) {
            return std::tie(a->start, a->end, a->what) < std::tie(b->start, b->end, b->what);
        });
        w.title("Written at run time:");
        for (const WrittenRange* r : written)
            w.comment("", fmt::format("  ${:04X}-${:04X}  {}", r->start, r->end,
                                      blanks_for_line_ends(r->what)));
    }
    std::string free;
    for (const FreeRange& r : program.free_ram())
        free += fmt::format("{}${:04X}-${:04X}", free.empty() ? "" : ", ", r.start, r.end);
    w.comment("", fmt::format("Free RAM (with $01 = $35: RAM under BASIC and the KERNAL; I/O at "
                              "$D000-$DFFF; zero page below): {}.",
                              free));
    w.empty_comment();
    w.comment("", fmt::format("Entry: {} (${:04X}), from the BASIC line: LOAD and RUN the .prg.",
                              *entry, sys));
    w.empty_comment();
    w.title("What it uses and assumes:");
    for (const std::string& use : program.uses()) w.comment("", fmt::format("  - {}", use));
    w.empty_comment();
    const std::string forced = fmt::format(
        "Operand sizes are forced ({}, {}) where the assembler could choose another.", d.force_abs,
        d.force_zp);
    w.comment("", is_cycle_counted(program)
                      ? fmt::format("Code marked cycle-exact counts cycles, and code marked timed "
                                    "must land on its raster lines: don't edit it, or move it "
                                    "across a page. The {} lines fail the build when an edit "
                                    "breaks what the program needs (a part grown into the next, "
                                    "a loop moved across a page, a table moved off its page's "
                                    "start). {}",
                                    d.check_keyword, forced)
                      : fmt::format("Nothing is timed. The {} lines fail the build when a part "
                                    "grows into the next. {}",
                                    d.check_keyword, forced));

    bool documented_only = false;
    for (const Block& b : program.blocks())
        if (const auto* code = std::get_if<Block::Code>(&b.kind))
            documented_only = documented_only || code->assembler.documented_only();
    w.out += '\n';
    w.out += documented_only ? d.cpu_documented : d.cpu;
    w.out += '\n';

    bool first_constant = true;
    any_code_item(program, [&](const Assembler&, const AsmItem& item) {
        const auto* e = std::get_if<Equate>(&item);
        if (!e) return false;
        if (first_constant) w.out += '\n';
        first_constant = false;
        const std::string value =
            e->value < 0      ? fmt::format("-${:02x}", 0 - static_cast<uint64_t>(e->value))
            : e->value < 256 ? fmt::format("${:02x}", e->value)
                             : fmt::format("${:x}", e->value);
        const std::string_view label = source_label(w.labels.code_labels, e->name);
        w.out += d.kickass ? fmt::format(".label {} = {}\n", label, value)
                           : fmt::format("{} = {}\n", label, value);
        return false;
    });

    for (size_t i = 0; i < w.pieces.size(); ++i) {
        const ProgramPiece& p = w.pieces[i];
        const Block& b = w.block_of(p);
        const std::string name = w.heading_name(p);
        w.out += '\n';
        w.out += d.kickass ? fmt::format("*= ${:04x} \"{}\"\n", p.address, name)
                           : fmt::format("* = ${:04x}\n", p.address);
        if (const auto* basic = std::get_if<Block::Basic>(&b.kind)) {
            w.basic(*basic, *entry);
        } else if (const auto* data = std::get_if<Block::Data>(&b.kind)) {
            w.data(b, *data);
        } else if (const auto* code = std::get_if<Block::Code>(&b.kind)) {
            if (auto done = w.code(*code, p.piece); !done) return std::unexpected(done.error());
        }
        if (i + 1 < w.pieces.size()) {
            const ProgramPiece& next = w.pieces[i + 1];
            w.out += viewer_source_check(syntax, fmt::format("* > ${:04x}", next.address),
                                         fmt::format("{} runs into {} at ${:04X}", name,
                                                     w.map_name(next), next.address));
            w.out += '\n';
        }
    }
    if (!d.kickass) {
        w.out += '\n';
        w.out += viewer_source_check(syntax, fmt::format("{} != ${:04x}", *entry, sys),
                                     fmt::format("the BASIC line's SYS {} must be {}'s address",
                                                 sys, *entry));
        w.out += '\n';
    }
    const std::string_view text = w.out;
    return ascii_fold(text.substr(0, build_from)) +
           std::string(text.substr(build_from, build_to - build_from)) +
           ascii_fold(text.substr(build_to));
}

}  // namespace zentaril
