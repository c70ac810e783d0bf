#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/settings/enums.h"
#include "core/settings/json_read.h"

namespace zentaril {

// Reading an enumeration value by its id. In every source a value is named
// by its id as a JSON string ("best") or by a one-member object whose key is
// the id and whose value is null ({"best": null}); nothing else names one.

// "unknown variant `{text}`, expected {ids}", the ids listed in index order:
// "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
[[nodiscard]] std::string unknown_variant_message(std::string_view text,
                                                  std::span<const std::string_view> ids);

// The index of the id that `text` equals byte for byte, or the
// unknown-variant message.
[[nodiscard]] Result<size_t> enum_index_from_id(std::string_view text,
                                                std::span<const std::string_view> ids);

// The index named at the reader's position (string or one-member object).
[[nodiscard]] JsonResult<size_t> enum_index_from_stream(JsonStream& reader,
                                                        std::span<const std::string_view> ids);
// The index named by a parsed value; errors carry no position.
[[nodiscard]] JsonResult<size_t> enum_index_from_value(const nlohmann::json& value,
                                                       std::span<const std::string_view> ids);

// The member value of an enumeration written as a one-member object, read
// after its colon: it must be null ("invalid type: ..., expected unit").
[[nodiscard]] JsonResult<void> unit_variant_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<void> unit_variant_from_json_bytes(JsonBytesReader& reader);
[[nodiscard]] JsonResult<void> unit_variant_from_stream(JsonStream& reader);

template <typename E>
constexpr std::span<const std::string_view> enum_ids() {
    return {EnumIds<E>::list, EnumIds<E>::count};
}

// The id lookup of one enumeration.
template <typename E>
[[nodiscard]] Result<E> enum_variant_visitor(std::string_view text) {
    auto index = enum_index_from_id(text, enum_ids<E>());
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
}

template <typename E>
[[nodiscard]] JsonResult<E> enum_from_stream(JsonStream& reader) {
    auto index = enum_index_from_stream(reader, enum_ids<E>());
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
}

template <typename E>
[[nodiscard]] JsonResult<E> enum_from_value(const nlohmann::json& value) {
    auto index = enum_index_from_value(value, enum_ids<E>());
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
}

// An enumeration value written back: its id as a JSON string.
template <typename E>
[[nodiscard]] nlohmann::json enum_to_value(E value) {
    return nlohmann::json(std::string(enum_id(value)));
}

// The named readers of every enumeration: x_variant_visitor (the id
// lookup), x_from_json (text), x_from_json_bytes (bytes) and x_from_value
// (parsed value). `Clock` has no plain bytes reader: its bytes reader is the
// optional one of the picture note, clock_from_json_bytes below.
#define ZENTARIL_ENUM_READERS_NO_BYTES(E, name)                                        \
    [[nodiscard]] Result<E> name##_variant_visitor(std::string_view text);             \
    [[nodiscard]] JsonResult<E> name##_from_json(JsonTextReader& reader);              \
    [[nodiscard]] JsonResult<E> name##_from_value(const nlohmann::json& value);
#define ZENTARIL_ENUM_READERS(E, name)          \
    ZENTARIL_ENUM_READERS_NO_BYTES(E, name)     \
    [[nodiscard]] JsonResult<E> name##_from_json_bytes(JsonBytesReader& reader);

// The enumerations with named readers, once for the declarations here and
// the definitions in enum_read.cpp: READERS(E, name) for each, except Clock,
// which takes READERS_NO_BYTES.
#define ZENTARIL_NAMED_ENUMS(READERS, READERS_NO_BYTES)                              \
    READERS(Format, format)                                                          \
    READERS(Quality, quality)                                                        \
    READERS_NO_BYTES(Clock, clock)                                                   \
    READERS(DitherMethod, dither_method)                                             \
    READERS(WidePattern, wide_pattern)                                               \
    READERS(FrameMode, frame_mode)                                                   \
    READERS(Aspect, aspect)                                                          \
    READERS(Filter, filter)                                                          \
    READERS(ChunkySize, chunky_size)                                                 \
    READERS(EcmShape, ecm_shape)                                                     \
    READERS(EcmMode, ecm_mode)                                                       \
    READERS(SpriteKinds, sprite_kinds)                                               \
    READERS(PinKind, pin_kind)                                                       \
    READERS(VicModel, vic_model)                                                     \
    READERS(PresetGroup, preset_group)                                               \
    READERS(VicChip, vic_chip)                                                       \
    READERS(Connection, connection)                                                  \
    READERS(Decoder, decoder)                                                        \
    READERS(Chroma, chroma)                                                          \
    READERS(AsmSyntax, asm_syntax)

ZENTARIL_NAMED_ENUMS(ZENTARIL_ENUM_READERS, ZENTARIL_ENUM_READERS_NO_BYTES)

#undef ZENTARIL_ENUM_READERS
#undef ZENTARIL_ENUM_READERS_NO_BYTES

// Optional enumeration fields: null (or, in a record, a missing key) means
// unset; any other value is read as the enumeration.
template <typename E>
[[nodiscard]] JsonResult<std::optional<E>> opt_enum_from_stream(JsonStream& reader) {
    if (reader.peek_token() == 'n') {
        reader.bump();
        if (auto done = reader.parse_ident("ull"); !done) return std::unexpected(done.error());
        return std::optional<E>{};
    }
    auto value = enum_from_stream<E>(reader);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<E>{*value};
}
template <typename E>
[[nodiscard]] JsonResult<std::optional<E>> opt_enum_from_value(const nlohmann::json& value) {
    if (value.is_null()) return std::optional<E>{};
    auto read = enum_from_value<E>(value);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::optional<E>{*read};
}

// "clock_choice" of the settings and "painted" of a project file, from text.
[[nodiscard]] JsonResult<std::optional<Clock>> clock_choice_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<std::optional<Quality>> painted_from_json(JsonTextReader& reader);
// "clock" of a picture note, from bytes.
[[nodiscard]] JsonResult<std::optional<Clock>> clock_from_json_bytes(JsonBytesReader& reader);

// "groups" of a preset: a list of group ids, in order, repeats kept.
[[nodiscard]] JsonResult<std::vector<PresetGroup>> preset_groups_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<std::vector<PresetGroup>> preset_groups_from_value(
    const nlohmann::json& value);

}  // namespace zentaril
