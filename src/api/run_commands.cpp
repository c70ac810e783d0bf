#include "api/run_commands.h"

#include <chrono>

#include <fmt/core.h>

#include "api/args.h"
#include "api/json_builders.h"
#include "api/messages.h"
#include "core/export/export_dispatch.h"
#include "run/http_client.h"
#include "run/ultimate.h"
#include "run/vice_run.h"

namespace zentaril_api {

bool needs_supercpu(App& app) {
    return app.lock_document()->settings().format == zentaril::Format::koalascpu;
}

zentaril::Result<std::vector<uint8_t>> build_run_program(App& app) {
    auto document = app.lock_document();
    auto view = document->edited_picture();
    if (!view) return std::unexpected(std::move(view.error()));
    auto conversion = document->converted();
    if (!conversion) return std::unexpected(std::move(conversion.error()));
    auto program = zentaril::export_picture(**conversion, view->picture, "prg", zentaril::ExportOptions{});
    if (!program) return std::unexpected(std::move(program.error()));
    return std::move(*program);
}

CommandResult vice_find_command(const Json& args) {
    auto vice = arg_opt_path(args, "vice");
    if (!vice) return std::unexpected(std::move(vice.error()));
    Reply reply;
    reply.json = Json::object();
    if (auto found = zentaril::find_vice(false, *vice))
        reply.json["vice"] = lossy_string(*found);
    else
        reply.json["vice"] = nullptr;
    return reply;
}

CommandResult run_vice_command(App& app, const Json& args) {
    auto ntsc = arg_opt_bool(args, "ntsc");
    if (!ntsc) return std::unexpected(std::move(ntsc.error()));
    auto vice = arg_opt_path(args, "vice");
    if (!vice) return std::unexpected(std::move(vice.error()));

    // The program is built under the document lock, which is let go before
    // VICE is talked to: a run can take seconds, and the page goes on meanwhile.
    auto program = build_run_program(app);
    if (!program) return std::unexpected(std::move(program.error()));
    auto launch = zentaril::locate_vice(needs_supercpu(app), *vice);
    if (!launch) return std::unexpected(run_error_string(launch.error()));
    launch->ntsc = ntsc->value_or(false);
    auto outcome = zentaril::run_in_vice(*launch, *program);
    if (!outcome) return std::unexpected(run_error_string(outcome.error()));

    Reply reply;
    reply.json = Json::object();
    reply.json["how"] = zentaril::run_how_text(outcome->how);
    reply.json["machine"] = zentaril::exe_stem(launch->exe);
    reply.json["ms"] = double(outcome->elapsed.count()) / 1e6;
    reply.json["vice"] = lossy_string(launch->exe);
    return reply;
}

CommandResult ultimate_info_command(const Json& args) {
    auto host = arg_string(args, "host");
    if (!host) return std::unexpected(std::move(host.error()));
    auto info = zentaril::ultimate_get_info(*host);
    if (!info) return std::unexpected(run_error_string(info.error()));
    // The turbo setting goes into the information as one of its members, so
    // information of another shape is no Ultimate's.
    if (!info->is_object())
        return std::unexpected(
            fmt::format("{} didn't answer as an Ultimate does (its information isn't a JSON object)",
                        zentaril::one_line(*host)));
    Reply reply;
    reply.json = std::move(*info);
    if (auto config = zentaril::ultimate_config(*host, "U64 Specific Settings", "Turbo Control")) {
        auto current = find_current_value(*config);
        reply.json["turbo_control"] = current ? std::move(*current) : Json(nullptr);
    }
    return reply;
}

CommandResult run_ultimate_command(App& app, const Json& args) {
    if (needs_supercpu(app))
        return std::unexpected(
            std::string("this picture needs a SuperCPU: the C64 Ultimate has none (run it in VICE's xscpu64)"));
    auto host_arg = arg_opt_string(args, "host");
    if (!host_arg) return std::unexpected(std::move(host_arg.error()));
    std::string host = host_arg->value_or(std::string());
    const size_t first = host.find_first_not_of(" \t\n\r\v\f");
    host = first == std::string::npos ? std::string() : host.substr(first, host.find_last_not_of(" \t\n\r\v\f") - first + 1);
    if (host.empty()) return std::unexpected(std::string("set your C64 Ultimate's address in Preferences first"));

    auto program = build_run_program(app);
    if (!program) return std::unexpected(std::move(program.error()));
    const auto start = std::chrono::steady_clock::now();
    if (auto sent = zentaril::ultimate_run_prg(host, *program); !sent)
        return std::unexpected(run_error_string(sent.error()));
    const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    Reply reply;
    reply.json = Json{{"ms", took.count()}};
    return reply;
}

}  // namespace zentaril_api
