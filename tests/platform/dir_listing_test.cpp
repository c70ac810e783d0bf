#include "platform/dir_listing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>

namespace zentaril {
namespace {
namespace fs = std::filesystem;

TEST(DirListing, GivesEveryEntryOnceThenNothing) {
    const fs::path folder = fs::temp_directory_path() / ("zentaril-listing-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "a") << "a";
    fs::create_symlink(folder / "gone", folder / "dangling");
    DirListing listing(folder);
    EXPECT_TRUE(listing.opened());
    std::set<std::string> names;
    while (const auto entry = next_dir_entry(listing)) names.insert(entry->path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a", "dangling", "sub"}));
    EXPECT_FALSE(next_dir_entry(listing).has_value());

    DirListing missing(folder / "nothing");
    EXPECT_FALSE(missing.opened());
    EXPECT_FALSE(next_dir_entry(missing).has_value());
    fs::remove_all(folder);
}

}  // namespace
}  // namespace zentaril
