#include "core/settings/json_value.h"

#include <string>

#include <nlohmann/json.hpp>

namespace zentaril {
namespace {

// Recursion here is bounded by the nesting budget: at most 127 levels.
JsonResult<nlohmann::json> read_any_json(JsonStream& s, std::string& scratch) {
    const int c = s.peek_token();
    switch (c) {
        case -1: return std::unexpected(s.error_at_next("EOF while parsing a value"));
        case 'n':
            s.bump();
            if (auto e = s.parse_ident("ull"); !e) return std::unexpected(std::move(e.error()));
            return nlohmann::json(nullptr);
        case 't':
            s.bump();
            if (auto e = s.parse_ident("rue"); !e) return std::unexpected(std::move(e.error()));
            return nlohmann::json(true);
        case 'f':
            s.bump();
            if (auto e = s.parse_ident("alse"); !e) return std::unexpected(std::move(e.error()));
            return nlohmann::json(false);
        case '"': {
            auto text = s.parse_string(scratch);
            if (!text) return std::unexpected(std::move(text.error()));
            return nlohmann::json(std::string(*text));
        }
        case '[': {
            if (auto e = s.enter(); !e) return std::unexpected(std::move(e.error()));
            nlohmann::json array = nlohmann::json::array();
            auto& items = array.get_ref<nlohmann::json::array_t&>();
            bool first = true;
            for (;;) {
                auto more = s.next_element(first);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) break;
                auto item = read_any_json(s, scratch);
                if (!item) return item;
                items.push_back(std::move(*item));
            }
            s.close();
            return array;
        }
        case '{': {
            if (auto e = s.enter(); !e) return std::unexpected(std::move(e.error()));
            nlohmann::json object = nlohmann::json::object();
            auto& members = object.get_ref<nlohmann::json::object_t&>();
            bool first = true;
            std::string_view key_view;
            for (;;) {
                auto more = s.next_key(first, scratch, key_view);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) break;
                std::string key(key_view);
                if (auto e = s.colon(); !e) return std::unexpected(std::move(e.error()));
                auto member = read_any_json(s, scratch);
                if (!member) return member;
                // A repeated key keeps the value written last.
                members.insert_or_assign(std::move(key), std::move(*member));
            }
            s.close();
            return object;
        }
        default: break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        auto number = s.parse_number();
        if (!number) return std::unexpected(std::move(number.error()));
        switch (number->kind) {
            case JsonNumber::Class::unsigned_int: return nlohmann::json(number->u);
            case JsonNumber::Class::negative_int: return nlohmann::json(number->i);
            case JsonNumber::Class::floating: break;
        }
        return nlohmann::json(number->f);
    }
    return std::unexpected(s.error_at_next("expected value"));
}

JsonResult<nlohmann::json> whole_document(JsonStream& s) {
    auto value = json_value_from_stream(s);
    if (!value) return value;
    if (auto e = s.end(); !e) return std::unexpected(std::move(e.error()));
    return value;
}

}  // namespace

JsonResult<nlohmann::json> json_value_from_stream(JsonStream& reader) {
    std::string scratch;
    return read_any_json(reader, scratch);
}

JsonResult<nlohmann::json> parse_json_value(std::string_view text) {
    JsonTextReader reader(text);
    return whole_document(reader);
}

JsonResult<nlohmann::json> parse_json_value_bytes(std::span<const uint8_t> bytes) {
    JsonBytesReader reader(bytes);
    return whole_document(reader);
}

JsonResult<std::optional<nlohmann::json>> opt_json_value_from_json(JsonTextReader& reader) {
    if (reader.peek_token() == 'n') {
        reader.bump();
        if (auto e = reader.parse_ident("ull"); !e) return std::unexpected(std::move(e.error()));
        return std::optional<nlohmann::json>{};
    }
    auto value = json_value_from_stream(reader);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<nlohmann::json>{std::move(*value)};
}

}  // namespace zentaril
