#include "platform/durable_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

namespace zentaril {
namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "zentaril-write-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
};

std::vector<uint8_t> read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t entries(const fs::path& folder) {
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WriteFileDurably, CreatesAndReplacesLeavingNoTemporaryFile) {
    Folder f;
    const fs::path p = f.path / "out.bin";
    ASSERT_TRUE(write_file_durably(p, std::vector<uint8_t>{1, 2, 3}).has_value());
    EXPECT_EQ(read(p), (std::vector<uint8_t>{1, 2, 3}));
    ::chmod(p.c_str(), 0640);
    ASSERT_TRUE(write_file_durably(p, std::vector<uint8_t>{9}).has_value());
    EXPECT_EQ(read(p), (std::vector<uint8_t>{9}));
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(f.path), 1u);
}

TEST(WriteNewFileDurably, MakesAFileButNeverReplacesWhatHoldsTheName) {
    Folder f;
    const fs::path made = f.path / "made.bin";
    ASSERT_TRUE(write_new_file_durably(made, std::vector<uint8_t>{1, 2}).has_value());
    EXPECT_EQ(read(made), (std::vector<uint8_t>{1, 2}));

    fs::create_directory(f.path / "folder");
    fs::create_symlink("nowhere.bin", f.path / "dangling.bin");
    fs::create_symlink("made.bin", f.path / "link.bin");
    for (const char* name : {"made.bin", "folder", "dangling.bin", "link.bin"}) {
        const auto written = write_new_file_durably(f.path / name, std::vector<uint8_t>{9});
        ASSERT_FALSE(written.has_value()) << name;
        EXPECT_EQ(written.error(), std::errc::file_exists) << name;
    }
    EXPECT_EQ(read(made), (std::vector<uint8_t>{1, 2}));
    EXPECT_FALSE(fs::exists(f.path / "nowhere.bin"));
    EXPECT_EQ(entries(f.path), 4u);  // no temporary file left
}

TEST(WriteFileDurably, FollowsASymbolicLink) {
    Folder f;
    const fs::path real = f.path / "real.bin", link = f.path / "link.bin";
    ASSERT_TRUE(write_file_durably(real, std::vector<uint8_t>{1}).has_value());
    fs::create_symlink(real, link);
    ASSERT_TRUE(write_file_durably(link, std::vector<uint8_t>{2}).has_value());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(real), (std::vector<uint8_t>{2}));
}

TEST(WriteFileDurably, FollowsADanglingLinkAndMakesTheFileItNames) {
    Folder f;
    fs::create_directory(f.path / "elsewhere");
    const fs::path link = f.path / "link.bin", chained = f.path / "chained.bin";
    fs::create_symlink("elsewhere/made.bin", link);
    fs::create_symlink(link, chained);
    ASSERT_TRUE(write_file_durably(chained, std::vector<uint8_t>{5}).has_value());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(chained));
    EXPECT_EQ(read(f.path / "elsewhere" / "made.bin"), (std::vector<uint8_t>{5}));
    // A loop of links leads nowhere.
    fs::create_symlink(f.path / "b", f.path / "a");
    fs::create_symlink(f.path / "a", f.path / "b");
    const auto looped = write_file_durably(f.path / "a", std::vector<uint8_t>{1});
    ASSERT_FALSE(looped.has_value());
    EXPECT_EQ(looped.error(), std::errc::too_many_symbolic_link_levels);
    EXPECT_TRUE(fs::is_symlink(f.path / "a"));
}

TEST(WriteFileDurably, SavesUnderTheLongestNameTheFolderTakes) {
    Folder f;
    for (const size_t length : {230u, 254u, 255u}) {
        const fs::path p = f.path / (std::string(length - 4, 'n') + ".koa");
        ASSERT_TRUE(write_file_durably(p, std::vector<uint8_t>{1, 2}).has_value()) << length;
        ASSERT_TRUE(write_file_durably(p, std::vector<uint8_t>{3}).has_value()) << length;
        EXPECT_EQ(read(p), (std::vector<uint8_t>{3}));
    }
    EXPECT_EQ(entries(f.path), 3u);
}

TEST(WriteFileDurably, RefusesAFileTheUserMadeReadOnly) {
    Folder f;
    const fs::path p = f.path / "kept.koa";
    ASSERT_TRUE(write_file_durably(p, std::vector<uint8_t>{4, 4}).has_value());
    ::chmod(p.c_str(), 0444);
    const auto refused = write_file_durably(p, std::vector<uint8_t>{1});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), std::errc::permission_denied);
    EXPECT_EQ(read(p), (std::vector<uint8_t>{4, 4}));
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(entries(f.path), 1u);
}

