#include "api/commands.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace zentaril_api {
namespace {

TEST(FindCommand, KnowsExactlyThe55Names) {
    std::set<std::string> seen;
    for (size_t i = 0; i < command_count; ++i) {
        const auto command = static_cast<Command>(i);
        const std::string name(command_name(command));
        EXPECT_EQ(find_command(name), command) << name;
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
    EXPECT_EQ(seen.size(), 55u);
    for (const char* name : {"new", "goto", "export", "open_source_bytes", "presets_set_aside",
                             "discard_recovery", "crt_signal", "state", "ks_check"})
        EXPECT_TRUE(find_command(name)) << name;
    EXPECT_EQ(find_command("goto"), Command::go_to);
    EXPECT_EQ(find_command("new"), Command::new_document);
    EXPECT_EQ(find_command("export"), Command::export_picture);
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
