// The pictures other parts read out of the document: the edited picture as
// the mode shows it, and the imported picture the hand edits count against.
#include "core/convert/format_info.h"
#include "core/document/document.h"
#include "core/document/edited_view.h"
#include "core/document/layer_remap.h"

namespace zentaril {

Result<ModeView> Document::edited_picture() {
    // The copy comes first: converting may take a while, and the layer it
    // shows must be the one the document held when asked.
    EditLayer layer = edits;
    auto made = converted();
    if (!made) return std::unexpected(std::move(made.error()));
    return snap_edits_to_layout(**made, layer.has_edit() ? &layer : nullptr);
}

std::optional<EditLayer> Document::base_picture() const {
    if (!imported || !imported->picture) return std::nullopt;
    const Settings& from = imported->settings;
    const FormatInfo& a = format_info(from.format);
    const FormatInfo& b = format_info(settings.format);
    if (from.w == settings.w && from.h == settings.h && a.px_w == b.px_w && a.px_h == b.px_h)
        return *imported->picture;
    return remap_layer(*imported->picture, from, settings);
}

}  // namespace zentaril
