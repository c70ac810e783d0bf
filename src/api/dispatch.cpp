#include <fmt/core.h>

#include "api/app.h"
#include "api/commands.h"

namespace zentaril_api {
namespace {

// A command of the page whose work is not in this build yet says so plainly,
// which the page shows as a notice, rather than failing in some other way.
CommandResult not_built_yet(Command command) {
    return std::unexpected(fmt::format("the {} command is not built yet", command_name(command)));
}

}  // namespace

CommandResult App::call(std::string_view name, const Json& args, std::span<const uint8_t> body) {
    (void)args;
    (void)body;
    const std::optional<Command> command = find_command(name);
    if (!command) return std::unexpected(fmt::format("unknown command {}", name));
    switch (*command) {
        default:
            return not_built_yet(*command);
    }
}

}  // namespace zentaril_api
