#pragma once
// Reading a linked program's blocks back in the viewer tests.
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/prg/program.h"

namespace zentaril::testing {

inline const Block& block_named(const Program& p, std::string_view name) {
    for (const Block& b : p.blocks())
        if (b.name == name) return b;
    throw std::logic_error("no such block");
}

inline const std::vector<uint8_t>& data_of(const Block& b) { return std::get<Block::Data>(b.kind).bytes; }

// The program's (first) code block.
inline const Block::Code& code_block(const Program& p) {
    for (const Block& b : p.blocks())
        if (const auto* code = std::get_if<Block::Code>(&b.kind)) return *code;
    throw std::logic_error("no code block");
}

// A label's address in the code block, or -1 when it has no such label.
inline int64_t address_of(const Program& p, const std::string& label) {
    auto v = code_block(p).assembler.eval(Operand::label(label));
    return v ? *v : -1;
}

}  // namespace zentaril::testing
