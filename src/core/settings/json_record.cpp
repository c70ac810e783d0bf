#include "core/settings/json_record.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace zentaril {
namespace json_detail {
namespace {

bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// A parsed number in its class: nlohmann keeps non-negative numbers made by
// code as signed integers too, and those count as unsigned here.
JsonNumber value_number(const nlohmann::json& v) {
    JsonNumber n;
    if (v.is_number_unsigned()) {
        n.kind = JsonNumber::Class::unsigned_int;
        n.u = v.get<uint64_t>();
    } else if (v.is_number_integer()) {
        const auto i = v.get<int64_t>();
        if (i >= 0) {
            n.kind = JsonNumber::Class::unsigned_int;
            n.u = static_cast<uint64_t>(i);
        } else {
            n.kind = JsonNumber::Class::negative_int;
            n.i = i;
        }
    } else {
        n.kind = JsonNumber::Class::floating;
        n.f = v.get<double>();
    }
    return n;
}

// The checks of an integer kind on a number already read; an empty message
// means the number is taken.
std::string unsigned_problem(const JsonNumber& n, uint64_t max, std::string_view expected) {
    switch (n.kind) {
        case JsonNumber::Class::unsigned_int:
            if (n.u > max) return invalid_value_message(describe_unsigned(n.u), expected);
            return {};
        case JsonNumber::Class::negative_int:
            return invalid_value_message(describe_signed(n.i), expected);
        case JsonNumber::Class::floating: break;
    }
    return invalid_type_message(describe_float(n.f), expected);
}

std::string signed_problem(const JsonNumber& n, int64_t min, int64_t max,
                           std::string_view expected) {
    switch (n.kind) {
        case JsonNumber::Class::unsigned_int:
            if (n.u > static_cast<uint64_t>(max))
                return invalid_value_message(describe_unsigned(n.u), expected);
            return {};
        case JsonNumber::Class::negative_int:
            if (n.i < min) return invalid_value_message(describe_signed(n.i), expected);
            return {};
        case JsonNumber::Class::floating: break;
    }
    return invalid_type_message(describe_float(n.f), expected);
}

double number_to_f64(const JsonNumber& n) {
    switch (n.kind) {
        case JsonNumber::Class::unsigned_int: return static_cast<double>(n.u);
        case JsonNumber::Class::negative_int: return static_cast<double>(n.i);
        case JsonNumber::Class::floating: break;
    }
    return n.f;
}

// An integer goes straight to the nearest float; a floating-point number
// goes through its nearest double first.
float number_to_f32(const JsonNumber& n) {
    switch (n.kind) {
        case JsonNumber::Class::unsigned_int: return static_cast<float>(n.u);
        case JsonNumber::Class::negative_int: return static_cast<float>(n.i);
        case JsonNumber::Class::floating: break;
    }
    return f64_to_f32(n.f);
}

JsonResult<JsonNumber> stream_number(JsonStream& s, std::string_view expected) {
    const int c = s.peek_token();
    if (starts_number(c)) return s.parse_number();
    if (c < 0) return std::unexpected(s.error_at_next("EOF while parsing a value"));
    return std::unexpected(s.invalid_type(expected));
}

}  // namespace

float f64_to_f32(double value) {
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    const double magnitude = std::fabs(value);
    if (magnitude > FLT_MAX) {
        // Halfway between the largest float and 2^128 rounds away (the
        // largest float's last bit is odd), so from there on it is infinity.
        constexpr double overflow = 0x1.ffffffp127;
        const float limit = magnitude < overflow ? FLT_MAX : std::numeric_limits<float>::infinity();
        return std::signbit(value) ? -limit : limit;
    }
    return static_cast<float>(value);
}

JsonReadError invalid_length(size_t n, std::string_view expected) {
    return JsonReadError{"invalid length " + std::to_string(n) + ", expected " +
                         std::string(expected)};
}

JsonReadError value_invalid_type(const nlohmann::json& value, std::string_view expected) {
    return JsonReadError{invalid_type_message(describe_value(value), expected)};
}

std::string array_of_length(size_t n) { return "an array of length " + std::to_string(n); }

std::string struct_with_elements(std::string_view name, size_t count) {
    return "struct " + std::string(name) + " with " + std::to_string(count) +
           (count == 1 ? " element" : " elements");
}

JsonResult<uint64_t> read_unsigned(JsonStream& s, uint64_t max, std::string_view expected) {
    auto n = stream_number(s, expected);
    if (!n) return std::unexpected(std::move(n.error()));
    if (auto problem = unsigned_problem(*n, max, expected); !problem.empty())
        return std::unexpected(s.error_at_last(std::move(problem)));
    return n->u;
}

JsonResult<uint64_t> read_unsigned(const nlohmann::json& v, uint64_t max,
                                   std::string_view expected) {
    if (!v.is_number()) return std::unexpected(value_invalid_type(v, expected));
    const JsonNumber n = value_number(v);
    if (auto problem = unsigned_problem(n, max, expected); !problem.empty())
        return std::unexpected(JsonReadError{std::move(problem)});
    return n.u;
}

JsonResult<int64_t> read_signed(JsonStream& s, int64_t min, int64_t max,
                                std::string_view expected) {
    auto n = stream_number(s, expected);
    if (!n) return std::unexpected(std::move(n.error()));
    if (auto problem = signed_problem(*n, min, max, expected); !problem.empty())
        return std::unexpected(s.error_at_last(std::move(problem)));
    return n->kind == JsonNumber::Class::unsigned_int ? static_cast<int64_t>(n->u) : n->i;
}

JsonResult<int64_t> read_signed(const nlohmann::json& v, int64_t min, int64_t max,
                                std::string_view expected) {
    if (!v.is_number()) return std::unexpected(value_invalid_type(v, expected));
    const JsonNumber n = value_number(v);
    if (auto problem = signed_problem(n, min, max, expected); !problem.empty())
        return std::unexpected(JsonReadError{std::move(problem)});
    return n.kind == JsonNumber::Class::unsigned_int ? static_cast<int64_t>(n.u) : n.i;
}

JsonResult<double> read_f64(JsonStream& s) {
    auto n = stream_number(s, "f64");
    if (!n) return std::unexpected(std::move(n.error()));
    return number_to_f64(*n);
}

JsonResult<double> read_f64(const nlohmann::json& v) {
    if (!v.is_number()) return std::unexpected(value_invalid_type(v, "f64"));
    return number_to_f64(value_number(v));
}

JsonResult<float> read_f32(JsonStream& s) {
    auto n = stream_number(s, "f32");
    if (!n) return std::unexpected(std::move(n.error()));
    return number_to_f32(*n);
}

JsonResult<float> read_f32(const nlohmann::json& v) {
    if (!v.is_number()) return std::unexpected(value_invalid_type(v, "f32"));
    return number_to_f32(value_number(v));
}

JsonResult<bool> read_bool(JsonStream& s) {
    const int c = s.peek_token();
    if (c == 't' || c == 'f') {
        s.bump();
        if (auto e = s.parse_ident(c == 't' ? "rue" : "alse"); !e)
            return std::unexpected(std::move(e.error()));
        return c == 't';
    }
    if (c < 0) return std::unexpected(s.error_at_next("EOF while parsing a value"));
    return std::unexpected(s.invalid_type("a boolean"));
}

JsonResult<bool> read_bool(const nlohmann::json& v) {
    if (!v.is_boolean()) return std::unexpected(value_invalid_type(v, "a boolean"));
    return v.get<bool>();
}

JsonResult<std::string> read_string(JsonStream& s) {
    const int c = s.peek_token();
    if (c == '"') {
        std::string scratch;
        auto text = s.parse_string(scratch);
        if (!text) return std::unexpected(std::move(text.error()));
        return std::string(*text);
    }
    if (c < 0) return std::unexpected(s.error_at_next("EOF while parsing a value"));
    return std::unexpected(s.invalid_type("a string"));
}

JsonResult<std::string> read_string(const nlohmann::json& v) {
    if (!v.is_string()) return std::unexpected(value_invalid_type(v, "a string"));
    return v.get<std::string>();
}

}  // namespace json_detail

