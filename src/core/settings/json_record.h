#pragma once
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/settings/enum_read.h"
#include "core/settings/json_describe.h"
#include "core/settings/json_read.h"
#include "core/settings/json_value.h"

namespace zentaril {

// Reading typed values and records from the three JSON sources: JSON text
// (JsonTextReader), JSON bytes (JsonBytesReader) and a parsed value
// (const nlohmann::json&). One generic entry point, json_read<T>, reads every
// kind from every source:
//
//   uint8_t "u8", uint32_t "u32", int32_t "i32", size_t "usize": integers
//     written as integers, in range ("invalid value" otherwise);
//   float "f32" (nearest double, then nearest float; beyond the float range an
//     infinity of the same sign), double "f64": every number;
//   bool "a boolean", std::string "a string", nlohmann::json (any value);
//   std::optional<U>: null is none, anything else a U;
//   std::array<U, N> "an array of length N", std::pair<A, B> "a tuple of
//     size 2", std::vector<U> "a sequence";
//   every enumeration of enums.h (by id);
//   every record that has a JsonRecord specialisation (below).
//
// A record is described once, by a table of its fields, and is then read from
// all three sources:
//
//   struct Pin { int32_t x = 0; int32_t y = 0; PinKind kind{}; uint32_t id = 0; };
//
//   template <>
//   struct JsonRecord<Pin> {
//       static constexpr std::string_view name = "Pin";   // "struct Pin" in messages
//       static Pin defaults() { return {}; }              // optional; T{} otherwise
//       static constexpr auto fields() {
//           return std::tuple{json_field("x", &Pin::x, JsonNeed::required),
//                             json_field("y", &Pin::y, JsonNeed::required),
//                             json_field("kind", &Pin::kind),
//                             json_field("id", &Pin::id)};
//       }
//   };
//
//   JsonResult<Pin> pin_from_json(JsonTextReader& r) { return json_read<Pin>(r); }
//   JsonResult<Pin> pin_from_value(const nlohmann::json& v) { return json_read<Pin>(v); }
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
// ..., expected struct X". A field whose value has its own rules takes a
// reader: json_field(key, member, need, reader), where reader is a callable
// taking JsonStream& and const nlohmann::json& (a generic lambda does) and
// returning JsonResult<V>.
//
// The first error ends every read; no partly read value is returned.

enum class JsonNeed : uint8_t { defaulted, required };

struct JsonDefaultReader {};

template <typename Rec, typename V, typename Reader>
struct JsonField {
    using record_type = Rec;
    using value_type = V;
    using reader_type = Reader;
    std::string_view key;
    V Rec::*member;
    JsonNeed need;
    Reader reader;
};

template <typename Rec, typename V>
constexpr JsonField<Rec, V, JsonDefaultReader> json_field(std::string_view key, V Rec::*member,
                                                          JsonNeed need = JsonNeed::defaulted) {
    return {key, member, need, {}};
}

template <typename Rec, typename V, typename Reader>
constexpr JsonField<Rec, V, Reader> json_field(std::string_view key, V Rec::*member, JsonNeed need,
                                               Reader reader) {
    return {key, member, need, reader};
}

// The description of a record: specialise with `name`, `fields()` and,
// optionally, `defaults()` (the whole-record default that fields not given
// keep).
template <typename T>
struct JsonRecord;

template <typename T>
concept JsonRecordType = requires {
    { JsonRecord<T>::name } -> std::convertible_to<std::string_view>;
    JsonRecord<T>::fields();
};

template <typename T>
concept JsonEnumType = std::is_enum_v<T> && requires { EnumIds<T>::count; };

// A kind with rules of its own: specialise with
//   static JsonResult<T> read(JsonStream&);
//   static JsonResult<T> read(const nlohmann::json&);
template <typename T>
struct JsonReadOf;

template <typename T>
concept JsonCustomKind = requires(JsonStream& s, const nlohmann::json& v) {
    { JsonReadOf<T>::read(s) } -> std::same_as<JsonResult<T>>;
    { JsonReadOf<T>::read(v) } -> std::same_as<JsonResult<T>>;
};

template <typename T>
[[nodiscard]] JsonResult<T> json_read(JsonStream& reader);
template <typename T>
[[nodiscard]] JsonResult<T> json_read(const nlohmann::json& value);

// A whole document: one value of type T and nothing but whitespace after it.
template <typename T>
[[nodiscard]] JsonResult<T> read_json_text(std::string_view text);
template <typename T>
[[nodiscard]] JsonResult<T> read_json_bytes(std::span<const uint8_t> bytes);
template <typename T>
[[nodiscard]] JsonResult<T> read_json_value(const nlohmann::json& value) {
    return json_read<T>(value);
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

// ---------------------------------------------------------------------------
// The scalar kinds, one reader a source (json_record.cpp).
namespace json_detail {

[[nodiscard]] JsonResult<uint64_t> read_unsigned(JsonStream& s, uint64_t max,
                                                 std::string_view expected);
[[nodiscard]] JsonResult<uint64_t> read_unsigned(const nlohmann::json& v, uint64_t max,
                                                 std::string_view expected);
[[nodiscard]] JsonResult<int64_t> read_signed(JsonStream& s, int64_t min, int64_t max,
                                              std::string_view expected);
[[nodiscard]] JsonResult<int64_t> read_signed(const nlohmann::json& v, int64_t min, int64_t max,
                                              std::string_view expected);
[[nodiscard]] JsonResult<double> read_f64(JsonStream& s);
[[nodiscard]] JsonResult<double> read_f64(const nlohmann::json& v);
[[nodiscard]] JsonResult<float> read_f32(JsonStream& s);
[[nodiscard]] JsonResult<float> read_f32(const nlohmann::json& v);
[[nodiscard]] JsonResult<bool> read_bool(JsonStream& s);
[[nodiscard]] JsonResult<bool> read_bool(const nlohmann::json& v);
[[nodiscard]] JsonResult<std::string> read_string(JsonStream& s);
[[nodiscard]] JsonResult<std::string> read_string(const nlohmann::json& v);

// The nearest float to a double, an infinity of its sign beyond the range.
[[nodiscard]] float f64_to_f32(double value);

// "invalid length {n}, expected {expected}", with no position.
[[nodiscard]] JsonReadError invalid_length(size_t n, std::string_view expected);
// "invalid type: {description of value}, expected {expected}", no position.
[[nodiscard]] JsonReadError value_invalid_type(const nlohmann::json& value,
                                               std::string_view expected);
[[nodiscard]] std::string array_of_length(size_t n);
[[nodiscard]] std::string struct_with_elements(std::string_view name, size_t count);

template <typename T>
struct IsOptional : std::false_type {};
template <typename U>
struct IsOptional<std::optional<U>> : std::true_type {
    using inner = U;
};
template <typename T>
struct IsArray : std::false_type {};
template <typename U, size_t N>
struct IsArray<std::array<U, N>> : std::true_type {
    using inner = U;
    static constexpr size_t size = N;
};
template <typename T>
struct IsPair : std::false_type {};
template <typename A, typename B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename U>
struct IsVector<std::vector<U>> : std::true_type {
    using inner = U;
};
template <typename>
inline constexpr bool always_false = false;

// An array or pair read element by element: `read_at(i)` reads element i.
template <typename ReadAt>
[[nodiscard]] JsonResult<void> read_fixed_elements(JsonStream& s, size_t n,
                                                   std::string_view expected_if_short,
                                                   const std::string& expected_if_not_array,
                                                   ReadAt&& read_at) {
    const int c = s.peek_token();
    if (c == '[') {
        if (auto e = s.enter(); !e) return e;
        bool first = true;
        for (size_t i = 0; i < n; ++i) {
            auto more = s.next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) {
                s.close();
                return std::unexpected(s.error_at_last("invalid length " + std::to_string(i) +
                                                       ", expected " +
                                                       std::string(expected_if_short)));
            }
            if (auto e = read_at(i); !e) return e;
        }
        return s.end_array();
    }
    if (c < 0) return std::unexpected(s.error_at_next("EOF while parsing a value"));
    return std::unexpected(s.invalid_type(expected_if_not_array));
}

template <typename ReadAt>
[[nodiscard]] JsonResult<void> read_fixed_elements(const nlohmann::json& v, size_t n,
                                                   std::string_view expected_if_short,
                                                   const std::string& expected_if_not_array,
                                                   ReadAt&& read_at) {
    if (!v.is_array()) return std::unexpected(value_invalid_type(v, expected_if_not_array));
    const auto& items = v.get_ref<const nlohmann::json::array_t&>();
    for (size_t i = 0; i < n; ++i) {
        if (i >= items.size()) return std::unexpected(invalid_length(i, expected_if_short));
        if (auto e = read_at(i, items[i]); !e) return e;
    }
    if (items.size() > n)
        return std::unexpected(invalid_length(items.size(), "fewer elements in array"));
    return {};
}

// The scalar kinds, read alike from either source: every reader used here
// has one overload for a stream and one for a parsed value.
template <typename T>
inline constexpr bool is_scalar_kind =
    std::is_same_v<T, bool> || std::is_same_v<T, uint8_t> || std::is_same_v<T, uint32_t> ||
    std::is_same_v<T, size_t> || std::is_same_v<T, int32_t> || std::is_same_v<T, float> ||
    std::is_same_v<T, double> || std::is_same_v<T, std::string>;

template <typename T, typename N>
[[nodiscard]] JsonResult<T> narrowed(JsonResult<N> wide) {
    if (!wide) return std::unexpected(std::move(wide.error()));
    return static_cast<T>(*wide);
}

template <typename T, typename Src>
[[nodiscard]] JsonResult<T> read_scalar(Src& src) {
    if constexpr (std::is_same_v<T, bool>) {
        return read_bool(src);
    } else if constexpr (std::is_same_v<T, uint8_t>) {
        return narrowed<uint8_t>(read_unsigned(src, UINT8_MAX, "u8"));
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return narrowed<uint32_t>(read_unsigned(src, UINT32_MAX, "u32"));
    } else if constexpr (std::is_same_v<T, size_t>) {
        return narrowed<size_t>(read_unsigned(src, SIZE_MAX, "usize"));
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return narrowed<int32_t>(read_signed(src, INT32_MIN, INT32_MAX, "i32"));
    } else if constexpr (std::is_same_v<T, float>) {
        return read_f32(src);
    } else if constexpr (std::is_same_v<T, double>) {
        return read_f64(src);
    } else {
        static_assert(std::is_same_v<T, std::string>);
        return read_string(src);
    }
}

template <typename T>
inline constexpr auto record_fields = JsonRecord<T>::fields();

template <typename T>
inline constexpr size_t record_field_count = std::tuple_size_v<std::remove_cvref_t<decltype(record_fields<T>)>>;

template <typename T>
[[nodiscard]] T record_defaults() {
    if constexpr (requires { JsonRecord<T>::defaults(); })
        return JsonRecord<T>::defaults();
    else
        return T{};
}

template <typename T, size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> record_keys(std::index_sequence<I...>) {
    return {std::get<I>(record_fields<T>).key...};
}
template <typename T, size_t... I>
constexpr std::array<bool, sizeof...(I)> record_required(std::index_sequence<I...>) {
    return {(std::get<I>(record_fields<T>).need == JsonNeed::required)...};
}

template <size_t I, typename T, typename Src>
[[nodiscard]] JsonResult<void> read_record_field(Src& src, T& out) {
    const auto& field = std::get<I>(record_fields<T>);
    using Field = std::remove_cvref_t<decltype(field)>;
    using V = typename Field::value_type;
    JsonResult<V> value = [&]() -> JsonResult<V> {
        if constexpr (std::is_same_v<typename Field::reader_type, JsonDefaultReader>)
            return json_read<V>(src);
        else
            return field.reader(src);
    }();
    if (!value) return std::unexpected(std::move(value.error()));
    out.*(field.member) = std::move(*value);
    return {};
}

template <typename T, typename Src, size_t... I>
constexpr auto record_field_readers(std::index_sequence<I...>) {
    using Fn = JsonResult<void> (*)(Src&, T&);
    return std::array<Fn, sizeof...(I)>{&read_record_field<I, T, Src>...};
}

template <typename T>
struct RecordTables {
    static constexpr size_t count = record_field_count<T>;
    using Seq = std::make_index_sequence<count>;
    static constexpr auto keys = record_keys<T>(Seq{});
    static constexpr auto required = record_required<T>(Seq{});
    static constexpr auto stream_readers = record_field_readers<T, JsonStream>(Seq{});
    static constexpr auto value_readers = record_field_readers<T, const nlohmann::json>(Seq{});

    static size_t find(std::string_view key) {
        for (size_t i = 0; i < count; ++i)
            if (keys[i] == key) return i;
        return count;
    }
    static std::string struct_name() { return "struct " + std::string(JsonRecord<T>::name); }
};

template <typename T>
[[nodiscard]] JsonResult<T> read_record(JsonStream& s) {
    using Tab = RecordTables<T>;
    constexpr size_t K = Tab::count;
    const int c = s.peek_token();
    if (c == '{') {
        if (auto e = s.enter(); !e) return std::unexpected(std::move(e.error()));
        T out = record_defaults<T>();
        std::array<bool, K> seen{};
        bool first = true;
        std::string scratch;
        std::string_view key;
        for (;;) {
            auto more = s.next_key(first, scratch, key);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            const size_t index = Tab::find(key);
            if (index < K && seen[index])
                return std::unexpected(
                    s.error_at_last("duplicate field `" + std::string(key) + "`"));
            if (auto e = s.colon(); !e) return std::unexpected(std::move(e.error()));
            if (index == K) {
                if (auto e = s.skip_value(); !e) return std::unexpected(std::move(e.error()));
                continue;
            }
            seen[index] = true;
            if (auto e = Tab::stream_readers[index](s, out); !e)
                return std::unexpected(std::move(e.error()));
        }
        s.close();
        for (size_t i = 0; i < K; ++i)
            if (!seen[i] && Tab::required[i])
                return std::unexpected(
                    s.error_at_last("missing field `" + std::string(Tab::keys[i]) + "`"));
        return out;
    }
    if (c == '[') {
        if (auto e = s.enter(); !e) return std::unexpected(std::move(e.error()));
        T out = record_defaults<T>();
        bool first = true;
        for (size_t i = 0; i < K; ++i) {
            auto more = s.next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) {
                s.close();
                for (size_t j = i; j < K; ++j)
                    if (Tab::required[j])
                        return std::unexpected(s.error_at_last(
                            "invalid length " + std::to_string(j) + ", expected " +
                            struct_with_elements(JsonRecord<T>::name, K)));
                return out;
            }
            if (auto e = Tab::stream_readers[i](s, out); !e)
                return std::unexpected(std::move(e.error()));
        }
        if (auto e = s.end_array(); !e) return std::unexpected(std::move(e.error()));
        return out;
    }
    if (c < 0) return std::unexpected(s.error_at_next("EOF while parsing a value"));
    return std::unexpected(s.invalid_type(Tab::struct_name()));
}

template <typename T>
[[nodiscard]] JsonResult<T> read_record(const nlohmann::json& v) {
    using Tab = RecordTables<T>;
    constexpr size_t K = Tab::count;
    if (v.is_object()) {
        T out = record_defaults<T>();
        std::array<bool, K> seen{};
        // The object's members come in ascending byte order of their keys.
        for (const auto& [key, member] : v.get_ref<const nlohmann::json::object_t&>()) {
            const size_t index = Tab::find(key);
            if (index == K) continue;
            seen[index] = true;
            if (auto e = Tab::value_readers[index](member, out); !e)
                return std::unexpected(std::move(e.error()));
        }
        for (size_t i = 0; i < K; ++i)
            if (!seen[i] && Tab::required[i])
                return std::unexpected(
                    JsonReadError{"missing field `" + std::string(Tab::keys[i]) + "`"});
        return out;
    }
    if (v.is_array()) {
        const auto& items = v.get_ref<const nlohmann::json::array_t&>();
        T out = record_defaults<T>();
        for (size_t i = 0; i < K; ++i) {
            if (i >= items.size()) {
                for (size_t j = i; j < K; ++j)
                    if (Tab::required[j])
                        return std::unexpected(invalid_length(
                            j, struct_with_elements(JsonRecord<T>::name, K)));
                break;
            }
            if (auto e = Tab::value_readers[i](items[i], out); !e)
                return std::unexpected(std::move(e.error()));
        }
        if (items.size() > K)
            return std::unexpected(invalid_length(items.size(), "fewer elements in array"));
        return out;
    }
    return std::unexpected(value_invalid_type(v, Tab::struct_name()));
}

}  // namespace json_detail

