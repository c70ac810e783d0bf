#include <gtest/gtest.h>

#include <string>

#include "app/server/http_server.h"

namespace zentaril_app {
namespace {

const RequestHead* head_of(const ParsedRequest& parsed) { return std::get_if<RequestHead>(&parsed); }

TEST(ParseRequest, RefusesEachBrokenRuleWithItsStatus) {
    const std::string big_header = "GET / HTTP/1.1\r\nX-Big: " + std::string(max_header_bytes, 'a') + "\r\n\r\n";
    const std::string endless_header = "GET / HTTP/1.1\r\nX-Big: " + std::string(max_header_bytes, 'a');
    struct Case {
        const char* what;
        std::string bytes;
        int status;
    };
    const Case cases[] = {
        {"no spaces", "GETHTTP/1.1\r\n\r\n", 400},
        {"no version", "GET /\r\n\r\n", 400},
        {"empty target", "GET  HTTP/1.1\r\n\r\n", 400},
        {"space in the method", "G T / HTTP/1.1\r\n\r\n", 400},
        {"lower-case version", "GET / http/1.1\r\n\r\n", 400},
        {"version with more", "GET / HTTP/1.1x\r\n\r\n", 400},
        {"control byte in the target", "GET /a\x01 HTTP/1.1\r\n\r\n", 400},
        {"bare LF after the request line", "GET / HTTP/1.1\nHost: a\r\n\r\n", 400},
        {"bare LF after a header", "GET / HTTP/1.1\r\nHost: a\n\n", 400},
        {"no colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", 400},
        {"empty name", "GET / HTTP/1.1\r\n: a\r\n\r\n", 400},
        {"blank before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
        {"folded line", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", 400},
        {"bare CR in a value", "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", 400},
        {"length not a number", "POST /call HTTP/1.1\r\nContent-Length: 12a\r\n\r\n", 400},
        {"negative length", "POST /call HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"empty length", "POST /call HTTP/1.1\r\nContent-Length: \r\n\r\n", 400},
        {"two lengths", "POST /call HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"two hosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1430\r\nhost: evil.example\r\n\r\n", 400},
        {"two equal hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400},
        {"POST without a length", "POST /call HTTP/1.1\r\nHost: a\r\n\r\n", 411},
        {"PUT without a length", "PUT /x HTTP/1.0\r\n\r\n", 411},
        {"body over 2 GiB", "POST /call HTTP/1.1\r\nContent-Length: 2147483649\r\n\r\n", 413},
        {"length past 64 bits", "POST /call HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
        {"headers over 1 MiB", big_header, 431},
        {"headers over 1 MiB, not yet ended", endless_header, 431},
        {"chunked body", "POST /call HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", 505},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 505},
        {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", 505},
        // Refused from the first bytes, before a line ends.
        {"a TLS handshake", std::string("\x16\x03\x01\x02\x00\x01", 6), 400},
        {"a cut line that cannot become HTTP", "GET / FTP", 400},
        {"a bare LF ending the request line only", "GET / HTTP/1.1\n", 400},
    };
    for (const Case& c : cases) {
        const ParsedRequest parsed = parse_request(c.bytes);
        const auto* refused = std::get_if<RequestRefusal>(&parsed);
        ASSERT_NE(refused, nullptr) << c.what;
        EXPECT_EQ(refused->status, c.status) << c.what << ": " << refused->why;
        EXPECT_FALSE(refused->why.empty()) << c.what;
    }
}

TEST(ParseRequest, WaitsForMoreOnlyWhileTheStartMayBeSound) {
    const std::string request =
        "POST /call?x=1 HTTP/1.1\r\nHost: 127.0.0.1:1430\r\nContent-Length: 3\r\n\r\nabc";
    const size_t head_size = request.size() - 3;
    for (size_t cut = 0; cut < head_size; ++cut)
        EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_request(request.substr(0, cut))))
            << request.substr(0, cut);
    for (size_t cut = head_size; cut <= request.size(); ++cut) {
        const ParsedRequest parsed = parse_request(request.substr(0, cut));
        const RequestHead* head = head_of(parsed);
        ASSERT_NE(head, nullptr) << cut;
        EXPECT_EQ(head->head_bytes, head_size);
        EXPECT_EQ(head->body_bytes, 3u);
        EXPECT_TRUE(head->request.body.empty());
    }
}

TEST(ParseRequest, ReadsTheHeadAsSent) {
    const ParsedRequest parsed = parse_request(
        "POST /call?x=%20 HTTP/1.1\r\nHost: 127.0.0.1:1430\r\nX-Args:  a%20b \r\n"
        "Content-Length: 10\r\ncontent-length: 10\r\nExpect: 100-continue\r\n\r\nrest");
    const RequestHead* head = head_of(parsed);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->request.method, "POST");
    EXPECT_EQ(head->request.target, "/call?x=%20");
    EXPECT_EQ(head->request.path, "/call");
    EXPECT_EQ(head->request.header("x-args"), "a%20b");
    EXPECT_EQ(head->request.headers.size(), 5u);
    EXPECT_EQ(head->body_bytes, 10u);
    EXPECT_TRUE(head->expect_continue);
    EXPECT_TRUE(head->keep_alive);

    struct Case {
        const char* bytes;
        bool keep_alive;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
    };
    for (const Case& c : cases) {
        const ParsedRequest one = parse_request(c.bytes);
        ASSERT_NE(head_of(one), nullptr) << c.bytes;
        EXPECT_EQ(head_of(one)->keep_alive, c.keep_alive) << c.bytes;
        EXPECT_EQ(head_of(one)->body_bytes, 0u) << c.bytes;
    }
}

}  // namespace
}  // namespace zentaril_app
