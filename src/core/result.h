#pragma once
#include <expected>
#include <string>

namespace zentaril {

// Every operation that can fail for a reason the user should read returns
// the whole English sentence as its error.
template <typename T>
using Result = std::expected<T, std::string>;

}  // namespace zentaril
