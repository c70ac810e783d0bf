#include "run/vice_find.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace zentaril {
namespace {
namespace fs = std::filesystem;

// A scratch folder with executables made on demand.
class ViceFind : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("zentaril-vice-find-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        ::chmod(root_.c_str(), 0755);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path program(const fs::path& relative, fs::perms perms = fs::perms(0755)) {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, perms);
        return path;
    }
    fs::path folder(const fs::path& relative) {
        fs::create_directories(root_ / relative);
        ::chmod((root_ / relative).c_str(), 0755);
        return root_ / relative;
    }
    // Only what a test names: no environment, PATH or system folders.
    ViceSearchPlaces nowhere() const { return {}; }

    fs::path root_;
};

TEST_F(ViceFind, ConfiguredPlaces) {
    const fs::path only_bin = program("a/bin/x64sc").parent_path().parent_path();
    program("b/x64sc");
    program("b/bin/x64sc");
    const fs::path named = program("emu/my-x64sc");
    const fs::path plain = program("vice/bin/x64sc");
    const fs::path beside = program("vice/bin/xscpu64");
    const fs::path upper = program("other/XSCPU64");
    const fs::path lone = program("lone/x64sc");
    program("not-executable/x64sc", fs::perms(0644));

    struct Case {
        const char* name;
        bool scpu;
        fs::path configured;
        std::optional<fs::path> found;
    };
    const Case cases[] = {
        {"a folder with only bin/x64sc", false, only_bin, root_ / "a/bin/x64sc"},
        {"a folder with both: its own", false, root_ / "b", root_ / "b/x64sc"},
        {"a file, whatever its name", false, named, named},
        {"x64sc named, xscpu64 beside it", true, plain, beside},
        {"xscpu64 named in capitals", true, upper, upper},
        {"x64sc named, nothing beside it", true, lone, std::nullopt},
        {"a file that can't be executed", false, root_ / "not-executable/x64sc", std::nullopt},
        {"a folder without it", false, root_ / "emu", std::nullopt},
        {"a path that isn't there", false, root_ / "missing", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_vice_in(c.scpu, c.configured, nowhere()), c.found);
    }
}

TEST_F(ViceFind, SearchOrderAndSkippedEntries) {
    const fs::path configured = program("conf/x64sc");
    const fs::path from_env = program("env/x64sc");
    const fs::path on_path = program("path2/x64sc");
    program("path1/bin/x64sc");  // a PATH entry's bin is not looked into

    ViceSearchPlaces places;
    places.environment = (root_ / "env").string();
    places.path_variable = ":" + (root_ / "path1").string() + "::" + (root_ / "path2").string() + ":";
    EXPECT_EQ(find_vice_in(false, configured, places), configured);
    EXPECT_EQ(find_vice_in(false, root_ / "nothing-here", places), from_env);
    places.environment = "";
    EXPECT_EQ(find_vice_in(false, std::nullopt, places), on_path);

    // Empty settings and PATH entries stand for the current folder, which is
    // never searched.
    const fs::path here = fs::current_path();
    fs::current_path(root_ / "conf");
    ViceSearchPlaces empties;
    empties.environment = "";
    empties.path_variable = "::";
    const auto found = find_vice_in(false, fs::path(), empties);
    fs::current_path(here);
    EXPECT_EQ(found, std::nullopt);
}

TEST_F(ViceFind, InstallFoldersNewestVersionFirstAndOnlyWhereNobodyElseWrites) {
    program("opt/vice-3.8/bin/x64sc");
    const fs::path newest = program("opt/GTK3VICE-3.9-linux/bin/x64sc");
    program("opt/vice/bin/x64sc");
    ViceSearchPlaces places;
    places.install_roots = {root_ / "opt"};
    EXPECT_EQ(find_vice_in(false, std::nullopt, places), newest);

    // A folder other users may write to could hold a planted program.
    ::chmod(newest.parent_path().c_str(), 0777);
    EXPECT_EQ(find_vice_in(false, std::nullopt, places), root_ / "opt/vice-3.8/bin/x64sc");
    ::chmod(newest.parent_path().c_str(), 0755);

    ViceSearchPlaces bins;
    const fs::path shared = folder("shared-bin");
    program("shared-bin/x64sc");
    ::chmod(shared.c_str(), 0777);
    bins.install_bins = {shared, folder("good-bin")};
    program("good-bin/x64sc");
    EXPECT_EQ(find_vice_in(false, std::nullopt, bins), root_ / "good-bin/x64sc");
}

TEST_F(ViceFind, LocateGivesPortsOrTheNotFoundMessage) {
    const auto plain = locate_vice_in(false, program("v/x64sc"), nowhere());
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->port, 6564);
    EXPECT_FALSE(plain->scpu);
    EXPECT_FALSE(plain->ntsc);
    const auto scpu = locate_vice_in(true, program("v/xscpu64"), nowhere());
    ASSERT_TRUE(scpu.has_value());
    EXPECT_EQ(scpu->port, 6565);
    EXPECT_TRUE(scpu->scpu);

    const auto missing = locate_vice_in(false, std::nullopt, nowhere());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(run_error_text(missing.error()),
              "VICE (x64sc) wasn't found: set VICE's path in the settings, or put x64sc on the PATH");
    const auto missing_scpu = locate_vice_in(true, std::nullopt, nowhere());
    ASSERT_FALSE(missing_scpu.has_value());
    EXPECT_EQ(run_error_text(missing_scpu.error()),
              "VICE's SuperCPU emulator (xscpu64) wasn't found: set VICE's path in the settings, or put "
              "xscpu64 on the PATH");
}

TEST(ViceVersions, FolderNamesAndTheirOrder) {
    using V = std::vector<uint32_t>;
    EXPECT_EQ(folder_version("GTK3VICE-3.9-win64"), (V{3, 9}));
    EXPECT_EQ(folder_version("WinVICE-2.4.24-x64"), (V{2, 4, 24}));
    EXPECT_EQ(folder_version("vice"), V{});
    EXPECT_EQ(folder_version("vice-3..7"), (V{3, 7}));
    EXPECT_EQ(folder_version("vice-99999999999.2"), (V{2}));
    EXPECT_EQ(folder_version("emu-3.1"), (V{3, 1}));

    EXPECT_TRUE(compare_vice_versions("vice-3.9", "vice-3.8"));
    EXPECT_TRUE(compare_vice_versions("vice-3.8.1", "vice-3.8"));
    EXPECT_FALSE(compare_vice_versions("vice-3.8", "vice-3.8.1"));
    EXPECT_TRUE(compare_vice_versions("vice-1", "vice"));
    EXPECT_FALSE(compare_vice_versions("vice-3.8", "VICE-3.8"));
    EXPECT_EQ(exe_stem("/usr/bin/x64sc"), "x64sc");
    EXPECT_EQ(exe_stem("C:/VICE/xscpu64.EXE"), "xscpu64");
}

}  // namespace
}  // namespace zentaril
