#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/settings/enums.h"

namespace zentaril {

// Where the user interface lists a format.
enum class FormatGroup : uint8_t { standard, enhanced, elements, ultimate, supercpu };

template <>
struct EnumIds<FormatGroup> {
    static constexpr std::string_view list[] = {"standard", "enhanced", "elements", "ultimate",
                                                "supercpu"};
    static constexpr size_t count = 5;
};

// The rule a format's picture size follows: always the default size, or any
// multiple of the steps up to the maximum.
struct FormatSize {
    enum class Kind : uint8_t { fixed, free };
    Kind kind = Kind::fixed;
    size_t max_w = 0;
    size_t max_h = 0;
    size_t step_w = 0;
    size_t step_h = 0;
};

// The rule a format's colours follow per cell.
struct CellRule {
    enum class Kind : uint8_t {
        none,        // any colour on any pixel
        free,        // every cw x ch cell any `colors` colours
        background,  // one background for the picture and `colors` more a cell
        special,     // the format's solver applies its own rules
    };
    Kind kind = Kind::none;
    size_t cw = 0;
    size_t ch = 0;
    size_t colors = 0;
};

// The fixed descriptor of one picture format.
struct FormatInfo {
    Format id;
    std::string_view name;
    std::string_view summary;
    FormatGroup group;
    size_t w;  // default size, in the format's own pixels
    size_t h;
    size_t px_w;  // pixel width in hires pixels
    size_t px_h;  // pixel height in raster lines
    FormatSize size;
    CellRule cells;
    bool raced;  // shown by a raced viewer on a turbo machine
    std::span<const uint32_t> clocks;  // turbo clocks in MHz; empty for the others
    size_t band;  // FLI bug band cut from the left, in the format's own pixels
};

[[nodiscard]] std::string_view format_group_id(FormatGroup group);
[[nodiscard]] std::string_view cell_rule_id(CellRule::Kind kind);
[[nodiscard]] std::string_view format_size_id(FormatSize::Kind kind);

// The descriptor of a format. A value outside the 21 formats (only possible
// through a cast) is an internal error.
[[nodiscard]] const FormatInfo& format_info(Format format);

// All 21 descriptors in format order.
[[nodiscard]] std::span<const FormatInfo> format_catalogue();

// The format's entry of the catalogue the user interface receives: id,
// name, group, w, h, px, size, cells, raced, clocks, band and summary.
[[nodiscard]] nlohmann::json format_catalogue_entry(const FormatInfo& info);

// Where a picture of this format and size sits on the C64 screen.
struct ScreenPlace {
    size_t top;    // raster line of the picture's first line
    int32_t left;  // hires pixels from the left of the 320-pixel window; negative is in the border
    friend bool operator==(const ScreenPlace&, const ScreenPlace&) = default;
};

// The place of a w x h picture (in the format's own pixels) on the screen.
[[nodiscard]] ScreenPlace picture_top_line(Format format, size_t w, size_t h);

}  // namespace zentaril
