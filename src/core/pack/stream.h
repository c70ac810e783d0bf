#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace zentaril {

// The packed stream's code, shared by the packer, its C++ decoder and the
// 6502 unpacker (unpacker_code.cpp), which must read it in the same order.
//
// Bits are read most significant first from a bit byte that is fetched from
// the stream when the previous one's eight bits are used up; whole bytes
// (literals, a distance's low byte) are read from the stream where the
// decoder meets them. A number n >= 1 is an interlaced Elias-gamma code:
// for each bit of n below its leading one, a 0 and that bit; then a 1.
//
// The stream starts with a literal run and ends with the end mark:
//   literal run    gamma(count), the count bytes
//   after literals 0: a match at the last distance, gamma(length >= 1)
//                  1: a new distance
//   after a match  0: a literal run;  1: a new distance
//   new distance   gamma(high + 1) with distance - 1 = high * 256 + low,
//                  high <= 253, then the byte low, then gamma(length - 1),
//                  length >= 2
//   gamma(255)     the end
//   gamma(256)     then gamma(n): n bytes skipped unwritten (it counts as a
//                  match for what follows)

inline constexpr uint32_t stream_max_length = 32767;
inline constexpr uint32_t stream_max_distance = 254 * 256;

// Encodes `memory` (from $0801) with its cheapest parse; bytes whose `care`
// is 0 are skipped where they form a gap of 8 bytes or more, and no match
// reads them. With `speed` 0 the cheapest parse is the shortest stream; a
// larger `speed` weighs the unpacker's cycles in too, trading bytes for a
// faster unpacking.
[[nodiscard]] std::vector<uint8_t> encode_stream(std::span<const uint8_t> memory,
                                                 std::span<const uint8_t> care,
                                                 uint32_t speed = 0);

// The memory a stream unpacks to (from $0801, gaps as zeros), which bytes
// it wrote, and how far below each write the stream's unread bytes must
// begin: the unpacked byte at address w must lie below the stream's start
// plus the bytes consumed by then, so a stream at `min_stream_address` or
// above is never overwritten while it is read.
struct DecodedStream {
    std::vector<uint8_t> memory;
    std::vector<uint8_t> written;
    uint32_t min_stream_address = 0;
};

// Decodes a stream; `output_end` (exclusive) bounds what it may write.
// Fails, in a sentence, on a stream that reads past its end, copies from
// before $0801, or writes past `output_end`.
[[nodiscard]] Result<DecodedStream> decode_stream(std::span<const uint8_t> stream,
                                                  uint32_t output_end);

}  // namespace zentaril