TEST(WriteFileDurably, AFailedWriteLeavesTheOldFileWhole) {
    Folder f;
    const fs::path p = f.path / "keep.bin";
    ASSERT_TRUE(write_file_durably(p, std::vector<uint8_t>{7, 7}).has_value());
    // A folder that cannot take a new file: nothing is replaced.
    if (geteuid() != 0) {
        fs::permissions(f.path, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(write_file_durably(p, std::vector<uint8_t>{1}).has_value());
        fs::permissions(f.path, fs::perms::owner_all);
        EXPECT_EQ(read(p), (std::vector<uint8_t>{7, 7}));
    }
    EXPECT_FALSE(write_file_durably(f.path / "missing" / "x.bin", std::vector<uint8_t>{1}));
    fs::create_directory(f.path / "dir");
    EXPECT_FALSE(write_file_durably(f.path / "dir", std::vector<uint8_t>{1}));
    EXPECT_TRUE(fs::is_directory(f.path / "dir"));
    // No temporary file is left behind by any of the failures.
    EXPECT_EQ(entries(f.path), 2u);
}

// A writer killed at any point leaves either the old file or the new one,
// never a part of either.
TEST(WriteFileDurably, AKilledWriterNeverLeavesAPartialFile) {
    Folder f;
    const fs::path p = f.path / "picture.bin";
    const std::vector<uint8_t> old_bytes(300000, 0x11), new_bytes(300000, 0x22);
    ASSERT_TRUE(write_file_durably(p, old_bytes).has_value());
    std::mt19937 rng(11);
    for (int round = 0; round < 8; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) (void)write_file_durably(p, (round % 2) ? old_bytes : new_bytes);
        }
        usleep(useconds_t(200 + rng() % 3000));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const auto now = read(p);
        EXPECT_TRUE(now == old_bytes || now == new_bytes) << "round " << round << ": " << now.size();
    }
}

// A killed writer leaves its temporary file behind; the next save to the
// folder removes it, and only it.
TEST(WriteFileDurably, TheNextSaveSweepsTheTemporariesOfKilledWriters) {
    Folder f;
    const auto write_aged = [&](const std::string& name, int seconds_old) {
        const fs::path p = f.path / name;
        std::ofstream(p) << "left";
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_old));
        return p;
    };
    const fs::path stale = write_aged(".zentaril-4242-7-1234567.tmp", 120);
    const fs::path stale_older_form = write_aged(".picture.png.tmp-4242-7-1234567", 120);
    const fs::path stale_other = write_aged(".project.zentaril.tmp-1-1-0", 3600);
    const fs::path fresh = write_aged(".picture.png.tmp-4242-8-99", 10);
    const fs::path locked = write_aged(".picture.png.tmp-4243-1-5", 120);
    const fs::path foreign[] = {write_aged(".picture.png.tmp-x-1-5", 120), write_aged("picture.png.tmp", 120),
                                write_aged(".zentaril-1-2.tmp", 120), write_aged(".zentaril-1-2-x.tmp", 120),
                                write_aged("zentaril-1-2-3.tmp", 120), write_aged(".zentaril-1-2-3.tmp.koa", 120),
                                write_aged(".picture.png.tmp-1-2", 120), write_aged(".tmp-1-2-3", 120),
                                write_aged("notes.txt", 120)};
    const int held = ::open(locked.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);

    ASSERT_TRUE(write_file_durably(f.path / "other.png", std::vector<uint8_t>{1, 2, 3}).has_value());
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(stale_older_form));
    EXPECT_FALSE(fs::exists(stale_other));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(locked));
    for (const fs::path& p : foreign) EXPECT_TRUE(fs::exists(p)) << p;
    ::close(held);
}

// What a writer killed in the middle of a save leaves is its lock-free
// temporary file, which the next save removes once it is old.
TEST(WriteFileDurably, AKilledWritersTemporaryIsSweptOnceItIsOld) {
    Folder f;
    const fs::path p = f.path / "picture.bin";
    const std::vector<uint8_t> bytes(4 << 20, 0x33);
    ASSERT_TRUE(write_file_durably(p, bytes).has_value());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;) (void)write_file_durably(p, bytes);
    }
    usleep(100000);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    size_t left = 0;
    for (const auto& entry : fs::directory_iterator(f.path)) {
        if (entry.path().filename() == "picture.bin") continue;
        ++left;
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::minutes(2));
    }
    ASSERT_TRUE(write_file_durably(f.path / "second.bin", std::vector<uint8_t>{1}).has_value());
    EXPECT_EQ(entries(f.path), 2u) << left << " left before the second save";
}

}  // namespace
}  // namespace zentaril
