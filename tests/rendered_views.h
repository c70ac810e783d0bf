#pragma once
// A rendered picture read whole, for the tests that compare it or hand it
// to a peer: kept pictures and rows made as they are read alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/convert/colour/image.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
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

// The conversion from `made` against the one from `reference`, two
// renderings of one source: the picture, the target float for float, the
// background, the crop and the uncovered mask.
inline void expect_same_conversion(const Settings& s, const RenderedSource& made,
                                   const RenderedSource& reference) {
    const auto want = convert(s, &reference);
    const auto got = convert(s, &made);
    ASSERT_TRUE(want) << want.error();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->picture, want->picture);
    EXPECT_TRUE(got->target.width == want->target.width && got->target.height == want->target.height &&
                std::memcmp(got->target.pixels.data(), want->target.pixels.data(),
                            got->target.pixels.size() * sizeof(float)) == 0);
    EXPECT_EQ(got->background, want->background);
    EXPECT_EQ(got->crop, want->crop);
    EXPECT_EQ(preview_target(made, s), preview_target(reference, s));
}

}  // namespace zentaril::testing
