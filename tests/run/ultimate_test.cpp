#include "run/ultimate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <string>

#include "run/scripted_server.h"

namespace zentaril {
namespace {

using namespace std::chrono_literals;
using testing::free_port;
using testing::ok_response;
using testing::ScriptedServer;
using testing::send_bytes;

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Reads one request: the head up to its blank line, then as many body bytes
// as it announces.
std::string read_http_request(int connection) {
    std::string got;
    char c = 0;
    while (got.find("\r\n\r\n") == std::string::npos && ::recv(connection, &c, 1, 0) == 1) got.push_back(c);
    const size_t at = got.find("Content-Length: ");
    if (at != std::string::npos) {
        const size_t length = std::stoul(got.substr(at + 16));
        const auto body = testing::read_bytes(connection, length);
        got.append(body.begin(), body.end());
    }
    return got;
}

// A device that answers every connection with the same bytes and keeps
// what it was sent.
struct FakeDevice {
    explicit FakeDevice(std::string answer, int connections = 1)
        : server([this, answer](int connection) {
                     const std::string request = read_http_request(connection);
                     {
                         const std::lock_guard lock(mutex);
                         requests.push_back(request);
                     }
                     send_bytes(connection, bytes_of(answer));
                 },
                 connections) {}
    std::string address() const { return "127.0.0.1:" + std::to_string(server.port()); }
    std::vector<std::string> seen() {
        const std::lock_guard lock(mutex);
        return requests;
    }

