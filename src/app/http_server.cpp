#include "app/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/core.h>

namespace zentaril_app {
namespace {

using Clock = std::chrono::steady_clock;

// What is read and thrown away of a refused request before its connection
// is closed: closing with unread bytes makes the system reset the
// connection, and the client may then lose the answer it was sent.
constexpr size_t linger_bytes = 1 << 20;
constexpr int linger_ms = 1000;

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
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Unknown";
    }
}

// The characters of a method or a header name.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

RequestRefusal not_http() { return {400, "the request line is not HTTP"}; }

// The parts of a request line.
struct RequestLine {
    std::string_view method, target, version;
};

// Checks a request line, or the start of one while `complete` is false, in
// which case nothing is given back for a start that may still be sound.
std::variant<std::monostate, RequestRefusal, RequestLine> read_request_line(std::string_view line,
                                                                           bool complete) {
    size_t i = 0;
    while (i < line.size() && is_token_char(line[i])) ++i;
    if (i == line.size() && !complete) return {};
    if (i == 0 || i == line.size() || line[i] != ' ') return not_http();
    const std::string_view method = line.substr(0, i);
    const size_t target_start = ++i;
    while (i < line.size() && static_cast<unsigned char>(line[i]) > 0x20 && line[i] != 0x7f) ++i;
    if (i == line.size() && !complete) return {};
    if (i == target_start || i == line.size() || line[i] != ' ') return not_http();
    const std::string_view target = line.substr(target_start, i - target_start);
    const std::string_view version = line.substr(i + 1);
    // HTTP-version is "HTTP/" DIGIT "." DIGIT.
    constexpr std::string_view shape = "HTTP/0.0";
    if (version.size() > shape.size()) return not_http();
    for (size_t k = 0; k < version.size(); ++k) {
        const bool fits = shape[k] == '0' ? is_digit(version[k]) : version[k] == shape[k];
        if (!fits) return not_http();
    }
    if (version.size() < shape.size()) {
        if (complete) return not_http();
        return {};
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return RequestRefusal{505, "only HTTP/1.1 and HTTP/1.0 are spoken here"};
    return RequestLine{method, target, version};
}

// Reads the headers, body length and keep-alive of a whole head.
ParsedRequest finish_head(RequestHead head, std::string_view version) {
    HttpRequest& request = head.request;
    const auto connection_header = request.header("Connection");
    head.keep_alive = version == "HTTP/1.1";
    if (connection_header && same_ignoring_case(*connection_header, "close")) head.keep_alive = false;
    if (connection_header && same_ignoring_case(*connection_header, "keep-alive")) head.keep_alive = true;

    if (request.header("Transfer-Encoding"))
        return RequestRefusal{501, "bodies are taken with a Content-Length only"};
    std::optional<size_t> length;
    for (const auto& [name, raw] : request.headers) {
        if (!same_ignoring_case(name, "Content-Length")) continue;
        const std::string_view text = trim_blanks(raw);
        if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit))
            return RequestRefusal{400, "the Content-Length is not a number"};
        size_t value = 0;
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
        if (parsed.ec != std::errc() || value > max_body_bytes)
            return RequestRefusal{413, "the request's body is larger than 2 GiB"};
        // Two lengths that differ leave the body's end to a guess.
        if (length && *length != value)
            return RequestRefusal{400, "the request gives two different Content-Lengths"};
        length = value;
    }
    if (!length && (request.method == "POST" || request.method == "PUT"))
        return RequestRefusal{411, "a body needs a Content-Length"};
    head.body_bytes = length.value_or(0);
    if (const auto expect = request.header("Expect"))
        head.expect_continue = head.body_bytes > 0 && same_ignoring_case(*expect, "100-continue");
    return head;
}

// One connection's socket with a buffer of what was read past the current
// request.
class Connection {
public:
    Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

