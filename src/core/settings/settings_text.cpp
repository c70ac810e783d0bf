#include "core/settings/settings_text.h"

#include "core/settings/json_kinds.h"
#include "core/settings/settings_json.h"

namespace zentaril {

// Every member is written by its kind: the field tables of
// settings_records.cpp give each record's keys, order and left-out members.

void usize_field_to_json(JsonTextWriter& w, std::string_view key, uint64_t value) {
    write_json_member(w, key, value);
}

void u32_field_to_json(JsonTextWriter& w, std::string_view key, uint32_t value) {
    write_json_member(w, key, value);
}

void i32_field_to_json(JsonTextWriter& w, std::string_view key, int32_t value) {
    write_json_member(w, key, value);
}

void bool_field_to_json(JsonTextWriter& w, std::string_view key, bool value) {
    write_json_member(w, key, value);
}

void opt_u8_field_to_json(JsonTextWriter& w, std::string_view key, std::optional<uint8_t> value) {
    write_json_member(w, key, value);
}

void f32_field_to_json(JsonTextWriter& w, std::string_view key, float value) {
    write_json_member(w, key, value);
}

void f64_field_to_json(JsonTextWriter& w, std::string_view key, double value) {
    write_json_member(w, key, value);
}

void string_field_to_json(JsonTextWriter& w, std::string_view key, std::string_view value) {
    w.key(key);
    w.string_value(value);
}

void opt_string_field_to_json(JsonTextWriter& w, std::string_view key,
                              const std::optional<std::string>& value) {
    write_json_member(w, key, value);
}

void tone_to_json(JsonTextWriter& w, const Tone& tone) { write_json_member(w, "tone", tone); }

void custom_palette_to_json(JsonTextWriter& w, const std::optional<Palette>& palette) {
    write_json_member(w, "custom_palette", palette);
}

void allowed_to_json(JsonTextWriter& w, const std::array<bool, 16>& allowed) {
    write_json_member(w, "allowed", allowed);
}

void dither_to_json(JsonTextWriter& w, const Dither& dither) {
    write_json_member(w, "dither", dither);
}

void edges_to_json(JsonTextWriter& w, const Edges& edges) { write_json_member(w, "edges", edges); }

void cells_to_json(JsonTextWriter& w, const Cells& cells) { write_json_member(w, "cells", cells); }

void mixed_to_json(JsonTextWriter& w, const Mixed& mixed) { write_json_member(w, "mixed", mixed); }

void ecm_mode_to_json(JsonTextWriter& w, EcmMode mode) { write_json_member(w, "mode", mode); }

void ecm_to_json(JsonTextWriter& w, const Ecm& ecm) { write_json_member(w, "ecm", ecm); }

void chars_to_json(JsonTextWriter& w, const Chars& chars) { write_json_member(w, "chars", chars); }

void write_sprite_sheet_json(JsonTextWriter& w, const SpriteSheet& sheet) {
    write_json_text(w, sheet);
}

void sprite_sheet_to_json(JsonTextWriter& w, const SpriteSheet& sheet) {
    write_json_member(w, "sprites", sheet);
}

void pins_to_json(JsonTextWriter& w, const std::vector<Pin>& pins) {
    write_json_member(w, "pins", pins);
}

void avoid_to_json(JsonTextWriter& w, const std::vector<Avoid>& avoid) {
    write_json_member(w, "avoid", avoid);
}

void koala_sprites_to_json(JsonTextWriter& w, const KoalaSprites& ks) {
    write_json_member(w, "ks", ks);
}

void fli_to_json(JsonTextWriter& w, const Fli& fli) { write_json_member(w, "fli", fli); }

void scpu_to_json(JsonTextWriter& w, const Scpu& scpu) { write_json_member(w, "scpu", scpu); }

void aspect_to_json(JsonTextWriter& w, Aspect aspect) { write_json_member(w, "aspect", aspect); }

void filter_to_json(JsonTextWriter& w, Filter filter) { write_json_member(w, "filter", filter); }

void quality_to_json(JsonTextWriter& w, Quality quality) {
    write_json_member(w, "quality", quality);
}

void clock_to_json(JsonTextWriter& w, Clock clock) { write_json_member(w, "clock", clock); }

void clock_choice_to_json(JsonTextWriter& w, Clock clock) {
    write_json_member(w, "clock_choice", clock);
}

void write_settings_json(JsonTextWriter& w, const Settings& settings) {
    write_json_text(w, settings);
}

void settings_to_json(JsonTextWriter& w, const Settings& settings) {
    write_json_member(w, "settings", settings);
}

void imported_to_json(JsonTextWriter& w, const std::optional<ImportFile>& imported) {
    write_json_member(w, "imported", imported);
}

void selections_to_json(JsonTextWriter& w, std::span<const SelectionFile> selections) {
    w.key("selections");
    w.begin_array();
    for (const SelectionFile& selection : selections) write_json_text(w, selection);
    w.end_array();
}

void painted_to_json(JsonTextWriter& w, Quality painted) {
    write_json_member(w, "painted", painted);
}

void recovery_to_json(JsonTextWriter& w, const std::optional<nlohmann::json>& recovery) {
    write_json_member(w, "recovery", recovery);
}

}  // namespace zentaril