// ---------------------------------------------------------------------------

template <typename T>
JsonResult<T> json_read(JsonStream& s) {
    using namespace json_detail;
    if constexpr (JsonCustomKind<T>) {
        return JsonReadOf<T>::read(s);
    } else if constexpr (JsonRecordType<T>) {
        return read_record<T>(s);
    } else if constexpr (JsonEnumType<T>) {
        return enum_from_stream<T>(s);
    } else if constexpr (is_scalar_kind<T>) {
        return read_scalar<T>(s);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return json_value_from_stream(s);
    } else if constexpr (IsOptional<T>::value) {
        using U = typename IsOptional<T>::inner;
        if (s.peek_token() == 'n') {
            s.bump();
            if (auto e = s.parse_ident("ull"); !e) return std::unexpected(std::move(e.error()));
            return T{};
        }
        auto v = json_read<U>(s);
        if (!v) return std::unexpected(std::move(v.error()));
        return T{std::move(*v)};
    } else if constexpr (IsArray<T>::value) {
        using U = typename IsArray<T>::inner;
        constexpr size_t N = IsArray<T>::size;
        T out{};
        const std::string expected = array_of_length(N);
        auto done = read_fixed_elements(s, N, expected, expected, [&](size_t i) -> JsonResult<void> {
            auto v = json_read<U>(s);
            if (!v) return std::unexpected(std::move(v.error()));
            out[i] = std::move(*v);
            return {};
        });
        if (!done) return std::unexpected(std::move(done.error()));
        return out;
    } else if constexpr (IsPair<T>::value) {
        T out{};
        const std::string expected = "a tuple of size 2";
        auto done = read_fixed_elements(s, 2, expected, expected, [&](size_t i) -> JsonResult<void> {
            if (i == 0) {
                auto v = json_read<typename T::first_type>(s);
                if (!v) return std::unexpected(std::move(v.error()));
                out.first = std::move(*v);
            } else {
                auto v = json_read<typename T::second_type>(s);
                if (!v) return std::unexpected(std::move(v.error()));
                out.second = std::move(*v);
            }
            return {};
        });
        if (!done) return std::unexpected(std::move(done.error()));
        return out;
    } else if constexpr (IsVector<T>::value) {
        using U = typename IsVector<T>::inner;
        const int c = s.peek_token();
        if (c == '[') {
            if (auto e = s.enter(); !e) return std::unexpected(std::move(e.error()));
            T out;
            bool first = true;
            for (;;) {
                auto more = s.next_element(first);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) break;
                auto v = json_read<U>(s);
                if (!v) return std::unexpected(std::move(v.error()));
                out.push_back(std::move(*v));
            }
            s.close();
            return out;
        }
        if (c < 0) return std::unexpected(s.error_at_next("EOF while parsing a value"));
        return std::unexpected(s.invalid_type("a sequence"));
    } else {
        static_assert(always_false<T>, "no JSON reader for this type");
    }
}

