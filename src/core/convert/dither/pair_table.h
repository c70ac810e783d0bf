#pragma once
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace zentaril {

// The number of unordered pairs of the 16 colours, a colour paired with
// itself included.
inline constexpr size_t pair_count = 136;

// The 136 unordered colour pairs (a, b), a <= b, in order: (0,0), (0,1) ...
// (0,15), (1,1) ... (15,15). Per-pixel cost rows of the pair solvers hold one
// value a pair in this order.
struct PairTable {
    std::array<std::array<uint8_t, 2>, pair_count> pairs;
};

// The position of the pair (a, b), a <= b, in the table.
[[nodiscard]] constexpr size_t pair_index(size_t a, size_t b) {
    assert(a <= b && b < 16);
    return 16 * a - a * (a - 1) / 2 + (b - a);
}

// The shared table, filled on first use and read-only afterwards.
[[nodiscard]] const PairTable& build_pair_table();

// The pair table index of the unordered pair {a, b}, for any order.
using PairIndex = std::array<std::array<uint8_t, 16>, 16>;

[[nodiscard]] const PairIndex& pair_index_table();

// One flag a pair of the pair table: 1 where both its colours are in the
// `allowed` mask.
[[nodiscard]] std::array<uint8_t, pair_count> allowed_pairs(uint16_t allowed);

}  // namespace zentaril
