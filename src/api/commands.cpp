#include "api/commands.h"

#include <array>

namespace zentaril_api {
namespace {

constexpr std::array<std::string_view, command_count> names = {
    "new",
    "init", "text", "undo", "redo", "goto", "bake",
    "fonts", "state", "paint",
    "render", "refine", "export",
    "recover",
    "ks_check", "ecm_snap", "run_vice", "autosave", "recovery",
    "open_file", "vice_find",
    "crt_signal",
    "bitmap_only", "sheet_roles", "charset_set", "save_preset", "clear_edits", "open_source",
    "dither_piece", "apply_preset", "set_settings", "sketch_paint", "sketch_clear",
    "run_ultimate", "open_project", "save_project",
    "charset_merge", "delete_preset", "remove_source", "ultimate_info",
    "preset_for_new", "save_selection", "load_selection", "source_preview", "framed_preview",
    "export_targets",
    "set_sheet_roles", "recolor_clashes", "open_file_bytes",
    "rename_selection", "delete_selection", "transparent_mask", "discard_recovery",
    "presets_set_aside", "open_source_bytes",
};

// The names are listed by length, so the candidates of one length are one
// run of the table: [first[n], first[n + 1]).
constexpr std::array<size_t, 19> first_of_length = [] {
    std::array<size_t, 19> first{};
    size_t i = 0;
    for (size_t length = 0; length < first.size(); ++length) {
        while (i < names.size() && names[i].size() < length) ++i;
        first[length] = i;
    }
    return first;
}();

static_assert(first_of_length[3] == 0 && first_of_length[4] == 1 && first_of_length[18] == 55);

}  // namespace

std::optional<Command> find_command(std::string_view name) {
    // A branch on the length leaves at most eight candidates, each compared
    // as one fixed-size block of bytes.
    if (name.size() < 3 || name.size() > 17) return std::nullopt;
    for (size_t i = first_of_length[name.size()]; i < first_of_length[name.size() + 1]; ++i)
        if (names[i] == name) return static_cast<Command>(i);
    return std::nullopt;
}

std::string_view command_name(Command command) { return names[static_cast<size_t>(command)]; }

}  // namespace zentaril_api
