#pragma once
#include <cstdint>

namespace zentaril {

// What recolouring the clashing cells did: the cells (or sprites) over the
// limit before, and the hand-edit pixels it changed.
struct RecolorResult {
    uint64_t clashing = 0;
    uint64_t changed = 0;
    friend bool operator==(const RecolorResult&, const RecolorResult&) = default;
};

}  // namespace zentaril
