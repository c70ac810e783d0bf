#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"

namespace zentaril {

// Where a packed program keeps its parts, and what its loader needs to know.
struct PackedLayout {
    // Where the stream is loaded (right behind the loader) and its size.
    uint32_t stream_file_address = 0;
    uint32_t stream_size = 0;
    // Where the loader moves it before unpacking: page by page, upwards, so
    // that the unpacked bytes never catch up with the bytes still unread.
    uint32_t stream_address = 0;
    // The end (exclusive) of what it unpacks.
    uint32_t output_end = 0;
    // FNV-1a of the unpacked bytes (gaps left out).
    uint32_t checksum = 0;
};

// The bytes from $0801 to the stream: the BASIC line, the loader at $080D
// (it blanks the screen, copies the unpacker to $0200,
// keeps the zero page it borrows, switches the ROMs and I/O out and moves
// the stream), its layout bytes and the unpacker's image.
[[nodiscard]] std::vector<uint8_t> packed_loader(const PackedLayout& layout);

// Where the stream goes for a stream of `stream_size` bytes that must lie at
// `min_stream_address` or above, with `output_end` the end of what it
// unpacks. Fails when it does not fit below $10000.
[[nodiscard]] Result<PackedLayout> plan_layout(uint32_t stream_size, uint32_t min_stream_address,
                                               uint32_t output_end);

// The whole packed .prg: load address, loader, stream.
[[nodiscard]] std::vector<uint8_t> build_packed_prg(const PackedLayout& layout,
                                                    std::span<const uint8_t> stream);

// The layout of a packed .prg whose loader is exactly what packed_loader
// writes for it; none for any other file.
[[nodiscard]] std::optional<PackedLayout> read_packed_layout(std::span<const uint8_t> prg);

}  // namespace zentaril
