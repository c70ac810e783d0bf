#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <system_error>

namespace zentaril {

// How the core has a whole file written. The core uses no service of the
// operating system for it: whoever saves hands the writer in, in the program
// the platform's durable write (write_file_durably), which leaves an old
// file whole when the writing fails.
using FileWriter = std::function<std::expected<void, std::error_code>(
    const std::filesystem::path& path, std::span<const uint8_t> bytes)>;

}  // namespace zentaril
