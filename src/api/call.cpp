#include "api/call.h"

#include "api/call_args.h"

namespace zentaril_api {

CommandResult app_call_shim(App& app, std::string_view name, const Json& args,
                            std::span<const uint8_t> body) {
    return contain_failures(name, [&] { return app.call(name, args, body); });
}

std::optional<std::string> call_command(App& app, const CallRequest& request) {
    if (request.invoked != "call") return std::nullopt;
    const auto header = [&](std::string_view key) -> std::string_view {
        return header_text(request.header ? request.header(key) : std::nullopt);
    };
    const std::string name(header("x-cmd"));
    const Json args = parse_call_args(header("x-args"));
    const std::span<const uint8_t> body = request.body.value_or(std::span<const uint8_t>{});

    CommandResult result = app_call_shim(app, name, args, body);
    if (!result) return frame_reply(error_reply(std::move(result.error())));
    return frame_reply(*result);
}

}  // namespace zentaril_api
