// Project files and recovery records are read from paths that shared
// projects and the recovery folder hand over: a pipe or a device in their
// place must be refused at once, not waited on or read without end.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "core/document/project_file.h"
#include "peer_tools.h"

namespace zentaril {
namespace {

TEST(HostileFiles, PipesAndDevicesAreRefusedAtOnce) {
    testing::TempDir dir;
    const std::filesystem::path fifo = dir / "waiting.zentaril";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero")}) {
        SCOPED_TRACE(path.string());
        EXPECT_TRUE(zentaril_test::finishes_within(5, [&] {
            const auto opened = open_project_file(path);
            if (opened || opened.error().text() != "it isn't an ordinary file (it is a folder, a device or a pipe)")
                ::_exit(1);
        }));
        EXPECT_TRUE(zentaril_test::finishes_within(5, [&] {
            if (read_recovery_info(path)) ::_exit(1);
        }));
    }
}

TEST(HostileFiles, AProjectLargerThanTheLimitIsNotRead) {
    testing::TempDir dir;
    const std::filesystem::path big = dir / "big.zentaril";
    testing::write_text(big, "{}");
    std::filesystem::resize_file(big, project_file_limit + 1);
    const auto opened = open_project_file(big);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(), "it is larger than 64 MiB, more than any project Zentaril writes");
}

}  // namespace
}  // namespace zentaril
