#include "core/scpu/scpu_cells.h"

#include <stdexcept>

namespace zentaril {

std::vector<uint16_t> scpu_pixel_color_masks(const ScpuCellSolution& solution, bool c64c) {
    if (solution.cells.size() < scpu_cells || solution.backgrounds.size() < scpu_backgrounds)
        throw std::logic_error("a SuperCPU cell solution without all its cells and backgrounds");
    std::vector<uint16_t> out(scpu_pixels);
    for (size_t y = 0; y < scpu_height; ++y)
        for (size_t x = 0; x < scpu_width; ++x)
            out[y * scpu_width + x] =
                scpu_pixel_mask(solution.cells[(y / 8) * scpu_columns + x / 4],
                                solution.backgrounds[y * scpu_columns + x / 4], scpu_barred(x, y, c64c));
    return out;
}

}  // namespace zentaril
