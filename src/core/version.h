#pragma once
#include <string_view>

namespace zentaril {

// The program's version as the page and the project files show it.
[[nodiscard]] std::string_view program_version();

}  // namespace zentaril
