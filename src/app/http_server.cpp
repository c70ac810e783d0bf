#include "app/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/core.h>

namespace zentaril_app {
namespace {

// An idle keep-alive connection is closed after this long.
constexpr int idle_timeout_ms = 60'000;

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 505: return "HTTP Version Not Supported";
        default: return "Unknown";
    }
}

// One connection's socket with a buffer of what was read past the current
// request.
class Connection {
public:
    Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

    // Waits for input; false on time-out, close, error or stop.
    bool fill() {
        char chunk[65536];
        while (true) {
            if (stopping_) return false;
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 500);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return false;
            if (ready == 0) {
                waited_ms_ += 500;
                if (waited_ms_ >= idle_timeout_ms) return false;
                continue;
            }
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            waited_ms_ = 0;
            buffer_.append(chunk, static_cast<size_t>(got));
            return true;
        }
    }

    bool send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    std::string& buffer() { return buffer_; }

private:
    int fd_;
    const std::atomic<bool>& stopping_;
    std::string buffer_;
    int waited_ms_ = 0;
};

std::string response_head(const HttpResponse& response, bool keep_alive) {
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason_phrase(response.status));
    for (const auto& [name, value] : response.headers) head += fmt::format("{}: {}\r\n", name, value);
    head += fmt::format("Content-Length: {}\r\n", response.body.size());
    head += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    return head;
}

bool send_response(Connection& connection, const HttpResponse& response, bool keep_alive) {
    // Head and body leave in one write where the body is small, so that a
    // short reply is one segment.
    std::string head = response_head(response, keep_alive);
    if (response.body.size() <= 65536) {
        head += response.body;
        return connection.send_all(head);
    }
    return connection.send_all(head) && connection.send_all(response.body);
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_ignoring_case(key, name)) return trim_blanks(value);
    return std::nullopt;
}

struct HttpServer::State {
    Handler handler;
    Refuse refuse;
    int listener = -1;
    int wake_read = -1;
    int wake_write = -1;
    std::atomic<bool> stopping{false};
    std::mutex connections_mutex;
    struct Client {
        int fd;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::list<Client> clients;

    void serve(Client& client);
    // Reads one request; nothing when the connection ended. A request that
    // breaks the rules is answered here and ends the connection.
    std::optional<HttpRequest> read_request(Connection& connection, bool& keep_alive);
};

std::optional<HttpRequest> HttpServer::State::read_request(Connection& connection,
                                                            bool& keep_alive) {
    std::string& buffer = connection.buffer();
    const auto fail = [&](int status, std::string_view why) -> std::optional<HttpRequest> {
        send_response(connection, refuse(status, why), false);
        keep_alive = false;
        return std::nullopt;
    };
    size_t end = std::string::npos;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > max_header_bytes)
            return fail(431, "the request's headers are longer than 1 MiB");
        if (!connection.fill()) {
            keep_alive = false;
            return std::nullopt;
        }
    }
    if (end > max_header_bytes) return fail(431, "the request's headers are longer than 1 MiB");

    HttpRequest request;
    std::string_view head(buffer.data(), end);
    const size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos)
        return fail(400, "the request line is not HTTP");
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Copied: the buffer the line lies in is cut below.
    const std::string version(line.substr(sp2 + 1));
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return fail(505, "only HTTP/1.1 and HTTP/1.0 are spoken here");
    request.path = request.target.substr(0, request.target.find('?'));

    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        const size_t next = rest.find("\r\n");
        const std::string_view field = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 2);
        const size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0 || field.front() == ' ' || field.front() == '\t')
            return fail(400, "a header line is not a name and a value");
        request.headers.emplace_back(std::string(field.substr(0, colon)),
                                     std::string(field.substr(colon + 1)));
    }
    buffer.erase(0, end + 4);

    const auto connection_header = request.header("Connection");
    keep_alive = version == "HTTP/1.1";
    if (connection_header && same_ignoring_case(*connection_header, "close")) keep_alive = false;
    if (connection_header && same_ignoring_case(*connection_header, "keep-alive")) keep_alive = true;

    if (request.header("Transfer-Encoding"))
        return fail(501, "bodies are taken with a Content-Length only");
    size_t length = 0;
    if (const auto text = request.header("Content-Length")) {
        const auto parsed = std::from_chars(text->data(), text->data() + text->size(), length);
        if (parsed.ec != std::errc() || parsed.ptr != text->data() + text->size())
            return fail(400, "the Content-Length is not a number");
        if (length > max_body_bytes) return fail(413, "the request's body is larger than 2 GiB");
    } else if (request.method == "POST" || request.method == "PUT") {
        return fail(411, "a body needs a Content-Length");
    }
    if (length > 0) {
        if (const auto expect = request.header("Expect");
            expect && same_ignoring_case(*expect, "100-continue") && buffer.size() < length)
            connection.send_all("HTTP/1.1 100 Continue\r\n\r\n");
        while (buffer.size() < length) {
            if (!connection.fill()) {
                keep_alive = false;
                return std::nullopt;
            }
        }
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
    }
    return request;
}

