#include "core/text/kern_table.h"

#include <algorithm>

namespace zentaril {
namespace {

uint16_t u16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

uint32_t u32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(u16(b, at)) << 16 | u16(b, at + 2);
}

}  // namespace

KernTable KernTable::parse(std::span<const uint8_t> table) {
    KernTable out;
    if (table.size() < 4) return out;
    // Microsoft: version 0 (16 bits), a 16-bit count, 6-byte subtable
    // headers with a 16-bit length. Apple: version 1.0 (32 bits), a 32-bit
    // count, 8-byte headers with a 32-bit length.
    const bool apple = u16(table, 0) == 1 && u16(table, 2) == 0;
    if (!apple && u16(table, 0) != 0) return out;
    if (apple && table.size() < 8) return out;
    const uint32_t count = apple ? u32(table, 4) : u16(table, 2);
    size_t at = apple ? 8 : 4;
    const size_t header = apple ? 8 : 6;
    for (uint32_t t = 0; t < count && at + header <= table.size(); ++t) {
        const size_t length = apple ? u32(table, at) : u16(table, at + 2);
        const uint16_t coverage = u16(table, at + 4);
        // Microsoft's coverage: bit 0 horizontal, bit 1 minimum, bit 2
        // cross-stream, bit 3 override, the format in the high byte. Apple's:
        // bit 15 vertical, 14 cross-stream, 13 variation, the format in the
        // low byte.
        const bool plain = apple ? (coverage & 0xE0FF) == 0 : (coverage & ~0x0008) == 0x0001;
        const size_t body = at + header;
        // A Microsoft subtable's 16-bit length can't hold a large pair list,
        // so its pairs are bounded by their count and the table's end alone.
        const size_t end = apple ? std::min(table.size(), at + length) : table.size();
        if (plain && body + 8 <= end) {
            const size_t pairs = u16(table, body);
            std::vector<Pair> list;
            list.reserve(std::min(pairs, (end - body - 8) / 6));
            for (size_t p = 0; p < pairs && body + 8 + 6 * (p + 1) <= end; ++p) {
                const size_t q = body + 8 + 6 * p;
                list.push_back({uint32_t(u16(table, q)) << 16 | u16(table, q + 2),
                                int16_t(u16(table, q + 4))});
            }
            // Stable, so that of a key listed twice the first stays first.
            std::stable_sort(list.begin(), list.end(),
                             [](const Pair& a, const Pair& b) { return a.key < b.key; });
            out.subtables_.push_back(std::move(list));
        }
        if (length == 0) break;
        at += length;
    }
    return out;
}

int32_t KernTable::kerning(uint32_t left, uint32_t right) const {
    if (left > 0xFFFF || right > 0xFFFF) return 0;
    const uint32_t key = left << 16 | right;
    for (const std::vector<Pair>& list : subtables_) {
        const auto found = std::lower_bound(list.begin(), list.end(), key,
                                            [](const Pair& p, uint32_t k) { return p.key < k; });
        if (found != list.end() && found->key == key) return found->value;
    }
    return 0;
}

}  // namespace zentaril
