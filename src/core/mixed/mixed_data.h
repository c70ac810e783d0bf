#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/convert/colour/image.h"
#include "core/settings/settings.h"

namespace zentaril {

// A run of data rows of one part of a "Hires band + chunky" picture, stored
// together so that the raced viewer's line routine for it can step through
// the rows with one index: byte i of row r lies at offset + r + i x stride.
struct MixedChunk {
    size_t block_w = 1;    // the part's block width (1 for the band)
    size_t block_h = 1;    // the part's block height (1 for the band)
    size_t row_bytes = 0;  // bytes of one data row, two pixels a byte
    size_t rows = 0;       // 1 to 128
    size_t stride = 1;     // 1 for a one-row chunk, else a power of two >= rows
    size_t offset = 0;     // where the chunk starts in the data
    size_t size = 0;       // row_bytes x stride rounded up to a multiple of 256
    size_t first_line = 0; // the picture line of the chunk's first row
    bool chunky = false;
    friend bool operator==(const MixedChunk&, const MixedChunk&) = default;
};

// The data layout of one picture: the chunks in data order (upper chunky
// part, band, lower chunky part, each top to bottom) and, for every picture
// line in order, the chunk that holds it and its data row in that chunk.
struct MixedLayout {
    std::vector<MixedChunk> chunks;
    std::vector<std::pair<size_t, size_t>> lines;
    // The data's length: the sum of the chunk sizes.
    [[nodiscard]] size_t total() const;
};

// The layout of a picture of this height, split and width. The band has a
// pixel a hires column, or at 48 MHz one of Hires 240's 1, 1 and 2 columns
// wide pixels; a chunky part a pixel a block. A part's rows are cut into
// chunks of at most 128 rows whose power-of-two stride wastes no more than
// the split limit of that part's line routine (its byte allowance + 30,
// rounded up to 256). A layout name read from a file can bring any numbers
// here, so a height outside 1-200 or a split outside 0 <= y0 <= y1 <= height
// is refused with std::logic_error before anything is sized from it.
[[nodiscard]] MixedLayout mixed_data_layout(size_t height, const Mixed& mixed, size_t width,
                                            bool at_48);

// The picture's data in its layout (the picture's own width and height):
// each block's top-left pixel, each band pixel's left column; unused bytes
// are 0. Same limits as mixed_data_layout.
[[nodiscard]] std::vector<uint8_t> encode_mixed_data(const Picture& picture, const Mixed& mixed,
                                                     bool at_48);

// The width x height picture of such data: every block and every wide band
// pixel filled with its value. Bytes past the end of the data read as
// colour 0. Same limits as mixed_data_layout.
[[nodiscard]] Picture decode_mixed_data(std::span<const uint8_t> data, size_t height,
                                        const Mixed& mixed, size_t width, bool at_48);

}  // namespace zentaril
