#include "api/run_commands.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "run/vice_find.h"

namespace zentaril_api {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets environment variables for one test and puts them back after it.
class EnvironmentScope {
public:
    void set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~EnvironmentScope() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

bool port_is_free(uint16_t port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return free;
}

class RunCommands : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("zentaril-run-commands-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "vice/bin");
        fs::create_directories(root_ / "runtime");
        fs::permissions(root_, fs::perms::owner_all);
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        fs::copy_file(fs::path(ZENTARIL_SOURCE_DIR) / "tests/run/fake_vice.py", root_ / "vice/bin/x64sc");
        fs::permissions(root_ / "vice/bin/x64sc", fs::perms(0755));
        env_.set("XDG_RUNTIME_DIR", (root_ / "runtime").string());
        env_.set("FAKE_VICE_LOG", (root_ / "fake.log").string());
        env_.set("FAKE_VICE_LIFETIME", "20");
        env_.set("ZENTARIL_VICE", std::nullopt);
        env_.set("PATH", (root_ / "empty").string());
    }
    void TearDown() override {
        std::ifstream in(root_ / "fake.log");
        for (std::string line; std::getline(in, line);) {
            const Json record = Json::parse(line);
            if (record.contains("listening")) ::kill(record["pid"].get<int>(), SIGTERM);
        }
        fs::remove_all(root_);
    }

    EnvironmentScope env_;
    fs::path root_;
};

TEST_F(RunCommands, ViceFindAnswersThePathOrNull) {
    App app;
    const auto found = app.call("vice_find", Json{{"vice", (root_ / "vice").string()}}, {});
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->json, (Json{{"vice", (root_ / "vice/bin/x64sc").string()}}));

    if (zentaril::find_vice(false, std::nullopt)) GTEST_SKIP() << "this machine has VICE installed";
    const auto none = app.call("vice_find", Json{{"vice", (root_ / "nothing").string()}}, {});
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_EQ(none->json, (Json{{"vice", nullptr}}));
    const auto run = app.call("run_vice", Json{{"vice", (root_ / "nothing").string()}}, {});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error(), "VICE (x64sc) wasn't found: set VICE's path in the settings, or put x64sc on the PATH");
}

TEST_F(RunCommands, RunViceStartsVICEWithThePicturesProgram) {
    if (!port_is_free(zentaril::vice_monitor_port)) GTEST_SKIP() << "a VICE monitor already listens here";
    App app;
    const auto bad = app.call("run_vice", Json{{"ntsc", "yes"}}, {});
    ASSERT_FALSE(bad.has_value());

    const auto run = app.call("run_vice", Json{{"vice", (root_ / "vice").string()}}, {});
    ASSERT_TRUE(run.has_value()) << run.error();
    const Json& reply = run->json;
    EXPECT_TRUE(reply.at("how").get<std::string>().starts_with("Launched { pid: "));
    EXPECT_EQ(reply.at("machine"), "x64sc");
    EXPECT_EQ(reply.at("vice"), (root_ / "vice/bin/x64sc").string());
    EXPECT_TRUE(reply.at("ms").is_number_float());
    EXPECT_TRUE(run->bytes.empty());

    // The file VICE was told to run is the picture's program.
    auto program = build_run_program(app);
    ASSERT_TRUE(program.has_value()) << program.error();
    for (const auto& entry : fs::directory_iterator(root_ / "runtime/zentaril-run")) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(bytes, *program);
    }
}

}  // namespace
}  // namespace zentaril_api
