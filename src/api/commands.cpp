// The table of the page's commands: one row a command, naming the function
// that runs it. A new command is one row here and its handler.
#include "api/commands.h"

#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

#include "api/app.h"
#include "api/args.h"
#include "api/bitmap_sprite_commands.h"
#include "api/charset_commands.h"
#include "api/charset_file_commands.h"
#include "api/crt_commands.h"
#include "api/dither_commands.h"
#include "api/edit_commands.h"
#include "api/sheet_commands.h"
#include "api/export_commands.h"
#include "api/init_catalogue.h"
#include "api/open_commands.h"
#include "api/preset_commands.h"
#include "api/preview_commands.h"
#include "api/project_commands.h"
#include "api/recovery_commands.h"
#include "api/render.h"
#include "api/run_commands.h"
#include "api/selection_commands.h"
#include "api/state.h"
#include "api/stroke_commands.h"
#include "api/text_commands.h"

namespace zentaril_api {
namespace {

using Body = std::span<const uint8_t>;

// Runs a command function of any of the shapes the command files use, each
// taking only what it needs of the application, the arguments and the body.
template <auto run>
CommandResult handler(App& app, const Json& args, Body body) {
    using Run = decltype(run);
    if constexpr (std::is_invocable_v<Run, App&, const Json&, Body>) return run(app, args, body);
    else if constexpr (std::is_invocable_v<Run, App&, const Json&>) return run(app, args);
    else if constexpr (std::is_invocable_v<Run, App&>) return run(app);
    else if constexpr (std::is_invocable_v<Run, const Json&, Body>) return run(args, body);
    else if constexpr (std::is_invocable_v<Run, const Json&>) return run(args);
    else return run();
}

CommandResult init_command() { return Reply{init_catalogue(), {}}; }

CommandResult undo_command(App& app) {
    (void)app.lock_document()->undo();
    return state_json(app);
}

CommandResult redo_command(App& app) {
    (void)app.lock_document()->redo();
    return state_json(app);
}

CommandResult go_to_command(App& app, const Json& args) {
    auto done = arg_usize(args, "done");
    if (!done) return std::unexpected(std::move(done.error()));
    app.lock_document()->go_to(size_t(*done));
    return state_json(app);
}

CommandResult render_command(App& app, const Json& args) {
    auto sketch = arg_opt_bool(args, "sketch");
    if (!sketch) return std::unexpected(std::move(sketch.error()));
    return render_picture(app, sketch->value_or(true));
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

// Listed by the names' lengths, so that the candidates of one length are
// one run of the table. A command still to be built has no handler.
constexpr std::array rows = {
    CommandRow{"new", handler<new_document_command>, "Starting a new picture"},
    CommandRow{"init", handler<init_command>, "Starting Zentaril"},
    CommandRow{"text", handler<text_command>, "Drawing the text"},
    CommandRow{"undo", handler<undo_command>, "Undoing the last change"},
    CommandRow{"redo", handler<redo_command>, "Redoing the change"},
    CommandRow{"goto", handler<go_to_command>, "Stepping through the history"},
    CommandRow{"bake", handler<bake_command>, "Freezing the picture into the hand edits"},
    CommandRow{"fonts", handler<fonts_command>, "Listing the fonts"},
    CommandRow{"state", handler<state_json>, "Reading the document's state"},
    CommandRow{"paint", handler<paint_command>, "Painting the stroke"},
    CommandRow{"render", handler<render_command>, "Making the C64 picture"},
    CommandRow{"refine", handler<refine_command>, "Refining the C64 picture"},
    CommandRow{"export", handler<export_command>, "Exporting the picture"},
    CommandRow{"recover", handler<recover_command>, "Restoring the unsaved work"},
    CommandRow{"ks_check", handler<ks_check_command>, "Checking the sprite's place"},
    CommandRow{"ecm_snap", handler<ecm_snap_command>, "Snapping the cells to the patterns of the others"},
    CommandRow{"run_vice", handler<run_vice_command>, "Running the picture in VICE"},
    CommandRow{"autosave", handler<autosave_command>, "Keeping the unsaved work"},
    CommandRow{"recovery", handler<recovery_command>, "Listing the unsaved work"},
    CommandRow{"open_file", handler<open_file_command>, "Opening the file"},
    CommandRow{"vice_find", handler<vice_find_command>, "Looking for VICE"},
    CommandRow{"crt_signal", handler<crt_signal_command>, "Making the CRT view"},
    CommandRow{"tune_sound", handler<tune_sound_command>, "Playing the tune"},
    CommandRow{"viewer_tune", handler<viewer_tune_command>, "Measuring the viewer's tune"},
    CommandRow{"bitmap_only", handler<bitmap_only_command>, "Showing the bitmap without its sprites"},
    CommandRow{"sheet_roles", handler<sheet_roles_command>, "Reading the sprite sheet's colours"},
    CommandRow{"charset_set", handler<charset_set_command>, "Redrawing the characters"},
    CommandRow{"save_preset", handler<save_preset_command>, "Saving the preset"},
    CommandRow{"clear_edits", handler<clear_edits_command>, "Clearing the hand edits"},
    CommandRow{"open_source", handler<open_source_command>, "Opening the new source picture"},
    CommandRow{"dither_piece", handler<dither_piece_command>, "Dithering the region"},
    CommandRow{"apply_preset", handler<apply_preset_command>, "Applying the preset"},
    CommandRow{"set_settings", handler<set_settings_command>, "Changing the settings"},
    CommandRow{"sketch_paint", handler<sketch_paint_command>, "Painting the sketch"},
    CommandRow{"sketch_clear", handler<sketch_clear_command>, "Clearing the sketch"},
    CommandRow{"run_ultimate", handler<run_ultimate_command>, "Sending the picture to the Ultimate"},
    CommandRow{"open_project", handler<open_project_command>, "Opening the project"},
    CommandRow{"save_project", handler<save_project_command>, "Saving the project"},
    CommandRow{"read_charset", handler<read_charset_command>, "Reading the character set"},
    CommandRow{"charset_merge", handler<charset_merge_command>, "Merging the characters"},
    CommandRow{"delete_preset", handler<delete_preset_command>, "Deleting the preset"},
    CommandRow{"remove_source", handler<remove_source_command>, "Removing the source picture"},
    CommandRow{"ultimate_info", handler<ultimate_info_command>, "Reading the Ultimate's details"},
    CommandRow{"preset_for_new", handler<preset_for_new_command>, "Choosing the preset for new pictures"},
    CommandRow{"save_selection", handler<save_selection_command>, "Saving the selection"},
    CommandRow{"load_selection", handler<load_selection_command>, "Loading the selection"},
    CommandRow{"source_preview", handler<source_preview_command>, "Showing the whole source picture"},
    CommandRow{"framed_preview", handler<framed_preview_command>, "Showing the framed source"},
    CommandRow{"export_targets", handler<export_targets_command>, "Listing the export formats"},
    CommandRow{"set_sheet_roles", handler<set_sheet_roles_command>, "Changing the sprite sheet's colours"},
    CommandRow{"recolor_clashes", handler<recolor_clashes_command>, "Recoloring the clashing cells"},
    CommandRow{"open_file_bytes", handler<open_file_bytes_command>, "Opening the file"},
    CommandRow{"rename_selection", handler<rename_selection_command>, "Renaming the selection"},
    CommandRow{"delete_selection", handler<delete_selection_command>, "Deleting the selection"},
    CommandRow{"transparent_mask", handler<transparent_mask_command>, "Marking the pixels the frame leaves uncovered"},
    CommandRow{"discard_recovery", handler<discard_recovery_command>, "Discarding the unsaved work"},
    CommandRow{"presets_set_aside", handler<presets_set_aside_command>, "Setting the unreadable presets file aside"},
    CommandRow{"open_source_bytes", handler<open_source_bytes_command>, "Opening the new source picture"},
    CommandRow{"read_charset_bytes", handler<read_charset_bytes_command>, "Reading the character set"},
};

constexpr size_t longest_name = [] {
    size_t longest = 0;
    for (const CommandRow& row : rows) {
        // A row out of length order would be missed by the lookup.
        if (row.name.size() < longest) throw "the command table must be in order of name length";
        // A command the system runs out of memory for is named by it.
        if (row.doing.empty()) throw "every command must say what it does";
        longest = row.name.size();
    }
    return longest;
}();

// Where the names of each length start: [first[n], first[n + 1]).
constexpr std::array<size_t, longest_name + 2> first_of_length = [] {
    std::array<size_t, longest_name + 2> first{};
    size_t i = 0;
    for (size_t length = 0; length < first.size(); ++length) {
        while (i < rows.size() && rows[i].name.size() < length) ++i;
        first[length] = i;
    }
    return first;
}();

}  // namespace

std::span<const CommandRow> command_table() { return rows; }

const CommandRow* find_command(std::string_view name) {
    // A branch on the length leaves at most eight candidates, each compared
    // as one fixed-size block of bytes.
    if (name.size() > longest_name) return nullptr;
    for (size_t i = first_of_length[name.size()]; i < first_of_length[name.size() + 1]; ++i)
        if (rows[i].name == name) return &rows[i];
    return nullptr;
}

// A command of the page whose work is not in this build yet says so plainly,
// which the page shows as a notice, rather than failing in some other way.
CommandResult not_built_yet(std::string_view name) {
    return std::unexpected(fmt::format("the {} command is not built yet", name));
}

}  // namespace zentaril_api
