#include "core/detect/index_image.h"

#include <cstring>

namespace zentaril {

bool is_made_of_blocks(const IndexImage& image, size_t bw, size_t bh) {
    if (bw == 0 || bh == 0 || image.width % bw != 0 || image.height % bh != 0) return false;
    const size_t w = image.width;
    for (size_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.pixels.data() + y * w;
        if (y % bh != 0) {
            if (std::memcmp(row, row - (y % bh) * w, w) != 0) return false;
            continue;
        }
        for (size_t x = 0; x < w; x += bw)
            for (size_t k = 1; k < bw; ++k)
                if (row[x + k] != row[x]) return false;
    }
    return true;
}

}  // namespace zentaril
