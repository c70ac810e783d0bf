#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "api/reply.h"

namespace zentaril_api {

class App;

// What runs one command: the application, the command's JSON arguments and
// its raw body (often empty).
using CommandHandler = CommandResult (*)(App& app, const Json& args, std::span<const uint8_t> body);

// One command the page can send: the name it sends, what runs it, and what
// it does in the user's words, as a sentence about it begins ("Making the
// C64 picture"): the answer of a command the system ran out of memory for
// names it. A row without a handler is a command whose work is not in this
// build yet; the dispatcher answers it with "the {name} command is not
// built yet".
struct CommandRow {
    std::string_view name;
    CommandHandler handler = nullptr;
    std::string_view doing;
};

// Every command, in the order of their names' lengths (which the lookup
// relies on and the table checks when it is compiled).
[[nodiscard]] std::span<const CommandRow> command_table();

// The row of the command with exactly this name (same bytes, same case,
// nothing trimmed), or null when there is none.
[[nodiscard]] const CommandRow* find_command(std::string_view name);

// The answer to a command whose work is not built yet.
[[nodiscard]] CommandResult not_built_yet(std::string_view name);

}  // namespace zentaril_api
