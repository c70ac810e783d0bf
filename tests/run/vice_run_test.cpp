#include "run/vice_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "run/scripted_server.h"
#include "run/vice_launch.h"

namespace zentaril {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::free_port;
using testing::read_bytes;
using testing::ScriptedServer;
using testing::send_bytes;

ViceRunTimeouts short_run_waits() {
    ViceRunTimeouts timeouts;
    timeouts.monitor.io = 2000ms;
    timeouts.monitor.probe_receive = 2000ms;
    timeouts.port_release = 300ms;
    return timeouts;
}

// Runs with a fake VICE (a Python script speaking the binary monitor) in a
// scratch folder, the run folder inside it.
class ViceRun : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("zentaril-vice-run-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
        fs::permissions(root_, fs::perms::owner_all);
        fs::create_directories(root_ / "runtime");
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        fs::copy_file(fs::path(ZENTARIL_SOURCE_DIR) / "tests/run/fake_vice.py", root_ / "bin/x64sc");
        fs::permissions(root_ / "bin/x64sc", fs::perms(0755));
        log_ = root_ / "fake.log";
        ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        ::setenv("FAKE_VICE_LOG", log_.c_str(), 1);
        ::setenv("FAKE_VICE_STANDARD", "1", 1);
        ::setenv("FAKE_VICE_LIFETIME", "20", 1);
        launch_ = ViceLaunch{root_ / "bin/x64sc", free_port(), false, false};
    }
    void TearDown() override {
        for (const auto& record : log())
            if (record.contains("listening")) ::kill(record["pid"].get<int>(), SIGTERM);
        ::unsetenv("FAKE_VICE_LOG");
        ::unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(root_);
    }

    std::vector<nlohmann::json> log() const {
        std::vector<nlohmann::json> records;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
        return records;
    }
    // Waits for the fake of that process id to listen on its port.
    bool listening(uint32_t pid) const {
        for (int i = 0; i < 100; ++i) {
            for (const auto& record : log())
                if (record.contains("listening") && record["pid"] == pid) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::set<std::string> programs() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_ / "runtime/zentaril-run"))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path root_;
    fs::path log_;
    ViceLaunch launch_;
};

TEST_F(ViceRun, LaunchesThenReusesAndReplacesOnAnotherStandard) {
    const std::vector<uint8_t> program{0x01, 0x08, 0x60};
    const auto first = run_in_vice(launch_, program, short_run_waits());
    ASSERT_TRUE(first.has_value()) << run_error_text(first.error());
    ASSERT_EQ(first->how.kind, RunHow::Kind::launched);
    ASSERT_TRUE(listening(first->how.pid));
    EXPECT_EQ(run_how_text(first->how), "Launched { pid: " + std::to_string(first->how.pid) + " }");

    // How the fake was started: the argument vector as built, in VICE's own
    // folder, with nothing of this process open but /dev/null.
    const auto started = log().front();
    const std::string prefix = "show-" + std::to_string(::getpid()) + "-";
    const fs::path folder = root_ / "runtime/zentaril-run";
    std::string first_file;
    for (const std::string& name : programs()) first_file = name;
    ASSERT_TRUE(first_file.starts_with(prefix));
    EXPECT_EQ(started["argv"].get<std::vector<std::string>>(), vice_arguments(launch_, folder / first_file));
    EXPECT_EQ(started["cwd"].get<std::string>(), (root_ / "bin").string());
    for (const auto& [fd, target] : started["fds"].items()) {
        SCOPED_TRACE(fd);
        EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2");
        EXPECT_EQ(target.get<std::string>(), "/dev/null");
    }
    EXPECT_EQ((fs::status(folder).permissions() & fs::perms::all), fs::perms::owner_all);

    // Other processes' programs and names that aren't run numbers stay.
    std::ofstream(folder / (prefix + "x.prg")) << "x";
    std::ofstream(folder / "show-1-0.prg") << "x";

    const auto second = run_in_vice(launch_, program, short_run_waits());
    ASSERT_TRUE(second.has_value()) << run_error_text(second.error());
    EXPECT_EQ(second->how.kind, RunHow::Kind::monitor);
    EXPECT_EQ(run_how_text(second->how), "Monitor");
    bool autostarted = false;
    for (const auto& record : log())
        if (record.contains("autostart"))
            autostarted = fs::path(record["autostart"].get<std::string>()).filename().string().starts_with(prefix);
    EXPECT_TRUE(autostarted);

    // An NTSC run finds a PAL VICE: it is told to quit, and a new one starts.
    auto ntsc = launch_;
    ntsc.ntsc = true;
    ::setenv("FAKE_VICE_STANDARD", "2", 1);
    const auto third = run_in_vice(ntsc, program, short_run_waits());
    ASSERT_TRUE(third.has_value()) << run_error_text(third.error());
    ASSERT_EQ(third->how.kind, RunHow::Kind::launched);
    EXPECT_NE(third->how.pid, first->how.pid);
    ASSERT_TRUE(listening(third->how.pid));
    bool quit = false;
    for (const auto& record : log())
        if (record.contains("quit") && record["pid"] == first->how.pid) quit = true;
    EXPECT_TRUE(quit);

    const auto fourth = run_in_vice(ntsc, program, short_run_waits());
    ASSERT_TRUE(fourth.has_value()) << run_error_text(fourth.error());
    EXPECT_EQ(fourth->how.kind, RunHow::Kind::monitor);

    // Four runs: the newest three of this process are kept.
    size_t ours = 0;
    for (const std::string& name : programs())
        if (name.starts_with(prefix) && name != prefix + "x.prg") ++ours;
    EXPECT_EQ(ours, 3u);
    EXPECT_TRUE(programs().contains(prefix + "x.prg"));
    EXPECT_TRUE(programs().contains("show-1-0.prg"));
    EXPECT_FALSE(programs().contains(first_file));
}

