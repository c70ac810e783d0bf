#pragma once
// Reading a linked program's blocks back in the viewer tests.
#include <stdexcept>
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

}  // namespace zentaril::testing
