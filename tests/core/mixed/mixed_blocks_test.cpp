#include "core/mixed/mixed_blocks.h"

#include <gtest/gtest.h>

#include <random>

namespace zentaril {
namespace {

// The block rules read pixel by pixel: a chunky pixel (x, y) belongs to the
// block whose first column is x - x mod bw and whose first line is counted
// from its part's start.
struct BlockOf {
    size_t left, top, right, bottom;
};

std::optional<BlockOf> block_of(size_t x, size_t y, size_t w, size_t h, const Mixed& mixed) {
    for (const MixedPart& p : mixed_parts(h, mixed)) {
        if (!p.chunky || y < p.start || y >= p.start + p.count) continue;
        const size_t top = y - (y - p.start) % p.block_h, left = x - x % p.block_w;
        return BlockOf{left, top, std::min(left + p.block_w, w), std::min(top + p.block_h, p.start + p.count)};
    }
    return std::nullopt;
}

TEST(MixedBlocks, SnapAndSpreadFollowThePixelRulesOnUnevenSizes) {
    std::mt19937 rng(11);
    for (const auto& [w, h, mixed] :
         {std::tuple{size_t(13), size_t(11), Mixed{3, 6, ChunkySize::c4x4}},
          std::tuple{size_t(14), size_t(9), Mixed{4, 5, ChunkySize::c2x2}},
          std::tuple{size_t(7), size_t(5), Mixed{0, 0, ChunkySize::c2x1}},
          std::tuple{size_t(384), size_t(200), Mixed{64, 128, ChunkySize::c4x4}}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " " << int(mixed.chunky));
        Picture picture = Picture::filled(w, h);
        EditLayer edits = EditLayer::blank(w, h);
        for (size_t i = 0; i < w * h; ++i) {
            picture.pixels[i] = uint8_t(rng() % 16);
            if (rng() % 5 == 0) edits.bytes[i] = uint8_t(rng() % 16);
        }
        Picture snapped = picture;
        snap_picture_to_blocks(snapped, mixed);
        EditLayer spread = edits;
        spread_edits_over_blocks(spread, mixed);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                const auto block = block_of(x, y, w, h, mixed);
                if (!block) {
                    ASSERT_EQ(snapped.at(x, y), picture.at(x, y));
                    ASSERT_EQ(spread.bytes[y * w + x], edits.bytes[y * w + x]);
                    continue;
                }
                ASSERT_EQ(snapped.at(x, y), picture.at(block->left, block->top)) << x << "," << y;
                uint8_t first = EditLayer::no_edit;
                for (size_t by = block->top; by < block->bottom && first == EditLayer::no_edit; ++by)
                    for (size_t bx = block->left; bx < block->right && first == EditLayer::no_edit; ++bx)
                        first = edits.bytes[by * w + bx];
                ASSERT_EQ(spread.bytes[y * w + x], first) << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace zentaril
