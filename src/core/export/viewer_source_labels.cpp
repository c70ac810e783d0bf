#include "core/export/viewer_source_labels.h"

#include <fmt/format.h>

#include <array>

namespace zentaril {
namespace {

constexpr std::array<std::string_view, 40> other_reserved = {
    "a",     "x",    "y",    "ahx", "sha",          "asr",           "anc2",      "axs",
    "dcm",   "ins",  "isb",  "las", "lae",          "lds",           "lxa",       "sbc2",
    "shx",   "shy",  "tas",  "shs", "xaa",          "ane",           "aso",       "rln",
    "lse",   "rrd",  "aax",  "jam", "kil",          "hlt",           "skb",       "skw",
    "bra",   "true", "false", "pi", "e",            "basicupstart",  "basicupstart2", "basic_next"};

bool is_ascii_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

const LabelSet& reserved_source_words() {
    static const LabelSet words = [] {
        LabelSet w;
        for (const OpcodeRow& row : opcode_table()) w.emplace(row.mnemonic);
        for (const std::string_view word : other_reserved) w.emplace(word);
        return w;
    }();
    return words;
}

std::string sanitize_label(const LabelSet& reserved, LabelSet& used, std::string_view name) {
    std::string base;
    base.reserve(name.size() + 1);
    // One "_" a character however many bytes it takes: the continuation
    // bytes of a UTF-8 sequence add nothing of their own.
    bool in_sequence = false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool continuation = (c & 0xC0) == 0x80;
        if (continuation && in_sequence) continue;
        in_sequence = c >= 0xC0;
        base.push_back(is_ascii_alnum(c) ? ch : '_');
    }
    if (base.empty() || (base[0] >= '0' && base[0] <= '9')) base.insert(base.begin(), '_');
    if (reserved.contains(ascii_lower(base))) base.push_back('_');
    std::string candidate = base;
    for (uint64_t n = 2; used.contains(ascii_lower(candidate)); ++n)
        candidate = fmt::format("{}_{}", base, n);
    used.insert(ascii_lower(candidate));
    return candidate;
}

SourceLabels assign_source_labels(std::span<const Block> blocks) {
    const LabelSet& reserved = reserved_source_words();
    LabelSet used;
    SourceLabels out;
    std::unordered_map<std::string, uint16_t, LabelHash, std::equal_to<>> data_address;
    for (const Block& block : blocks) {
        if (!std::holds_alternative<Block::Data>(block.kind)) continue;
        out.data_labels.insert_or_assign(block.name, sanitize_label(reserved, used, block.name));
        data_address.insert_or_assign(block.name, block.address);
    }
    for (const Block& block : blocks) {
        const auto* code = std::get_if<Block::Code>(&block.kind);
        if (!code) continue;
        const Assembler& a = code->assembler;
        for (const AsmItem& item : a.items()) {
            const auto* label = std::get_if<LabelDef>(&item);
            const auto* equate = std::get_if<Equate>(&item);
            if (!label && !equate) continue;
            const std::string& name = label ? label->name : equate->name;
            if (out.code_labels.contains(name)) continue;
            if (label) {
                if (const auto at = data_address.find(name); at != data_address.end()) {
                    const auto value = a.eval(Operand::label(name));
                    if (value && uint16_t(*value) == at->second) {
                        out.code_labels.emplace(name, out.data_labels.find(name)->second);
                        out.merged.insert(name);
                        continue;
                    }
                }
            }
            out.code_labels.emplace(name, sanitize_label(reserved, used, name));
        }
    }
    return out;
}

std::string_view source_label(const LabelMap& labels, std::string_view name) {
    const auto it = labels.find(name);
    return it == labels.end() ? name : std::string_view(it->second);
}

}  // namespace zentaril