// Answers the probe, then each request as the table says.
void monitor_script(int connection, uint8_t resource_error, uint32_t standard) {
    for (;;) {
        const auto head = read_bytes(connection, 11);
        if (head.size() < 11) return;
        const uint32_t length = uint32_t(head[2]) | uint32_t(head[3]) << 8;
        (void)read_bytes(connection, length);
        std::vector<uint8_t> body;
        uint8_t error = 0;
        if (head[10] == 0x51) {
            error = resource_error;
            if (!error) body = {1, 4, uint8_t(standard), 0, 0, 0};
        }
        std::vector<uint8_t> reply{0x02, 0x02, uint8_t(body.size()), 0, 0, 0, head[10], error,
                                   head[6], head[7], head[8], head[9]};
        reply.insert(reply.end(), body.begin(), body.end());
        send_bytes(connection, reply);
        if (head[10] == 0xAA || head[10] == 0xBB) return;
    }
}

TEST_F(ViceRun, AViceWhoseMonitorRefusesTheResourceReadIsReused) {
    ScriptedServer server([](int connection) { monitor_script(connection, 0x8f, 0); });
    launch_.port = server.port();
    const auto outcome = run_in_vice(launch_, std::vector<uint8_t>{1, 8}, short_run_waits());
    ASSERT_TRUE(outcome.has_value()) << run_error_text(outcome.error());
    EXPECT_EQ(outcome->how.kind, RunHow::Kind::monitor);
}

TEST_F(ViceRun, APathTooLongForTheMonitorFailsWhileAViceIsRunning) {
    const fs::path deep = root_ / "runtime" / std::string(200, 'd') / std::string(60, 'e');
    fs::create_directories(deep);
    fs::permissions(deep, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
    ScriptedServer server([](int connection) { monitor_script(connection, 0, 1); });
    launch_.port = server.port();
    const auto outcome = run_in_vice(launch_, std::vector<uint8_t>{1, 8}, short_run_waits());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(run_error_text(outcome.error()), "the program's path is longer than VICE's monitor takes (255)");
}

TEST_F(ViceRun, AnOldViceThatKeepsItsPortIsWaitedForOnlySoLong) {
    // The script quits on "quit" but its listening socket stays, so every
    // connection attempt still succeeds.
    ScriptedServer server([](int connection) { monitor_script(connection, 0, 2); });
    launch_.port = server.port();
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = run_in_vice(launch_, std::vector<uint8_t>{1, 8}, short_run_waits());
    ASSERT_TRUE(outcome.has_value()) << run_error_text(outcome.error());
    EXPECT_EQ(outcome->how.kind, RunHow::Kind::launched);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(ViceRun, ARunFolderThatIsALinkIsRefused) {
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "runtime/zentaril-run");
    const auto outcome = run_in_vice(launch_, std::vector<uint8_t>{1, 8}, short_run_waits());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(run_error_text(outcome.error()), "Permission denied (os error 13)");
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

}  // namespace
}  // namespace zentaril
