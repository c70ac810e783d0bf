#include "core/convert/conversion.h"

namespace zentaril {

uint16_t allowed_mask(const std::array<bool, 16>& allowed) {
    uint16_t mask = 0;
    for (size_t i = 0; i < allowed.size(); ++i)
        if (allowed[i]) mask = uint16_t(mask | (1u << i));
    return mask == 0 ? 0xFFFF : mask;
}

}  // namespace zentaril
