#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/settings/enums.h"
#include "core/settings/settings.h"

namespace zentaril {

// The small records kept beside the settings in a project file and in
// presets.json, and one argument of the dither tool. Unlike the settings
// records they have no defaults in JSON: every key is required.

// A pair of unsigned numbers, such as the width and height of one pixel.
using PxPair = std::pair<uint64_t, uint64_t>;

// The C64 picture file a project was made from, when it was opened as a
// picture of its own.
struct ImportFile {
    std::string name;
    std::string read_as;  // the opener's label for the kind of file, e.g. "FLI data (.bin)"
    Settings settings;
    std::string picture;  // run-length text of w x h colour numbers

    bool operator==(const ImportFile&) const = default;
};

// One named selection of a project.
struct SelectionFile {
    std::string name;
    uint64_t w = 0;
    uint64_t h = 0;
    PxPair px{};       // width and height of one pixel of the picture it was made on
    std::string mask;  // run-length text, unselected runs first

    bool operator==(const SelectionFile&) const = default;
};

// One named preset: the settings groups it keeps and their values, a part
// of the settings' JSON value.
struct Preset {
    std::string name;
    std::vector<PresetGroup> groups;
    nlohmann::json values;

    bool operator==(const Preset&) const = default;
};

// The dither tool's cell limits: each cw x ch cell chooses `n` colours of its
// own and may also use the colours of the mask `free` (bit n for colour n).
struct DitherCells {
    uint64_t cw = 0;
    uint64_t ch = 0;
    uint64_t n = 0;
    uint16_t free = 0;

    bool operator==(const DitherCells&) const = default;
};

}  // namespace zentaril
