#include "core/settings/settings_value.h"

#include <cmath>
#include <string>

#include "core/settings/json_kinds.h"
#include "core/settings/settings_json.h"

namespace zentaril {

using nlohmann::json;

namespace {

json& member(json& object, std::string_view key) { return object[std::string(key)]; }

// One member under `key`, written by its kind (settings_records.cpp holds
// the records' field tables).
template <typename T>
void put(json& object, std::string_view key, const T& value) {
    write_json_value(member(object, key), value);
}

}  // namespace

json f64_to_value(double value) {
    json out;
    json_detail::f64_value(out, value);
    return out;
}

// Widening a float to a double is exact, so the value carries the 32-bit
// number itself, not the decimal it was typed as.
json f32_to_value(float value) { return f64_to_value(static_cast<double>(value)); }

json i32_to_value(int32_t value) {
    json out;
    json_detail::i32_value(out, value);
    return out;
}

json opt_u8_to_value(std::optional<uint8_t> value) {
    json out;
    write_json_value(out, value);
    return out;
}

void bool_field_to_value(json& object, std::string_view key, bool value) {
    put(object, key, value);
}

void string_field_to_value(json& object, std::string_view key, std::string_view value) {
    member(object, key) = std::string(value);
}

void u32_field_to_value(json& object, std::string_view key, uint32_t value) {
    put(object, key, value);
}

void usize_field_to_value(json& object, std::string_view key, uint64_t value) {
    put(object, key, value);
}

void i32_field_to_value(json& object, std::string_view key, int32_t value) {
    put(object, key, value);
}

void f32_field_to_value(json& object, std::string_view key, float value) {
    put(object, key, value);
}

void f64_field_to_value(json& object, std::string_view key, double value) {
    put(object, key, value);
}

void opt_u8_field_to_value(json& object, std::string_view key, std::optional<uint8_t> value) {
    put(object, key, value);
}

void format_field_to_value(json& object, std::string_view key, Format format) {
    put(object, key, format);
}

void rect_field_to_value(json& object, std::string_view key, const std::array<double, 4>& rect) {
    put(object, key, rect);
}

void picture_rect_to_value(json& object, const std::array<int32_t, 4>& rect) {
    put(object, "picture", rect);
}

void clocks_to_value(json& object, std::span<const uint32_t> clocks) {
    json list = json::array();
    for (uint32_t c : clocks) list.push_back(uint64_t{c});
    object["clocks"] = std::move(list);
}

void kind_field_to_value(json& object, std::string_view kind) {
    object["kind"] = std::string(kind);
}

void tone_to_value(json& object, const Tone& tone) { put(object, "tone", tone); }

void custom_palette_to_value(json& object, const std::optional<Palette>& palette) {
    put(object, "custom_palette", palette);
}

void allowed_to_value(json& object, const std::array<bool, 16>& allowed) {
    put(object, "allowed", allowed);
}

void dither_to_value(json& object, const Dither& dither) { put(object, "dither", dither); }

void edges_to_value(json& object, const Edges& edges) { put(object, "edges", edges); }

void cells_to_value(json& object, const Cells& cells) { put(object, "cells", cells); }

void mixed_to_value(json& object, const Mixed& mixed) { put(object, "mixed", mixed); }

void ecm_mode_to_value(json& object, EcmMode mode) { put(object, "mode", mode); }

void ecm_to_value(json& object, const Ecm& ecm) { put(object, "ecm", ecm); }

void chars_to_value(json& object, const Chars& chars) { put(object, "chars", chars); }

void sprite_sheet_to_value(json& object, const SpriteSheet& sheet) {
    put(object, "sprites", sheet);
}

void pins_to_value(json& object, const std::vector<Pin>& pins) { put(object, "pins", pins); }

void avoid_to_value(json& object, const std::vector<Avoid>& avoid) {
    put(object, "avoid", avoid);
}

void koala_sprites_to_value(json& object, const KoalaSprites& ks) { put(object, "ks", ks); }

void fli_to_value(json& object, const Fli& fli) { put(object, "fli", fli); }

void scpu_to_value(json& object, const Scpu& scpu) { put(object, "scpu", scpu); }

void quality_to_value(json& object, Quality quality) { put(object, "quality", quality); }

void clock_to_value(json& object, Clock clock) { put(object, "clock", clock); }

void clock_choice_to_value(json& object, Clock clock) { put(object, "clock_choice", clock); }

void aspect_to_value(json& object, Aspect aspect) { put(object, "aspect", aspect); }

void filter_to_value(json& object, Filter filter) { put(object, "filter", filter); }

void usage_timing_to_value(json& object, std::string_view key, uint64_t frame, uint64_t kernel,
                           uint64_t left, uint64_t vic) {
    json t = json::object();
    t["frame"] = frame;
    t["kernel"] = kernel;
    t["left"] = left;
    t["vic"] = vic;
    member(object, key) = std::move(t);
}

json settings_to_value(const Settings& s) {
    json object;
    write_json_value(object, s);
    return object;
}

}  // namespace zentaril
