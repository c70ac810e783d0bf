#include "core/convert/colour/format_info.h"

#include <algorithm>
#include <cassert>

#include <nlohmann/json.hpp>

namespace zentaril {

namespace {

constexpr uint32_t no_clocks[] = {0};
constexpr uint32_t clocks_64[] = {64};
constexpr uint32_t clocks_48[] = {48};
constexpr uint32_t clocks_64_48[] = {64, 48};

constexpr std::span<const uint32_t> none_clock{no_clocks, 0};

constexpr FormatSize fixed_size{};
constexpr FormatSize free_size(size_t max_w, size_t max_h, size_t step_w, size_t step_h) {
    return FormatSize{FormatSize::Kind::free, max_w, max_h, step_w, step_h};
}
constexpr CellRule any_colour{CellRule::Kind::none, 0, 0, 0};
constexpr CellRule special{CellRule::Kind::special, 0, 0, 0};
constexpr CellRule free_rule(size_t cw, size_t ch, size_t colors) {
    return CellRule{CellRule::Kind::free, cw, ch, colors};
}
constexpr CellRule background_rule(size_t cw, size_t ch, size_t colors) {
    return CellRule{CellRule::Kind::background, cw, ch, colors};
}

using G = FormatGroup;
using F = Format;

const FormatInfo formats[] = {
    {F::hires, "Hires bitmap", "320 × 200, two colors in each 8 × 8 cell. Any C64.", G::standard,
     320, 200, 1, 1, fixed_size, free_rule(8, 8, 2), false, none_clock, 0},
    {F::koala, "Multicolor bitmap (Koala)",
     "160 × 200 wide pixels: one background color for the whole picture and three more in each "
     "4 × 8 cell. Any C64.",
     G::standard, 160, 200, 2, 1, fixed_size, background_rule(4, 8, 3), false, none_clock, 0},
    {F::hiresspr, "Hires + sprites",
     "A hires bitmap with up to 64 multiplexed sprites behind it for more color. Any C64, PAL or "
     "NTSC.",
     G::enhanced, 320, 200, 1, 1, fixed_size, special, false, none_clock, 0},
    {F::koalaspr, "Multicolor + sprites",
     "A Koala picture with up to 64 multiplexed sprites over it for more color and detail. Any "
     "C64, PAL or NTSC.",
     G::enhanced, 320, 200, 1, 1, fixed_size, special, false, none_clock, 0},
    {F::hiresfli, "Hires FLI + sprites",
     "Hires FLI (two colors in each 8 × 2 cell) with a grid of sprites behind it. Any PAL or NTSC "
     "C64.",
     G::enhanced, 320, 200, 1, 1, fixed_size, free_rule(8, 2, 2), false, none_clock, 0},
    {F::koalafli, "Multicolor FLI + sprites",
     "Multicolor FLI (new colors every second line) with a grid of sprites over it. Any PAL or "
     "NTSC C64.",
     G::enhanced, 160, 200, 2, 1, fixed_size, special, false, none_clock, 0},
    {F::afli, "Hires FLI (AFLI)",
     "296 × 200, two colors in each 8 × 1 cell: new colors every line. The screen's left 24 "
     "pixels are the FLI bug, left out of the picture: a C64 shows light gray there, other "
     "viewers garbage or nothing. Lines 197-199 keep line 196's colors. Saved as AFLI (.afl). Any "
     "PAL or NTSC C64.",
     G::standard, 296, 200, 1, 1, fixed_size, free_rule(8, 1, 2), false, none_clock, 24},
    {F::fli, "Multicolor FLI",
     "148 × 200 wide pixels: one background, two colors of each 4 × 1 cell's own (new every line) "
     "and one more per 4 × 8. The screen's left 12 wide pixels are the FLI bug, left out of the "
     "picture: they show the background on a C64, garbage or nothing in other viewers. Lines "
     "197-199 keep line 196's colors. Saved as Blackmail FLI (.bml), or FLI Designer (.fli) when "
     "the background is black. Any PAL or NTSC C64.",
     G::standard, 148, 200, 2, 1, fixed_size, special, false, none_clock, 12},
    {F::ecm, "Charset logo (ECM)",
     "A two-color logo in 8 × 8 characters, fitted into a charset: 64 glyphs in extended color "
     "mode, or 256 in plain character mode.",
     G::elements, 320, 64, 1, 1, free_size(320, 200, 8, 8), special, false, none_clock, 0},
    {F::hireschars, "Hires characters",
     "A picture in 8 × 8 characters of a charset (up to 256): one background ($D021) for the "
     "whole picture, one color of each cell's own. Any C64.",
     G::elements, 320, 200, 1, 1, free_size(320, 200, 8, 8), special, false, none_clock, 0},
    {F::mcchars, "Multicolor characters",
     "A picture in 4 × 8 multicolor characters of a charset (up to 256), wide pixels: three "
     "colors for the whole picture ($D021-$D023), one of each cell's own (colors 0-7). Any C64.",
     G::elements, 160, 200, 2, 1, free_size(160, 200, 4, 8), special, false, none_clock, 0},
    {F::ecmchars, "ECM characters",
     "A picture in 8 × 8 characters in extended color mode (a charset of 64): each cell one of "
     "four backgrounds ($D021-$D024) and a color of its own. Any C64.",
     G::elements, 320, 200, 1, 1, free_size(320, 200, 8, 8), special, false, none_clock, 0},
    {F::sprites, "Sprite sheet (multicolor)",
     "Multicolor sprites, 12 × 21 wide pixels each, up to 8 across: transparent, two shared "
     "colors and one of each column's own.",
     G::elements, 96, 42, 2, 1, free_size(96, 189, 12, 21), special, false, none_clock, 0},
    {F::hires16, "Hires, 16 colors per pixel",
     "Every hires pixel any of the 16 colors, up to 384 × 200 (border to border). Needs 64 MHz: a "
     "C64 Ultimate or Ultimate 64 Elite-II.",
     G::ultimate, 320, 200, 1, 1, free_size(384, 200, 1, 1), any_colour, true, clocks_64, 0},
    {F::mixed, "Hires band + chunky",
     "16-color hires lines in a band, 16-color chunky blocks above and below. At 64 MHz (C64 "
     "Ultimate, Ultimate 64 Elite-II) the band has every hires pixel; at 48 MHz Hires 240's "
     "pixels, 1, 1 and 2 hires pixels wide.",
     G::ultimate, 320, 200, 1, 1, free_size(384, 200, 64, 1), any_colour, true, clocks_64_48, 0},
    {F::chunky160, "Chunky 160 × 200",
     "Any of the 16 colors on every wide pixel. C64 Ultimate or Ultimate 64 Elite-II at 64 or 48 "
     "MHz.",
     G::ultimate, 160, 200, 2, 1, fixed_size, any_colour, true, clocks_64_48, 0},
    {F::chunky80, "Chunky 80 × 50",
     "Any of the 16 colors on every 4 × 4 block. C64 Ultimate or Ultimate 64 Elite-II at 64 or "
     "48 MHz.",
     G::ultimate, 80, 50, 4, 4, fixed_size, any_colour, true, clocks_64_48, 0},
    {F::hires240, "Hires 240, 16 colors per pixel",
     "240 pixels across the 320, 1, 1 and 2 hires pixels wide in turn (of every 4 hires columns "
     "the last two are one pixel), each any of the 16 colors; up to 384 × 200 (288 pixels, border "
     "to border). Raced at 48 MHz: made for the C64 Ultimate (tested) and Ultimate 64 Elite-II "
     "(untested, as is any other machine); the viewer says so on the screen when it can't run.",
     G::ultimate, 320, 200, 1, 1, free_size(384, 200, 8, 1), any_colour, true, clocks_48, 0},
    {F::koalascpu, "Multicolor, background per 4 × 1",
     "160 × 200 wide pixels: three colors in each 4 × 8 cell, and a background of each 4 × 1 "
     "cell's own (on a character row's first line, its badline, one background for the whole "
     "line). The picture sits one hires pixel right of a Koala's: the screen's first hires column "
     "shows each line's first background, the last wide pixel's right half is under the border. "
     "Needs a SuperCPU (20 MHz), PAL or NTSC. A C64C's VIC-II (8565 / 8562) shows a light gray dot "
     "at each background write: with the VIC-II option on C64C the converter keeps the "
     "background off the pixels the dots fall on (each 4 × 1 cell's last pixel). Timed in VICE: "
     "on a real SuperCPU the viewer's + and - keys move the backgrounds a step if they look 8 "
     "pixels off, T shows a test pattern.",
     G::supercpu, 160, 200, 2, 1, fixed_size, special, false, none_clock, 0},
    {F::drazlace, "Multicolor interlace (Drazlace)",
     "Two multicolor pictures shown in turn, the second one hires pixel right: the eye mixes "
     "each hires pixel's two colors, for shades between the 16 and twice the detail across. "
     "Both share the screen and the color RAM, each has its own bitmap; only colors of close "
     "brightness are mixed, so that it flickers little. The picture holds each frame's wide "
     "pixels side by side (frame 1's in the odd columns). Saved as Drazlace (.drl). Any C64, "
     "PAL or NTSC.",
     G::standard, 320, 200, 1, 1, fixed_size, special, false, none_clock, 0},
    {F::mci, "Multicolor interlace (MCI)",
     "Two multicolor pictures shown in turn, the second one hires pixel right: the eye mixes "
     "each hires pixel's two colors. Each has its own bitmap and screen, the color RAM is "
     "shared; only colors of close brightness are mixed, so that it flickers little. The "
     "picture holds each frame's wide pixels side by side (frame 1's in the odd columns). Saved "
     "as True Paint's MCI (.mci). Any C64, PAL or NTSC.",
     G::standard, 320, 200, 1, 1, fixed_size, special, false, none_clock, 0},
};

static_assert(sizeof(formats) / sizeof(formats[0]) == format_count);

// A difference of sizes that would go below zero counts as zero.
size_t less(size_t a, size_t b) { return a > b ? a - b : 0; }

}  // namespace

std::string_view format_group_id(FormatGroup group) { return enum_id(group); }

std::string_view cell_rule_id(CellRule::Kind kind) {
    switch (kind) {
        case CellRule::Kind::none: return "none";
        case CellRule::Kind::free: return "free";
        case CellRule::Kind::background: return "background";
        case CellRule::Kind::special: return "special";
    }
    return {};
}

std::string_view format_size_id(FormatSize::Kind kind) {
    return kind == FormatSize::Kind::fixed ? "fixed" : "free";
}

const FormatInfo& format_info(Format format) {
    const auto index = static_cast<size_t>(format);
    assert(index < format_count);
    return formats[index];
}

std::span<const FormatInfo> format_catalogue() { return formats; }

nlohmann::json format_catalogue_entry(const FormatInfo& info) {
    nlohmann::json size = {{"kind", format_size_id(info.size.kind)}};
    if (info.size.kind == FormatSize::Kind::free) {
        size["max_w"] = info.size.max_w;
        size["max_h"] = info.size.max_h;
        size["step_w"] = info.size.step_w;
        size["step_h"] = info.size.step_h;
    }
    nlohmann::json cells = {{"kind", cell_rule_id(info.cells.kind)}};
    if (info.cells.kind == CellRule::Kind::free || info.cells.kind == CellRule::Kind::background) {
        cells["cw"] = info.cells.cw;
        cells["ch"] = info.cells.ch;
        cells["colors"] = info.cells.colors;
    }
    nlohmann::json clocks = nlohmann::json::array();
    for (uint32_t mhz : info.clocks) clocks.push_back(mhz);
    return {
        {"id", enum_id(info.id)},
        {"name", info.name},
        {"group", format_group_id(info.group)},
        {"w", info.w},
        {"h", info.h},
        {"px", nlohmann::json::array({info.px_w, info.px_h})},
        {"size", std::move(size)},
        {"cells", std::move(cells)},
        {"raced", info.raced},
        {"clocks", std::move(clocks)},
        {"band", info.band},
        {"summary", info.summary},
    };
}

ScreenPlace picture_top_line(Format format, size_t w, size_t h) {
    constexpr size_t base = 51;
    // A character picture centred on the 40 x 25 character screen.
    const auto centred_chars = [&](size_t cols) {
        const size_t rows = h / 8;
        return ScreenPlace{base + 8 * (less(25, rows) / 2), int32_t(8 * (less(40, cols) / 2))};
    };
    // A raced picture W x H hires pixels and lines, centred on a screen as
    // wide as the border-to-border 384 when it needs more than 320.
    const auto raced = [&](size_t W, size_t H, bool four_aligned) {
        const size_t screen = W > 320 ? 384 : 320;
        size_t margin = less(screen, std::min<size_t>(W, 384)) / 2;
        if (four_aligned) margin -= margin % 4;
        const int32_t left = screen == 384 ? int32_t(margin) - 32 : int32_t(margin);
        return ScreenPlace{base + less(200, H) / 2, left};
    };
    switch (format) {
        case Format::hires:
        case Format::koala:
        case Format::hiresspr:
        case Format::koalaspr:
        case Format::hiresfli:
        case Format::koalafli: return {base, 0};
        case Format::afli:
        case Format::fli: {
            const FormatInfo& info = format_info(format);
            return {base, int32_t(info.band * info.px_w)};
        }
        case Format::ecm:
        case Format::hireschars:
        case Format::ecmchars: return centred_chars(w / 8);
        case Format::mcchars: return centred_chars(2 * w / 8);
        case Format::sprites: {
            const size_t t = less(200, 21 * (h / 21)) / 2;
            return {base + std::max<size_t>(t, 6), int32_t(less(320, 24 * (w / 12)) / 2)};
        }
        case Format::hires16:
        case Format::mixed: return raced(w, h, false);
        case Format::hires240: return raced(w, h, true);
        case Format::chunky160: return raced(2 * w, h, false);
        case Format::chunky80: return raced(4 * w, 4 * h, false);
        case Format::koalascpu: return {base, 1};
        case Format::drazlace:
        case Format::mci: return {base, 0};
    }
    return {base, 0};
}

}  // namespace zentaril
