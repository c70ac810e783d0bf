#pragma once
// A rendered picture read whole, for the tests that compare it or hand it
// to a peer: kept pictures and rows made as they are read alike.
#include <algorithm>
#include <vector>

#include "core/convert/image.h"
#include "core/pipeline/resample_key.h"

namespace zentaril::testing {

inline RgbImage whole_picture(const OwnedView& view) {
    RgbImage out = RgbImage::filled(view.view.width, view.view.height);
    std::vector<float> scratch(3 * out.width);
    for (size_t y = 0; y < out.height; ++y) {
        const float* row = view.view.read(y, 0, out.width, scratch.data());
        std::copy(row, row + 3 * out.width, out.row(y));
    }
    return out;
}

}  // namespace zentaril::testing
