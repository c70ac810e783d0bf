// Recolouring clashing cells: the hand edits take the colours that the C64
// really shows, so that what the user sees is what the exported file holds.
#include "core/document/recolor.h"

#include <algorithm>
#include <vector>

#include "core/chars/char_encoding.h"
#include "core/chars/chars_solver.h"
#include "core/document/clashes.h"
#include "core/document/document.h"
#include "core/document/edited_view.h"
#include "core/export/picture_data.h"

namespace zentaril {
namespace {

// The most passes of the repair: one pass settles the plain bitmaps, and a
// mode whose view keeps moving stops here with what it wrote so far.
constexpr int recolor_passes = 4;

// Sprite sheets are 12 pixels by 21 lines a sprite.
constexpr size_t sheet_sprite_w = 12;
constexpr size_t sheet_sprite_h = 21;

// One byte a pixel, 1 inside a marked sprite of a sprite sheet.
std::vector<uint8_t> marked_sprite_pixels(const ModeView& view, size_t width, size_t height) {
    std::vector<uint8_t> out(width * height, 0);
    for (const auto& [col, row] : view.cells) {
        const size_t x0 = size_t(col) * sheet_sprite_w;
        const size_t y0 = size_t(row) * sheet_sprite_h;
        for (size_t y = y0; y < std::min(height, y0 + sheet_sprite_h); ++y)
            for (size_t x = x0; x < std::min(width, x0 + sheet_sprite_w); ++x) out[y * width + x] = 1;
    }
    return out;
}

// One pass over the working copy; true when it wrote a byte.
bool recolor_pass(const Conversion& conversion, EditLayer& working, const ModeView& view) {
    const Picture shown = as_shown(conversion, view.picture);
    const Picture edited = apply_edits(working.bytes, conversion.picture);
    const std::vector<uint8_t>& own = conversion.picture.pixels;
    const bool sheet = conversion.settings.format == Format::sprites;
    const std::vector<uint8_t> inside =
        sheet ? marked_sprite_pixels(view, edited.width, edited.height) : std::vector<uint8_t>{};
    const size_t n = std::min({shown.pixels.size(), edited.pixels.size(), working.bytes.size(), own.size()});
    bool wrote = false;
    for (size_t j = 0; j < n; ++j) {
        if (sheet && !inside[j]) continue;
        if (shown.pixels[j] == edited.pixels[j]) continue;
        const uint8_t next = shown.pixels[j] == own[j] ? EditLayer::no_edit : shown.pixels[j];
        if (working.bytes[j] != next) {
            working.bytes[j] = next;
            wrote = true;
        }
    }
    return wrote;
}

// The cells over the limit before the recolouring. A character picture
// counts only the cells its encoder had to repair because their pixels
// break the mode's cell rules: the cells it outlines because the charset is
// over its limit hold no clash that recolouring could mend.
size_t clashing_before(const Conversion& conversion, const EditLayer& working) {
    if (const auto* chars = solution_cast<CharsSolution>(conversion.solution)) {
        const CharCells cells = encode_char_cells(chars->mode, chars->palette,
                                                  apply_edits(working.bytes, conversion.picture));
        return size_t(std::count(cells.repaired.begin(), cells.repaired.end(), true));
    }
    return snap_edits_to_layout(conversion, &working).cells.size();
}

}  // namespace

Result<RecolorResult> Document::recolor_clashes(std::string_view label) {
    EditLayer working = content_.edits;
    auto made = converted();
    if (!made) return std::unexpected(std::move(made.error()));
    const Conversion& conversion_ = **made;

    RecolorResult result;
    result.clashing = clashing_before(conversion_, working);

    for (int pass = 0; pass < recolor_passes; ++pass) {
        const ModeView view = snap_edits_to_layout(conversion_, &working);
        if (view.cells.empty()) break;
        if (!recolor_pass(conversion_, working, view)) break;
    }

    std::vector<EditPixel> stroke;
    const size_t n = std::min(working.bytes.size(), content_.edits.bytes.size());
    for (size_t i = 0; i < n; ++i)
        if (working.bytes[i] != content_.edits.bytes[i]) stroke.push_back({uint32_t(i), working.bytes[i]});
    result.changed = stroke.size();
    paint(label, stroke);
    return result;
}

}  // namespace zentaril
