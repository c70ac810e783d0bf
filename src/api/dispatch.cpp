#include <fmt/core.h>

#include "api/app.h"
#include "api/args.h"
#include "api/commands.h"
#include "api/crt_commands.h"
#include "api/dither_commands.h"
#include "api/edit_commands.h"
#include "api/export_commands.h"
#include "api/init_catalogue.h"
#include "api/open_commands.h"
#include "api/preset_commands.h"
#include "api/project_commands.h"
#include "api/recovery_commands.h"
#include "api/render.h"
#include "api/selection_commands.h"
#include "api/state.h"
#include "api/stroke_commands.h"
#include "api/text_commands.h"

namespace zentaril_api {
namespace {

// A command of the page whose work is not in this build yet says so plainly,
// which the page shows as a notice, rather than failing in some other way.
CommandResult not_built_yet(Command command) {
    return std::unexpected(fmt::format("the {} command is not built yet", command_name(command)));
}

// Reads every argument with its reader, in order; the first failure is the
// command's error, and nothing has been changed by then.
template <typename... Results>
std::optional<std::string> first_failure(const Results&... results) {
    std::optional<std::string> failure;
    ((failure || results.has_value() ? void() : void(failure = results.error())), ...);
    return failure;
}

// The arguments of each command are read before any of its work, so a
// command whose work is still missing refuses bad arguments exactly as the
// finished one will.
CommandResult read_then_not_built(Command command, std::optional<std::string> failure) {
    if (failure) return std::unexpected(std::move(*failure));
    return not_built_yet(command);
}

// Makes the slow best-quality conversion; the answer is built while the
// document is still locked, so it tells of this very result.
CommandResult refine_command(App& app) {
    auto document = app.lock_document();
    auto refined = document->refine();
    if (!refined) return std::unexpected(std::move(refined.error()));
    Reply reply;
    reply.json = Json::object();
    reply.json["refined"] = *refined;
    reply.json["held"] = document->refine_held();
    return reply;
}

}  // namespace

CommandResult App::call(std::string_view name, const Json& args, std::span<const uint8_t> body) {
    const std::optional<Command> command = find_command(name);
    if (!command) return std::unexpected(fmt::format("unknown command {}", name));
    switch (*command) {
        case Command::open_file:
            return open_file_command(*this, args);
        case Command::open_file_bytes:
            return open_file_bytes_command(*this, args, body);
        case Command::open_project:
            return open_project_command(*this, args);
        case Command::save_project:
            return save_project_command(*this, args);
        case Command::open_source:
            return open_source_command(*this, args);
        case Command::open_source_bytes:
            return open_source_bytes_command(*this, args, body);
        case Command::remove_source:
            return remove_source_command(*this, args);
        case Command::bake:
            return bake_command(*this);
        case Command::state:
            return state_json(*this);
        case Command::init:
            return Reply{init_catalogue(), {}};
        case Command::undo:
            (void)lock_document()->undo();
            return state_json(*this);
        case Command::redo:
            (void)lock_document()->redo();
            return state_json(*this);
        case Command::go_to: {
            auto done = arg_usize(args, "done");
            if (!done) return std::unexpected(std::move(done.error()));
            lock_document()->go_to(size_t(*done));
            return state_json(*this);
        }
        case Command::new_document:
            return new_document_command(*this, args);
        case Command::refine:
            return refine_command(*this);
        case Command::paint:
            return paint_command(*this, args, body);
        case Command::sketch_paint:
            return sketch_paint_command(*this, args, body);
        case Command::clear_edits:
            return clear_edits_command(*this);
        case Command::sketch_clear:
            return sketch_clear_command(*this);
        case Command::save_selection:
        case Command::load_selection:
        case Command::rename_selection:
        case Command::delete_selection:
            return selection_commands(*this, name, args, body);
        case Command::set_settings:
            return set_settings_command(*this, args);
        case Command::set_sheet_roles:
            return set_sheet_roles_command(*this, args);
        case Command::recolor_clashes:
            return recolor_clashes_command(*this);
        case Command::export_targets:
            return export_targets_command(*this);
        case Command::export_picture:
            return export_command(*this, args);
        case Command::render: {
            auto sketch = arg_opt_bool(args, "sketch");
            if (!sketch) return std::unexpected(std::move(sketch.error()));
            return render_picture(*this, sketch->value_or(true));
        }
        case Command::crt_signal:
            return crt_signal_command(*this, args);
        case Command::dither_piece:
            return dither_piece_command(args, body);
        case Command::text:
        case Command::fonts:
            return text_commands(name, args);
        case Command::save_preset:
        case Command::apply_preset:
        case Command::delete_preset:
        case Command::preset_for_new:
        case Command::presets_set_aside:
            return presets_commands(*this, name, args);
        case Command::recovery:
        case Command::recover:
        case Command::discard_recovery:
        case Command::autosave:
            return recovery_commands(*this, name, args);
        case Command::source_preview:
            return read_then_not_built(*command, first_failure(source_preview_args(args)));
        case Command::vice_find:
            return read_then_not_built(*command, first_failure(arg_opt_path(args, "vice")));
        case Command::run_vice:
            return read_then_not_built(
                *command, first_failure(arg_opt_bool(args, "ntsc"), arg_opt_path(args, "vice")));
        case Command::ultimate_info:
            return read_then_not_built(*command, first_failure(arg_string(args, "host")));
        case Command::run_ultimate:
            return read_then_not_built(*command, first_failure(arg_opt_string(args, "host")));
        default:
            return not_built_yet(*command);
    }
}

}  // namespace zentaril_api
