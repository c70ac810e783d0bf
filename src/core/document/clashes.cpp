#include "core/document/clashes.h"

#include <bit>

namespace zentaril {

Picture apply_edits(std::span<const uint8_t> edits, const Picture& picture) {
    Picture out = picture;
    const size_t n = std::min(edits.size(), out.pixels.size());
    for (size_t i = 0; i < n; ++i)
        if (edits[i] != 255) out.pixels[i] = static_cast<uint8_t>(edits[i] & 0x0F);
    return out;
}

std::vector<std::pair<uint32_t, uint32_t>> clashing_cells(const Picture& picture,
                                                          const CellRule& rule,
                                                          std::optional<uint8_t> background,
                                                          std::optional<uint8_t> reserve) {
    std::vector<std::pair<uint32_t, uint32_t>> clashes;
    if (rule.kind != CellRule::Kind::free && rule.kind != CellRule::Kind::background) return clashes;
    if (rule.cw == 0 || rule.ch == 0) return clashes;
    size_t limit = rule.colors;
    // Colours that do not count, as a mask of the sixteen.
    uint16_t ignored = 0;
    if (rule.kind == CellRule::Kind::background) {
        if (background) ignored |= static_cast<uint16_t>(1u << (*background & 0x0F));
        if (reserve) {
            ignored |= static_cast<uint16_t>(1u << (*reserve & 0x0F));
            limit = limit > 0 ? limit - 1 : 0;
        }
    }
    const size_t columns = picture.width / rule.cw;
    const size_t rows = picture.height / rule.ch;
    for (size_t row = 0; row < rows; ++row) {
        for (size_t column = 0; column < columns; ++column) {
            uint16_t seen = 0;
            for (size_t y = row * rule.ch; y < (row + 1) * rule.ch; ++y) {
                const uint8_t* line = picture.pixels.data() + y * picture.width + column * rule.cw;
                for (size_t x = 0; x < rule.cw; ++x) seen |= static_cast<uint16_t>(1u << (line[x] & 0x0F));
            }
            seen &= static_cast<uint16_t>(~ignored);
            if (static_cast<size_t>(std::popcount(seen)) > limit)
                clashes.emplace_back(static_cast<uint32_t>(column), static_cast<uint32_t>(row));
        }
    }
    return clashes;
}

}  // namespace zentaril
