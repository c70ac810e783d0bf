#include "run/vice_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "run/scripted_server.h"

namespace zentaril {
namespace {

using namespace std::chrono_literals;
using testing::read_bytes;
using testing::ScriptedServer;
using testing::send_bytes;

uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

std::vector<uint8_t> frame(uint8_t type, uint8_t error, uint32_t id, std::vector<uint8_t> body = {},
                           uint32_t length_field = UINT32_MAX) {
    const uint32_t length = length_field == UINT32_MAX ? uint32_t(body.size()) : length_field;
    std::vector<uint8_t> out{0x02, 0x02};
    for (int s = 0; s < 32; s += 8) out.push_back(uint8_t(length >> s));
    out.push_back(type);
    out.push_back(error);
    for (int s = 0; s < 32; s += 8) out.push_back(uint8_t(id >> s));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// One request as the server reads it: header, then its body.
struct Request {
    uint32_t id = 0;
    uint8_t command = 0;
    std::vector<uint8_t> body;
    bool whole = false;
};

Request read_request(int connection) {
    Request request;
    const auto head = read_bytes(connection, 11);
    if (head.size() < 11 || head[0] != 0x02 || head[1] != 0x02) return request;
    request.id = u32_at(head, 6);
    request.command = head[10];
    request.body = read_bytes(connection, u32_at(head, 2));
    request.whole = true;
    return request;
}

MonitorTimeouts short_waits() {
    MonitorTimeouts timeouts;
    timeouts.io = 300ms;
    timeouts.probe_receive = 300ms;
    timeouts.exchange = 600ms;
    return timeouts;
}

ViceMonitor connected(const ScriptedServer& server) {
    auto monitor = connect_monitor(server.port(), 1000ms, short_waits());
    EXPECT_TRUE(monitor.has_value());
    return std::move(*monitor);
}

TEST(ViceMonitor, NumbersRequestsAndSkipsEventsAndOtherReplies) {
    std::vector<Request> seen;
    ScriptedServer server([&](int connection) {
        for (int i = 0; i < 2; ++i) {
            Request request = read_request(connection);
            seen.push_back(request);
            // A stop event and an answer to some other request come first.
            send_bytes(connection, frame(0x62, 0, 0xFFFFFFFF, {1, 2, 3}));
            send_bytes(connection, frame(0x81, 0, request.id - 1));
            send_bytes(connection, frame(0x81, 0, request.id));
        }
    });
    ViceMonitor monitor = connected(server);
    ASSERT_TRUE(monitor_ping(monitor));
    ASSERT_TRUE(monitor_exit(monitor));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, 0x4D4F0001u);
    EXPECT_EQ(seen[0].command, 0x81);
    EXPECT_EQ(seen[1].id, 0x4D4F0002u);
    EXPECT_EQ(seen[1].command, 0xAA);
    EXPECT_TRUE(seen[1].body.empty());
}

// What the server answers to a "resource get" for MachineVideoStandard, and
// what the client makes of it.
TEST(ViceMonitor, ReadsIntegerResourcesAndRefusesEverythingElse) {
    struct Case {
        const char* name;
        uint8_t error;
        std::vector<uint8_t> body;
        std::string failure;  // empty: the value below
        uint64_t value;
    };
    const std::string not_integer = "MachineVideoStandard isn't an integer resource";
    const std::string cut = "VICE's answer for MachineVideoStandard ends before its value";
    const Case cases[] = {
        {"four bytes", 0, {1, 4, 2, 0, 0, 0}, "", 2},
        {"one byte", 0, {1, 1, 1}, "", 1},
        {"eight bytes", 0, {1, 8, 1, 0, 0, 0, 0, 0, 0, 0x80}, "", 0x8000000000000001ull},
        {"refused", 0x8f, {}, "VICE's monitor refused resource get (error 0x8f)", 0},
        {"a text resource", 0, {0, 3, 'p', 'a', 'l'}, not_integer, 0},
        {"empty body", 0, {}, not_integer, 0},
        {"type byte alone", 0, {1}, cut, 0},
        {"length past the body", 0, {1, 4, 2, 0}, cut, 0},
        {"longer than 64 bits", 0, {1, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "VICE's answer for MachineVideoStandard holds a 9-byte number, longer than any resource", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request asked;
        ScriptedServer server([&](int connection) {
            asked = read_request(connection);
            send_bytes(connection, frame(0x51, c.error, asked.id, c.body));
        });
        ViceMonitor monitor = connected(server);
        const auto value = monitor_resource_int(monitor, "MachineVideoStandard");
        EXPECT_EQ(asked.command, 0x51);
        const std::string name = "MachineVideoStandard";
        std::vector<uint8_t> expected_body{uint8_t(name.size())};
        expected_body.insert(expected_body.end(), name.begin(), name.end());
        EXPECT_EQ(asked.body, expected_body);
        if (c.failure.empty()) {
            ASSERT_TRUE(value.has_value()) << run_error_text(value.error());
            EXPECT_EQ(*value, c.value);
        } else {
            ASSERT_FALSE(value.has_value());
            EXPECT_EQ(run_error_text(value.error()), c.failure);
        }
    }
}

TEST(ViceMonitor, AutostartSendsPathsUpTo255BytesAndRefusesLongerOnesUnsent) {
    for (const size_t length : {size_t(255), size_t(256)}) {
        SCOPED_TRACE(length);
        const std::string path = "/" + std::string(length - 5, 'p') + ".prg";
        ASSERT_EQ(path.size(), length);
        Request asked;
        RunResult<void> done;
        {
            ScriptedServer server([&](int connection) {
                asked = read_request(connection);
                if (asked.whole) send_bytes(connection, frame(0xDD, 0, asked.id));
            });
            ViceMonitor monitor = connected(server);
            done = monitor_autostart(monitor, path, 1);
            monitor.stream.close();  // lets the server see whether anything came
        }
        if (length == 255) {
            ASSERT_TRUE(done.has_value()) << run_error_text(done.error());
            std::vector<uint8_t> expected{1, 0, 0, 255};
            expected.insert(expected.end(), path.begin(), path.end());
            EXPECT_EQ(asked.command, 0xDD);
            EXPECT_EQ(asked.body, expected);
        } else {
            ASSERT_FALSE(done.has_value());
            EXPECT_EQ(run_error_text(done.error()), "the program's path is longer than VICE's monitor takes (255)");
            EXPECT_FALSE(asked.whole);
        }
    }
}

// Peers that misbehave must give an error in bounded time, never a hang or
// a huge allocation.
TEST(ViceMonitor, MisbehavingPeersGiveBoundedErrors) {
    struct Case {
        const char* name;
        std::function<void(int, const Request&)> answer;
        std::string failure;
    };
    const Case cases[] = {
        {"not the protocol",
         [](int c, const Request&) { send_bytes(c, {'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '4', '0', '0'}); },
         "that port doesn't speak VICE's binary monitor protocol"},
        {"a 4 GiB reply", [](int c, const Request& r) { send_bytes(c, frame(0x81, 0, r.id, {}, 0xFFFFFFFF - 1)); },
         "VICE's monitor announced a reply of 4294967294 bytes, far more than any answer it gives"},
        {"closed before the header",
         [](int c, const Request&) { send_bytes(c, {0x02, 0x02, 0}); },
         "VICE's monitor didn't answer (failed to fill whole buffer)"},
        {"closed inside the body",
         [](int c, const Request& r) {
             auto bytes = frame(0x81, 0, r.id, std::vector<uint8_t>(40, 7));
             bytes.erase(bytes.end() - 10, bytes.end());
             send_bytes(c, bytes);
         },
         "failed to fill whole buffer"},
        {"silence", [](int, const Request&) { std::this_thread::sleep_for(700ms); },
         "VICE's monitor didn't answer (Resource temporarily unavailable (os error 11))"},
        {"endless events",
         [](int c, const Request&) {
             const auto start = std::chrono::steady_clock::now();
             while (std::chrono::steady_clock::now() - start < 1500ms) {
                 send_bytes(c, frame(0x62, 0, 0xFFFFFFFF, {0}));
                 std::this_thread::sleep_for(5ms);
             }
         },
         "VICE's monitor didn't answer (it sent nothing but other messages for 600 ms)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](int connection) {
            const Request request = read_request(connection);
            c.answer(connection, request);
        });
        ViceMonitor monitor = connected(server);
        const auto start = std::chrono::steady_clock::now();
        const auto done = monitor_ping(monitor);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(run_error_text(done.error()), c.failure);
        monitor.stream.close();
    }
}

TEST(ViceMonitor, ProbeFindsOnlyAViceThatAnswersItsPing) {
    {
        ScriptedServer server([](int connection) {
            const Request request = read_request(connection);
            send_bytes(connection, frame(0x81, 0, request.id));
        });
        EXPECT_TRUE(probe_monitor(server.port(), short_waits()).has_value());
    }
    {
        ScriptedServer server([](int connection) {
            const Request request = read_request(connection);
            send_bytes(connection, frame(0x81, 0x01, request.id));
        });
        EXPECT_FALSE(probe_monitor(server.port(), short_waits()).has_value());
    }
    EXPECT_FALSE(probe_monitor(testing::free_port(), short_waits()).has_value());
}

}  // namespace
}  // namespace zentaril
