#pragma once
#include <vector>

#include "core/settings/settings.h"

namespace zentaril {

// A copy of the settings that every conversion step can trust: a size the
// format allows, a clock it runs at, finite numbers, a canonical matte text,
// bounded tone, dither, edge and mode values, colour numbers below 16 and
// unique pin ids. Normalising twice gives the same settings as once.
[[nodiscard]] Settings normalize_settings(const Settings& settings);

// Gives every pin whose id is 0, or repeats an earlier pin's id, a fresh id;
// the first pin with an id keeps it. Fresh ids count up from above the
// largest id and never wrap: when the count would pass the largest 32-bit id
// the smallest id no pin holds is taken instead.
void assign_pin_ids(std::vector<Pin>& pins);

}  // namespace zentaril
