#include <fmt/core.h>

#include "api/app.h"
#include "api/commands.h"

namespace zentaril_api {

CommandResult App::call(std::string_view name, const Json& args, std::span<const uint8_t> body) {
    const CommandRow* command = find_command(name);
    if (!command) return std::unexpected(fmt::format("unknown command {}", name));
    if (!command->handler) return not_built_yet(command->name);
    return command->handler(*this, args, body);
}

}  // namespace zentaril_api