void HttpServer::State::serve(Client& client) {
    Connection connection(client.fd, stopping);
    bool keep_alive = true;
    while (keep_alive && !stopping) {
        std::optional<HttpRequest> request = read_request(connection, keep_alive);
        if (!request) break;
        HttpResponse response = handler(*request);
        if (!send_response(connection, response, keep_alive)) break;
    }
    ::shutdown(client.fd, SHUT_RDWR);
    client.done = true;
}

HttpServer::HttpServer(Handler handler, Refuse refuse) : state_(std::make_unique<State>()) {
    state_->handler = std::move(handler);
    state_->refuse = std::move(refuse);
    int pipe_ends[2];
    if (::pipe(pipe_ends) == 0) {
        state_->wake_read = pipe_ends[0];
        state_->wake_write = pipe_ends[1];
    }
}

HttpServer::~HttpServer() {
    stop();
    std::lock_guard<std::mutex> hold(state_->connections_mutex);
    for (auto& client : state_->clients) {
        if (client.thread.joinable()) client.thread.join();
        ::close(client.fd);
    }
    if (state_->listener >= 0) ::close(state_->listener);
    if (state_->wake_read >= 0) ::close(state_->wake_read);
    if (state_->wake_write >= 0) ::close(state_->wake_write);
}

zentaril::Result<uint16_t> HttpServer::bind(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(fmt::format("couldn't make a socket: {}", std::strerror(errno)));
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(
            fmt::format("couldn't listen on 127.0.0.1:{}: {}", port, std::strerror(error)));
    }
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    state_->listener = fd;
    return ntohs(address.sin_port);
}

void HttpServer::run() {
    State& s = *state_;
    while (!s.stopping) {
        pollfd waits[2] = {{s.listener, POLLIN, 0}, {s.wake_read, POLLIN, 0}};
        const int ready = ::poll(waits, 2, 1000);
        if (ready < 0 && errno != EINTR) break;
        {
            // Finished connections are joined here, so threads do not pile up.
            std::lock_guard<std::mutex> hold(s.connections_mutex);
            for (auto it = s.clients.begin(); it != s.clients.end();) {
                if (it->done) {
                    it->thread.join();
                    ::close(it->fd);
                    it = s.clients.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (ready <= 0 || !(waits[0].revents & POLLIN)) continue;
        const int fd = ::accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // Replies carry whole pixel layers (a megabyte and more); with the
        // small starting send buffer such a reply leaves in pieces, each
        // waiting for the reader's acknowledgement, some thirty times slower.
        const int window = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &window, sizeof window);
        std::lock_guard<std::mutex> hold(s.connections_mutex);
        State::Client& client = s.clients.emplace_back();
        client.fd = fd;
        client.thread = std::thread([&s, &client] { s.serve(client); });
    }
    std::lock_guard<std::mutex> hold(s.connections_mutex);
    for (auto& client : s.clients) ::shutdown(client.fd, SHUT_RDWR);
    for (auto& client : s.clients) {
        if (client.thread.joinable()) client.thread.join();
        ::close(client.fd);
    }
    s.clients.clear();
}

void HttpServer::stop() {
    state_->stopping = true;
    if (state_->wake_write >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(state_->wake_write, &byte, 1);
    }
}

}  // namespace zentaril_app