JsonResult<int32_t> i32_from_json(JsonTextReader& r) { return json_read<int32_t>(r); }
JsonResult<int32_t> i32_from_json_bytes(JsonBytesReader& r) { return json_read<int32_t>(r); }
JsonResult<int32_t> i32_from_value(const nlohmann::json& v) { return json_read<int32_t>(v); }
JsonResult<uint32_t> u32_from_json(JsonTextReader& r) { return json_read<uint32_t>(r); }
JsonResult<uint32_t> u32_from_json_bytes(JsonBytesReader& r) { return json_read<uint32_t>(r); }
JsonResult<uint32_t> u32_from_value(const nlohmann::json& v) { return json_read<uint32_t>(v); }
JsonResult<size_t> usize_from_json(JsonTextReader& r) { return json_read<size_t>(r); }
JsonResult<size_t> usize_from_json_bytes(JsonBytesReader& r) { return json_read<size_t>(r); }
JsonResult<float> f32_from_json(JsonTextReader& r) { return json_read<float>(r); }
JsonResult<float> f32_from_json_bytes(JsonBytesReader& r) { return json_read<float>(r); }
JsonResult<double> f64_from_json(JsonTextReader& r) { return json_read<double>(r); }
JsonResult<bool> bool_from_json(JsonTextReader& r) { return json_read<bool>(r); }
JsonResult<bool> bool_from_json_bytes(JsonBytesReader& r) { return json_read<bool>(r); }
JsonResult<std::optional<uint8_t>> opt_u8_from_json(JsonTextReader& r) {
    return json_read<std::optional<uint8_t>>(r);
}
JsonResult<std::optional<uint8_t>> opt_u8_from_json_bytes(JsonBytesReader& r) {
    return json_read<std::optional<uint8_t>>(r);
}
JsonResult<std::string> string_from_json_bytes(JsonBytesReader& r) {
    return json_read<std::string>(r);
}
JsonResult<std::optional<std::string>> opt_string_from_json(JsonTextReader& r) {
    return json_read<std::optional<std::string>>(r);
}

}  // namespace zentaril
