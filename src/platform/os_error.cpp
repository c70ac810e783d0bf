#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

namespace zentaril {

std::string os_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        char buffer[256] = {};
        // The GNU strerror_r may return a static text instead of filling the buffer.
        const char* text = strerror_r(error.value(), buffer, sizeof buffer);
        return fmt::format("{} (os error {})", text, error.value());
    }
    return error.message();
}

std::error_code last_os_error() { return {errno, std::system_category()}; }

}  // namespace zentaril
