#include "api/run_commands.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "document_access.h"
#include "run/scripted_server.h"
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

using zentaril::testing::ok_response;
using zentaril::testing::ScriptedServer;

// A device answering the connections in turn with the given answers and
// keeping the bodies it was sent.
struct FakeDevice {
    explicit FakeDevice(std::vector<std::string> answers)
        : server([this, answers](int connection) {
                     std::string got;
                     char c = 0;
                     while (got.find("\r\n\r\n") == std::string::npos && ::recv(connection, &c, 1, 0) == 1)
                         got.push_back(c);
                     std::vector<uint8_t> body;
                     if (const size_t at = got.find("Content-Length: "); at != std::string::npos)
                         body = zentaril::testing::read_bytes(connection, std::stoul(got.substr(at + 16)));
                     const std::lock_guard lock(mutex);
                     bodies.push_back(body);
                     const std::string& answer = answers[std::min(served++, answers.size() - 1)];
                     zentaril::testing::send_bytes(connection, std::vector<uint8_t>(answer.begin(), answer.end()));
                 },
                 int(answers.size())) {}
    std::string address() const { return "127.0.0.1:" + std::to_string(server.port()); }

    std::mutex mutex;
    std::vector<std::vector<uint8_t>> bodies;
    size_t served = 0;
    ScriptedServer server;
};

TEST(UltimateCommands, InfoCarriesTheTurboSettingWhenTheDeviceGivesIt) {
    App app;
    {
        FakeDevice device({ok_response(R"({"product":"Ultimate 64","errors":[]})"),
                           ok_response(R"({"U64 Specific Settings":{"Turbo Control":{"current":"48 MHz","values":[]}}})")});
        const auto info = app.call("ultimate_info", Json{{"host", device.address()}}, {});
        ASSERT_TRUE(info.has_value()) << info.error();
        EXPECT_EQ(info->json, (Json{{"product", "Ultimate 64"}, {"errors", Json::array()}, {"turbo_control", "48 MHz"}}));
    }
    {
        FakeDevice device({ok_response(R"({"product":"x"})"), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"});
        const auto info = app.call("ultimate_info", Json{{"host", device.address()}}, {});
        ASSERT_TRUE(info.has_value()) << info.error();
        EXPECT_EQ(info->json, (Json{{"product", "x"}}));
    }
    {
        FakeDevice device({ok_response(R"({"product":"x"})"), ok_response(R"({"other":1})")});
        const auto info = app.call("ultimate_info", Json{{"host", device.address()}}, {});
        ASSERT_TRUE(info.has_value()) << info.error();
        EXPECT_EQ(info->json, (Json{{"product", "x"}, {"turbo_control", nullptr}}));
    }
    {
        FakeDevice device({ok_response("[1,2]")});
        const auto info = app.call("ultimate_info", Json{{"host", device.address()}}, {});
        ASSERT_FALSE(info.has_value());
        EXPECT_EQ(info.error(), device.address() +
                                    " didn't answer as an Ultimate does (its information isn't a JSON object)");
    }
}

TEST(UltimateCommands, RunRefusesInOrderThenSendsThePicturesProgram) {
    App app;
    {
        auto document = app.lock_document();
        Raw::settings(*document).format = zentaril::Format::koalascpu;
    }
    const auto scpu = app.call("run_ultimate", Json{{"host", " "}}, {});
    ASSERT_FALSE(scpu.has_value());
    EXPECT_EQ(scpu.error(), "this picture needs a SuperCPU: the C64 Ultimate has none (run it in VICE's xscpu64)");
    {
        auto document = app.lock_document();
        Raw::settings(*document).format = zentaril::Format::koala;
    }
    for (const Json& args : {Json::object(), Json{{"host", nullptr}}, Json{{"host", " \t "}}}) {
        const auto blank = app.call("run_ultimate", args, {});
        ASSERT_FALSE(blank.has_value());
        EXPECT_EQ(blank.error(), "set your C64 Ultimate's address in Preferences first");
    }

    FakeDevice device({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
    const auto run = app.call("run_ultimate", Json{{"host", "  " + device.address() + " "}}, {});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_TRUE(run->json.at("ms").is_number_float());
    const auto program = build_run_program(app);
    ASSERT_TRUE(program.has_value());
    const std::lock_guard lock(device.mutex);
    ASSERT_EQ(device.bodies.size(), 1u);
    EXPECT_EQ(device.bodies[0], *program);
}

// A device that announces more than it sends and then closes has not given
// its answer: neither its information nor a run it seemed to acknowledge
// counts, and the user is told the answer broke off.
TEST(UltimateCommands, AnAnswerShorterThanItsLengthIsAFailure) {
    const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"
                            R"({"product":"Ultimate 64","firmware_version":"3.11","fpga_version":"121","errors":[]})";
    App app;
    for (const char* command : {"ultimate_info", "run_ultimate"}) {
        SCOPED_TRACE(command);
        FakeDevice device({cut});
        const auto reply = app.call(command, Json{{"host", device.address()}}, {});
        EXPECT_FALSE(reply.has_value());
        if (reply) continue;
        EXPECT_EQ(reply.error(),
                  "127.0.0.1 broke off its answer: the body ends after 84 of the 100000 bytes it announced");
    }
}

}  // namespace
}  // namespace zentaril_api
