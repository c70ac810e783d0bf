#pragma once
#include <string>
#include <system_error>

namespace zentaril {

// A system error as the program words it everywhere: for an error number,
// the system's message and " (os error N)"; otherwise the error's own
// description.
[[nodiscard]] std::string os_error_text(const std::error_code& error);

// The error of the last failed system call.
[[nodiscard]] std::error_code last_os_error();

}  // namespace zentaril
