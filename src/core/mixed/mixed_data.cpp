#include "core/mixed/mixed_data.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <stdexcept>

#include "core/hires240/hires240_layout.h"
#include "core/mixed/mixed_blocks.h"

namespace zentaril {
namespace {

constexpr size_t max_chunk_rows = 128;

size_t round_up_256(size_t n) { return (n + 255) / 256 * 256; }

// The bytes a line routine of this part may take, beyond which a chunk's
// padding rows are not worth their memory: the band's routine and a 2-wide
// block's are plain per column, a 4-wide block's reads twice per byte.
size_t routine_allowance(const MixedPart& part, size_t width, bool at_48) {
    const size_t c = width / 8;
    const size_t s = 7 * c / 2;
    if (!part.chunky) return at_48 ? 40 * c : 52 * c;
    if (part.block_w == 4) return at_48 ? 34 * c + s : 36 * c + s;
    return at_48 ? 32 * c + s : 44 * c;
}

size_t row_pixels(const MixedPart& part, size_t width, bool at_48) {
    if (part.chunky) return width / part.block_w;
    return at_48 ? hires240_narrow_width(width) : width;
}

// Whether the band of this chunk is drawn in Hires 240's pixels.
bool narrow_band(const MixedChunk& chunk, bool at_48) { return at_48 && !chunk.chunky; }

}  // namespace

size_t MixedLayout::total() const {
    return std::accumulate(chunks.begin(), chunks.end(), size_t(0),
                           [](size_t sum, const MixedChunk& c) { return sum + c.size; });
}

MixedLayout mixed_data_layout(size_t height, const Mixed& mixed, size_t width, bool at_48) {
    if (height < 1 || height > 200)
        throw std::logic_error("a mixed picture's layout is for 1 to 200 lines");
    if (mixed.y0 > mixed.y1 || mixed.y1 > height)
        throw std::logic_error("a mixed picture's band lies inside the picture");

    MixedLayout layout;
    layout.lines.reserve(height);
    size_t offset = 0;
    for (const MixedPart& part : mixed_parts(height, mixed)) {
        const size_t m = (part.count + part.block_h - 1) / part.block_h;
        const size_t row_bytes = (row_pixels(part, width, at_48) + 1) / 2;
        const size_t limit = round_up_256(routine_allowance(part, width, at_48) + 30);
        for (size_t r = 0; r < m;) {
            const size_t remaining = m - r;
            size_t f = std::min(remaining, max_chunk_rows);
            if (remaining > 1 && !std::has_single_bit(f)) {
                const size_t p = std::bit_ceil(f);
                if ((p - f) * row_bytes > limit) f = p / 2;
            }
            MixedChunk chunk;
            chunk.block_w = part.block_w;
            chunk.block_h = part.block_h;
            chunk.row_bytes = row_bytes;
            chunk.rows = f;
            chunk.stride = f == 1 ? 1 : std::bit_ceil(f);
            chunk.size = round_up_256(row_bytes * chunk.stride);
            chunk.offset = offset;
            chunk.first_line = part.start + r * part.block_h;
            chunk.chunky = part.chunky;
            offset += chunk.size;

            const size_t covered = std::min(part.count - r * part.block_h, f * part.block_h);
            for (size_t j = 0; j < covered; ++j)
                layout.lines.emplace_back(layout.chunks.size(), j / part.block_h);
            layout.chunks.push_back(chunk);
            r += f;
        }
    }
    return layout;
}

std::vector<uint8_t> encode_mixed_data(const Picture& picture, const Mixed& mixed, bool at_48) {
    const MixedLayout layout = mixed_data_layout(picture.height, mixed, picture.width, at_48);
    const size_t w = picture.width;
    std::vector<uint8_t> data(layout.total(), 0);
    for (const MixedChunk& chunk : layout.chunks) {
        const bool narrow = narrow_band(chunk, at_48);
        const auto column = [&](size_t k) {
            return narrow ? hires240_pixel_column(k) : k * chunk.block_w;
        };
        const auto value = [&](const uint8_t* line, size_t k) -> uint8_t {
            const size_t x = column(k);
            return x < w ? uint8_t(line[x] & 15) : 0;
        };
        for (size_t i = 0; i < chunk.rows; ++i) {
            const uint8_t* line = picture.pixels.data() + (chunk.first_line + i * chunk.block_h) * w;
            uint8_t* out = data.data() + chunk.offset + i;
            for (size_t j = 0; j < chunk.row_bytes; ++j)
                out[j * chunk.stride] = uint8_t(value(line, 2 * j + 1) << 4 | value(line, 2 * j));
        }
    }
    return data;
}

Picture decode_mixed_data(std::span<const uint8_t> data, size_t height, const Mixed& mixed,
                          size_t width, bool at_48) {
    const MixedLayout layout = mixed_data_layout(height, mixed, width, at_48);
    Picture picture = Picture::filled(width, height);
    for (size_t y = 0; y < height; ++y) {
        const auto [index, row] = layout.lines[y];
        const MixedChunk& chunk = layout.chunks[index];
        const bool narrow = narrow_band(chunk, at_48);
        uint8_t* line = picture.pixels.data() + y * width;
        const auto fill = [&](size_t k, uint8_t value) {
            const size_t x = narrow ? hires240_pixel_column(k) : k * chunk.block_w;
            const size_t n = narrow ? hires240_pixel_span(k) : chunk.block_w;
            if (x < width) std::fill_n(line + x, std::min(n, width - x), value);
        };
        for (size_t i = 0; i < chunk.row_bytes; ++i) {
            const size_t at = chunk.offset + row + i * chunk.stride;
            const uint8_t byte = at < data.size() ? data[at] : 0;
            fill(2 * i, byte & 15);
            fill(2 * i + 1, byte >> 4);
        }
    }
    return picture;
}

}  // namespace zentaril
