#include "core/mixed/mixed_blocks.h"

#include <algorithm>

namespace zentaril {
namespace {

std::pair<size_t, size_t> block_size(ChunkySize size) {
    switch (size) {
        case ChunkySize::c2x1: return {2, 1};
        case ChunkySize::c2x2: return {2, 2};
        case ChunkySize::c4x4: return {4, 4};
    }
    return {2, 2};
}

}  // namespace

std::vector<MixedPart> mixed_parts(size_t height, const Mixed& mixed) {
    const auto [bw, bh] = block_size(mixed.chunky);
    const size_t y0 = size_t(mixed.y0);
    const size_t y1 = size_t(mixed.y1);
    std::vector<MixedPart> parts;
    if (y0 > 0) parts.push_back({0, y0, bw, bh, true});
    if (y1 > y0) parts.push_back({y0, y1 - y0, 1, 1, false});
    if (height > y1) parts.push_back({y1, height - y1, bw, bh, true});
    return parts;
}

void snap_picture_to_blocks(Picture& picture, const Mixed& mixed) {
    const size_t w = picture.width;
    for (const MixedPart& part : mixed_parts(picture.height, mixed)) {
        if (!part.chunky) continue;
        const size_t end = std::min(part.start + part.count, picture.height);
        for (size_t y = part.start; y < end; ++y) {
            const size_t top = y - (y - part.start) % part.block_h;
            const uint8_t* from = picture.pixels.data() + top * w;
            uint8_t* row = picture.pixels.data() + y * w;
            for (size_t x = 0; x < w; ++x) row[x] = from[x - x % part.block_w];
        }
    }
}

void spread_edits_over_blocks(EditLayer& edits, const Mixed& mixed) {
    const size_t w = edits.width;
    for (const MixedPart& part : mixed_parts(edits.height, mixed)) {
        if (!part.chunky) continue;
        const size_t end = std::min(part.start + part.count, edits.height);
        for (size_t top = part.start; top < end; top += part.block_h) {
            const size_t bottom = std::min(top + part.block_h, end);
            for (size_t left = 0; left < w; left += part.block_w) {
                const size_t right = std::min(left + part.block_w, w);
                uint8_t value = EditLayer::no_edit;
                for (size_t y = top; y < bottom && value == EditLayer::no_edit; ++y)
                    for (size_t x = left; x < right && value == EditLayer::no_edit; ++x)
                        value = edits.bytes[y * w + x];
                for (size_t y = top; y < bottom; ++y)
                    std::fill_n(edits.bytes.begin() + ptrdiff_t(y * w + left), right - left, value);
            }
        }
    }
}

}  // namespace zentaril
