#pragma once
#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/settings/enums.h"
#include "core/settings/json_record.h"
#include "core/settings/json_writer.h"

namespace zentaril {

// The making of kinds (json_record.h): include this header only in the source
// file that describes a record, or that needs a kind nobody else makes, and
// declare the record's kind `extern template` in the record's header so that
// other files use the one made here.
//
// A record is described once, by a table of its fields, which drives its
// reader (from all three sources), its text writer and its value writer:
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
//   template const JsonKind& json_kind<Pin>();           // made here, once
//
// A field's need says whether reading requires it; its write rule whether a
// writer leaves it out while it holds none (JsonWrite::when_set).

enum class JsonNeed : uint8_t { defaulted, required };
enum class JsonWrite : uint8_t { always, when_set };

template <typename Rec, typename V>
struct JsonField {
    using value_type = V;
    std::string_view key;
    V Rec::*member;
    JsonNeed need;
    JsonWrite write;
};

template <typename Rec, typename V>
constexpr JsonField<Rec, V> json_field(std::string_view key, V Rec::*member,
                                       JsonNeed need = JsonNeed::defaulted,
                                       JsonWrite write = JsonWrite::always) {
    return {key, member, need, write};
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

// One field of a record, with its type erased.
struct JsonFieldInfo {
    std::string_view key;
    JsonNeed need;
    JsonWrite write;
    const JsonKind& (*kind)();
    void* (*at)(void* record);
};

// The most fields a record may have.
inline constexpr size_t record_field_limit = 32;

// A record's name and fields, the order of its keys by bytes (a parsed
// value's members come in that order), and the assignment of its defaults.
struct JsonRecordInfo {
    std::string_view name;
    std::span<const JsonFieldInfo> fields;
    std::span<const uint8_t> by_key;
    void (*reset)(void* record);
};

// ---------------------------------------------------------------------------
// The machinery shared by every kind, written once (json_record.cpp).
namespace json_detail {

[[nodiscard]] JsonResult<void> read_record(const JsonRecordInfo& record, JsonSource& source,
                                           void* value);
void write_record_text(const JsonRecordInfo& record, JsonTextWriter& writer, const void* value);
void write_record_value(const JsonRecordInfo& record, nlohmann::json& out, const void* value);

[[nodiscard]] JsonResult<uint64_t> read_unsigned(JsonSource& source, uint64_t max,
                                                 std::string_view expected);
[[nodiscard]] JsonResult<int64_t> read_signed(JsonSource& source, int64_t min, int64_t max,
                                              std::string_view expected);
[[nodiscard]] JsonResult<double> read_f64(JsonSource& source);
[[nodiscard]] JsonResult<float> read_f32(JsonSource& source);
[[nodiscard]] JsonResult<bool> read_bool(JsonSource& source);
[[nodiscard]] JsonResult<void> read_string(JsonSource& source, std::string& out);
[[nodiscard]] JsonResult<nlohmann::json> read_any(JsonSource& source);
[[nodiscard]] JsonResult<size_t> read_enum(JsonSource& source,
                                           std::span<const std::string_view> ids);
// True when a null was there and was taken.
[[nodiscard]] JsonResult<bool> take_null(JsonSource& source);

// An array of exactly n elements: `read_at(source, i, context)` reads
// element i; `expected` names the kind in messages.
using ReadAt = JsonResult<void> (*)(JsonSource& source, size_t index, void* context);
[[nodiscard]] JsonResult<void> read_fixed(JsonSource& source, size_t n, std::string_view expected,
                                          ReadAt read_at, void* context);
// An array of any length, "a sequence": `reserve(context, n)` is told how
// many elements come when the source knows, `read_next` reads the next one.
using ReadNext = JsonResult<void> (*)(JsonSource& source, void* context);
using Reserve = void (*)(void* context, size_t n);
[[nodiscard]] JsonResult<void> read_list(JsonSource& source, ReadNext read_next, Reserve reserve,
                                         void* context);

[[nodiscard]] std::string array_of_length(size_t n);

// Parsed-value forms of the numbers: a float widened exactly, null when not
// finite; a signed integer negative only below zero.
void f64_value(nlohmann::json& out, double value);
void i32_value(nlohmann::json& out, int32_t value);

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

template <typename T>
inline constexpr auto record_fields = JsonRecord<T>::fields();

template <typename T>
inline constexpr size_t record_field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(record_fields<T>)>>;

template <typename T>
void record_reset(void* value) {
    if constexpr (requires { JsonRecord<T>::defaults(); })
        *static_cast<T*>(value) = JsonRecord<T>::defaults();
    else
        *static_cast<T*>(value) = T{};
}

template <typename T, size_t I>
void* field_at(void* record) {
    return &(static_cast<T*>(record)->*(std::get<I>(record_fields<T>).member));
}

template <typename T, size_t I>
constexpr JsonFieldInfo field_info() {
    constexpr auto field = std::get<I>(record_fields<T>);
    using V = typename std::remove_cvref_t<decltype(field)>::value_type;
    return JsonFieldInfo{field.key, field.need, field.write, &json_kind<V>, &field_at<T, I>};
}

template <typename T, size_t... I>
constexpr std::array<JsonFieldInfo, sizeof...(I)> field_infos(std::index_sequence<I...>) {
    static_assert(sizeof...(I) <= record_field_limit, "a record reader tracks at most 32 fields");
    return {field_info<T, I>()...};
}

template <typename T>
inline constexpr auto record_field_infos =
    field_infos<T>(std::make_index_sequence<record_field_count<T>>{});

template <typename T>
constexpr auto fields_by_key() {
    constexpr auto& fields = record_field_infos<T>;
    std::array<uint8_t, fields.size()> order{};
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint8_t>(i);
    std::sort(order.begin(), order.end(),
              [&](uint8_t a, uint8_t b) { return fields[a].key < fields[b].key; });
    return order;
}

template <typename T>
inline constexpr auto record_fields_by_key = fields_by_key<T>();

template <typename T>
inline constexpr JsonRecordInfo record_info{JsonRecord<T>::name, record_field_infos<T>,
                                            record_fields_by_key<T>, &record_reset<T>};

// How each kind reads and writes, by its type.
template <typename T>
struct KindOps {
    static JsonResult<void> read(JsonSource& source, void* value) {
        [[maybe_unused]] T& out = *static_cast<T*>(value);
        if constexpr (JsonRecordType<T>) {
            return read_record(record_info<T>, source, value);
        } else if constexpr (JsonEnumType<T>) {
            auto index = read_enum(source, {EnumIds<T>::list, EnumIds<T>::count});
            if (!index) return std::unexpected(std::move(index.error()));
            out = static_cast<T>(*index);
            return {};
        } else if constexpr (std::is_same_v<T, bool>) {
            return assign(out, read_bool(source));
        } else if constexpr (std::is_same_v<T, uint8_t>) {
            return assign(out, read_unsigned(source, UINT8_MAX, "u8"));
        } else if constexpr (std::is_same_v<T, uint16_t>) {
            return assign(out, read_unsigned(source, UINT16_MAX, "u16"));
        } else if constexpr (std::is_same_v<T, uint32_t>) {
            return assign(out, read_unsigned(source, UINT32_MAX, "u32"));
        } else if constexpr (std::is_same_v<T, uint64_t>) {
            return assign(out, read_unsigned(source, UINT64_MAX, "usize"));
        } else if constexpr (std::is_same_v<T, int32_t>) {
            return assign(out, read_signed(source, INT32_MIN, INT32_MAX, "i32"));
        } else if constexpr (std::is_same_v<T, float>) {
            return assign(out, read_f32(source));
        } else if constexpr (std::is_same_v<T, double>) {
            return assign(out, read_f64(source));
        } else if constexpr (std::is_same_v<T, std::string>) {
            return read_string(source, out);
        } else if constexpr (std::is_same_v<T, nlohmann::json>) {
            return assign(out, read_any(source));
        } else if constexpr (IsOptional<T>::value) {
            using U = typename IsOptional<T>::inner;
            auto null = take_null(source);
            if (!null) return std::unexpected(std::move(null.error()));
            if (*null) {
                out.reset();
                return {};
            }
            return json_kind<U>().read(source, &out.emplace());
        } else if constexpr (IsArray<T>::value) {
            using U = typename IsArray<T>::inner;
            constexpr size_t N = IsArray<T>::size;
            return read_fixed(
                source, N, array_of_length(N),
                [](JsonSource& s, size_t i, void* context) {
                    return json_kind<U>().read(s, &(*static_cast<T*>(context))[i]);
                },
                value);
        } else if constexpr (IsPair<T>::value) {
            return read_fixed(
                source, 2, "a tuple of size 2",
                [](JsonSource& s, size_t i, void* context) {
                    T& pair = *static_cast<T*>(context);
                    if (i == 0) return json_kind<typename T::first_type>().read(s, &pair.first);
                    return json_kind<typename T::second_type>().read(s, &pair.second);
                },
                value);
        } else if constexpr (IsVector<T>::value) {
            using U = typename IsVector<T>::inner;
            out.clear();
            return read_list(
                source,
                [](JsonSource& s, void* context) {
                    T& list = *static_cast<T*>(context);
                    return json_kind<U>().read(s, &list.emplace_back());
                },
                [](void* context, size_t n) { static_cast<T*>(context)->reserve(n); }, value);
        } else {
            static_assert(always_false<T>, "no JSON kind for this type");
        }
    }

    static void write_text(JsonTextWriter& w, const void* value) {
        const T& v = *static_cast<const T*>(value);
        if constexpr (JsonRecordType<T>) {
            write_record_text(record_info<T>, w, value);
        } else if constexpr (JsonEnumType<T>) {
            w.string_value(enum_id(v));
        } else if constexpr (std::is_same_v<T, bool>) {
            w.bool_value(v);
        } else if constexpr (std::is_same_v<T, int32_t>) {
            w.int_value(v);
        } else if constexpr (std::is_unsigned_v<T>) {
            w.uint_value(v);
        } else if constexpr (std::is_same_v<T, float>) {
            w.f32_value(v);
        } else if constexpr (std::is_same_v<T, double>) {
            w.f64_value(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
            w.string_value(v);
        } else if constexpr (std::is_same_v<T, nlohmann::json>) {
            w.json_value(v);
        } else if constexpr (IsOptional<T>::value) {
            if (v)
                json_kind<typename IsOptional<T>::inner>().write_text(w, &*v);
            else
                w.null_value();
        } else if constexpr (IsPair<T>::value) {
            w.begin_array();
            json_kind<typename T::first_type>().write_text(w, &v.first);
            json_kind<typename T::second_type>().write_text(w, &v.second);
            w.end_array();
        } else if constexpr (IsArray<T>::value || IsVector<T>::value) {
            const JsonKind& element = json_kind<typename T::value_type>();
            w.begin_array();
            for (const auto& e : v) element.write_text(w, &e);
            w.end_array();
        } else {
            static_assert(always_false<T>, "no JSON kind for this type");
        }
    }

    static void write_value(nlohmann::json& out, const void* value) {
        const T& v = *static_cast<const T*>(value);
        if constexpr (JsonRecordType<T>) {
            write_record_value(record_info<T>, out, value);
        } else if constexpr (JsonEnumType<T>) {
            out = std::string(enum_id(v));
        } else if constexpr (std::is_same_v<T, bool>) {
            out = v;
        } else if constexpr (std::is_same_v<T, int32_t>) {
            i32_value(out, v);
        } else if constexpr (std::is_unsigned_v<T>) {
            out = uint64_t{v};
        } else if constexpr (std::is_floating_point_v<T>) {
            f64_value(out, static_cast<double>(v));
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, nlohmann::json>) {
            out = v;
        } else if constexpr (IsOptional<T>::value) {
            if (v)
                json_kind<typename IsOptional<T>::inner>().write_value(out, &*v);
            else
                out = nullptr;
        } else if constexpr (IsPair<T>::value) {
            out = nlohmann::json::array();
            auto& items = out.get_ref<nlohmann::json::array_t&>();
            items.resize(2);
            json_kind<typename T::first_type>().write_value(items[0], &v.first);
            json_kind<typename T::second_type>().write_value(items[1], &v.second);
        } else if constexpr (IsArray<T>::value || IsVector<T>::value) {
            const JsonKind& element = json_kind<typename T::value_type>();
            out = nlohmann::json::array();
            auto& items = out.get_ref<nlohmann::json::array_t&>();
            items.resize(v.size());
            for (size_t i = 0; i < v.size(); ++i) element.write_value(items[i], &v[i]);
        } else {
            static_assert(always_false<T>, "no JSON kind for this type");
        }
    }

    static bool is_set(const void* value) {
        const T& v = *static_cast<const T*>(value);
        if constexpr (IsOptional<T>::value)
            return v.has_value();
        else if constexpr (IsVector<T>::value)
            return !v.empty();
        else
            return true;
    }

    template <typename N>
    static JsonResult<void> assign(T& out, JsonResult<N> read) {
        if (!read) return std::unexpected(std::move(read.error()));
        out = static_cast<T>(*read);
        return {};
    }
};

template <typename T>
constexpr const JsonRecordInfo* record_info_of() {
    if constexpr (JsonRecordType<T>)
        return &record_info<T>;
    else
        return nullptr;
}

}  // namespace json_detail

template <typename T>
const JsonKind& json_kind() {
    using Ops = json_detail::KindOps<T>;
    static constexpr JsonKind kind{&Ops::read, &Ops::write_text, &Ops::write_value, &Ops::is_set,
                                   json_detail::record_info_of<T>()};
    return kind;
}

}  // namespace zentaril
