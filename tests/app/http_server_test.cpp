#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/server/http_server.h"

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

// A connection that sends one request and reads only the first bytes of
// the answer: its receive window is kept small, so an answer of many
// megabytes stays waiting in the server.
class StalledReader {
public:
    StalledReader(uint16_t port, const std::string& request) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            (void)::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
        const timeval limit{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~StalledReader() { ::close(fd_); }
    StalledReader(const StalledReader&) = delete;
    StalledReader& operator=(const StalledReader&) = delete;

    // The answer's status line, and for a refusal, its body.
    std::string start() {
        std::string got;
        char chunk[1024];
        while (got.find("\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            got.append(chunk, size_t(n));
        }
        return got.substr(0, got.find("\r\n"));
    }

private:
    int fd_ = -1;
};

// Answers waiting for readers that do not read hold no more than the
// memory kept for them: past it a large answer is refused in a sentence,
// while a small one still passes; a body shared by many answers counts
// once; one answer larger than all of that memory still goes when no
// other waits.
TEST(HttpServer, AnswersWaitingForTheirReadersHoldNoMoreThanTheMemoryKeptForThem) {
    const size_t mib = size_t(1) << 20;
    const auto shared = std::make_shared<const std::string>(20 * mib, 's');
    struct Case {
        const char* path;
        size_t readers;
        size_t answered;
    };
    const Case cases[] = {
        {"/own", 6, HttpServer::answer_memory / (20 * mib)},
        {"/shared", 6, 6},
        {"/huge", 2, 1},
    };
    for (const Case& c : cases) {
        HttpServer server(
            [&](const HttpRequest& request) {
                HttpResponse response;
                if (request.path == "/own") response.body.assign(20 * mib, 'o');
                if (request.path == "/shared") response.shared_body = shared;
                if (request.path == "/huge") response.body.assign(HttpServer::answer_memory + 4 * mib, 'h');
                if (request.path == "/small") response.body = "fine";
                return response;
            },
            [](int status, std::string_view why) { return HttpResponse{status, {}, std::string(why)}; });
        const auto port = server.bind(0);
        ASSERT_TRUE(port.has_value()) << port.error();
        std::thread runner([&] { server.run(); });
        {
            std::vector<std::unique_ptr<StalledReader>> readers;
            const std::string request = "GET " + std::string(c.path) + " HTTP/1.1\r\nHost: h\r\n\r\n";
            for (size_t i = 0; i < c.readers; ++i) readers.push_back(std::make_unique<StalledReader>(*port, request));
            size_t answered = 0;
            for (auto& reader : readers) {
                const std::string start = reader->start();
                answered += start == "HTTP/1.1 200 OK";
                EXPECT_TRUE(start == "HTTP/1.1 200 OK" || start == "HTTP/1.1 503 Service Unavailable")
                    << c.path << ": " << start;
            }
            EXPECT_EQ(answered, c.answered) << c.path;
            const std::string small =
                round_trip(*port, "GET /small HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
            EXPECT_TRUE(small.starts_with("HTTP/1.1 200 ") && small.ends_with("\r\n\r\nfine")) << c.path << ": " << small;
        }
        server.stop();
        runner.join();
    }
}

// The refusal of an answer that has no room says how large it was and what
// the others hold.
TEST(HttpServer, AnAnswerWithoutRoomIsRefusedInASentence) {
    HttpServer server(
        [](const HttpRequest&) { return HttpResponse{200, {}, std::string(size_t(40) << 20, 'x')}; },
        [](int status, std::string_view why) { return HttpResponse{status, {}, std::string(why)}; });
    const auto port = server.bind(0);
    ASSERT_TRUE(port.has_value()) << port.error();
    std::thread runner([&] { server.run(); });
    {
        StalledReader first(*port, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(first.start(), "HTTP/1.1 200 OK");
        const std::string refused = round_trip(*port, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused.substr(0, 100);
        EXPECT_TRUE(refused.ends_with("\r\nConnection: close\r\n\r\nit has no room for an answer of 40.0 MiB while "
                                      "answers not yet taken by their readers hold 40.0 MiB of the 64 MiB it "
                                      "keeps for them: ask again once they are read"))
            << refused.substr(0, 400);
    }
    server.stop();
    runner.join();
}

}  // namespace
}  // namespace zentaril_app
