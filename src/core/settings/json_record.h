#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/settings/json_read.h"

namespace zentaril {

class JsonSource;
class JsonTextWriter;
struct JsonRecordInfo;

// Reading and writing typed values through their JSON kinds. Every kind is
// read from the three JSON sources, JSON text (JsonTextReader), JSON bytes
// (JsonBytesReader) and a parsed value (const nlohmann::json&), by one reader
// written against JsonSource, and written as pretty or compact text
// (JsonTextWriter) and as a parsed value:
//
//   uint8_t "u8", uint16_t "u16", uint32_t "u32", int32_t "i32", size_t
//     "usize": integers written as integers, in range ("invalid value"
//     otherwise);
//   float "f32" (nearest double, then nearest float; beyond the float range an
//     infinity of the same sign), double "f64": every number;
//   bool "a boolean", std::string "a string", nlohmann::json (any value);
//   std::optional<U>: null is none, anything else a U;
//   std::array<U, N> "an array of length N", std::pair<A, B> "a tuple of
//     size 2", std::vector<U> "a sequence";
//   every enumeration of enums.h (by id);
//   every record described by a field table (json_kinds.h).
//
// This header is what callers need: it holds no machinery. A kind is
// json_kind<T>(), defined by json_kinds.h in the one source file that
// describes T and declared `extern template` beside T's readers, so every
// kind is made once.
//
// A record is read from an object (keys in any order, matched after escapes
// are decoded; unknown keys skipped; a repeated key fails with "duplicate
// field `k`"; a missing field takes its default, or fails with "missing field
// `k`", the first missing required field in declaration order) or from an
// array (element i is field i; missing elements take their defaults, the first
// required one fails with "invalid length i, expected struct X with K
// elements"; one element too many fails with "trailing comma" or "trailing
// characters" from text and bytes, with "invalid length n, expected fewer
// elements in array" from a value). Anything else fails with "invalid type:
// ..., expected struct X". The first error ends every read; no partly read
// value is returned.
//
// A record is written as an object of its fields in declaration order; a
// field marked JsonWrite::when_set is left out while it holds none (an
// optional) or nothing (a list).

// One kind of value: how it is read, written as text and written as a
// parsed value. `value` points at an object of the kind's type.
struct JsonKind {
    JsonResult<void> (*read)(JsonSource& source, void* value);
    void (*write_text)(JsonTextWriter& writer, const void* value);
    void (*write_value)(nlohmann::json& out, const void* value);
    // False for an optional holding none and an empty list.
    bool (*is_set)(const void* value);
    // The fields of a record kind; null for every other kind.
    const JsonRecordInfo* record;
};

// The kind of T; defined in json_kinds.h.
template <typename T>
const JsonKind& json_kind();

// The same read from the three sources, and the writers, for any kind.
[[nodiscard]] JsonResult<void> json_read_kind(const JsonKind& kind, JsonStream& stream,
                                              void* value);
[[nodiscard]] JsonResult<void> json_read_kind(const JsonKind& kind, const nlohmann::json& source,
                                              void* value);
// A whole document: one value and nothing but whitespace after it.
[[nodiscard]] JsonResult<void> json_read_document(const JsonKind& kind, JsonStream& stream,
                                                  void* value);
void json_write_kind(const JsonKind& kind, JsonTextWriter& writer, const void* value);
void json_member_kind(const JsonKind& kind, JsonTextWriter& writer, std::string_view key,
                      const void* value);
void json_value_kind(const JsonKind& kind, nlohmann::json& out, const void* value);

template <typename T>
[[nodiscard]] JsonResult<T> json_read(JsonStream& reader) {
    T out{};
    if (auto done = json_read_kind(json_kind<T>(), reader, &out); !done)
        return std::unexpected(std::move(done.error()));
    return out;
}

template <typename T>
[[nodiscard]] JsonResult<T> json_read(const nlohmann::json& value) {
    T out{};
    if (auto done = json_read_kind(json_kind<T>(), value, &out); !done)
        return std::unexpected(std::move(done.error()));
    return out;
}

template <typename T>
[[nodiscard]] JsonResult<T> read_json_text(std::string_view text) {
    JsonTextReader reader(text);
    T out{};
    if (auto done = json_read_document(json_kind<T>(), reader, &out); !done)
        return std::unexpected(std::move(done.error()));
    return out;
}

template <typename T>
[[nodiscard]] JsonResult<T> read_json_bytes(std::span<const uint8_t> bytes) {
    JsonBytesReader reader(bytes);
    T out{};
    if (auto done = json_read_document(json_kind<T>(), reader, &out); !done)
        return std::unexpected(std::move(done.error()));
    return out;
}

template <typename T>
[[nodiscard]] JsonResult<T> read_json_value(const nlohmann::json& value) {
    return json_read<T>(value);
}

// `value` as the writer's next value (a member's value after key(), an
// array element, or a document of its own).
template <typename T>
void write_json_text(JsonTextWriter& writer, const T& value) {
    json_write_kind(json_kind<T>(), writer, &value);
}

// `value` as a member of the writer's innermost open object.
template <typename T>
void write_json_member(JsonTextWriter& writer, std::string_view key, const T& value) {
    json_member_kind(json_kind<T>(), writer, key, &value);
}

// `value` as a parsed value, stored into `out`.
template <typename T>
void write_json_value(nlohmann::json& out, const T& value) {
    json_value_kind(json_kind<T>(), out, &value);
}

// The index of a record's field whose key is exactly `key` (same bytes, same
// case), or none for a key the record does not have and skips.
[[nodiscard]] std::optional<size_t> json_field_index(const JsonKind& record, std::string_view key);

template <typename T>
[[nodiscard]] std::optional<size_t> record_field_index(std::string_view key) {
    return json_field_index(json_kind<T>(), key);
}

// The value readers that stand on their own, each reading one value at the
// reader's position (or the whole parsed value).
[[nodiscard]] JsonResult<int32_t> i32_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<int32_t> i32_from_json_bytes(JsonBytesReader& reader);
[[nodiscard]] JsonResult<int32_t> i32_from_value(const nlohmann::json& value);
[[nodiscard]] JsonResult<uint32_t> u32_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<uint32_t> u32_from_json_bytes(JsonBytesReader& reader);
[[nodiscard]] JsonResult<uint32_t> u32_from_value(const nlohmann::json& value);
[[nodiscard]] JsonResult<size_t> usize_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<size_t> usize_from_json_bytes(JsonBytesReader& reader);
[[nodiscard]] JsonResult<float> f32_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<float> f32_from_json_bytes(JsonBytesReader& reader);
[[nodiscard]] JsonResult<double> f64_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<bool> bool_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<bool> bool_from_json_bytes(JsonBytesReader& reader);
[[nodiscard]] JsonResult<std::optional<uint8_t>> opt_u8_from_json(JsonTextReader& reader);
[[nodiscard]] JsonResult<std::optional<uint8_t>> opt_u8_from_json_bytes(JsonBytesReader& reader);
[[nodiscard]] JsonResult<std::string> string_from_json_bytes(JsonBytesReader& reader);
[[nodiscard]] JsonResult<std::optional<std::string>> opt_string_from_json(JsonTextReader& reader);

// The kinds made once in json_record.cpp: the scalars, and the optional and
// list forms the readers above and their callers use.
extern template const JsonKind& json_kind<bool>();
extern template const JsonKind& json_kind<uint8_t>();
extern template const JsonKind& json_kind<uint16_t>();
extern template const JsonKind& json_kind<uint32_t>();
extern template const JsonKind& json_kind<uint64_t>();
extern template const JsonKind& json_kind<int32_t>();
extern template const JsonKind& json_kind<float>();
extern template const JsonKind& json_kind<double>();
extern template const JsonKind& json_kind<std::string>();
extern template const JsonKind& json_kind<nlohmann::json>();
extern template const JsonKind& json_kind<std::optional<uint8_t>>();
extern template const JsonKind& json_kind<std::optional<std::string>>();
extern template const JsonKind& json_kind<std::optional<nlohmann::json>>();

}  // namespace zentaril
