#include "core/settings/enum_read.h"

#include "core/settings/json_describe.h"
#include "core/settings/json_kinds.h"

namespace zentaril {

std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> ids) {
    std::string out = "unknown variant `";
    out += text;
    out += "`, expected ";
    if (ids.size() == 2) {
        out += "`" + std::string(ids[0]) + "` or `" + std::string(ids[1]) + "`";
    } else if (ids.size() == 1) {
        out += "`" + std::string(ids[0]) + "`";
    } else {
        out += "one of ";
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i) out += ", ";
            out += "`" + std::string(ids[i]) + "`";
        }
    }
    return out;
}

Result<size_t> enum_index_from_id(std::string_view text, std::span<const std::string_view> ids) {
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == text) return i;
    return std::unexpected(unknown_variant_message(text, ids));
}

JsonResult<void> unit_variant_from_stream(JsonStream& s) {
    const int c = s.peek_token();
    if (c < 0) return std::unexpected(s.error_at_next("EOF while parsing a value"));
    if (c != 'n') return std::unexpected(s.invalid_type("unit"));
    s.bump();
    return s.parse_ident("ull");
}

JsonResult<void> unit_variant_from_json(JsonTextReader& reader) {
    return unit_variant_from_stream(reader);
}

JsonResult<void> unit_variant_from_json_bytes(JsonBytesReader& reader) {
    return unit_variant_from_stream(reader);
}

JsonResult<size_t> enum_index_from_stream(JsonStream& s, std::span<const std::string_view> ids) {
    int c = s.peek_token();
    if (c < 0) return std::unexpected(s.error_at_next("EOF while parsing a value"));
    std::string scratch;
    if (c == '"') {
        auto text = s.parse_string(scratch);
        if (!text) return std::unexpected(std::move(text.error()));
        auto index = enum_index_from_id(*text, ids);
        if (!index) return std::unexpected(s.error_at_last(std::move(index.error())));
        return *index;
    }
    if (c != '{') return std::unexpected(s.error_at_next("expected value"));
    if (auto e = s.enter(); !e) return std::unexpected(std::move(e.error()));
    c = s.peek_token();
    if (c < 0) return std::unexpected(s.error_at_next("EOF while parsing an object"));
    if (c == '}') return std::unexpected(s.error_at_next("expected value"));
    if (c != '"') return std::unexpected(s.error_at_next("key must be a string"));
    auto key = s.parse_string(scratch);
    if (!key) return std::unexpected(std::move(key.error()));
    // An unknown id fails at once: nothing after the key is read.
    auto index = enum_index_from_id(*key, ids);
    if (!index) return std::unexpected(s.error_at_last(std::move(index.error())));
    if (auto e = s.colon(); !e) return std::unexpected(std::move(e.error()));
    if (auto e = unit_variant_from_stream(s); !e) return std::unexpected(std::move(e.error()));
    c = s.peek_token();
    if (c < 0) return std::unexpected(s.error_at_next("EOF while parsing an object"));
    if (c != '}') return std::unexpected(s.error_at_next("expected value"));
    s.close();
    return *index;
}

JsonResult<size_t> enum_index_from_value(const nlohmann::json& value,
                                         std::span<const std::string_view> ids) {
    const nlohmann::json* member = nullptr;
    std::string_view id;
    if (value.is_string()) {
        id = value.get_ref<const std::string&>();
    } else if (value.is_object()) {
        if (value.size() != 1)
            return std::unexpected(
                JsonReadError{"invalid value: map, expected map with a single key"});
        const auto& only = *value.get_ref<const nlohmann::json::object_t&>().begin();
        id = only.first;
        member = &only.second;
    } else {
        return std::unexpected(JsonReadError{invalid_type_message(describe_value(value), "string or map")});
    }
    auto index = enum_index_from_id(id, ids);
    if (!index) return std::unexpected(JsonReadError{std::move(index.error())});
    // The member value is looked at only once the id has matched.
    if (member && !member->is_null())
        return std::unexpected(JsonReadError{invalid_type_message(describe_value(*member), "unit")});
    return *index;
}

#define ZENTARIL_ENUM_READERS_NO_BYTES(E, name)                                         \
    Result<E> name##_variant_visitor(std::string_view text) {                           \
        return enum_variant_visitor<E>(text);                                           \
    }                                                                                   \
    JsonResult<E> name##_from_json(JsonTextReader& reader) {                            \
        return enum_from_stream<E>(reader);                                             \
    }                                                                                   \
    JsonResult<E> name##_from_value(const nlohmann::json& value) {                      \
        return enum_from_value<E>(value);                                               \
    }
#define ZENTARIL_ENUM_READERS(E, name)                                                  \
    ZENTARIL_ENUM_READERS_NO_BYTES(E, name)                                             \
    JsonResult<E> name##_from_json_bytes(JsonBytesReader& reader) {                     \
        return enum_from_stream<E>(reader);                                             \
    }

ZENTARIL_NAMED_ENUMS(ZENTARIL_ENUM_READERS, ZENTARIL_ENUM_READERS_NO_BYTES)

#undef ZENTARIL_ENUM_READERS
#undef ZENTARIL_ENUM_READERS_NO_BYTES

JsonResult<std::optional<Clock>> clock_choice_from_json(JsonTextReader& reader) {
    return opt_enum_from_stream<Clock>(reader);
}

JsonResult<std::optional<Quality>> painted_from_json(JsonTextReader& reader) {
    return opt_enum_from_stream<Quality>(reader);
}

JsonResult<std::optional<Clock>> clock_from_json_bytes(JsonBytesReader& reader) {
    return opt_enum_from_stream<Clock>(reader);
}

JsonResult<std::vector<PresetGroup>> preset_groups_from_json(JsonTextReader& reader) {
    return json_read<std::vector<PresetGroup>>(reader);
}

JsonResult<std::vector<PresetGroup>> preset_groups_from_value(const nlohmann::json& value) {
    return json_read<std::vector<PresetGroup>>(value);
}

}  // namespace zentaril
