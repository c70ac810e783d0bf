#include "core/picture/picture_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "peer_tools.h"

namespace zentaril {
namespace {

using testing::TempDir;

TEST(ReadRegularFile, ReadsAWholeFile) {
    TempDir dir;
    std::vector<uint8_t> bytes(200000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    testing::write_bytes(dir / "a.bin", bytes);
    auto read = read_regular_file(dir / "a.bin");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, bytes);
    testing::write_bytes(dir / "empty", {});
    auto empty = read_regular_file(dir / "empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// A pipe named by a shared project or a pasted path would block the read
// until someone writes to it; it must be refused at once instead.
TEST(ReadRegularFile, RefusesAPipeWithoutWaiting) {
    TempDir dir;
    const auto fifo = dir / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto pending = std::async(std::launch::async, [&] { return read_regular_file(fifo); });
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Free the blocked reader so that the test can end, then fail.
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        if (writer >= 0) ::close(writer);
        pending.wait();
        FAIL() << "reading a pipe waited for a writer";
    }
    auto read = pending.get();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), make_error_code(PictureFileError::not_regular));
}

TEST(ReadRegularFile, RefusesWhatIsNoFile) {
    TempDir dir;
    struct Case {
        const char* name;
        std::filesystem::path path;
    };
    const Case cases[] = {
        {"endless device", "/dev/zero"},
        {"folder", dir.path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_regular_file(c.path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), make_error_code(PictureFileError::not_regular));
        EXPECT_EQ(read.error().message(),
                  "it isn't a file that holds a picture (it is a folder, a device or a pipe)");
    }
    auto missing = read_regular_file(dir / "missing.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::error_code(ENOENT, std::system_category()));
}

// A file over the decoders' limit can't decode, so none of it is read: a
// sparse file makes the size without the disk space.
TEST(ReadRegularFile, RefusesAFileOverTheLimitBeforeReadingIt) {
    TempDir dir;
    const auto big = dir / "huge.png";
    testing::write_bytes(big, {0x89, 'P', 'N', 'G'});
    std::filesystem::resize_file(big, picture_file_limit + 1);
    const auto start = std::chrono::steady_clock::now();
    auto read = read_regular_file(big);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), make_error_code(PictureFileError::too_large));

    // Exactly at a limit is fine, one past it is not.
    testing::write_bytes(dir / "ten", std::vector<uint8_t>(10, 1));
    EXPECT_TRUE(read_regular_file(dir / "ten", 10));
    EXPECT_FALSE(read_regular_file(dir / "ten", 9));
}

TEST(ReadPictureFile, WordsARefusedPathAsAnIoError) {
    auto device = read_picture_file("/dev/zero");
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().kind, CoreError::Kind::io);
    EXPECT_EQ(device.error().text(),
              "it isn't a file that holds a picture (it is a folder, a device or a pipe)");
    auto missing = read_picture_file("/nonexistent/zentaril/x.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zentaril
