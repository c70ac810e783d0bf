#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/http_server.h"

namespace zentaril_app {
namespace {

// One request on a connection of its own; what the server sent until it
// closed.
std::string round_trip(uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "(no connection)";
    }
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[4096];
    for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, size_t(got));
    ::close(fd);
    return answer;
}

// A handler that fails, whichever way, is answered 500 on its connection
// alone: the server, and the next request, go on.
TEST(HttpServer, AHandlerThatThrowsIsAnsweredAndTheServerGoesOn) {
    HttpServer server(
        [](const HttpRequest& request) -> HttpResponse {
            if (request.path == "/memory") throw std::bad_alloc();
            if (request.path == "/broken") throw std::runtime_error("a broken rule");
            if (request.path == "/odd") throw 42;
            return HttpResponse{200, {}, "fine"};
        },
        [](int status, std::string_view why) { return HttpResponse{status, {}, std::string(why)}; });
    const auto port = server.bind(0);
    ASSERT_TRUE(port.has_value()) << port.error();
    std::thread runner([&] { server.run(); });
    const auto fetch = [&](std::string_view path) {
        return round_trip(*port, "GET " + std::string(path) + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    };
    struct Case {
        const char* path;
        const char* answer;
    };
    const Case cases[] = {
        {"/memory", "it ran out of memory while answering"},
        {"/broken", "it failed while answering (a broken rule)"},
        {"/odd", "it failed while answering"},
    };
    for (const Case& c : cases) {
        const std::string answer = fetch(c.path);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 500 ")) << c.path << ": " << answer;
        EXPECT_TRUE(answer.ends_with(std::string("\r\n\r\n") + c.answer)) << c.path << ": " << answer;
        const std::string next = fetch("/");
        EXPECT_TRUE(next.starts_with("HTTP/1.1 200 ")) << next;
        EXPECT_TRUE(next.ends_with("fine")) << next;
    }
    server.stop();
    runner.join();
}

}  // namespace
}  // namespace zentaril_app
