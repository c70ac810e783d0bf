#include "app/window/window_state.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"

namespace zentaril_app {
namespace {

class WindowStateFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("zentaril-window-state-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path file() const { return dir_ / "sub" / ".window-state.json"; }
    void write(const std::string& text) {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file()) << text;
    }
    std::filesystem::path dir_;
};

TEST_F(WindowStateFile, RoundTripKeepsOtherWindows) {
    write(R"({"preview": {"width": 700, "height": 500, "maximized": false}})");
    const WindowState state{1200, 800, 40, -20, true};
    ASSERT_TRUE(write_window_state(file(), "main", state).has_value());
    EXPECT_EQ(read_window_state(file(), "main"), state);
    EXPECT_EQ(read_window_state(file(), "preview"), (WindowState{700, 500, std::nullopt, std::nullopt, false}));
    EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
}

TEST_F(WindowStateFile, MakesTheFolder) {
    ASSERT_TRUE(write_window_state(file(), "main", {960, 600, std::nullopt, std::nullopt, false}).has_value());
    EXPECT_EQ(read_window_state(file(), "main")->width, 960);
}

TEST_F(WindowStateFile, UnusableContentIsNoState) {
    EXPECT_FALSE(read_window_state(file(), "main").has_value());
    for (const char* text : {"", "not json", "[]", R"({"main": 3})", R"({"main": {"width": 0, "height": 900}})",
                             R"({"main": {"width": "1440", "height": 900}})", R"({"main": {"width": 1e12, "height": 9}})",
                             R"({"other": {"width": 1440, "height": 900}})"}) {
        write(text);
        EXPECT_FALSE(read_window_state(file(), "main").has_value()) << text;
    }
    // A file that is not JSON is replaced whole by the next write.
    write("garbage");
    ASSERT_TRUE(write_window_state(file(), "main", {1000, 700, 1, 2, false}).has_value());
    EXPECT_EQ(read_window_state(file(), "main"), (WindowState{1000, 700, 1, 2, false}));
}

// The window must open even when a pipe or a device stands where its file
// should be.
TEST_F(WindowStateFile, PipesAndDevicesAreNoStateAtOnce) {
    std::filesystem::create_directories(file().parent_path());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    for (const std::filesystem::path& path : {file(), std::filesystem::path("/dev/zero")}) {
        EXPECT_TRUE(zentaril_test::finishes_within(5, [&] {
            if (read_window_state(path, "main")) ::_exit(1);
        })) << path;
    }
}

TEST_F(WindowStateFile, PlaceNeedsBothCoordinates) {
    write(R"({"main": {"width": 1000, "height": 700, "x": 5}})");
    const auto state = read_window_state(file(), "main");
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->x.has_value());
    EXPECT_FALSE(state->y.has_value());
}

TEST(WindowStateMinimum, NeverBelowTheMinimum) {
    EXPECT_EQ(at_least({500, 300, 1, 2, true}, 960, 600), (WindowState{960, 600, 1, 2, true}));
    EXPECT_EQ(at_least({1500, 300, {}, {}, false}, 960, 600), (WindowState{1500, 600, {}, {}, false}));
}

}  // namespace
}  // namespace zentaril_app
