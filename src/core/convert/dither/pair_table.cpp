#include "core/convert/dither/pair_table.h"

namespace zentaril {

const PairTable& build_pair_table() {
    static const PairTable table = [] {
        PairTable t{};
        size_t i = 0;
        for (uint8_t a = 0; a < 16; ++a)
            for (uint8_t b = a; b < 16; ++b) t.pairs[i++] = {a, b};
        return t;
    }();
    return table;
}

// Built once by whichever thread needs it first.
const PairIndex& pair_index_table() {
    static const PairIndex table = [] {
        PairIndex out{};
        for (size_t a = 0; a < 16; ++a)
            for (size_t b = 0; b < 16; ++b) out[a][b] = uint8_t(a <= b ? pair_index(a, b) : pair_index(b, a));
        return out;
    }();
    return table;
}

std::array<uint8_t, pair_count> allowed_pairs(uint16_t allowed) {
    const PairTable& table = build_pair_table();
    std::array<uint8_t, pair_count> flags{};
    for (size_t p = 0; p < pair_count; ++p) {
        const unsigned need = (1u << table.pairs[p][0]) | (1u << table.pairs[p][1]);
        flags[p] = (allowed & need) == need ? 1 : 0;
    }
    return flags;
}

}  // namespace zentaril
