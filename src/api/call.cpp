#include "api/call.h"

#include <new>

#include "api/call_args.h"
#include "api/commands.h"

namespace zentaril_api {

std::string out_of_memory_message(App& app, std::string_view name) {
    const CommandRow* row = find_command(name);
    const std::string doing = row && !row->doing.empty() ? std::string(row->doing)
                                                         : fmt::format("The {} command", name);
    // The open picture is what the user can make smaller; its size tells
    // them how large it is. The command's locks went as it unwound.
    auto document = app.lock_document();
    const auto& source = document->source();
    if (source && source->pixels)
        return fmt::format(
            "{} needs more memory than is free, with {} ({} × {} pixels) open: close other programs, "
            "or open a smaller picture.",
            doing, source->name, source->pixels->width, source->pixels->height);
    return fmt::format("{} needs more memory than is free: close other programs, then try again.", doing);
}

CommandResult app_call_shim(App& app, std::string_view name, const Json& args,
                            std::span<const uint8_t> body) {
    return contain_failures(name, [&]() -> CommandResult {
        try {
            return app.call(name, args, body);
        } catch (const std::bad_alloc&) {
            // Running out of memory is no broken invariant: the command
            // stops, what it had changed is rolled back as it unwinds, and
            // the user is told what needed the memory.
            return std::unexpected(out_of_memory_message(app, name));
        }
    });
}

std::optional<std::string> call_command(App& app, const CallRequest& request) {
    if (request.invoked != "call") return std::nullopt;
    const auto header = [&](std::string_view key) -> std::string_view {
        return header_text(request.header ? request.header(key) : std::nullopt);
    };
    const std::string name(header("x-cmd"));
    // Arguments that came but can't be read stop the command before it
    // runs: "x-args" with bytes a header may not hold is no argument text.
    const std::optional<std::string_view> raw_args = request.header ? request.header("x-args") : std::nullopt;
    if (raw_args && !raw_args->empty() && header("x-args").empty())
        return frame_reply(error_reply("The command's arguments hold bytes other than printable ASCII, so nothing "
                                       "was done."));
    try {
        Result<Json> args = parse_call_args(header("x-args"));
        if (!args) return frame_reply(error_reply(std::move(args.error())));
        const std::span<const uint8_t> body = request.body.value_or(std::span<const uint8_t>{});

        CommandResult result = app_call_shim(app, name, *args, body);
        if (!result) return frame_reply(error_reply(std::move(result.error())));
        return frame_reply(*result);
    } catch (const std::bad_alloc&) {
        // The arguments, or the framed copy of a reply the command made
        // (a preview's pixels), had no room: the reply went as it unwound,
        // and the user is told what needed the memory all the same.
    }
    return frame_reply(error_reply(out_of_memory_message(app, name)));
}

}  // namespace zentaril_api
