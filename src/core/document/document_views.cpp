// The pictures other parts read out of the document: the edited picture as
// the mode shows it, and the imported picture the hand edits count against.
#include "core/convert/colour/format_info.h"
#include "core/document/document.h"
#include "core/document/edited_view.h"
#include "core/document/layer_remap.h"

namespace zentaril {

Result<ModeView> Document::edited_picture() {
    // The copy comes first: converting may take a while, and the layer it
    // shows must be the one the document held when asked.
    EditLayer layer = content_.edits;
    auto made = converted();
    if (!made) return std::unexpected(std::move(made.error()));
    return snap_edits_to_layout(**made, layer.has_edit() ? &layer : nullptr);
}

std::optional<EditLayer> Document::base_picture() const {
    if (!content_.imported || !content_.imported->picture) return std::nullopt;
    const Settings& from = content_.imported->settings;
    const FormatInfo& a = format_info(from.format);
    const FormatInfo& b = format_info(content_.settings.format);
    if (from.w == content_.settings.w && from.h == content_.settings.h && a.px_w == b.px_w && a.px_h == b.px_h)
        return *content_.imported->picture;
    return remap_layer(*content_.imported->picture, from, content_.settings);
}

}  // namespace zentaril
