#pragma once
#include <cstddef>
#include <vector>

namespace zentaril {

// A rasteriser of filled outlines by accumulated signed area: every line
// adds, to the pixels it crosses, the share of each pixel's row that lies
// to its right, and a running sum along each row gives the winding
// coverage. A pixel inside a simple filled contour gets exactly 1; where
// contours overlap the coverage is held to 1.
//
// The area covers w x h pixels with (0, 0) the top-left corner. Outline
// parts above or below it are cut off exactly; parts left of it act as if
// they lay on its left edge and parts right of it are dropped, which leaves
// the coverage inside the area unchanged. So a glyph larger than the canvas
// can be drawn into the visible part only.
class CoverageRaster {
public:
    // Clears the area for a new outline of w x h pixels, keeping the
    // storage of earlier outlines when it is large enough.
    void reset(size_t w, size_t h);

    void line(float x0, float y0, float x1, float y1);
    void quad(float x0, float y0, float cx, float cy, float x1, float y1);
    void cubic(float x0, float y0, float c1x, float c1y, float c2x, float c2y, float x1, float y1);

    [[nodiscard]] size_t width() const { return w_; }
    [[nodiscard]] size_t height() const { return h_; }

    // Calls visit(x, y, coverage) for every pixel, row by row, with the
    // coverage in 0 to 1.
    template <typename Visit>
    void for_each_coverage(Visit&& visit) const {
        const size_t stride = w_ + 2;
        for (size_t y = 0; y < h_; ++y) {
            const float* row = cells_.data() + y * stride;
            float sum = 0;
            for (size_t x = 0; x < w_; ++x) {
                sum += row[x];
                const float a = sum < 0 ? -sum : sum;
                visit(x, y, a > 1 ? 1.0f : a);
            }
        }
    }

private:
    size_t w_ = 0;
    size_t h_ = 0;
    std::vector<float> cells_;  // (w + 2) a row: room for edges on the right border
};

}  // namespace zentaril
