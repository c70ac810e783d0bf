#pragma once
// Reading back the raw data the program exports (NAME.layout.bin, or the
// bytes of a data source): the layout name and the byte count are all the
// file has to say what it is.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/picture/opened_picture.h"
#include "core/result.h"

namespace zentaril {

// The picture the data holds; none when neither the layout name nor the
// byte count is one of the program's data kinds (the opener then goes on
// with its other rules); or the sentence that says why the data can't be
// opened.
[[nodiscard]] Result<std::optional<OpenedPicture>> open_data_file(std::span<const uint8_t> data,
                                                                  std::string_view layout);

// A Drazlace file (true) or an MCI file with its load address, as the
// picture of each frame's wide pixels side by side; or the sentence saying
// why it isn't one.
[[nodiscard]] Result<OpenedPicture> read_interlace_picture(std::span<const uint8_t> file, bool drazlace);

// The refusal of a C64 program that loads at $0801.
[[nodiscard]] std::string c64_program_message();

// A layout name's "WxH": two unsigned decimal numbers cut at the first "x",
// each one or more digits with at most one leading "+", within 64 bits.
struct LayoutSize {
    uint64_t w = 0;
    uint64_t h = 0;
};
[[nodiscard]] std::optional<LayoutSize> parse_layout_size(std::string_view text);

}  // namespace zentaril
