#include "api/args.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/core.h>

#include "api/messages.h"
#include "core/settings/json_describe.h"

namespace zentaril_api {
namespace {

const Json null_value = nullptr;

// An unsigned integer or the reason it is not one; `expected` names the kind.
Result<uint64_t> json_unsigned(const Json& value, std::string_view expected) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) {
        // Values built in code hold small numbers as signed integers.
        if (value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
        return std::unexpected(invalid_value(value, expected));
    }
    return std::unexpected(invalid_type(value, expected));
}

}  // namespace

std::string with_key(std::string_view key, const std::string& reason) {
    return fmt::format("{}: {}", key, reason);
}

const Json& arg_value(const Json& args, std::string_view key) {
    if (!args.is_object()) return null_value;
    const auto found = args.find(key);
    return found == args.end() ? null_value : *found;
}

std::string describe_found(const Json& value) { return zentaril::describe_value(value); }

std::string invalid_type(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_found(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_found(found), expected);
}

std::string invalid_length(size_t count, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", count, expected);
}

Result<std::string> arg_string(const Json& args, std::string_view key) {
    const Json& value = arg_value(args, key);
    if (!value.is_string()) return std::unexpected(with_key(key, invalid_type(value, "a string")));
    return value.get<std::string>();
}

Result<std::optional<std::string>> arg_opt_string(const Json& args, std::string_view key) {
    if (arg_value(args, key).is_null()) return std::nullopt;
    auto text = arg_string(args, key);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

bool arg_holds_zero_byte(const Json& args, std::string_view key) {
    const Json& value = arg_value(args, key);
    return value.is_string() && value.get_ref<const std::string&>().find('\0') != std::string::npos;
}

namespace {
Result<std::filesystem::path> read_path(const Json& args, std::string_view key) {
    const Json& value = arg_value(args, key);
    if (!value.is_string())
        return std::unexpected(with_key(key, invalid_type(value, "path string")));
    if (arg_holds_zero_byte(args, key))
        return std::unexpected(with_key(key, "a path can't hold a zero byte, and this one does"));
    return std::filesystem::path(value.get<std::string>());
}
}  // namespace

Result<std::filesystem::path> arg_path(const Json& args) { return read_path(args, "path"); }

Result<std::filesystem::path> arg_path(const Json& args, std::string_view action) {
    if (arg_holds_zero_byte(args, "path")) return std::unexpected(zero_byte_path_message(action));
    return arg_path(args);
}

Result<std::optional<std::filesystem::path>> arg_opt_path(const Json& args,
                                                          std::string_view key) {
    if (arg_value(args, key).is_null()) return std::nullopt;
    auto path = read_path(args, key);
    if (!path) return std::unexpected(std::move(path.error()));
    return std::optional<std::filesystem::path>(std::move(*path));
}

Result<uint64_t> arg_usize(const Json& args, std::string_view key) {
    auto number = json_unsigned(arg_value(args, key), "usize");
    if (!number) return std::unexpected(with_key(key, number.error()));
    return *number;
}

Result<std::optional<uint64_t>> arg_opt_usize(const Json& args, std::string_view key) {
    if (arg_value(args, key).is_null()) return std::nullopt;
    auto number = arg_usize(args, key);
    if (!number) return std::unexpected(std::move(number.error()));
    return std::optional<uint64_t>(*number);
}

Result<int32_t> arg_i32(const Json& args, std::string_view key) {
    const Json& value = arg_value(args, key);
    constexpr int64_t lowest = std::numeric_limits<int32_t>::min();
    constexpr int64_t highest = std::numeric_limits<int32_t>::max();
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() <= static_cast<uint64_t>(highest))
            return static_cast<int32_t>(value.get<uint64_t>());
        return std::unexpected(with_key(key, invalid_value(value, "i32")));
    }
    if (value.is_number_integer()) {
        const auto n = value.get<int64_t>();
        if (n >= lowest && n <= highest) return static_cast<int32_t>(n);
        return std::unexpected(with_key(key, invalid_value(value, "i32")));
    }
    return std::unexpected(with_key(key, invalid_type(value, "i32")));
}

Result<std::optional<uint32_t>> source_preview_args(const Json& args) {
    const Json& value = arg_value(args, "max");
    if (value.is_null()) return std::nullopt;
    auto number = json_unsigned(value, "u32");
    if (!number) return std::unexpected(with_key("max", number.error()));
    if (*number > std::numeric_limits<uint32_t>::max())
        return std::unexpected(with_key("max", invalid_value(value, "u32")));
    return std::optional<uint32_t>(static_cast<uint32_t>(*number));
}

Result<std::optional<bool>> arg_opt_bool(const Json& args, std::string_view key) {
    const Json& value = arg_value(args, key);
    if (value.is_null()) return std::nullopt;
    if (!value.is_boolean()) return std::unexpected(with_key(key, invalid_type(value, "a boolean")));
    return std::optional<bool>(value.get<bool>());
}

Result<std::optional<std::pair<uint64_t, uint64_t>>> arg_opt_pair(const Json& args,
                                                                   std::string_view key) {
    const Json& value = arg_value(args, key);
    if (value.is_null()) return std::nullopt;
    constexpr std::string_view tuple = "a tuple of size 2";
    if (!value.is_array()) return std::unexpected(with_key(key, invalid_type(value, tuple)));
    uint64_t parts[2] = {0, 0};
    for (size_t i = 0; i < 2; ++i) {
        if (i >= value.size()) return std::unexpected(with_key(key, invalid_length(i, tuple)));
        auto number = json_unsigned(value[i], "usize");
        if (!number) return std::unexpected(with_key(key, number.error()));
        parts[i] = *number;
    }
    if (value.size() > 2)
        return std::unexpected(with_key(key, invalid_length(value.size(), "fewer elements in array")));
    return std::optional<std::pair<uint64_t, uint64_t>>(std::pair{parts[0], parts[1]});
}

Result<void> arg_size(const Json& args, uint64_t width, uint64_t height) {
    auto size = arg_opt_pair(args, "size");
    if (!size) return std::unexpected(std::move(size.error()));
    if (*size && (**size != std::pair{width, height}))
        return std::unexpected(
            "The picture changed size before this stroke landed, so it wasn't painted. Draw it "
            "again.");
    return {};
}

}  // namespace zentaril_api
