#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "api/app.h"
#include "api/reply.h"

namespace zentaril_api {

// One request of the page as a window shell or the browser-mode server
// delivers it.
struct CallRequest {
    // The name of the shell command that was invoked; only "call" is ours.
    std::string_view invoked;
    // The value of a request header, if the request has it.
    std::function<std::optional<std::string_view>(std::string_view name)> header;
    // The raw body; nothing when the shell delivered the body as JSON.
    std::optional<std::span<const uint8_t>> body;
};

// Runs a command so that a failure which aborts it (an exception: a broken
// invariant, an index out of range) becomes the ordinary error
// "internal error in {name}: {message}". Locks the command held are released
// as the exception unwinds, so the next command goes on as usual.
template <typename Run>
[[nodiscard]] CommandResult contain_failures(std::string_view name, Run&& run) noexcept {
    try {
        try {
            return std::forward<Run>(run)();
        } catch (const std::exception& failure) {
            return std::unexpected(fmt::format("internal error in {}: {}", name, failure.what()));
        } catch (...) {
            return std::unexpected(fmt::format("internal error in {}: a panic", name));
        }
    } catch (...) {
        // Only building the message itself can get here (out of memory).
        return std::unexpected(std::string("internal error"));
    }
}

// The answer of a command `name` that the system ran out of memory for:
// what the command was doing, the open picture and its size when there is
// one, and what to do. Takes the document lock.
[[nodiscard]] std::string out_of_memory_message(App& app, std::string_view name);

// `App::call` with its failures contained; a command the system runs out of
// memory for answers out_of_memory_message.
[[nodiscard]] CommandResult app_call_shim(App& app, std::string_view name, const Json& args,
                                          std::span<const uint8_t> body);

// The handler of the shell command "call": reads the command name from
// "x-cmd", the arguments from "x-args" and the raw body, runs the command and
// gives the framed reply, an error framed as {"error": text}. Every request
// named "call" is answered; any other name is declined (nothing). Where the
// memory runs out, reading the arguments, in the command or framing its
// reply, the answer is out_of_memory_message.
[[nodiscard]] std::optional<std::string> call_command(App& app, const CallRequest& request);

}  // namespace zentaril_api
