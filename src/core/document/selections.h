#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.h"
#include "core/document/records.h"

namespace zentaril {

// Named selections kept with the project: masks over the picture, saved at
// the picture's size and pixel shape and loaded back at any other.

// The most characters a selection's name keeps.
inline constexpr size_t selection_name_limit = 60;
// The largest width and height of a saved mask.
inline constexpr size_t selection_side_limit = 1024;
// The largest pixel width and height, in hires pixels and lines.
inline constexpr size_t selection_pixel_limit = 8;

// The name as it is stored: trimmed of white space, cut to its first 60
// characters and trimmed at the end again. Fails with "A selection needs a
// name." when nothing is left.
[[nodiscard]] CoreResult<std::string> selection_name(std::string_view name);

// A selection of a w x h mask made in a format whose pixel is px_w x px_h;
// every mask byte other than 0 is stored as 1. The name is stored as given
// (the caller cleans it). Fails when a side is not 1 to 1024, a pixel size
// not 1 to 8, or the mask does not hold w x h bytes.
[[nodiscard]] CoreResult<SavedSelection> make_saved_selection(std::string name, uint64_t w,
                                                              uint64_t h, uint64_t px_w,
                                                              uint64_t px_h,
                                                              std::span<const uint8_t> mask);

// The selection's mask laid out for a w x h picture of px_w x px_h pixels,
// so that it covers the same place of the C64 screen, anchored at the top
// left: what falls outside the stored mask is unselected, what falls outside
// the new size is cut off. The caller bounds w x h.
[[nodiscard]] std::vector<uint8_t> resize_selection_mask(const SavedSelection& selection,
                                                         uint64_t w, uint64_t h, uint64_t px_w,
                                                         uint64_t px_h);

// The first selection of the list whose name equals `name` ignoring case.
[[nodiscard]] const SavedSelection* find_selection(const std::vector<SavedSelection>& list,
                                                   std::string_view name);

}  // namespace zentaril