    // Waits for input until the deadline; false on time-out, close, error
    // or stop. `timed_out` tells the first from the others.
    bool fill(Clock::time_point deadline, bool* timed_out = nullptr) {
        char chunk[65536];
        while (true) {
            if (stopping_) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                if (timed_out) *timed_out = true;
                return false;
            }
            // Short waits, so that a stop is seen soon.
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 500)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return false;
            if (ready == 0) continue;
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(got));
            return true;
        }
    }

    // After a refusal: no more is sent, and what the client still sends is
    // read and dropped for a short while, so that the answer reaches it.
    void linger() {
        ::shutdown(fd_, SHUT_WR);
        buffer_.clear();
        buffer_.shrink_to_fit();
        char chunk[65536];
        size_t dropped = 0;
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(linger_ms);
        while (dropped < linger_bytes && !stopping_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) return;
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return;
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            dropped += size_t(got);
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

ParsedRequest parse_request(std::string_view bytes) {
    RequestHead head;
    std::string_view version;
    size_t pos = 0;
    for (bool first = true;; first = false) {
        const size_t newline = bytes.find('\n', pos);
        if (newline == std::string_view::npos) {
            if (bytes.size() > max_header_bytes)
                return RequestRefusal{431, "the request's headers are longer than 1 MiB"};
            if (first) {
                std::string_view start = bytes;
                if (!start.empty() && start.back() == '\r') start.remove_suffix(1);
                auto line = read_request_line(start, false);
                if (auto* refused = std::get_if<RequestRefusal>(&line)) return std::move(*refused);
            }
            return {};
        }
        if (newline + 1 > max_header_bytes)
            return RequestRefusal{431, "the request's headers are longer than 1 MiB"};
        if (newline == pos || bytes[newline - 1] != '\r')
            return RequestRefusal{400, "a line of the request ends in a bare line feed"};
        const std::string_view line = bytes.substr(pos, newline - 1 - pos);
        pos = newline + 1;
        if (first) {
            auto read = read_request_line(line, true);
            if (auto* refused = std::get_if<RequestRefusal>(&read)) return std::move(*refused);
            const RequestLine& parts = std::get<RequestLine>(read);
            head.request.method = parts.method;
            head.request.target = parts.target;
            head.request.path = head.request.target.substr(0, head.request.target.find('?'));
            version = parts.version;
            continue;
        }
        if (line.empty()) break;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 ||
            !std::all_of(line.begin(), line.begin() + colon, is_token_char))
            return RequestRefusal{400, "a header line is not a name and a value"};
        const std::string_view value = line.substr(colon + 1);
        if (value.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos)
            return RequestRefusal{400, "a header's value holds a carriage return or a zero byte"};
        head.request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    head.head_bytes = pos;
    return finish_head(std::move(head), version);
}

struct HttpServer::State {
    Handler handler;
    Refuse refuse;
    Screen screen;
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
    // Reads one request; nothing when the connection ended or the request
    // was refused, which was then answered here and ends the connection
    // (`refused` says which).
    std::optional<HttpRequest> read_request(Connection& connection, bool& keep_alive, bool& refused);
};

std::optional<HttpRequest> HttpServer::State::read_request(Connection& connection, bool& keep_alive,
                                                            bool& refused) {
    std::string& buffer = connection.buffer();
    keep_alive = false;
    const auto fail = [&](HttpResponse response) -> std::optional<HttpRequest> {
        send_response(connection, response, false);
        refused = true;
        return std::nullopt;
    };

    // A connection may wait a while for its next request, but once a
    // request has begun its head must arrive soon.
    const Clock::time_point idle_until = Clock::now() + std::chrono::milliseconds(idle_timeout_ms);
    std::optional<Clock::time_point> head_until;
    // The head is read again only when new bytes may decide it: a line
    // ended, the head ended, a bare line feed, the limit passed, or the
    // start of the request line (checked as it comes). So a client that
    // sends its head a byte at a time costs time in proportion to its bytes.
    size_t scanned = 0;
    bool line_ended = false;
    const auto may_decide = [&] {
        bool worth = buffer.size() > max_header_bytes || (!line_ended && buffer.size() <= 8192);
        for (size_t i = scanned; i < buffer.size(); ++i) {
            if (buffer[i] != '\n') continue;
            const bool bare = i == 0 || buffer[i - 1] != '\r';
            const bool head_end = i >= 3 && buffer[i - 2] == '\n' && buffer[i - 3] == '\r';
            worth |= bare || head_end || !line_ended;
            line_ended = true;
        }
        scanned = buffer.size();
        return worth;
    };
    ParsedRequest parsed;
    for (;;) {
        if (may_decide()) {
            parsed = parse_request(buffer);
            if (!std::holds_alternative<std::monostate>(parsed)) break;
        }
        if (!buffer.empty() && !head_until)
            head_until = Clock::now() + std::chrono::milliseconds(head_timeout_ms);
        bool timed_out = false;
        if (!connection.fill(head_until ? *head_until : idle_until, &timed_out)) {
            if (timed_out && head_until)
                return fail(refuse(408, "the request's headers took longer than 10 seconds to arrive"));
            return std::nullopt;
        }
    }
    if (auto* refusal = std::get_if<RequestRefusal>(&parsed)) return fail(refuse(refusal->status, refusal->why));

    RequestHead& head = std::get<RequestHead>(parsed);
    buffer.erase(0, head.head_bytes);
    if (screen) {
        if (auto response = screen(head.request)) return fail(std::move(*response));
    }
    const size_t length = head.body_bytes;
    if (head.expect_continue && buffer.size() < length) connection.send_all("HTTP/1.1 100 Continue\r\n\r\n");
    // Sized once: growing by doubling would hold up to twice the body.
    if (buffer.size() < length) buffer.reserve(length);
    while (buffer.size() < length) {
        if (!connection.fill(Clock::now() + std::chrono::milliseconds(idle_timeout_ms))) return std::nullopt;
    }
    if (buffer.size() == length) {
        head.request.body = std::move(buffer);
        buffer.clear();
    } else {
        head.request.body = buffer.substr(0, length);
        buffer.erase(0, length);
    }
    keep_alive = head.keep_alive;
    return std::move(head.request);
}

void HttpServer::State::serve(Client& client) {
    Connection connection(client.fd, stopping);
    bool keep_alive = true;
    bool refused = false;
    while (keep_alive && !stopping) {
        std::optional<HttpRequest> request = read_request(connection, keep_alive, refused);
        if (!request) break;
        HttpResponse response = handler(*request);
        if (!send_response(connection, response, keep_alive)) break;
    }
    if (refused) connection.linger();
    ::shutdown(client.fd, SHUT_RDWR);
    client.done = true;
}

HttpServer::HttpServer(Handler handler, Refuse refuse, Screen screen)
    : state_(std::make_unique<State>()) {
    state_->handler = std::move(handler);
    state_->refuse = std::move(refuse);
    state_->screen = std::move(screen);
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
        if (s.clients.size() >= max_connections) {
            // Each connection holds a thread: past the cap one more is
            // answered at once, on a socket whose send buffer is empty, and
            // closed.
            Connection refused(fd, s.stopping);
            send_response(refused, s.refuse(503, fmt::format("it is serving {} connections already",
                                                             max_connections)), false);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            continue;
        }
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
