#include "run/vice_launch.h"

#include <fmt/core.h>

#include "core/utf8.h"
#include "platform/os_error.h"
#include "platform/spawn.h"

namespace zentaril {

std::vector<std::string> vice_arguments(const ViceLaunch& launch, const std::filesystem::path& program) {
    std::vector<std::string> arguments{"+saveres", "+confirmonexit", "-model"};
    arguments.push_back(launch.ntsc ? "ntsc" : launch.scpu ? "c64" : "pal");
    if (launch.scpu)
        arguments.insert(arguments.end(), {"-scpu64", "scpu64", "-chargen", "chargen-901225-01.bin"});
    else
        arguments.insert(arguments.end(), {"-kernal", "kernal-901227-03.bin", "-basic", "basic-901226-01.bin",
                                           "-chargen", "chargen-901225-01.bin"});
    arguments.insert(arguments.end(), {"-binarymonitor", "-binarymonitoraddress",
                                       fmt::format("ip4://127.0.0.1:{}", launch.port)});
    arguments.insert(arguments.end(), {"-autostartprgmode", "1", "-autostart-warp", "-autostart"});
    arguments.push_back(repair_utf8(program.string()));
    return arguments;
}

std::string quote_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count double only where a quote follows them.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(2 * backslashes, '\\');
    quoted.push_back('"');
    return quoted;
}

std::string join_command_line(const std::filesystem::path& exe, const std::vector<std::string>& arguments) {
    std::string line = quote_argument(repair_utf8(exe.string()));
    for (const std::string& argument : arguments) {
        line.push_back(' ');
        line += quote_argument(argument);
    }
    return line;
}

RunResult<uint32_t> launch_vice(const ViceLaunch& launch, const std::filesystem::path& program) {
    // VICE looks for its ROMs and settings relative to its own folder.
    std::error_code ignored;
    const std::filesystem::path folder =
        launch.exe.has_parent_path() ? launch.exe.parent_path() : std::filesystem::temp_directory_path(ignored);
    auto pid = spawn_detached(launch.exe, vice_arguments(launch, program), folder);
    if (!pid)
        return std::unexpected(RunError::message(fmt::format("{} couldn't be started: {}",
                                                             repair_utf8(launch.exe.string()),
                                                             os_error_text(pid.error()))));
    return uint32_t(*pid);
}

}  // namespace zentaril
