#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace zentaril {

// The horizontal kerning subtables of a font's 'kern' table, in the order
// the font lists them. A pair's kerning is that of the first subtable that
// has the pair: subtables are alternatives a font offers, not amounts to add
// up (which is what FreeType's own kerning call does with them).
class KernTable {
public:
    // The subtables of a 'kern' table's bytes, in the Microsoft (version 0)
    // or the Apple (version 1) layout; only the plain horizontal pair lists
    // (format 0, neither minimum, cross-stream nor variation values) count.
    // Bytes that reach past their table are passed over.
    [[nodiscard]] static KernTable parse(std::span<const uint8_t> table);

    // The kerning of glyph `right` after glyph `left` in font units; 0 when
    // no subtable has the pair.
    [[nodiscard]] int32_t kerning(uint32_t left, uint32_t right) const;

    [[nodiscard]] size_t subtables() const { return subtables_.size(); }

private:
    struct Pair {
        uint32_t key;  // left << 16 | right
        int16_t value;
    };
    // Each subtable's pairs sorted by key.
    std::vector<std::vector<Pair>> subtables_;
};

}  // namespace zentaril
