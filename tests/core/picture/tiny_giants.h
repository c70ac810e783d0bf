#pragma once
// Files of a few dozen bytes, each a whole file of its format (or one cut
// short), whose headers declare pictures of millions of pixels within the
// memory limit and whose data holds a few of them: what the decoders must
// refuse before they make the picture. The tests and the benchmarks share
// them.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace zentaril::tiny_giants {

using Bytes = std::vector<uint8_t>;

inline void put_be32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
inline void put_le(Bytes& b, size_t at, uint64_t v, int count) {
    for (int i = 0; i < count; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

inline void append(Bytes& b, std::initializer_list<int> bytes) {
    for (int v : bytes) b.push_back(uint8_t(v));
}
inline void append_le(Bytes& b, uint64_t v, int count) {
    for (int i = 0; i < count; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void append_png_chunk(Bytes& b, std::string_view type, const Bytes& data) {
    const size_t at = b.size();
    b.resize(at + 8);
    put_be32(b, at, uint32_t(data.size()));
    std::copy(type.begin(), type.end(), b.begin() + long(at) + 4);
    b.insert(b.end(), data.begin(), data.end());
    const uLong crc = crc32(crc32(0, b.data() + at + 4, 4), data.data(), uInt(data.size()));
    b.resize(b.size() + 4);
    put_be32(b, b.size() - 4, uint32_t(crc));
}

// The tiny giants: files of a few dozen bytes, each a whole file of its
// format, whose headers declare 11000 x 11000 pixels (within the memory
// limit) and whose data holds a few of them.
inline Bytes png_tiny_giant() {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr(13, 0);
    put_be32(ihdr, 0, 11000);
    put_be32(ihdr, 4, 11000);
    ihdr[8] = 8;
    ihdr[9] = 6;
    append_png_chunk(b, "IHDR", ihdr);
    const Bytes rows(64, 0);
    Bytes packed(compressBound(uLong(rows.size())));
    uLongf size = uLongf(packed.size());
    compress(packed.data(), &size, rows.data(), uLong(rows.size()));
    packed.resize(size);
    append_png_chunk(b, "IDAT", packed);
    append_png_chunk(b, "IEND", {});
    return b;
}

inline Bytes gif_tiny_giant() {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    append_le(b, 11000, 2);
    append_le(b, 11000, 2);
    append(b, {0, 0, 0, 0x2c, 0, 0, 0, 0});
    append_le(b, 11000, 2);
    append_le(b, 11000, 2);
    append(b, {0, 2, 2, 0x44, 0x01, 0, 0x3b});
    return b;
}

inline Bytes tiff_tiny_giant() {
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const struct {
        uint16_t tag, type;
        uint32_t value;
    } entries[] = {{256, 4, 11000}, {257, 4, 11000}, {258, 3, 8},   {259, 3, 1},
                   {262, 3, 1},     {273, 4, 122},   {277, 3, 1},   {278, 4, 11000},
                   {279, 4, 121'000'000}};
    append_le(b, 9, 2);
    for (const auto& e : entries) {
        append_le(b, e.tag, 2);
        append_le(b, e.type, 2);
        append_le(b, 1, 4);
        append_le(b, e.value, 4);
    }
    append_le(b, 0, 4);
    b.resize(b.size() + 16, 0x80);
    return b;
}

// A lossless WebP whose file and picture chunk declare more bytes than
// follow.
inline Bytes webp_tiny_giant() {
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
    append_le(b, 100000, 4);
    b.push_back(0x2f);
    append_le(b, (11000 - 1) | (11000 - 1) << 14, 4);
    b.resize(b.size() + 90, 0);
    put_le(b, 4, 4 + 8 + 100000, 4);
    return b;
}

// A lossy WebP, whole, whose first partition of 60 bytes cannot hold the
// modes of 473,344 macroblocks.
inline Bytes lossy_webp_tiny_giant() {
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '};
    append_le(b, 110, 4);
    append_le(b, 1 << 4 | 60 << 5, 3);  // a key frame, shown, its first partition's size
    append(b, {0x9d, 0x01, 0x2a});
    append_le(b, 11000, 2);
    append_le(b, 11000, 2);
    b.resize(b.size() + 100, 0);
    put_le(b, 4, uint32_t(b.size() - 8), 4);
    return b;
}

// An animation of 8000 x 8000 whose first frame is a lossy picture of the
// same kind.
inline Bytes animated_webp_tiny_giant() {
    Bytes frame = {'V', 'P', '8', ' '};
    append_le(frame, 110, 4);
    append_le(frame, 1 << 4 | 60 << 5, 3);
    append(frame, {0x9d, 0x01, 0x2a});
    append_le(frame, 8000, 2);
    append_le(frame, 8000, 2);
    frame.resize(frame.size() + 100, 0);
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    append_le(b, 10, 4);
    append(b, {0x02, 0, 0, 0});
    append_le(b, 7999, 3);
    append_le(b, 7999, 3);
    append(b, {'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 'N', 'M', 'F'});
    append_le(b, uint32_t(16 + frame.size()), 4);
    append_le(b, 0, 6);
    append_le(b, 7999, 3);
    append_le(b, 7999, 3);
    append_le(b, 100, 4);
    b.insert(b.end(), frame.begin(), frame.end());
    put_le(b, 4, uint32_t(b.size() - 8), 4);
    return b;
}

// A grey baseline JPEG with one-bit codes, so that every block takes two
// bits: ten bytes of them, then the end of the file.
inline Bytes jpeg_tiny_giant() {
    Bytes b = {0xff, 0xd8, 0xff, 0xdb, 0x00, 0x43, 0x00};
    b.resize(b.size() + 64, 1);
    append(b, {0xff, 0xc0, 0x00, 0x0b, 0x08});
    append(b, {11000 >> 8, 11000 & 255, 11000 >> 8, 11000 & 255});
    append(b, {0x01, 0x01, 0x11, 0x00});
    for (int table : {0x00, 0x10}) {
        append(b, {0xff, 0xc4, 0x00, 0x14, table, 1});
        b.resize(b.size() + 15, 0);
        b.push_back(0);
    }
    append(b, {0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3f, 0x00});
    b.resize(b.size() + 10, 0);
    append(b, {0xff, 0xd9});
    return b;
}

}  // namespace zentaril::tiny_giants
