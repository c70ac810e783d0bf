#include "api/commands.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace zentaril_api {
namespace {

TEST(FindCommand, KnowsExactlyThe59Names) {
    std::set<std::string> seen;
    for (const CommandRow& row : command_table()) {
        EXPECT_EQ(find_command(row.name), &row) << row.name;
        EXPECT_TRUE(seen.insert(std::string(row.name)).second) << row.name;
    }
    EXPECT_EQ(seen.size(), 59u);
    for (const char* name : {"new", "goto", "export", "open_source_bytes", "presets_set_aside",
                             "discard_recovery", "crt_signal", "state", "ks_check"})
        EXPECT_TRUE(find_command(name)) << name;
}

// The order the names are listed in, by length and then as the page first
// listed them, is kept: lists of commands made from the table follow it.
TEST(FindCommand, KeepsTheNamesInTheirOrder) {
    const char* const names[] = {
        "new", "init", "text", "undo", "redo", "goto", "bake", "fonts", "state", "paint",
        "render", "refine", "export", "recover", "ks_check", "ecm_snap", "run_vice", "autosave",
        "recovery", "open_file", "vice_find", "crt_signal", "tune_sound", "viewer_tune", "bitmap_only", "sheet_roles",
        "charset_set", "save_preset", "clear_edits", "open_source", "dither_piece",
        "apply_preset", "set_settings", "sketch_paint", "sketch_clear", "run_ultimate",
        "open_project", "save_project", "read_charset", "charset_merge", "delete_preset", "remove_source",
        "ultimate_info", "preset_for_new", "save_selection", "load_selection", "source_preview",
        "framed_preview", "export_targets", "set_sheet_roles", "recolor_clashes",
        "open_file_bytes", "rename_selection", "delete_selection", "transparent_mask",
        "discard_recovery", "presets_set_aside", "open_source_bytes", "read_charset_bytes"};
    ASSERT_EQ(command_table().size(), std::size(names));
    for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(command_table()[i].name, names[i]);
}

TEST(FindCommand, RefusesAnyOtherSpelling) {
    for (const char* name : {"", "ne", "Undo", "undo ", " undo", "UNDO", "und", "open_source_bytes_",
                             "open_source_byte", "renderx", "go_to", "new\t", "exports",
                             "a_very_long_command_name"})
        EXPECT_FALSE(find_command(name)) << '"' << name << '"';
    EXPECT_FALSE(find_command(std::string_view("new\0", 4)));
}

}  // namespace
}  // namespace zentaril_api