    std::mutex mutex;
    std::vector<std::string> requests;
    ScriptedServer server;
};

TEST(DeviceAddress, TakesTheAddressApart) {
    struct Case {
        const char* text;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"  http://c64.local/ ", "c64.local", 80},
        {"http://http://u64//", "u64", 80},
        {"192.168.1.64:8080", "192.168.1.64", 8080},
        {"u64:+81", "u64", 81},
        {"u64:web", "u64:web", 80},
        {"u64:70000", "u64:70000", 80},
        {"fe80::1", "fe80::1", 80},
        {"[fe80::1]:8080", "fe80::1", 8080},
        {"[::1]", "::1", 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const DeviceAddress address = parse_device_address(c.text);
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
    }
}

TEST(HttpResponse, HeadsAndBodies) {
    struct Case {
        const char* name;
        std::string bytes;
        uint16_t status;
        std::string body;
    };
    const Case cases[] = {
        {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", 200, "abc"},
        {"no length", "HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\nmissing", 404, "missing"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", 200,
         "Wikipedia"},
        {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1A;name=x\r\n" +
                                std::string(26, 'z') + "\r\n0\r\n\r\n",
         200, std::string(26, 'z')},
        {"status not a number", "HTTP/1.1 OK\r\n\r\nx", 0, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = parse_response(bytes_of(c.bytes), "u64");
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(std::string(response->body.begin(), response->body.end()), c.body);
    }
    const auto none = parse_response(bytes_of("HTTP/1.1 200 OK\r\n"), "u64");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(run_error_text(none.error()), "u64 sent no HTTP response");
}

TEST(HttpResponse, ABodyThatBreaksOffIsNoAnswer) {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const std::string body : {"4\r\nWiki\r\n9\r\npedia", "4\r\nWiki\r\n", "4\r\nWiki\r\nzz\r\n", "", "4\r\nWi"}) {
        SCOPED_TRACE(body);
        const auto response = parse_response(bytes_of(chunked + body), "u64");
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(run_error_text(response.error()),
                  "u64 broke off its answer: the chunked body ends before its last chunk");
    }
    struct Case {
        std::string bytes;
        const char* failure;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\ncontent-length: 9\r\n\r\nabc",
         "u64 broke off its answer: the body ends after 3 of the 9 bytes it announced"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n",
         "u64 broke off its answer: the body ends after 0 of the 1 bytes it announced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto response = parse_response(bytes_of(c.bytes), "u64");
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(run_error_text(response.error()), c.failure);
    }
}

TEST(OneLine, KeepsLineBreaksOutOfMessages) {
    EXPECT_EQ(one_line("bad request\r\n"), "bad request");
    EXPECT_EQ(one_line("\r\nfirst\r\n\r\nsecond\tthird\x7f"), "first second third");
    EXPECT_EQ(one_line(" http://u64/ "), " http://u64/ ");
}

TEST(Ultimate, RequestHeadsAreExactlyTheseBytes) {
    FakeDevice device(ok_response(R"({"product":"Ultimate 64"})") , 3);
    const auto info = ultimate_get_info(device.address());
    ASSERT_TRUE(info.has_value()) << run_error_text(info.error());
    EXPECT_EQ((*info)["product"], "Ultimate 64");
    ASSERT_TRUE(ultimate_config(device.address(), "U64 Specific Settings", "Turbo Control").has_value());
    const std::vector<uint8_t> program{0x01, 0x08, 0x60};
    ASSERT_TRUE(ultimate_run_prg(device.address(), program).has_value());
    const auto seen = device.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "GET /v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(seen[1],
              "GET /v1/configs/U64%20Specific%20Settings/Turbo%20Control HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              "Connection: close\r\n\r\n");
    EXPECT_EQ(seen[2],
              "POST /v1/runners:run_prg HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
              "Content-Type: application/octet-stream\r\nContent-Length: 3\r\n\r\n\x01\x08\x60");
}

TEST(Ultimate, AnswersAndFailures) {
    struct Case {
        const char* name;
        std::string answer;
        std::string failure;  // "{}" stands for the address; empty: success
    };
    const Case cases[] = {
        {"empty errors beside other keys", ok_response(R"({"errors":[],"product":"x"})"), ""},
        {"two errors", ok_response(R"({"errors":["no disk","busy"]})"), R"(the Ultimate at {}: "no disk"; "busy")"},
        {"not JSON", ok_response("hello"), "{} didn't answer as an Ultimate does (not JSON: expected value at line 1 column 1)"},
        {"password", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
         "the Ultimate at {} asks for a password: clear Network Password in its Network Settings"},
        {"server error", "HTTP/1.1 500 Internal\r\nContent-Length: 8\r\n\r\n  oops \n",
         "the Ultimate at {} answered GET /v1/info with HTTP 500: oops"},
        {"status not a number", "HTTP/1.1 OK\r\n\r\n", "the Ultimate at {} answered GET /v1/info with HTTP 0: "},
        {"closed without a byte", "", "127.0.0.1 sent no HTTP response"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", ""},
        {"chunked, broken off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n",
         "127.0.0.1 broke off its answer: the chunked body ends before its last chunk"},
        {"shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{}",
         "127.0.0.1 broke off its answer: the body ends after 2 of the 100000 bytes it announced"},
        {"a body of several lines", "HTTP/1.1 500 Internal\r\nContent-Length: 23\r\n\r\nError:\r\nno disk\r\nbusy\r\n",
         "the Ultimate at {} answered GET /v1/info with HTTP 500: Error: no disk busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device(c.answer);
        const std::string address = " http://" + device.address() + "/";
        const auto info = ultimate_get_info(address);
        if (c.failure.empty()) {
            EXPECT_TRUE(info.has_value()) << run_error_text(info.error());
            continue;
        }
        ASSERT_FALSE(info.has_value());
        std::string expected = c.failure;
        if (const size_t at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, address);
        EXPECT_EQ(run_error_text(info.error()), expected);
    }
}

TEST(Ultimate, AnAddressWithALineBreakIsShownOnOneLine) {
    FakeDevice device("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    const auto info = ultimate_get_info(device.address() + "\r\n");
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(run_error_text(info.error()), "the Ultimate at " + device.address() +
                                                " asks for a password: clear Network Password in its Network Settings");
}

TEST(Ultimate, ContentLengthEndsTheReadingWithoutWaitingForTheClose) {
    ScriptedServer server([](int connection) {
        (void)read_http_request(connection);
        send_bytes(connection, bytes_of(ok_response("{}")));
        std::this_thread::sleep_for(1500ms);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ultimate_get_info("127.0.0.1:" + std::to_string(server.port())).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
}

TEST(Ultimate, SlowAndEndlessDevicesAreGivenUpOn) {
    HttpLimits limits;
    limits.deadline = 800ms;
    limits.max_bytes = 64 << 10;
    {
        // A device that trickles a byte at a time is never silent long enough
        // for the per-read time-out.
        ScriptedServer server([](int connection) {
            (void)read_http_request(connection);
            const auto start = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - start < 2s) {
                send_bytes(connection, {'x'});
                std::this_thread::sleep_for(20ms);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const auto info = ultimate_get_info("127.0.0.1:" + std::to_string(server.port()), limits);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
        ASSERT_FALSE(info.has_value());
        EXPECT_EQ(run_error_text(info.error()), "127.0.0.1 kept the answer coming for 0.8 s without finishing it");
    }
    {
        ScriptedServer server([](int connection) {
            (void)read_http_request(connection);
            send_bytes(connection, bytes_of("HTTP/1.1 200 OK\r\n\r\n"));
            const std::vector<uint8_t> block(8192, 'y');
            for (int i = 0; i < 64; ++i) send_bytes(connection, block);
        });
        const auto info = ultimate_get_info("127.0.0.1:" + std::to_string(server.port()), limits);
        ASSERT_FALSE(info.has_value());
        EXPECT_EQ(run_error_text(info.error()), "127.0.0.1 sent more than 64 KiB in answer: that is no Ultimate's answer");
    }
}

TEST(Ultimate, RefusalsBeforeAndAtTheConnection) {
    const auto short_program = ultimate_run_prg("127.0.0.1:1", std::vector<uint8_t>{0x01, 0x08});
    ASSERT_FALSE(short_program.has_value());
    EXPECT_EQ(run_error_text(short_program.error()), "a .prg is its load address and at least a byte");

    const uint16_t port = free_port();
    const auto refused = ultimate_get_info("127.0.0.1:" + std::to_string(port));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(run_error_text(refused.error()),
              "127.0.0.1 refused the connection: is that the Ultimate (its web server on, port " +
                  std::to_string(port) + ")?");

    ScriptedServer silent([](int connection) {
        (void)read_http_request(connection);
        std::this_thread::sleep_for(4500ms);
    });
    const auto start = std::chrono::steady_clock::now();
    const auto quiet = ultimate_get_info("127.0.0.1:" + std::to_string(silent.port()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4800ms);
    ASSERT_FALSE(quiet.has_value());
    EXPECT_EQ(run_error_text(quiet.error()),
              "127.0.0.1 didn't answer the request (Connection timed out (os error 110))");
}

}  // namespace
}  // namespace zentaril
