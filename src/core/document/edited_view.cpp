#include "core/document/edited_view.h"

#include <algorithm>

#include "core/convert/colour/format_info.h"
#include "core/document/clashes.h"
#include "core/hires240/hires240_layout.h"
#include "core/mixed/mixed_blocks.h"

namespace zentaril {
namespace {

// The lines whose columns pair up, as [first, end).
std::pair<size_t, size_t> paired_lines(const Settings& settings, size_t height) {
    if (settings.format == Format::hires240) return {0, height};
    if (settings.format == Format::mixed && settings.clock == Clock::mhz48) {
        const size_t y0 = std::min<size_t>(size_t(settings.mixed.y0), height);
        const size_t y1 = std::min<size_t>(size_t(settings.mixed.y1), height);
        return {y0, std::max(y0, y1)};
    }
    return {0, 0};
}

}  // namespace

ModeView snap_edits_to_layout(const Conversion& conversion, const EditLayer* edits) {
    const Settings& settings = conversion.settings;
    const bool mixed = settings.format == Format::mixed;
    const auto [first, end] = paired_lines(settings, conversion.picture.height);

    std::optional<EditLayer> laid;
    if (edits && (mixed || first < end)) {
        laid = *edits;
        if (mixed) spread_edits_over_blocks(*laid, settings.mixed);
        const size_t w = laid->width;
        // An edit in either column of a pair shows on both; the third
        // column's edit wins when the two differ.
        for (size_t y = first; y < std::min(end, laid->height); ++y) {
            uint8_t* row = laid->bytes.data() + y * w;
            for (size_t k = 0; k < w / 4; ++k) {
                const uint8_t a = row[4 * k + 2] != EditLayer::no_edit ? row[4 * k + 2] : row[4 * k + 3];
                row[4 * k + 2] = a;
                row[4 * k + 3] = a;
            }
        }
        edits = &*laid;
    }

    Picture picture = edits ? apply_edits(edits->bytes, conversion.picture) : conversion.picture;
    if (mixed) snap_picture_to_blocks(picture, settings.mixed);
    pair_hires240_columns(picture, first, end);

    if (conversion.solution) return conversion.solution->view(picture);
    ModeView view;
    view.cells = clashing_cells(picture, format_info(settings.format).cells, conversion.background,
                                settings.cells.reserve);
    view.picture = std::move(picture);
    view.report = nullptr;
    return view;
}

}  // namespace zentaril
