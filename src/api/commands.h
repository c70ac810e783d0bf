#pragma once
#include <optional>
#include <string_view>

namespace zentaril_api {

// The 55 commands the page can send, in the order of their names' lengths.
enum class Command {
    new_document,
    init, text, undo, redo, go_to, bake,
    fonts, state, paint,
    render, refine, export_picture,
    recover,
    ks_check, ecm_snap, run_vice, autosave, recovery,
    open_file, vice_find,
    crt_signal,
    bitmap_only, sheet_roles, charset_set, save_preset, clear_edits, open_source,
    dither_piece, apply_preset, set_settings, sketch_paint, sketch_clear, run_ultimate,
    open_project, save_project,
    charset_merge, delete_preset, remove_source, ultimate_info,
    preset_for_new, save_selection, load_selection, source_preview, framed_preview,
    export_targets,
    set_sheet_roles, recolor_clashes, open_file_bytes,
    rename_selection, delete_selection, transparent_mask, discard_recovery,
    presets_set_aside, open_source_bytes,
};

inline constexpr size_t command_count = 55;

// The command with exactly this name (same bytes, same case, nothing
// trimmed), if there is one.
[[nodiscard]] std::optional<Command> find_command(std::string_view name);

// The name the page sends for a command.
[[nodiscard]] std::string_view command_name(Command command);

}  // namespace zentaril_api
