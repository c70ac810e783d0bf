#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/settings/enum_read.h"
#include "core/settings/json_read.h"
#include "core/settings/json_record.h"
#include "core/settings/settings.h"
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
// The field tables below describe each record once for all three sources;
// other records (the project file, the picture note) can hold these records
// as fields of their own tables.

static_assert(std::is_same_v<uint64_t, size_t>,
              "unsigned 64-bit fields are read as usize, which needs size_t to be 64 bits");

template <>
struct JsonRecord<FrameSettings> {
    static constexpr std::string_view name = "FrameSettings";
    static constexpr auto fields() {
        using R = FrameSettings;
        return std::tuple{json_field("mode", &R::mode),     json_field("zoom", &R::zoom),
                          json_field("pan", &R::pan),       json_field("place", &R::place),
                          json_field("rotate", &R::rotate), json_field("flip_h", &R::flip_h),
                          json_field("flip_v", &R::flip_v), json_field("aspect", &R::aspect),
                          json_field("filter", &R::filter), json_field("matte", &R::matte)};
    }
};

template <>
struct JsonRecord<Palette> {
    static constexpr std::string_view name = "Palette";
    static constexpr auto fields() {
        return std::tuple{json_field("rgb", &Palette::rgb, JsonNeed::required)};
    }
};

template <>
struct JsonRecord<Tone> {
    static constexpr std::string_view name = "Tone";
    static constexpr auto fields() {
        using R = Tone;
        return std::tuple{json_field("brightness", &R::brightness),
                          json_field("contrast", &R::contrast), json_field("gamma", &R::gamma),
                          json_field("saturation", &R::saturation), json_field("hue", &R::hue),
                          json_field("sharpen", &R::sharpen), json_field("black", &R::black)};
    }
};

template <>
struct JsonRecord<Dither> {
    static constexpr std::string_view name = "Dither";
    static constexpr auto fields() {
        using R = Dither;
        return std::tuple{json_field("method", &R::method), json_field("strength", &R::strength),
                          json_field("spread", &R::spread),
                          json_field("serpentine", &R::serpentine), json_field("wide", &R::wide)};
    }
};

template <>
struct JsonRecord<Edges> {
    static constexpr std::string_view name = "Edges";
    static constexpr auto fields() {
        return std::tuple{json_field("protect", &Edges::protect), json_field("grow", &Edges::grow)};
    }
};

template <>
struct JsonRecord<Cells> {
    static constexpr std::string_view name = "Cells";
    static constexpr auto fields() {
        return std::tuple{json_field("bg", &Cells::bg), json_field("reserve", &Cells::reserve)};
    }
};

template <>
struct JsonRecord<Mixed> {
    static constexpr std::string_view name = "Mixed";
    static constexpr auto fields() {
        return std::tuple{json_field("y0", &Mixed::y0), json_field("y1", &Mixed::y1),
                          json_field("chunky", &Mixed::chunky)};
    }
};

template <>
struct JsonRecord<Ecm> {
    static constexpr std::string_view name = "Ecm";
    static constexpr auto fields() {
        using R = Ecm;
        return std::tuple{json_field("shape", &R::shape),   json_field("cut", &R::cut),
                          json_field("limit", &R::limit),   json_field("reduce", &R::reduce),
                          json_field("clean", &R::clean),   json_field("mode", &R::mode),
                          json_field("reserved", &R::reserved)};
    }
};

template <>
struct JsonRecord<Chars> {
    static constexpr std::string_view name = "Chars";
    static constexpr auto fields() {
        using R = Chars;
        return std::tuple{json_field("colors", &R::colors), json_field("per_char", &R::per_char),
                          json_field("limit", &R::limit), json_field("reduce", &R::reduce),
                          json_field("reserved", &R::reserved)};
    }
};

template <>
struct JsonRecord<Fli> {
    static constexpr std::string_view name = "Fli";
    static constexpr auto fields() {
        return std::tuple{json_field("d025", &Fli::d025), json_field("d026", &Fli::d026)};
    }
};

template <>
struct JsonRecord<Scpu> {
    static constexpr std::string_view name = "Scpu";
    static constexpr auto fields() { return std::tuple{json_field("vic", &Scpu::vic)}; }
};

template <>
struct JsonRecord<Pin> {
    static constexpr std::string_view name = "Pin";
    static constexpr auto fields() {
        using R = Pin;
        return std::tuple{json_field("x", &R::x, JsonNeed::required),
                          json_field("y", &R::y, JsonNeed::required), json_field("kind", &R::kind),
                          json_field("own", &R::own), json_field("id", &R::id)};
    }
};

template <>
struct JsonRecord<Avoid> {
    static constexpr std::string_view name = "Avoid";
    static constexpr auto fields() {
        return std::tuple{json_field("x", &Avoid::x, JsonNeed::required),
                          json_field("y", &Avoid::y, JsonNeed::required)};
    }
};

