#include "core/export/meta.h"

#include "core/settings/json_writer.h"
#include "core/settings/note_text.h"

namespace zentaril {

std::string meta_json_text(const Meta& meta) {
    JsonTextWriter w(JsonTextWriter::Layout::compact);
    w.begin_object();
    w.key("format");
    w.string_value(enum_id(meta.format));
    usize_field_to_json_compact(w, "w", meta.w);
    usize_field_to_json_compact(w, "h", meta.h);
    opt_u8_field_to_json_compact(w, "bg", meta.bg);
    w.key("view");
    w.string_value(meta.view);
    meta_palette_to_json(w, meta.palette);
    mixed_to_json_compact(w, meta.mixed);
    if (meta.clock) meta_clock_to_json(w, *meta.clock);
    if (meta.ks) koala_sprites_to_json_compact(w, meta.ks);
    if (meta.sheet) sprite_sheet_to_json_compact(w, meta.sheet);
    if (meta.reserve) opt_u8_field_to_json_compact(w, "reserve", meta.reserve);
    if (meta.chars) chars_to_json_compact(w, meta.chars);
    end_object_compact(w);
    return w.take_text();
}

}  // namespace zentaril
