#include "api/run_commands.h"

#include "api/args.h"
#include "api/json_builders.h"
#include "api/messages.h"
#include "core/export/export_dispatch.h"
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

}  // namespace zentaril_api
