#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/fixedset/fixed_solver.h"
#include "core/result.h"

namespace zentaril {

// One screen of the JSON file a PETSCII editor keeps its work in: 40 x 25
// screen codes and colour RAM values of the ROM's upper case/graphics half
// or its lower/upper case half, the background ($D021) and the border.
struct PetsciiScreen {
    FixedPicture picture;  // 40 x 25 hires cells, the background in shared[0]
    bool lower = false;
    uint8_t border = 0;
    std::string name;
};

// The file of one screen: an object whose "framebufs" holds the screen with
// its keys in the order the editor writes them. A picture smaller than the
// screen is centred as the viewer centres it, `blank` around it in colour
// 0. Only hires cells of the ROM's own set have this form; the caller
// refuses the rest.
[[nodiscard]] Result<std::string> write_petscii_json(const PetsciiScreen& screen, uint8_t blank);

// The first screen of such a file, or a sentence saying what is wrong with
// it. The text goes through the settings' JSON reader with its nesting
// budget, so no input can exhaust the stack.
[[nodiscard]] Result<PetsciiScreen> read_petscii_json(std::span<const uint8_t> bytes);

// Whether the bytes look like such a file: a JSON object that names
// "framebufs" near its start.
[[nodiscard]] bool looks_like_petscii_json(std::span<const uint8_t> bytes);

}  // namespace zentaril
