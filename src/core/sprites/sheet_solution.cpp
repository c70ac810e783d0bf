#include "core/sprites/sheet_solution.h"

#include <algorithm>
#include <stdexcept>

#include "core/prg/sheet_viewer.h"
#include "core/sprites/sheet_data.h"
#include "core/sprites/sheet_sprite.h"

namespace zentaril {
namespace {

using sheet_sprite::sprite_h;
using sheet_sprite::sprite_w;

// An edited picture always has the solution's size (the export checks it
// first); any other size is a fault of the caller.
void check_edited(const Picture& picture, size_t width, size_t count) {
    if (width != picture.width || count != picture.pixels.size())
        throw std::logic_error("an edited sprite sheet of another size");
}

}  // namespace

Picture SheetSolution::shown(std::span<const uint8_t> edited) const {
    check_edited(picture_, picture_.width, edited.size());
    return sheet_sprite_colors(Picture{std::vector<uint8_t>(edited.begin(), edited.end()),
                                       picture_.width, picture_.height},
                               roles_, palette_)
        .picture;
}

ModeView SheetSolution::view(const Picture& edited) const {
    check_edited(picture_, edited.width, edited.pixels.size());
    ShownSheet shown = sheet_sprite_colors(edited, roles_, palette_);
    const size_t cols = edited.width / sprite_w, rows = edited.height / sprite_h;
    ModeView out;
    uint64_t unshown = 0;
    for (uint8_t u : shown.unshown) unshown += u;
    for (size_t s = 0; s < rows; ++s)
        for (size_t k = 0; k < cols; ++k) {
            bool marked = false;
            for (size_t l = 0; l < sprite_h && !marked; ++l)
                for (size_t x = 0; x < sprite_w && !marked; ++x)
                    marked = shown.unshown[(sprite_h * s + l) * edited.width + sprite_w * k + x] != 0;
            if (marked) out.cells.emplace_back(uint32_t(k), uint32_t(s));
        }
    out.report = sheet_info(shown.picture, roles_, unshown);
    out.report["auto"] = auto_;
    out.report["sprite_use"] = serialize_sprite_usage(sheet_sprite_usage(cols, rows));
    out.report["frame_use"] = sheet_frame_usage(cols, rows);
    out.picture = std::move(shown.picture);
    return out;
}

Result<std::vector<uint8_t>> SheetSolution::c64_data(std::span<const uint8_t> edited) const {
    return sheet_blocks(shown(edited), roles_);
}

Result<Program> SheetSolution::viewer_program(std::span<const uint8_t> edited) const {
    return viewer_program_playing(edited, nullptr);
}

Result<Program> SheetSolution::viewer_program_playing(std::span<const uint8_t> edited,
                                                      const ViewerTune* tune) const {
    const std::vector<uint8_t> data = sheet_blocks(shown(edited), roles_);
    const size_t cols = picture_.width / sprite_w, rows = picture_.height / sprite_h;
    SheetData sheet;
    sheet.blocks.resize(cols * rows);
    for (size_t i = 0; i < sheet.blocks.size(); ++i)
        std::copy_n(data.begin() + long(64 * i), 64, sheet.blocks[i].begin());
    sheet.owns.assign(roles_.owns.begin(), roles_.owns.begin() + long(cols));
    sheet.across = cols;
    sheet.rows = rows;
    sheet.mc1 = roles_.colors[1];
    sheet.mc2 = roles_.colors[3];
    sheet.background = roles_.colors[0];
    return build_sheet_viewer(sheet, tune);
}

}  // namespace zentaril
