#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.h"
#include "core/document/records.h"
#include "core/picture/layers.h"

namespace zentaril {

// The raster layers of a project file travel as short run-length texts
// inside JSON strings: runs of equal pixels in row order, one token a run,
// tokens separated by a single ",". There is no header and no size: the
// surrounding record always gives the size, and every reader builds the
// whole layer of that size or fails with a message (the project reader then
// leaves the layer out). The writers never fail.
//
//   hand edits   "3.,35,e,."     count (none for 1), then "." for no edit or
//                                 the colour's hexadecimal digit
//   sketch       "2#ff0000ff,."  count, then "." for a transparent pixel or
//                                 "#rrggbbaa"
//   mask         "2,3,3"         lengths of alternating runs, unselected first

// The pixel count of one run: an empty count text is 1; only ASCII digits are
// accepted; the count must be at least 1 and fit in what is left of the
// `total` pixels after `filled`. A count too large for 64 bits is refused as
// not fitting.
[[nodiscard]] CoreResult<uint64_t> parse_run_count(std::string_view count, uint64_t filled,
                                                   uint64_t total);

// The hand-edit code of an edit layer's bytes (also the imported picture's
// layer). A byte other than 255 is written as the digit of its low four bits.
[[nodiscard]] std::string encode_edits(std::span<const uint8_t> bytes);
// Reads the hand-edit code into a layer of exactly w x h bytes. Empty pieces
// between separators are skipped; hexadecimal digits of either case count.
[[nodiscard]] CoreResult<EditLayer> decode_edits(size_t w, size_t h, std::string_view text);

// The sketch code of a sketch layer's pixels; every transparent pixel is
// written "." whatever its colour bytes say.
[[nodiscard]] std::string encode_sketch(std::span<const uint32_t> pixels);
// Reads the sketch code into a layer of exactly w x h pixels; a transparent
// pixel is stored as four zero bytes.
[[nodiscard]] CoreResult<SketchLayer> decode_sketch(size_t w, size_t h, std::string_view text);

// The mask code of a selection mask whose bytes are 0 or 1 only.
[[nodiscard]] std::string encode_mask(std::span<const uint8_t> mask);
// A saved selection read from its record: its size (1..1024 each way) and
// pixel shape (1..8 each way) are checked before the mask code is read. The
// name is taken as it is; the caller has cleaned it.
[[nodiscard]] CoreResult<SavedSelection> read_saved_selection(std::string name, uint64_t w,
                                                              uint64_t h, uint64_t px_w,
                                                              uint64_t px_h,
                                                              std::string_view mask);

}  // namespace zentaril
