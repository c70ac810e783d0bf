#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "api/app.h"
#include "api/call.h"
#include "api/call_args.h"
#include "api/reply.h"
#include "app/server/browser_server.h"
#include "app/server/http_server.h"

namespace {

using zentaril_api::Json;
using zentaril_api::Reply;

// A reply as large as a render of 320 x 200 with its three layers and a
// sketch: 1.2 MB of bytes behind a small header.
void BM_FrameReply(benchmark::State& state) {
    Reply reply;
    reply.json = Json{{"w", 320}, {"h", 200}, {"refined", false}, {"palette", "colodore"}};
    reply.bytes.assign(1'200'000, 7);
    for (auto _ : state) {
        std::string framed = zentaril_api::frame_reply(reply);
        benchmark::DoNotOptimize(framed.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(reply.bytes.size()));
}
BENCHMARK(BM_FrameReply);

// A keep-alive HTTP client for one connection to 127.0.0.1.
class Client {
public:
    explicit Client(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
        const int yes = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
    ~Client() { ::close(fd_); }

    // Sends one request and gives the response body.
    std::string post(const std::string& head, const std::string& body) {
        send_all(head);
        send_all(body);
        std::string data;
        size_t end;
        while ((end = data.find("\r\n\r\n")) == std::string::npos) receive(data);
        const size_t at = data.find("Content-Length: ");
        size_t length = 0;
        std::from_chars(data.data() + at + 16, data.data() + end, length);
        std::string reply = data.substr(end + 4);
        while (reply.size() < length) receive(reply);
        return reply;
    }

private:
    void send_all(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) throw std::runtime_error("send failed");
            done += size_t(sent);
        }
    }
    void receive(std::string& into) {
        char chunk[1 << 16];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) throw std::runtime_error("receive failed");
        into.append(chunk, size_t(got));
    }
    int fd_ = -1;
};

std::string call_head(uint16_t port, std::string_view token, std::string_view cmd, size_t length) {
    return fmt::format(
        "POST /call HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: http://127.0.0.1:{}\r\n"
        "x-token: {}\r\nx-cmd: {}\r\nx-args: %7B%22sketch%22%3Atrue%7D\r\n"
        "Content-Type: application/octet-stream\r\nContent-Length: {}\r\n\r\n",
        port, port, token, cmd, length);
}

// One call over HTTP with a 1 MB body and a 1 MB reply. No command of the
// dispatcher answers with bytes yet, so the server here runs the transport
// itself (header rules, argument decoding, framing) around a reply of 1 MB.
void BM_CallRoundTrip1MB(benchmark::State& state) {
    const std::vector<uint8_t> reply_bytes(1'000'000, 3);
    zentaril_app::HttpServer server(
        [&](const zentaril_app::HttpRequest& req) {
            const std::string name(zentaril_api::header_text(req.header("x-cmd")));
            Reply reply;
            reply.json = Json{{"cmd", name},
                              {"args", zentaril_api::parse_call_args(zentaril_api::header_text(req.header("x-args"))).value_or(nullptr)},
                              {"body", req.body.size()}};
            reply.bytes = reply_bytes;
            // As the server's own answers to commands are.
            zentaril_app::HttpResponse response{200, {{"Content-Type", "application/octet-stream"}},
                                                zentaril_api::frame_reply(reply)};
            response.trusted_reader = true;
            return response;
        },
        [](int status, std::string_view) { return zentaril_app::HttpResponse{status, {}, {}}; });
    const uint16_t port = *server.bind(0);
    std::thread runner([&] { server.run(); });
    {
        Client client(port);
        const std::string body(1'000'000, 'x');
        const std::string head = call_head(port, "t", "render", body.size());
        for (auto _ : state) {
            std::string reply = client.post(head, body);
            if (reply.size() < 1'000'000) state.SkipWithError("short reply");
            benchmark::DoNotOptimize(reply.data());
        }
    }
    server.stop();
    runner.join();
    state.SetBytesProcessed(int64_t(state.iterations()) * 2'000'000);
}
BENCHMARK(BM_CallRoundTrip1MB)->Unit(benchmark::kMicrosecond);

// The whole browser-mode path with the real application object: checks,
// the one-command lock, the dispatcher; a 1 MB body and a short reply.
void BM_ServerCall1MBBody(benchmark::State& state) {
    zentaril_api::App app;
    zentaril_app::BrowserServer server(app, "benchtoken");
    const uint16_t port = *server.bind(0);
    std::thread runner([&] { server.run(); });
    {
        Client client(port);
        const std::string body(1'000'000, 'x');
        const std::string head = call_head(port, "benchtoken", "state", body.size());
        for (auto _ : state) {
            std::string reply = client.post(head, body);
            benchmark::DoNotOptimize(reply.data());
        }
    }
    server.stop();
    runner.join();
    state.SetBytesProcessed(int64_t(state.iterations()) * 1'000'000);
}
BENCHMARK(BM_ServerCall1MBBody)->Unit(benchmark::kMicrosecond);

}  // namespace
