#include "core/settings/settings_read.h"

#include "core/settings/json_kinds.h"

namespace zentaril {

// Every reader is the one reader of its result type's kind: the field tables
// of settings_records.cpp say everything that differs between records.

JsonResult<Settings> settings_from_json(JsonTextReader& reader) {
    return json_read<Settings>(reader);
}

JsonResult<Settings> settings_from_value(const nlohmann::json& value) {
    return json_read<Settings>(value);
}

JsonResult<FrameSettings> frame_settings_from_json(JsonTextReader& reader) {
    return json_read<FrameSettings>(reader);
}

JsonResult<FrameSettings> frame_settings_from_value(const nlohmann::json& value) {
    return json_read<FrameSettings>(value);
}

std::optional<size_t> frame_settings_field_visitor(std::string_view key) {
    return record_field_index<FrameSettings>(key);
}

JsonResult<std::optional<std::array<double, 4>>> place_from_json(JsonTextReader& reader) {
    return json_read<std::optional<std::array<double, 4>>>(reader);
}

JsonResult<std::optional<std::array<double, 4>>> place_from_value(const nlohmann::json& value) {
    return json_read<std::optional<std::array<double, 4>>>(value);
}

JsonResult<std::array<double, 2>> pan_from_json(JsonTextReader& reader) {
    return json_read<std::array<double, 2>>(reader);
}

JsonResult<std::array<double, 2>> pan_from_value(const nlohmann::json& value) {
    return json_read<std::array<double, 2>>(value);
}

JsonResult<std::optional<Palette>> palette_from_json(JsonTextReader& reader) {
    return json_read<std::optional<Palette>>(reader);
}

JsonResult<std::optional<Palette>> palette_from_value(const nlohmann::json& value) {
    return json_read<std::optional<Palette>>(value);
}

JsonResult<PaletteRgb> rgb16_from_json(JsonTextReader& reader) {
    return json_read<PaletteRgb>(reader);
}

JsonResult<PaletteRgb> rgb16_from_json_bytes(JsonBytesReader& reader) {
    return json_read<PaletteRgb>(reader);
}

JsonResult<PaletteRgb> rgb16_from_value(const nlohmann::json& value) {
    return json_read<PaletteRgb>(value);
}

JsonResult<std::array<bool, 16>> allowed_from_json(JsonTextReader& reader) {
    return json_read<std::array<bool, 16>>(reader);
}

JsonResult<std::array<bool, 16>> allowed_from_value(const nlohmann::json& value) {
    return json_read<std::array<bool, 16>>(value);
}

JsonResult<Tone> tone_from_json(JsonTextReader& reader) {
    return json_read<Tone>(reader);
}

JsonResult<Tone> tone_from_value(const nlohmann::json& value) {
    return json_read<Tone>(value);
}

std::optional<size_t> tone_field_visitor(std::string_view key) {
    return record_field_index<Tone>(key);
}

JsonResult<Dither> dither_from_json(JsonTextReader& reader) {
    return json_read<Dither>(reader);
}

JsonResult<Dither> dither_from_value(const nlohmann::json& value) {
    return json_read<Dither>(value);
}

std::optional<size_t> dither_field_visitor(std::string_view key) {
    return record_field_index<Dither>(key);
}

JsonResult<Edges> edges_from_json(JsonTextReader& reader) {
    return json_read<Edges>(reader);
}

JsonResult<Edges> edges_from_value(const nlohmann::json& value) {
    return json_read<Edges>(value);
}

JsonResult<Cells> cells_from_json(JsonTextReader& reader) {
    return json_read<Cells>(reader);
}

JsonResult<Cells> cells_from_value(const nlohmann::json& value) {
    return json_read<Cells>(value);
}

JsonResult<Mixed> mixed_from_json(JsonTextReader& reader) {
    return json_read<Mixed>(reader);
}

JsonResult<Mixed> mixed_from_value(const nlohmann::json& value) {
    return json_read<Mixed>(value);
}

JsonResult<std::optional<Mixed>> mixed_from_json_bytes(JsonBytesReader& reader) {
    return json_read<std::optional<Mixed>>(reader);
}

JsonResult<Ecm> ecm_from_json(JsonTextReader& reader) {
    return json_read<Ecm>(reader);
}

JsonResult<Ecm> ecm_from_value(const nlohmann::json& value) {
    return json_read<Ecm>(value);
}

std::optional<size_t> ecm_field_visitor(std::string_view key) {
    return record_field_index<Ecm>(key);
}

JsonResult<Chars> chars_from_json(JsonTextReader& reader) {
    return json_read<Chars>(reader);
}

JsonResult<Chars> chars_from_value(const nlohmann::json& value) {
    return json_read<Chars>(value);
}

JsonResult<std::optional<Chars>> chars_from_json_bytes(JsonBytesReader& reader) {
    return json_read<std::optional<Chars>>(reader);
}

std::optional<size_t> chars_field_visitor(std::string_view key) {
    return record_field_index<Chars>(key);
}

JsonResult<CharColors> char_colors_from_json(JsonTextReader& reader) {
    return json_read<CharColors>(reader);
}

JsonResult<CharColors> char_colors_from_json_bytes(JsonBytesReader& reader) {
    return json_read<CharColors>(reader);
}

JsonResult<CharColors> char_colors_from_value(const nlohmann::json& value) {
    return json_read<CharColors>(value);
}

JsonResult<Scpu> scpu_from_json(JsonTextReader& reader) {
    return json_read<Scpu>(reader);
}

JsonResult<Scpu> scpu_from_value(const nlohmann::json& value) {
    return json_read<Scpu>(value);
}

JsonResult<Fli> fli_from_json(JsonTextReader& reader) {
    return json_read<Fli>(reader);
}

JsonResult<Fli> fli_from_value(const nlohmann::json& value) {
    return json_read<Fli>(value);
}

JsonResult<KoalaSprites> koala_sprites_from_json(JsonTextReader& reader) {
    return json_read<KoalaSprites>(reader);
}

JsonResult<std::optional<KoalaSprites>> koala_sprites_from_json_bytes(JsonBytesReader& reader) {
    return json_read<std::optional<KoalaSprites>>(reader);
}

JsonResult<KoalaSprites> koala_sprites_from_value(const nlohmann::json& value) {
    return json_read<KoalaSprites>(value);
}

std::optional<size_t> koala_sprites_field_visitor(std::string_view key) {
    return record_field_index<KoalaSprites>(key);
}

JsonResult<std::vector<Pin>> pins_from_json(JsonTextReader& reader) {
    return json_read<std::vector<Pin>>(reader);
}

JsonResult<std::vector<Pin>> pins_from_json_bytes(JsonBytesReader& reader) {
    return json_read<std::vector<Pin>>(reader);
}

JsonResult<std::vector<Pin>> pins_from_value(const nlohmann::json& value) {
    return json_read<std::vector<Pin>>(value);
}

JsonResult<std::vector<Avoid>> avoid_from_json(JsonTextReader& reader) {
    return json_read<std::vector<Avoid>>(reader);
}

JsonResult<std::vector<Avoid>> avoid_from_json_bytes(JsonBytesReader& reader) {
    return json_read<std::vector<Avoid>>(reader);
}

JsonResult<std::vector<Avoid>> avoid_from_value(const nlohmann::json& value) {
    return json_read<std::vector<Avoid>>(value);
}

JsonResult<SpriteSheet> sprite_sheet_from_json(JsonTextReader& reader) {
    return json_read<SpriteSheet>(reader);
}

JsonResult<std::optional<SpriteSheet>> sprite_sheet_from_json_bytes(JsonBytesReader& reader) {
    return json_read<std::optional<SpriteSheet>>(reader);
}

JsonResult<SpriteSheet> sprite_sheet_from_value(const nlohmann::json& value) {
    return json_read<SpriteSheet>(value);
}

std::optional<size_t> sprite_sheet_field_visitor(std::string_view key) {
    return record_field_index<SpriteSheet>(key);
}

JsonResult<std::array<uint8_t, 4>> sprite_colors_from_json(JsonTextReader& reader) {
    return json_read<std::array<uint8_t, 4>>(reader);
}

JsonResult<std::array<uint8_t, 4>> sprite_colors_from_json_bytes(JsonBytesReader& reader) {
    return json_read<std::array<uint8_t, 4>>(reader);
}

JsonResult<std::array<uint8_t, 4>> sprite_colors_from_value(const nlohmann::json& value) {
    return json_read<std::array<uint8_t, 4>>(value);
}

JsonResult<std::array<std::string, 4>> sprite_matches_from_json(JsonTextReader& reader) {
    return json_read<std::array<std::string, 4>>(reader);
}

JsonResult<std::array<std::string, 4>> sprite_matches_from_json_bytes(JsonBytesReader& reader) {
    return json_read<std::array<std::string, 4>>(reader);
}

JsonResult<std::array<std::string, 4>> sprite_matches_from_value(const nlohmann::json& value) {
    return json_read<std::array<std::string, 4>>(value);
}

JsonResult<std::vector<uint8_t>> u8_list_from_json(JsonTextReader& reader) {
    return json_read<std::vector<uint8_t>>(reader);
}

JsonResult<std::vector<uint8_t>> u8_list_from_json_bytes(JsonBytesReader& reader) {
    return json_read<std::vector<uint8_t>>(reader);
}

JsonResult<std::vector<uint8_t>> u8_list_from_value(const nlohmann::json& value) {
    return json_read<std::vector<uint8_t>>(value);
}

JsonResult<std::optional<ImportFile>> import_file_from_json(JsonTextReader& reader) {
    return json_read<std::optional<ImportFile>>(reader);
}

JsonResult<SelectionFile> selection_file_from_json(JsonTextReader& reader) {
    return json_read<SelectionFile>(reader);
}

JsonResult<Preset> preset_from_json(JsonTextReader& reader) {
    return json_read<Preset>(reader);
}

JsonResult<std::optional<DitherCells>> dither_cells_from_value(const nlohmann::json& value) {
    return json_read<std::optional<DitherCells>>(value);
}

JsonResult<PxPair> px_pair_from_json(JsonTextReader& reader) {
    return json_read<PxPair>(reader);
}

JsonResult<PxPair> px_pair_from_value(const nlohmann::json& value) {
    return json_read<PxPair>(value);
}

}  // namespace zentaril
