#include "api/messages.h"

#include <fstream>

#include <gtest/gtest.h>

namespace zentaril_api {
namespace {

namespace fs = std::filesystem;
using zentaril::CoreError;

class MessageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("zentaril-messages-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }
    fs::path dir;
};

TEST(DisplayName, IsTheLastComponentOrTheWholePath) {
    EXPECT_EQ(display_name("/pictures/cat.png"), "cat.png");
    EXPECT_EQ(display_name("cat.png"), "cat.png");
    EXPECT_EQ(display_name("/pictures/"), "pictures");
    EXPECT_EQ(display_name("/"), "/");
    EXPECT_EQ(display_name("/pictures/.."), "/pictures/..");
    EXPECT_EQ(display_name("/p/caf\xFF.png"), "caf\xEF\xBF\xBD.png");
    EXPECT_EQ(lossy_string("/p\xFF/a"), "/p\xEF\xBF\xBD/a");
}

TEST(IoErrorString, IsTheSystemsMessageAndTheNumber) {
    EXPECT_EQ(io_error_string(std::error_code(ENOENT, std::system_category())),
              "No such file or directory (os error 2)");
    EXPECT_EQ(io_error_string(std::make_error_code(std::errc::permission_denied)),
              "Permission denied (os error 13)");
}

TEST_F(MessageFiles, MissingAndUnreadableFiles) {
    EXPECT_EQ(missing_file_message(dir / "gone.zentaril"), "gone.zentaril isn't there any more (moved or deleted?).");
    const fs::path back = write("back.zentaril", "{}");
    EXPECT_EQ(missing_file_message(back), "Couldn't read back.zentaril: not found");
    EXPECT_EQ(read_error_message(dir / "gone.png", std::error_code(ENOENT, std::system_category())),
              "gone.png isn't there any more (moved or deleted?).");
    EXPECT_EQ(read_error_message(back, std::error_code(EIO, std::system_category())),
              "Couldn't read back.zentaril: Input/output error (os error 5)");
    EXPECT_TRUE(same_file(back, dir / "." / "back.zentaril"));
    EXPECT_FALSE(same_file(back, dir / "gone.zentaril"));
}

TEST_F(MessageFiles, OpenErrorsTellAnotherVersionFromAnotherKindOfFile) {
    const CoreError json = CoreError::json("invalid type: string \"x\", expected u32 at line 1 column 17");
    const fs::path ours = write("old.zentaril", R"({"zentaril": "x", "settings": 1})");
    EXPECT_EQ(explain_open_error_at(ours, json),
              "Couldn't open old.zentaril: it was saved by an older or different version of Zentaril "
              "(invalid type: string \"x\", expected u32 at line 1 column 17).");
    const fs::path png = write("cat.png", "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(explain_open_error_at(png, CoreError::json("expected value at line 1 column 1")),
              "Couldn't open cat.png: it isn't a Zentaril project, or it is damaged (expected value at line 1 column 1).");
    const fs::path array = write("list.zentaril", "[1]");
    EXPECT_NE(explain_open_error_at(array, json).find("it isn't a Zentaril project"), std::string::npos);
    EXPECT_NE(explain_open_error_at(dir / "gone", json).find("it isn't a Zentaril project"), std::string::npos);
    EXPECT_EQ(explain_open_error_at(ours, CoreError::os(EACCES)),
              "Couldn't open old.zentaril: it is in use or can't be read (access denied).");
    EXPECT_EQ(explain_open_error(ours, "Shown name", CoreError::message("the file is too new...")),
              "Couldn't open Shown name: the file is too new.");
}

TEST(ExplainSaveError, WordsTheCommonFailures) {
    EXPECT_EQ(explain_save_error("/a/p.zentaril", CoreError::os(EACCES)),
              "Couldn't save p.zentaril: the file is read-only or in use (access denied).");
    EXPECT_EQ(explain_save_error("/a/p.zentaril", CoreError::os(ENOENT)),
              "Couldn't save p.zentaril: its folder isn't there any more.");
    EXPECT_EQ(explain_save_error("/a/p.zentaril", CoreError::os(ENOSPC)),
              "Couldn't save p.zentaril: No space left on device (os error 28).");
    EXPECT_EQ(explain_save_error("/a/p.zentaril", CoreError::message("Disk full.")),
              "Couldn't save p.zentaril: Disk full.");
}

}  // namespace
}  // namespace zentaril_api
