#include "core/convert/pair_table.h"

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

}  // namespace zentaril
