#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/settings/json_read.h"
#include "core/settings/json_record.h"
#include "core/settings/settings.h"
#include "core/settings/settings_json.h"
#include "core/settings/stored_records.h"

namespace zentaril {

// Reading the settings and the records kept beside them from JSON text
// (project files, recovery copies, presets.json), JSON bytes (the note of an
// exported PNG) and parsed values (command arguments, preset values).
//
// Each reader returns the whole record or one error, never part of one. A
// key missing from a settings record takes that record's own default (the
// value default_settings puts there); the stored records of a project and a
// preset have no defaults, every key is required. Readers test a value only
// against its JSON kind and its type's range: nothing is clamped or checked
// for meaning here, that is the normalisation's work.
//
// The records are described once, by the field tables of
// settings_records.cpp; other records (the project file, the picture note)
// can hold these records as fields of their own tables.

// ---------------------------------------------------------------------------
// The settings (every key optional; missing keys from default_settings).
[[nodiscard]] JsonResult<Settings> settings_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<Settings> settings_from_value(const nlohmann::json& value);

// Framing, palette and allowed colours.
[[nodiscard]] JsonResult<FrameSettings> frame_settings_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<FrameSettings> frame_settings_from_value(const nlohmann::json& value);
[[nodiscard]] std::optional<size_t> frame_settings_field_visitor(std::string_view key);
[[nodiscard]] JsonResult<std::optional<std::array<double, 4>>> place_from_json(
    JsonTextReader& reader);
[[nodiscard]] JsonResult<std::optional<std::array<double, 4>>> place_from_value(
    const nlohmann::json& value);
[[nodiscard]] JsonResult<std::array<double, 2>> pan_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<std::array<double, 2>> pan_from_value(const nlohmann::json& value);
// The optional custom palette: null gives none.
[[nodiscard]] JsonResult<std::optional<Palette>> palette_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<std::optional<Palette>> palette_from_value(const nlohmann::json& value);
// The 16-colour list: 16 entries [r, g, b] of 0 to 255.
[[nodiscard]] JsonResult<PaletteRgb> rgb16_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<PaletteRgb> rgb16_from_json_bytes(JsonBytesReader& reader);
[[nodiscard]] JsonResult<PaletteRgb> rgb16_from_value(const nlohmann::json& value);
[[nodiscard]] JsonResult<std::array<bool, 16>> allowed_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<std::array<bool, 16>> allowed_from_value(const nlohmann::json& value);

// Tone, dither, edges, cells.
[[nodiscard]] JsonResult<Tone> tone_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<Tone> tone_from_value(const nlohmann::json& value);
[[nodiscard]] std::optional<size_t> tone_field_visitor(std::string_view key);
[[nodiscard]] JsonResult<Dither> dither_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<Dither> dither_from_value(const nlohmann::json& value);
[[nodiscard]] std::optional<size_t> dither_field_visitor(std::string_view key);
[[nodiscard]] JsonResult<Edges> edges_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<Edges> edges_from_value(const nlohmann::json& value);
[[nodiscard]] JsonResult<Cells> cells_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<Cells> cells_from_value(const nlohmann::json& value);

// Mode records. The bytes readers are the picture note's optional records:
// null gives none.
[[nodiscard]] JsonResult<Mixed> mixed_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<Mixed> mixed_from_value(const nlohmann::json& value);
[[nodiscard]] JsonResult<std::optional<Mixed>> mixed_from_json_bytes(JsonBytesReader& reader);
[[nodiscard]] JsonResult<Ecm> ecm_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<Ecm> ecm_from_value(const nlohmann::json& value);
[[nodiscard]] std::optional<size_t> ecm_field_visitor(std::string_view key);
[[nodiscard]] JsonResult<Chars> chars_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<Chars> chars_from_value(const nlohmann::json& value);
[[nodiscard]] JsonResult<std::optional<Chars>> chars_from_json_bytes(JsonBytesReader& reader);
[[nodiscard]] std::optional<size_t> chars_field_visitor(std::string_view key);
using CharColors = std::array<std::optional<uint8_t>, 4>;
[[nodiscard]] JsonResult<CharColors> char_colors_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<CharColors> char_colors_from_json_bytes(JsonBytesReader& reader);
[[nodiscard]] JsonResult<CharColors> char_colors_from_value(const nlohmann::json& value);
[[nodiscard]] JsonResult<Scpu> scpu_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<Scpu> scpu_from_value(const nlohmann::json& value);
[[nodiscard]] JsonResult<Fli> fli_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<Fli> fli_from_value(const nlohmann::json& value);

// Bitmap-with-sprites records. The bytes reader of the record is the picture
// note's optional one: null gives none.
[[nodiscard]] JsonResult<KoalaSprites> koala_sprites_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<std::optional<KoalaSprites>> koala_sprites_from_json_bytes(
    JsonBytesReader& reader);
[[nodiscard]] JsonResult<KoalaSprites> koala_sprites_from_value(const nlohmann::json& value);
[[nodiscard]] std::optional<size_t> koala_sprites_field_visitor(std::string_view key);
[[nodiscard]] JsonResult<std::vector<Pin>> pins_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<std::vector<Pin>> pins_from_json_bytes(JsonBytesReader& reader);
[[nodiscard]] JsonResult<std::vector<Pin>> pins_from_value(const nlohmann::json& value);
[[nodiscard]] JsonResult<std::vector<Avoid>> avoid_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<std::vector<Avoid>> avoid_from_json_bytes(JsonBytesReader& reader);
[[nodiscard]] JsonResult<std::vector<Avoid>> avoid_from_value(const nlohmann::json& value);

// The sprite sheet. The bytes reader is the picture note's optional "sheet":
// null gives none.
[[nodiscard]] JsonResult<SpriteSheet> sprite_sheet_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<std::optional<SpriteSheet>> sprite_sheet_from_json_bytes(
    JsonBytesReader& reader);
[[nodiscard]] JsonResult<SpriteSheet> sprite_sheet_from_value(const nlohmann::json& value);
[[nodiscard]] std::optional<size_t> sprite_sheet_field_visitor(std::string_view key);
[[nodiscard]] JsonResult<std::array<uint8_t, 4>> sprite_colors_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<std::array<uint8_t, 4>> sprite_colors_from_json_bytes(
    JsonBytesReader& reader);
[[nodiscard]] JsonResult<std::array<uint8_t, 4>> sprite_colors_from_value(
    const nlohmann::json& value);
[[nodiscard]] JsonResult<std::array<std::string, 4>> sprite_matches_from_json(
    JsonTextReader& reader);
[[nodiscard]] JsonResult<std::array<std::string, 4>> sprite_matches_from_json_bytes(
    JsonBytesReader& reader);
[[nodiscard]] JsonResult<std::array<std::string, 4>> sprite_matches_from_value(
    const nlohmann::json& value);
[[nodiscard]] JsonResult<std::vector<uint8_t>> u8_list_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<std::vector<uint8_t>> u8_list_from_json_bytes(JsonBytesReader& reader);
[[nodiscard]] JsonResult<std::vector<uint8_t>> u8_list_from_value(const nlohmann::json& value);

// Stored and argument records (every key required).
// "imported" of a project file: null gives none.
[[nodiscard]] JsonResult<std::optional<ImportFile>> import_file_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<SelectionFile> selection_file_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<Preset> preset_from_json(JsonTextReader& reader);
// The dither tool's "cells" argument: null gives none.
[[nodiscard]] JsonResult<std::optional<DitherCells>> dither_cells_from_value(
    const nlohmann::json& value);
[[nodiscard]] JsonResult<PxPair> px_pair_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<PxPair> px_pair_from_value(const nlohmann::json& value);

}  // namespace zentaril
