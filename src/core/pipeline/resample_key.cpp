#include "core/pipeline/resample_key.h"

#include <cstring>

namespace zentaril {

bool ResampleKey::matches(const ResampleKey& other) const {
    const std::shared_ptr<const void> alive = other.owner.lock();
    if (!alive || address != other.address || owner.lock() != alive) return false;
    return std::memcmp(&rect, &other.rect, sizeof rect) == 0 && w == other.w && h == other.h &&
           filter == other.filter && std::memcmp(fill.data(), other.fill.data(), sizeof fill) == 0;
}

}  // namespace zentaril
