#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/picture/layers.h"
#include "core/settings/settings.h"

namespace zentaril {

// A half-open range [start, end) of old columns or rows; empty when start
// equals end.
struct IndexRange {
    size_t start = 0;
    size_t end = 0;
    [[nodiscard]] bool empty() const { return start >= end; }
    friend bool operator==(const IndexRange&, const IndexRange&) = default;
};

// How a layer of the old geometry maps onto the new one: new pixel (x, y)
// covers the old block columns[x] x rows[y], and nothing when either range
// is empty.
struct LayerRemap {
    std::vector<IndexRange> columns;  // one a new column
    std::vector<IndexRange> rows;     // one a new row
    bool scaled = false;  // follows the framed source; else keeps the place on the screen
};

// The ranges of one axis that keep a layer's place on the C64 screen,
// anchored at the top left: new index i of pixel size b starts at old index
// i x b / a of pixel size a. New pixels beyond the old layer cover nothing.
[[nodiscard]] std::vector<IndexRange> screen_ranges(size_t old_px, size_t new_px, size_t old_len,
                                                    size_t new_len);

// The ranges of one axis that follow the framed source: each new pixel
// covers the old pixels that showed the same part of the source. The
// intervals are the source spans the new and the old frame show.
[[nodiscard]] std::vector<IndexRange> scaled_ranges(double new_x0, double new_x1, size_t new_len,
                                                    double old_x0, double old_x1, size_t old_len);

// The size of the source picture, when the document has one.
using SourceSize = std::optional<std::pair<uint64_t, uint64_t>>;

// The mapping of a change from `from` to `to` (both normalised). It follows
// the framed source only when there is one, the frame is turned and flipped
// alike, and the picture's size on the screen changed; otherwise the layer
// keeps its place on the screen.
[[nodiscard]] LayerRemap plan_layer_remap(const Settings& from, const Settings& to,
                                          const SourceSize& source);

// The old layer (old_w wide) carried to new_w x new_h: each covered new
// pixel takes the top-left byte of its block, uncovered ones take `fill`.
[[nodiscard]] std::vector<uint8_t> remap_layer_bytes(std::span<const uint8_t> old,
                                                     const LayerRemap& remap, size_t old_w,
                                                     size_t new_w, size_t new_h, uint8_t fill);

// The sketch carried over: each covered new pixel takes the first pixel of
// its block that is not transparent, rows top to bottom and each left to
// right; everything else stays transparent.
[[nodiscard]] SketchLayer remap_sketch(const SketchLayer& old, const LayerRemap& remap);

// How many old hand edits (bytes other than 255) or visible sketch pixels
// (alpha other than 0) lie in a column or a row that no new range covers:
// what falls outside the new size.
[[nodiscard]] uint64_t count_outside_edits(const EditLayer& old, const LayerRemap& remap);
[[nodiscard]] uint64_t count_outside_sketch(const SketchLayer& old, const LayerRemap& remap);

// A hand-edit layer made at `from` brought to the geometry of `to`, with the
// screen mapping; a layer without an edit gives an unedited one at once.
[[nodiscard]] EditLayer remap_layer(const EditLayer& layer, const Settings& from,
                                    const Settings& to);

}  // namespace zentaril
