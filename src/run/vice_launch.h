#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_error.h"
#include "run/vice_find.h"

namespace zentaril {

// VICE's command line after the executable: no saved settings, the model,
// the ROMs, the binary monitor on 127.0.0.1 at the launch's port, and the
// program autostarted in warp.
[[nodiscard]] std::vector<std::string> vice_arguments(const ViceLaunch& launch,
                                                      const std::filesystem::path& program);

// One argument as the Windows command-line parser reads it back unchanged:
// bare when it has no blank, tab or quote, else quoted with its
// backslashes doubled before a quote and at the end.
[[nodiscard]] std::string quote_argument(std::string_view argument);

// The executable and the arguments as one Windows command line, each quoted.
[[nodiscard]] std::string join_command_line(const std::filesystem::path& exe,
                                            const std::vector<std::string>& arguments);

// Starts VICE on the program, in the executable's folder, and returns its
// process id without waiting for it.
[[nodiscard]] RunResult<uint32_t> launch_vice(const ViceLaunch& launch, const std::filesystem::path& program);

}  // namespace zentaril
