#include "core/mixed/mixed_data.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "core/hires240/hires240_layout.h"
#include "core/mixed/mixed_blocks.h"

namespace zentaril {
namespace {

// rows, stride, size, offset, first line, chunky
struct ChunkShape {
    size_t rows, row_bytes, stride, size, offset, first_line;
    bool chunky;
};

void expect_chunks(const MixedLayout& layout, const std::vector<ChunkShape>& shapes) {
    ASSERT_EQ(layout.chunks.size(), shapes.size());
    for (size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(i);
        const MixedChunk& c = layout.chunks[i];
        EXPECT_EQ(c.rows, shapes[i].rows);
        EXPECT_EQ(c.row_bytes, shapes[i].row_bytes);
        EXPECT_EQ(c.stride, shapes[i].stride);
        EXPECT_EQ(c.size, shapes[i].size);
        EXPECT_EQ(c.offset, shapes[i].offset);
        EXPECT_EQ(c.first_line, shapes[i].first_line);
        EXPECT_EQ(c.chunky, shapes[i].chunky);
    }
}

TEST(MixedDataLayout, SplitsEachPartIntoPowerOfTwoChunksWithinItsLimit) {
    // Defaults at 64 MHz: the lower part's 36 rows would waste 2,240 bytes
    // in one chunk of stride 64, more than its limit of 1,792.
    const MixedLayout defaults = mixed_data_layout(200, Mixed{}, 320, false);
    expect_chunks(defaults, {{32, 80, 32, 2560, 0, 0, true},
                             {64, 160, 64, 10240, 2560, 64, false},
                             {32, 80, 32, 2560, 12800, 128, true},
                             {4, 80, 4, 512, 15360, 192, true}});
    EXPECT_EQ(defaults.total(), 15872u);
    EXPECT_EQ(defaults.chunks[0].block_w, 2u);
    EXPECT_EQ(defaults.chunks[1].block_w, 1u);

    const MixedLayout at_48 = mixed_data_layout(200, Mixed{}, 320, true);
    EXPECT_EQ(at_48.chunks[1].row_bytes, 120u);
    EXPECT_EQ(at_48.chunks[1].size, 7680u);
    EXPECT_EQ(at_48.total(), 13312u);

    // 2x1 with a band from 50 to 100: 1,120 and 2,240 wasted bytes are
    // within the limits; the lower part's 100 rows become 64, 32 and 4.
    const MixedLayout narrow = mixed_data_layout(200, Mixed{50, 100, ChunkySize::c2x1}, 320, false);
    expect_chunks(narrow, {{50, 80, 64, 5120, 0, 0, true},
                           {50, 160, 64, 10240, 5120, 50, false},
                           {64, 80, 64, 5120, 15360, 100, true},
                           {32, 80, 32, 2560, 20480, 164, true},
                           {4, 80, 4, 512, 23040, 196, true}});
    EXPECT_EQ(narrow.total(), 23552u);

    // All band at 48 MHz and 384 columns: at most 128 rows a chunk.
    const MixedLayout band = mixed_data_layout(200, Mixed{0, 200, ChunkySize::c2x2}, 384, true);
    expect_chunks(band, {{128, 144, 128, 18432, 0, 0, false},
                         {64, 144, 64, 9216, 18432, 128, false},
                         {8, 144, 8, 1280, 27648, 192, false}});
    EXPECT_EQ(band.total(), 28928u);

    // One row alone: stride 1, its bytes rounded up to 256.
    const MixedLayout single = mixed_data_layout(3, Mixed{2, 3, ChunkySize::c2x2}, 320, false);
    expect_chunks(single, {{1, 80, 1, 256, 0, 0, true}, {1, 160, 1, 256, 256, 2, false}});
}

TEST(MixedDataLayout, LineTableCoversEveryLineOnceWithShortLastBlockRows) {
    const MixedLayout layout = mixed_data_layout(198, Mixed{64, 128, ChunkySize::c4x4}, 320, false);
    ASSERT_EQ(layout.lines.size(), 198u);
    // The lower part's 70 lines are 18 rows; lines 196 and 197 share the last.
    size_t lower_rows = 0;
    for (const MixedChunk& c : layout.chunks)
        if (c.chunky && c.first_line >= 128) lower_rows += c.rows;
    EXPECT_EQ(lower_rows, 18u);
    EXPECT_EQ(layout.lines[196], layout.lines[197]);
    EXPECT_NE(layout.lines[196], layout.lines[195]);
    for (size_t y = 0; y < 198; ++y) {
        const auto [chunk, row] = layout.lines[y];
        const MixedChunk& c = layout.chunks[chunk];
        EXPECT_LT(row, c.rows) << y;
        EXPECT_EQ(c.first_line + row * c.block_h, y - (y - c.first_line) % c.block_h) << y;
    }
    // Layouts at the limits of 4x4 routines, width 384: 2,048 at either clock.
    const MixedLayout wide = mixed_data_layout(200, Mixed{0, 0, ChunkySize::c4x4}, 384, false);
    EXPECT_EQ(wide.chunks[0].rows, 50u);  // 14 x 48 = 672 wasted, within 2,048
}

TEST(MixedDataLayout, RefusesSizesItCannotLayOut) {
    struct Case {
        size_t height;
        Mixed mixed;
    };
    const Case cases[] = {
        {0, Mixed{0, 0, ChunkySize::c2x2}},
        {201, Mixed{0, 201, ChunkySize::c2x2}},
        {size_t(1) << 40, Mixed{0, 0, ChunkySize::c2x2}},
        {200, Mixed{100, 50, ChunkySize::c2x2}},
        {200, Mixed{64, 201, ChunkySize::c2x2}},
        {200, Mixed{uint64_t(-1), uint64_t(-1), ChunkySize::c2x1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        EXPECT_THROW((void)mixed_data_layout(c.height, c.mixed, 320, false), std::logic_error);
        EXPECT_THROW((void)decode_mixed_data({}, c.height, c.mixed, 320, true), std::logic_error);
    }
    EXPECT_EQ(mixed_data_layout(1, Mixed{0, 0, ChunkySize::c4x4}, 320, false).lines.size(), 1u);
}

Picture random_picture(size_t w, size_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Picture p = Picture::filled(w, h);
    for (uint8_t& v : p.pixels) v = uint8_t(rng() & 15);
    return p;
}

TEST(MixedData, EncodesTopLeftPixelsAtTheirOffsetsAndDecodesThemBack) {
    struct Case {
        size_t w, h;
        Mixed mixed;
        bool at_48;
    };
    const Case cases[] = {
        {320, 200, Mixed{}, false},
        {320, 200, Mixed{}, true},
        {384, 200, Mixed{50, 100, ChunkySize::c2x1}, false},
        {384, 198, Mixed{64, 128, ChunkySize::c4x4}, true},
        {320, 37, Mixed{0, 37, ChunkySize::c2x2}, true},
        {320, 200, Mixed{0, 0, ChunkySize::c4x4}, false},
        {384, 1, Mixed{1, 1, ChunkySize::c2x2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.mixed.y0 << "-" << c.mixed.y1
                                        << " 48:" << c.at_48);
        Picture picture = random_picture(c.w, c.h, uint32_t(c.w + c.h));
        const std::vector<uint8_t> data = encode_mixed_data(picture, c.mixed, c.at_48);
        const MixedLayout layout = mixed_data_layout(c.h, c.mixed, c.w, c.at_48);
        ASSERT_EQ(data.size(), layout.total());
        // The picture as the layout keeps it: blocks one colour, and at
        // 48 MHz the band's column pairs equal.
        snap_picture_to_blocks(picture, c.mixed);
        if (c.at_48) pair_hires240_columns(picture, c.mixed.y0, c.mixed.y1);
        EXPECT_EQ(decode_mixed_data(data, c.h, c.mixed, c.w, c.at_48), picture);
        // A chunk's last row, last byte sits at offset + row + i x stride.
        const MixedChunk& last = layout.chunks.back();
        const size_t line = last.first_line + (last.rows - 1) * last.block_h;
        const size_t i = last.row_bytes - 1;
        const bool narrow = c.at_48 && !last.chunky;
        const size_t xa = narrow ? hires240_pixel_column(2 * i) : 2 * i * last.block_w;
        const size_t xb = narrow ? hires240_pixel_column(2 * i + 1) : (2 * i + 1) * last.block_w;
        EXPECT_EQ(data[last.offset + last.rows - 1 + i * last.stride],
                  picture.at(xb, line) << 4 | picture.at(xa, line));
    }
}

TEST(MixedData, MissingBytesDecodeAsBlack) {
    Picture picture = Picture::filled(320, 200, 7);
    std::vector<uint8_t> data = encode_mixed_data(picture, Mixed{}, false);
    data.resize(12800);  // the whole lower part is missing
    const Picture back = decode_mixed_data(data, 200, Mixed{}, 320, false);
    EXPECT_EQ(back.at(319, 127), 7);
    EXPECT_EQ(back.at(0, 128), 0);
    EXPECT_EQ(back.at(319, 199), 0);
}

}  // namespace
}  // namespace zentaril