template <>
struct JsonRecord<KoalaSprites> {
    static constexpr std::string_view name = "KoalaSprites";
    static constexpr auto fields() {
        using R = KoalaSprites;
        return std::tuple{json_field("auto", &R::auto_),  json_field("kinds", &R::kinds),
                          json_field("d025", &R::d025),   json_field("d026", &R::d026),
                          json_field("blend", &R::blend), json_field("pins", &R::pins),
                          json_field("avoid", &R::avoid)};
    }
};

template <>
struct JsonRecord<SpriteSheet> {
    static constexpr std::string_view name = "SpriteSheet";
    static SpriteSheet defaults() { return default_sheet_settings(); }
    static constexpr auto fields() {
        using R = SpriteSheet;
        return std::tuple{json_field("colors", &R::colors), json_field("clear", &R::clear),
                          json_field("matches", &R::matches), json_field("owns", &R::owns),
                          json_field("auto", &R::auto_)};
    }
};

template <>
struct JsonRecord<Settings> {
    static constexpr std::string_view name = "Settings";
    static Settings defaults() { return default_settings(); }
    static constexpr auto fields() {
        using R = Settings;
        return std::tuple{json_field("format", &R::format),
                          json_field("w", &R::w),
                          json_field("h", &R::h),
                          json_field("frame", &R::frame),
                          json_field("tone", &R::tone),
                          json_field("palette", &R::palette),
                          json_field("custom_palette", &R::custom_palette),
                          json_field("allowed", &R::allowed),
                          json_field("dither", &R::dither),
                          json_field("edges", &R::edges),
                          json_field("cells", &R::cells),
                          json_field("mixed", &R::mixed),
                          json_field("ecm", &R::ecm),
                          json_field("chars", &R::chars),
                          json_field("sprites", &R::sprites),
                          json_field("ks", &R::ks),
                          json_field("fli", &R::fli),
                          json_field("scpu", &R::scpu),
                          json_field("quality", &R::quality),
                          json_field("clock", &R::clock),
                          json_field("clock_choice", &R::clock_choice)};
    }
};

template <>
struct JsonRecord<ImportFile> {
    static constexpr std::string_view name = "ImportFile";
    static constexpr auto fields() {
        using R = ImportFile;
        return std::tuple{json_field("name", &R::name, JsonNeed::required),
                          json_field("read_as", &R::read_as, JsonNeed::required),
                          json_field("settings", &R::settings, JsonNeed::required),
                          json_field("picture", &R::picture, JsonNeed::required)};
    }
};

template <>
struct JsonRecord<SelectionFile> {
    static constexpr std::string_view name = "SelectionFile";
    static constexpr auto fields() {
        using R = SelectionFile;
        return std::tuple{json_field("name", &R::name, JsonNeed::required),
                          json_field("w", &R::w, JsonNeed::required),
                          json_field("h", &R::h, JsonNeed::required),
                          json_field("px", &R::px, JsonNeed::required),
                          json_field("mask", &R::mask, JsonNeed::required)};
    }
};

template <>
struct JsonRecord<Preset> {
    static constexpr std::string_view name = "Preset";
    static constexpr auto fields() {
        using R = Preset;
        return std::tuple{json_field("name", &R::name, JsonNeed::required),
                          json_field("groups", &R::groups, JsonNeed::required),
                          json_field("values", &R::values, JsonNeed::required)};
    }
};

namespace settings_read_detail {
// An unsigned 16-bit number, "u16" in messages, from either source.
struct U16Reader {
    template <typename Source>
    JsonResult<uint16_t> operator()(Source& source) const {
        auto v = json_detail::read_unsigned(source, UINT16_MAX, "u16");
        if (!v) return std::unexpected(std::move(v.error()));
        return static_cast<uint16_t>(*v);
    }
};
}  // namespace settings_read_detail

// The dither tool's cell limits; named "struct Cells" in messages like the
// settings' own cells, which is the name the tool's callers know.
template <>
struct JsonRecord<DitherCells> {
    static constexpr std::string_view name = "Cells";
    static constexpr auto fields() {
        using R = DitherCells;
        return std::tuple{json_field("cw", &R::cw, JsonNeed::required),
                          json_field("ch", &R::ch, JsonNeed::required),
                          json_field("n", &R::n, JsonNeed::required),
                          json_field("free", &R::free, JsonNeed::required,
                                     settings_read_detail::U16Reader{})};
    }
};

// The index of a record's field whose key is exactly `key` (same bytes, same
// case), or none for a key the record does not have and skips.
template <typename T>
[[nodiscard]] std::optional<size_t> record_field_index(std::string_view key) {
    const size_t index = json_detail::RecordTables<T>::find(key);
    if (index < json_detail::RecordTables<T>::count) return index;
    return std::nullopt;
}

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
