#include "core/mixed/mixed_blocks.h"

#include <algorithm>

namespace zentaril {

std::pair<size_t, size_t> chunky_block_size(ChunkySize size) {
    switch (size) {
        case ChunkySize::c2x1: return {2, 1};
        case ChunkySize::c2x2: return {2, 2};
        case ChunkySize::c4x4: return {4, 4};
    }
    return {2, 2};
}

namespace {

// One line of blocks `bw` wide: every pixel takes its block's value, which
// `from` holds either as a whole line (the value at the block's first
// column) or, with `per_block`, as one value a block. Whole blocks of a
// width known here, then a cut-off one: this runs on every render.
template <size_t bw>
void snap_row(const uint8_t* from, uint8_t* row, size_t w, bool per_block = false) {
    const size_t step = per_block ? 1 : bw;
    size_t left = 0, at = 0;
    for (; left + bw <= w; left += bw, at += step) {
        const uint8_t value = from[at];
        for (size_t x = 0; x < bw; ++x) row[left + x] = value;
    }
    for (size_t x = left; x < w; ++x) row[x] = from[at];
}

}  // namespace

std::vector<MixedPart> mixed_parts(size_t height, const Mixed& mixed) {
    const auto [bw, bh] = chunky_block_size(mixed.chunky);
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
            if (part.block_w == 2)
                snap_row<2>(from, row, w);
            else
                snap_row<4>(from, row, w);
        }
    }
}

void spread_edits_over_blocks(EditLayer& edits, const Mixed& mixed) {
    const size_t w = edits.width;
    constexpr uint8_t none = EditLayer::no_edit;
    // One value a block column of the current block row, found line by line
    // (each line left to right), so the layer is read in its own order.
    std::vector<uint8_t> values;
    for (const MixedPart& part : mixed_parts(edits.height, mixed)) {
        if (!part.chunky) continue;
        const size_t bw = part.block_w;
        const size_t columns = (w + bw - 1) / bw;
        values.resize(columns);
        const size_t end = std::min(part.start + part.count, edits.height);
        for (size_t top = part.start; top < end; top += part.block_h) {
            const size_t bottom = std::min(top + part.block_h, end);
            std::fill(values.begin(), values.end(), none);
            for (size_t y = top; y < bottom; ++y) {
                const uint8_t* row = edits.bytes.data() + y * w;
                for (size_t b = 0; b < columns; ++b) {
                    if (values[b] != none) continue;
                    for (size_t x = b * bw; x < std::min(b * bw + bw, w); ++x)
                        if (row[x] != none) {
                            values[b] = row[x];
                            break;
                        }
                }
            }
            for (size_t y = top; y < bottom; ++y) {
                uint8_t* row = edits.bytes.data() + y * w;
                if (bw == 2)
                    snap_row<2>(values.data(), row, w, true);
                else
                    snap_row<4>(values.data(), row, w, true);
            }
        }
    }
}

}  // namespace zentaril
