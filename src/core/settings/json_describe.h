#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/settings/json_read.h"

namespace zentaril {

// How the readers name a value they did not expect, inside "invalid type"
// and "invalid value" messages.

// "floating point `1000.0`": the shortest decimal that reads back as the same
// double, written without an exponent, ".0" added to a whole number.
[[nodiscard]] std::string describe_float(double value);
// "integer `-1`".
[[nodiscard]] std::string describe_unsigned(uint64_t value);
[[nodiscard]] std::string describe_signed(int64_t value);
[[nodiscard]] std::string describe_number(const JsonNumber& number);
// "string \"a\\tb\"": the text in double quotes with \", \\, \t, \n and \r
// escaped and every other byte as it is.
[[nodiscard]] std::string describe_string(std::string_view text);
// Any parsed value: "null", "boolean `true`", a number, a string,
// "sequence" for an array and "map" for an object.
[[nodiscard]] std::string describe_value(const nlohmann::json& value);

// The shortest decimal that reads back as `value`, without an exponent
// ("1000", "0.1", "-0"); no ".0" is added.
[[nodiscard]] std::string shortest_float_text(double value);

// "invalid type: {description}, expected {expected}".
[[nodiscard]] std::string invalid_type_message(std::string_view description,
                                               std::string_view expected);
// "invalid value: {description}, expected {expected}".
[[nodiscard]] std::string invalid_value_message(std::string_view description,
                                                std::string_view expected);

}  // namespace zentaril
