#include "core/settings/note_text.h"

#include "core/settings/settings_text.h"

namespace zentaril {

// The note's records have the same members as in the project text; only the
// writer's layout differs, so the record writers are shared.

void usize_field_to_json_compact(JsonTextWriter& w, std::string_view key, uint64_t value) {
    usize_field_to_json(w, key, value);
}

void opt_u8_field_to_json_compact(JsonTextWriter& w, std::string_view key,
                                  std::optional<uint8_t> value) {
    opt_u8_field_to_json(w, key, value);
}

void i32_field_to_json_compact(JsonTextWriter& w, std::string_view key, int32_t value) {
    i32_field_to_json(w, key, value);
}

void bool_field_to_json_compact(JsonTextWriter& w, std::string_view key, bool value) {
    bool_field_to_json(w, key, value);
}

void meta_palette_to_json(JsonTextWriter& w, const PaletteRgb& palette) {
    w.key("palette");
    w.begin_array();
    for (const Rgb8& c : palette) {
        w.begin_array();
        for (uint8_t component : c) w.uint_value(component);
        w.end_array();
    }
    w.end_array();
}

void meta_clock_to_json(JsonTextWriter& w, Clock clock) { clock_to_json(w, clock); }

void mixed_to_json_compact(JsonTextWriter& w, const std::optional<Mixed>& mixed) {
    if (mixed) {
        mixed_to_json(w, *mixed);
        return;
    }
    w.key("mixed");
    w.null_value();
}

void chars_to_json_compact(JsonTextWriter& w, const std::optional<Chars>& chars) {
    if (chars) {
        chars_to_json(w, *chars);
        return;
    }
    w.key("chars");
    w.null_value();
}

void sprite_sheet_to_json_compact(JsonTextWriter& w, const std::optional<SpriteSheet>& sheet) {
    w.key("sheet");
    if (sheet)
        write_sprite_sheet_json(w, *sheet);
    else
        w.null_value();
}

void koala_sprites_to_json_compact(JsonTextWriter& w, const std::optional<KoalaSprites>& ks) {
    if (ks) {
        koala_sprites_to_json(w, *ks);
        return;
    }
    w.key("ks");
    w.null_value();
}

void avoid_to_json_compact(JsonTextWriter& w, const std::vector<Avoid>& avoid) {
    avoid_to_json(w, avoid);
}

void end_object_compact(JsonTextWriter& w) { w.end_object(); }

}  // namespace zentaril
