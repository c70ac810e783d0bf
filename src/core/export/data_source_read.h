#pragma once
// Reading a data source (the assembly text of a picture's data) back into
// its bytes and layout name, in any of the three dialects it is written in.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace zentaril {

// What a data source holds: every byte of every data line in the order of
// the text, and the layout name of its first "Zentaril layout:" line
// (empty for "plain").
struct DataSource {
    std::vector<uint8_t> data;
    std::string layout;
};

// Reads the layout line and the "!byte", "!by" and ".byte" lines (items in
// decimal or "$" hexadecimal, 0-255); every other line is skipped. Fails
// when the bytes are no UTF-8 text, when an item is no byte, or when the
// text has no layout line.
[[nodiscard]] Result<DataSource> read_data_source(std::span<const uint8_t> bytes);

}  // namespace zentaril
