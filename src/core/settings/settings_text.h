#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/settings/enums.h"
#include "core/settings/json_writer.h"
#include "core/settings/settings.h"
#include "core/settings/stored_records.h"

namespace zentaril {

// The settings and the project file's records as JSON text. Every writer
// here takes the writer positioned inside an open object and writes one
// member: separator, key and value, laid out as the writer's layout says
// (pretty for project files, recovery copies and presets.json). Members
// follow the records' declaration order, so the text reads the way the
// records are declared. None of them can fail.
//
// Floats are written at their field's width: a 32-bit field holding 0.15f
// is written 0.15, a 64-bit one 0.15 only when it holds the double 0.15.
// NaN and the infinities are written as null, which no reader takes back,
// so settings must be normalised (non-finite floats replaced by defaults)
// before they are saved.

// Generic members under the caller's key.
void usize_field_to_json(JsonTextWriter& w, std::string_view key, uint64_t value);
void u32_field_to_json(JsonTextWriter& w, std::string_view key, uint32_t value);
void i32_field_to_json(JsonTextWriter& w, std::string_view key, int32_t value);
void bool_field_to_json(JsonTextWriter& w, std::string_view key, bool value);
void opt_u8_field_to_json(JsonTextWriter& w, std::string_view key, std::optional<uint8_t> value);
void f32_field_to_json(JsonTextWriter& w, std::string_view key, float value);
void f64_field_to_json(JsonTextWriter& w, std::string_view key, double value);
void string_field_to_json(JsonTextWriter& w, std::string_view key, std::string_view value);
void opt_string_field_to_json(JsonTextWriter& w, std::string_view key,
                              const std::optional<std::string>& value);

// "settings": the whole settings object, 21 members ("clock_choice" last and
// only when set; "place" inside "frame" only when set).
void settings_to_json(JsonTextWriter& w, const Settings& settings);
// The settings object alone, as the writer's next value (a member's value
// after key(), an array element, or a document of its own).
void write_settings_json(JsonTextWriter& w, const Settings& settings);
// The sprite-sheet object alone, as the writer's next value; the picture
// note keeps it under "sheet", the settings under "sprites".
void write_sprite_sheet_json(JsonTextWriter& w, const SpriteSheet& sheet);

// Record members under their fixed keys.
void tone_to_json(JsonTextWriter& w, const Tone& tone);
void custom_palette_to_json(JsonTextWriter& w, const std::optional<Palette>& palette);
void allowed_to_json(JsonTextWriter& w, const std::array<bool, 16>& allowed);
void dither_to_json(JsonTextWriter& w, const Dither& dither);
void edges_to_json(JsonTextWriter& w, const Edges& edges);
void cells_to_json(JsonTextWriter& w, const Cells& cells);
void mixed_to_json(JsonTextWriter& w, const Mixed& mixed);
void ecm_to_json(JsonTextWriter& w, const Ecm& ecm);
void ecm_mode_to_json(JsonTextWriter& w, EcmMode mode);  // "mode" inside "ecm"
void chars_to_json(JsonTextWriter& w, const Chars& chars);
void sprite_sheet_to_json(JsonTextWriter& w, const SpriteSheet& sheet);  // "sprites"
void koala_sprites_to_json(JsonTextWriter& w, const KoalaSprites& ks);   // "ks"
void pins_to_json(JsonTextWriter& w, const std::vector<Pin>& pins);
void avoid_to_json(JsonTextWriter& w, const std::vector<Avoid>& avoid);
void fli_to_json(JsonTextWriter& w, const Fli& fli);
void scpu_to_json(JsonTextWriter& w, const Scpu& scpu);
void aspect_to_json(JsonTextWriter& w, Aspect aspect);
void filter_to_json(JsonTextWriter& w, Filter filter);
void quality_to_json(JsonTextWriter& w, Quality quality);
void clock_to_json(JsonTextWriter& w, Clock clock);
void clock_choice_to_json(JsonTextWriter& w, Clock clock);

// The project file's own records.
// "imported": null without an imported picture, else its record.
void imported_to_json(JsonTextWriter& w, const std::optional<ImportFile>& imported);
// "selections": one object a saved selection; the project writer calls it
// only with at least one.
void selections_to_json(JsonTextWriter& w, std::span<const SelectionFile> selections);
void painted_to_json(JsonTextWriter& w, Quality painted);
// "recovery": null when absent, else the value in this same layout.
void recovery_to_json(JsonTextWriter& w, const std::optional<nlohmann::json>& recovery);

}  // namespace zentaril