template <typename T>
JsonResult<T> json_read(const nlohmann::json& v) {
    using namespace json_detail;
    if constexpr (JsonCustomKind<T>) {
        return JsonReadOf<T>::read(v);
    } else if constexpr (JsonRecordType<T>) {
        return read_record<T>(v);
    } else if constexpr (JsonEnumType<T>) {
        return enum_from_value<T>(v);
    } else if constexpr (is_scalar_kind<T>) {
        return read_scalar<T>(v);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return v;
    } else if constexpr (IsOptional<T>::value) {
        using U = typename IsOptional<T>::inner;
        if (v.is_null()) return T{};
        auto r = json_read<U>(v);
        if (!r) return std::unexpected(std::move(r.error()));
        return T{std::move(*r)};
    } else if constexpr (IsArray<T>::value) {
        using U = typename IsArray<T>::inner;
        constexpr size_t N = IsArray<T>::size;
        T out{};
        const std::string expected = array_of_length(N);
        auto done = read_fixed_elements(
            v, N, expected, expected,
            [&](size_t i, const nlohmann::json& item) -> JsonResult<void> {
                auto r = json_read<U>(item);
                if (!r) return std::unexpected(std::move(r.error()));
                out[i] = std::move(*r);
                return {};
            });
        if (!done) return std::unexpected(std::move(done.error()));
        return out;
    } else if constexpr (IsPair<T>::value) {
        T out{};
        const std::string expected = "a tuple of size 2";
        auto done = read_fixed_elements(
            v, 2, expected, expected,
            [&](size_t i, const nlohmann::json& item) -> JsonResult<void> {
                if (i == 0) {
                    auto r = json_read<typename T::first_type>(item);
                    if (!r) return std::unexpected(std::move(r.error()));
                    out.first = std::move(*r);
                } else {
                    auto r = json_read<typename T::second_type>(item);
                    if (!r) return std::unexpected(std::move(r.error()));
                    out.second = std::move(*r);
                }
                return {};
            });
        if (!done) return std::unexpected(std::move(done.error()));
        return out;
    } else if constexpr (IsVector<T>::value) {
        using U = typename IsVector<T>::inner;
        if (!v.is_array()) return std::unexpected(value_invalid_type(v, "a sequence"));
        T out;
        const auto& items = v.get_ref<const nlohmann::json::array_t&>();
        out.reserve(items.size());
        for (const auto& item : items) {
            auto r = json_read<U>(item);
            if (!r) return std::unexpected(std::move(r.error()));
            out.push_back(std::move(*r));
        }
        return out;
    } else {
        static_assert(always_false<T>, "no JSON reader for this type");
    }
}

template <typename T>
JsonResult<T> read_json_text(std::string_view text) {
    JsonTextReader reader(text);
    auto value = json_read<T>(reader);
    if (!value) return value;
    if (auto e = reader.end(); !e) return std::unexpected(std::move(e.error()));
    return value;
}

template <typename T>
JsonResult<T> read_json_bytes(std::span<const uint8_t> bytes) {
    JsonBytesReader reader(bytes);
    auto value = json_read<T>(reader);
    if (!value) return value;
    if (auto e = reader.end(); !e) return std::unexpected(std::move(e.error()));
    return value;
}

}  // namespace zentaril
