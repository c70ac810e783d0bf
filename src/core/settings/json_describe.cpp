#include "core/settings/json_describe.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace zentaril {

std::string shortest_float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The shortest digits that read back as the same double come from the
    // scientific form; they are then laid out without an exponent, padded
    // with zeros, so 2^64 shows as 18446744073709552000.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<size_t>(result.ptr - buffer));
    const size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);

    std::string out;
    if (mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa)
        if (c != '.') digits.push_back(c);
    // The value is 0.d1d2d3... times 10^(exponent + 1).
    const int point = exponent + 1;
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        out.append(digits, 0, static_cast<size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<size_t>(point), std::string::npos);
    }
    return out;
}

std::string describe_float(double value) {
    std::string text = shortest_float_text(value);
    if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
    return "floating point `" + text + "`";
}

std::string describe_unsigned(uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string describe_signed(int64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string describe_number(const JsonNumber& number) {
    switch (number.kind) {
        case JsonNumber::Class::unsigned_int: return describe_unsigned(number.u);
        case JsonNumber::Class::negative_int: return describe_signed(number.i);
        case JsonNumber::Class::floating: break;
    }
    return describe_float(number.f);
}

std::string describe_string(std::string_view text) {
    std::string out = "string \"";
    out.reserve(out.size() + text.size() + 1);
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::string describe_value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null: return "null";
        case Type::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Type::number_unsigned: return describe_unsigned(value.get<uint64_t>());
        case Type::number_integer: return describe_signed(value.get<int64_t>());
        case Type::number_float: return describe_float(value.get<double>());
        case Type::string: return describe_string(value.get_ref<const std::string&>());
        case Type::array:
        case Type::binary: return "sequence";
        case Type::object: return "map";
        case Type::discarded: break;
    }
    return "null";
}

std::string invalid_type_message(std::string_view description, std::string_view expected) {
    std::string out = "invalid type: ";
    out += description;
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_value_message(std::string_view description, std::string_view expected) {
    std::string out = "invalid value: ";
    out += description;
    out += ", expected ";
    out += expected;
    return out;
}

}  // namespace zentaril
