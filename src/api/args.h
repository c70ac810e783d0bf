#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/reply.h"
#include "core/result.h"

namespace zentaril_api {

using zentaril::Result;

// The argument under `key`: null when the key is missing or `args` is not an
// object, so that missing and null mean the same everywhere.
[[nodiscard]] const Json& arg_value(const Json& args, std::string_view key);

// How a reason names the value it found: null, boolean `true`, integer `-1`,
// floating point `2.0`, string "text", sequence, map.
[[nodiscard]] std::string describe_found(const Json& value);
// "<key>: <reason>", the message of an argument that is not right.
[[nodiscard]] std::string with_key(std::string_view key, const std::string& reason);

// The three reasons a reader gives, without the key.
[[nodiscard]] std::string invalid_type(const Json& found, std::string_view expected);
[[nodiscard]] std::string invalid_value(const Json& found, std::string_view expected);
[[nodiscard]] std::string invalid_length(size_t count, std::string_view expected);

// Every reader fails with "{key}: {reason}". A required reader refuses null;
// an optional one gives nothing for it.
[[nodiscard]] Result<std::string> arg_string(const Json& args, std::string_view key);
[[nodiscard]] Result<std::optional<std::string>> arg_opt_string(const Json& args,
                                                                 std::string_view key);
// True when the argument under `key` is a text holding a zero byte, which
// the path readers refuse: the system reads a path only up to its first
// zero byte, so such a path would name another file than the one asked for.
// A command that reads or writes the path tests this first, to say what it
// refused in its own words.
[[nodiscard]] bool arg_holds_zero_byte(const Json& args, std::string_view key);
// Always the key "path".
[[nodiscard]] Result<std::filesystem::path> arg_path(const Json& args);
// The "path" of a command that would `action` with it ("open the project"):
// a zero byte in it is refused in that command's own words.
[[nodiscard]] Result<std::filesystem::path> arg_path(const Json& args, std::string_view action);
[[nodiscard]] Result<std::optional<std::filesystem::path>> arg_opt_path(const Json& args,
                                                                        std::string_view key);
[[nodiscard]] Result<uint64_t> arg_usize(const Json& args, std::string_view key);
[[nodiscard]] Result<std::optional<uint64_t>> arg_opt_usize(const Json& args,
                                                            std::string_view key);
[[nodiscard]] Result<int32_t> arg_i32(const Json& args, std::string_view key);
// The largest size of the source preview; always the key "max".
[[nodiscard]] Result<std::optional<uint32_t>> source_preview_args(const Json& args);
[[nodiscard]] Result<std::optional<bool>> arg_opt_bool(const Json& args, std::string_view key);
[[nodiscard]] Result<std::optional<std::pair<uint64_t, uint64_t>>> arg_opt_pair(
    const Json& args, std::string_view key);

// The stroke guard of paint and sketch_paint: a "size" other than the
// picture's own means the picture changed while the stroke was on its way.
[[nodiscard]] Result<void> arg_size(const Json& args, uint64_t width, uint64_t height);

// The name given to a picture opened from bytes without a name of its own.
inline constexpr std::string_view default_pasted_name = "pasted";

}  // namespace zentaril_api
