#include "platform/local_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>

#include <poll.h>

namespace zentaril {
namespace {
namespace fs = std::filesystem;

fs::path fresh_folder(const char* name) {
    const fs::path folder = fs::temp_directory_path() / (std::string(name) + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// A message goes over whole and the answer comes back; the socket is the
// user's alone, and a second listener on it is refused.
TEST(LocalSocket, HandsAMessageOverAndAnswers) {
    const fs::path folder = fresh_folder("zentaril-socket-");
    const fs::path path = folder / "s";
    auto listening = listen_local(path);
    ASSERT_TRUE(listening) << listening.error().message();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string message(100000, 'x');
    auto sent = std::async(std::launch::async, [&] { return send_local(path, message, 5000); });
    pollfd p{*listening, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    auto taken = take_local_message(*listening, 1 << 20, 5000, "ok\n");
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ(**taken, message);
    auto answer = sent.get();
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, "ok\n");
    // Its look for a listener is a connection of its own, which ends at once:
    // the listener takes it as an empty message.
    auto second = listen_local(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), std::errc::address_in_use);
    ::close(*listening);
    fs::remove_all(folder);
}

// No socket, or one a run that ended left behind, is "nobody listens"; the
// left-over one is replaced by the next listener. A message longer than
// the limit is dropped, and a path too long for a socket is refused.
TEST(LocalSocket, TellsNoListenerFromAStaleSocketAndLimitsMessages) {
    const fs::path folder = fresh_folder("zentaril-stale-");
    const fs::path path = folder / "s";
    auto none = send_local(path, "{}", 1000);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    auto first = listen_local(path);
    ASSERT_TRUE(first);
    ::close(*first);  // the run ends without removing its socket
    auto stale = send_local(path, "{}", 1000);
    ASSERT_TRUE(stale);
    EXPECT_FALSE(stale->has_value());
    auto again = listen_local(path);
    ASSERT_TRUE(again) << again.error().message();

    auto sent = std::async(std::launch::async, [&] { return send_local(path, std::string(5000, 'y'), 5000); });
    pollfd p{*again, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    auto taken = take_local_message(*again, 1000, 5000, "ok\n");
    ASSERT_TRUE(taken);
    EXPECT_FALSE(taken->has_value());
    (void)sent.get();
    ::close(*again);

    const fs::path long_path = folder / std::string(local_socket_path_limit() + 1 - folder.native().size(), 'a');
    EXPECT_FALSE(listen_local(long_path));
    fs::remove_all(folder);
}

}  // namespace
}  // namespace zentaril
