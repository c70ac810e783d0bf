#include "app/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <list>
#include <mutex>
#include <new>
#include <thread>

#include <fmt/format.h>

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

    // Two Host headers leave it to a guess which one the request is meant
    // for, and the server's refusals are decided on that header.
    if (std::count_if(request.headers.begin(), request.headers.end(),
                      [](const auto& header) { return same_ignoring_case(header.first, "Host"); }) > 1)
        return RequestRefusal{400, "the request gives two Host headers"};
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

// A worker's blocking reads and writes on one connection's socket, with the
// connection's buffer of what was read past the current request's head.
class Connection {
public:
    Connection(int fd, std::string& buffer, const std::atomic<bool>& stopping)
        : fd_(fd), buffer_(buffer), stopping_(stopping) {}

    // Waits for input until the deadline and appends it, the buffer grown
    // to at most `room` bytes beyond its size; false on time-out, close,
    // error or stop.
    bool fill(Clock::time_point deadline, size_t room) {
        while (true) {
            if (stopping_) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            // Short waits, so that a stop is seen soon.
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 500)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return false;
            if (ready == 0) continue;
            // Received straight into the buffer's free room, which is not
            // filled first.
            ssize_t got = 0;
            const size_t at = buffer_.size();
            buffer_.resize_and_overwrite(at + room, [&](char* bytes, size_t) {
                got = ::recv(fd_, bytes + at, room, 0);
                return at + size_t(std::max<ssize_t>(got, 0));
            });
            if (got < 0 && errno == EINTR) continue;
            return got > 0;
        }
    }

    bool send_all(std::string_view bytes) { return send_all(bytes, {}); }

    // The two texts one after the other, in as few writes as the socket
    // takes them: a short head and body leave as one segment.
    bool send_all(std::string_view first, std::string_view second) {
        while (!first.empty() || !second.empty()) {
            iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                              {const_cast<char*>(second.data()), second.size()}};
            msghdr message{};
            message.msg_iov = first.empty() ? parts + 1 : parts;
            message.msg_iovlen = first.empty() ? 1 : 2;
            const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
            const size_t left = static_cast<size_t>(sent);
            const size_t of_first = std::min(left, first.size());
            first.remove_prefix(of_first);
            second.remove_prefix(left - of_first);
        }
        return true;
    }

private:
    int fd_;
    std::string& buffer_;
    const std::atomic<bool>& stopping_;
};

template <typename Out>
void write_response_head(Out out, const HttpResponse& response, bool keep_alive) {
    out = fmt::format_to(out, "HTTP/1.1 {} {}\r\n", response.status, reason_phrase(response.status));
    for (const auto& [name, value] : response.headers) out = fmt::format_to(out, "{}: {}\r\n", name, value);
    out = fmt::format_to(out, "Content-Length: {}\r\n", response.body.size());
    fmt::format_to(out, "{}\r\n", keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n");
}

std::string response_head(const HttpResponse& response, bool keep_alive) {
    std::string head;
    write_response_head(std::back_inserter(head), response, keep_alive);
    return head;
}

bool send_response(Connection& connection, const HttpResponse& response, bool keep_alive) {
    // The head is written on the stack and leaves with the body as it is:
    // once an answer is made, sending it takes no memory that could run
    // out, so the words the answer holds reach the user.
    fmt::basic_memory_buffer<char, 512> head;
    write_response_head(fmt::appender(head), response, keep_alive);
    return connection.send_all(std::string_view(head.data(), head.size()), response.body);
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

namespace {

// Where an epoll event comes from when it is not a connection.
char listener_mark;
char wake_mark;

// The number of files the process may have open.
size_t open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return size_t(limit.rlim_cur);
}

}  // namespace

struct HttpServer::State {
    Handler handler;
    Refuse refuse;
    Screen screen;
    int listener = -1;
    int wake_read = -1;
    int wake_write = -1;
    int epoll = -1;
    // A descriptor held in reserve: when the process runs out of them, it is
    // let go for a moment to accept one connection and turn it away, so that
    // the waiting connection does not wake the loop again and again.
    int spare = -1;
    std::atomic<bool> stopping{false};

    // A connection, owned by the loop's thread; a worker borrows it while it
    // serves one request.
    struct Conn {
        enum class Phase { waiting, busy, lingering, closed };
        int fd = -1;
        Phase phase = Phase::waiting;
        // What was read of the next request (its head, or more).
        std::string buffer;
        // Since when the connection has waited for its next request.
        Clock::time_point since;
        // Whether a request of it has been answered.
        bool answered = false;
        std::optional<Clock::time_point> head_until;
        Clock::time_point idle_until;
        Clock::time_point linger_until;
        size_t dropped = 0;
        // How far the head has been looked at (see `may_decide`).
        size_t scanned = 0;
        bool line_ended = false;
        std::list<Conn>::iterator self;
    };
    std::list<Conn> conns;
    // Connections closed in this round of the loop: events gathered before
    // may still name them, so they are erased only when the round is over.
    std::vector<std::list<Conn>::iterator> closed;
    size_t cap = max_connections;

    // Heads waiting for a worker, and connections the workers are done with.
    struct Job {
        Conn* conn;
        RequestHead head;
    };
    std::mutex jobs_mutex;
    std::condition_variable jobs_ready;
    std::deque<Job> jobs;
    struct Done {
        Conn* conn;
        bool keep_alive;
    };
    std::mutex done_mutex;
    std::vector<Done> done;
    std::vector<std::thread> workers;

    void wake() {
        if (wake_write < 0) return;
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake_write, &byte, 1);
    }

    // The loop's side.
    void watch(Conn& conn) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = &conn;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, conn.fd, &event);
    }
    void close_conn(Conn& conn) {
        // Closing the descriptor also takes it out of the epoll set.
        ::close(conn.fd);
        conn.fd = -1;
        conn.phase = Conn::Phase::closed;
        std::string().swap(conn.buffer);
        closed.push_back(conn.self);
    }
    size_t open_count() const { return conns.size() - closed.size(); }
    void bury_closed() {
        for (const auto& it : closed) conns.erase(it);
        closed.clear();
    }
    void accept_waiting();
    bool make_room();
    void on_readable(Conn& conn);
    void examine(Conn& conn);
    void refuse_and_linger(Conn& conn, const HttpResponse& response);
    void wait_for_next(Conn& conn);
    void take_back_done();
    void check_deadlines(Clock::time_point now);

    // The workers' side.
    void work();
    // Reads the body and answers; whether the connection may be kept.
    bool serve(Conn& conn, RequestHead& head);
};

void HttpServer::State::accept_waiting() {
    for (;;) {
        if (open_count() >= cap && !make_room()) {
            // Every connection is being served: this one is answered at once
            // and closed.
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            const HttpResponse busy = refuse(503, "it is serving as many requests as it can");
            const std::string bytes = response_head(busy, false) + busy.body;
            [[maybe_unused]] const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if ((errno == EMFILE || errno == ENFILE) && make_room()) continue;
            if ((errno == EMFILE || errno == ENFILE) && spare >= 0) {
                ::close(spare);
                if (const int turned = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); turned >= 0) ::close(turned);
                spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            }
            return;
        }
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // Replies carry whole pixel layers (a megabyte and more); with the
        // small starting send buffer such a reply leaves in pieces, each
        // waiting for the reader's acknowledgement, some thirty times slower.
        const int window = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &window, sizeof window);
        // A client that stops reading its answer holds a worker only so long.
        const timeval send_limit{send_timeout_ms / 1000, (send_timeout_ms % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        Conn& conn = conns.emplace_back();
        conn.self = std::prev(conns.end());
        conn.fd = fd;
        wait_for_next(conn);
    }
}

bool HttpServer::State::make_room() {
    // A refused connection goes first, then the one that has waited longest
    // for its next request after an answer, then the one that has waited
    // longest for a request to come whole (a new connection among them:
    // it is not idle, it is new work).
    Conn* chosen = nullptr;
    const auto rank = [](const Conn& c) {
        if (c.phase == Conn::Phase::lingering) return 0;
        return c.answered && c.buffer.empty() ? 1 : 2;
    };
    for (Conn& conn : conns) {
        if (conn.phase == Conn::Phase::busy || conn.phase == Conn::Phase::closed) continue;
        if (!chosen || rank(conn) < rank(*chosen) || (rank(conn) == rank(*chosen) && conn.since < chosen->since))
            chosen = &conn;
    }
    if (!chosen) return false;
    close_conn(*chosen);
    return true;
}

void HttpServer::State::wait_for_next(Conn& conn) {
    const Clock::time_point now = Clock::now();
    conn.phase = Conn::Phase::waiting;
    conn.since = now;
    conn.idle_until = now + std::chrono::milliseconds(idle_timeout_ms);
    conn.head_until.reset();
    conn.scanned = 0;
    conn.line_ended = false;
    if (conn.buffer.empty() && conn.buffer.capacity() > 65536) std::string().swap(conn.buffer);
    watch(conn);
    if (!conn.buffer.empty()) {
        // The client sent its next request with the last one.
        conn.head_until = now + std::chrono::milliseconds(head_timeout_ms);
        examine(conn);
    }
}

void HttpServer::State::on_readable(Conn& conn) {
    char chunk[65536];
    const ssize_t got = ::recv(conn.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
        close_conn(conn);
        return;
    }
    if (conn.phase == Conn::Phase::lingering) {
        conn.dropped += size_t(got);
        if (conn.dropped >= linger_bytes) close_conn(conn);
        return;
    }
    if (conn.buffer.empty()) conn.head_until = Clock::now() + std::chrono::milliseconds(head_timeout_ms);
    conn.buffer.append(chunk, size_t(got));
    examine(conn);
}

void HttpServer::State::examine(Conn& conn) {
    std::string& buffer = conn.buffer;
    // The head is read again only when new bytes may decide it: a line
    // ended, the head ended, a bare line feed, the limit passed, or the
    // start of the request line (checked as it comes). So a client that
    // sends its head a byte at a time costs time in proportion to its bytes.
    bool worth = buffer.size() > max_header_bytes || (!conn.line_ended && buffer.size() <= 8192);
    for (size_t i = conn.scanned; i < buffer.size(); ++i) {
        if (buffer[i] != '\n') continue;
        const bool bare = i == 0 || buffer[i - 1] != '\r';
        const bool head_end = i >= 3 && buffer[i - 2] == '\n' && buffer[i - 3] == '\r';
        worth |= bare || head_end || !conn.line_ended;
        conn.line_ended = true;
    }
    conn.scanned = buffer.size();
    if (!worth) return;

    ParsedRequest parsed = parse_request(buffer);
    if (std::holds_alternative<std::monostate>(parsed)) return;
    if (auto* refusal = std::get_if<RequestRefusal>(&parsed)) {
        refuse_and_linger(conn, refuse(refusal->status, refusal->why));
        return;
    }
    RequestHead& head = std::get<RequestHead>(parsed);
    buffer.erase(0, head.head_bytes);
    if (screen) {
        if (auto response = screen(head.request, head.body_bytes)) {
            refuse_and_linger(conn, *response);
            return;
        }
    }
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, conn.fd, nullptr);
    conn.phase = Conn::Phase::busy;
    {
        std::lock_guard<std::mutex> hold(jobs_mutex);
        jobs.push_back(Job{&conn, std::move(head)});
    }
    jobs_ready.notify_one();
}

void HttpServer::State::refuse_and_linger(Conn& conn, const HttpResponse& response) {
    // The refusal is short and the socket's send buffer empty, so it leaves
    // in one send that does not wait.
    std::string bytes = response_head(response, false);
    bytes += response.body;
    [[maybe_unused]] const ssize_t sent = ::send(conn.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // No more is sent, and what the client still sends is read and dropped
    // for a short while, so that the answer reaches it.
    ::shutdown(conn.fd, SHUT_WR);
    std::string().swap(conn.buffer);
    conn.phase = Conn::Phase::lingering;
    conn.since = Clock::now();
    conn.linger_until = conn.since + std::chrono::milliseconds(linger_ms);
    conn.dropped = 0;
}

void HttpServer::State::take_back_done() {
    std::vector<Done> returned;
    {
        std::lock_guard<std::mutex> hold(done_mutex);
        returned.swap(done);
    }
    for (const Done& d : returned) {
        if (!d.keep_alive || stopping) {
            close_conn(*d.conn);
        } else {
            d.conn->answered = true;
            wait_for_next(*d.conn);
        }
    }
}

void HttpServer::State::check_deadlines(Clock::time_point now) {
    for (Conn& conn : conns) {
        if (conn.phase == Conn::Phase::lingering) {
            if (now >= conn.linger_until) close_conn(conn);
        } else if (conn.phase == Conn::Phase::waiting) {
            if (conn.head_until && now >= *conn.head_until)
                refuse_and_linger(conn, refuse(408, "the request's headers took longer than 10 seconds to arrive"));
            else if (!conn.head_until && now >= conn.idle_until)
                close_conn(conn);
        }
    }
}

void HttpServer::State::work() {
    for (;;) {
        std::optional<Job> job;
        {
            std::unique_lock<std::mutex> hold(jobs_mutex);
            jobs_ready.wait(hold, [&] { return stopping || !jobs.empty(); });
            if (jobs.empty()) return;
            job.emplace(std::move(jobs.front()));
            jobs.pop_front();
        }
        bool keep_alive = false;
        if (!stopping) {
            try {
                keep_alive = serve(*job->conn, job->head);
            } catch (...) {
                // Whatever went wrong, it ends this connection only.
                keep_alive = false;
            }
        }
        {
            std::lock_guard<std::mutex> hold(done_mutex);
            done.push_back(Done{job->conn, keep_alive});
        }
        wake();
    }
}

bool HttpServer::State::serve(Conn& conn, RequestHead& head) {
    std::string& buffer = conn.buffer;
    Connection connection(conn.fd, buffer, stopping);
    const size_t length = head.body_bytes;
    const auto answer = [&](const HttpResponse& response, bool keep_alive) {
        return send_response(connection, response, keep_alive) && keep_alive;
    };
    try {
        if (head.expect_continue && buffer.size() < length) connection.send_all("HTTP/1.1 100 Continue\r\n\r\n");
        // The body's room grows with what has arrived, never ahead of it: a
        // length announced is only a claim.
        while (buffer.size() < length) {
            const size_t room = std::min<size_t>(length - buffer.size(), std::max<size_t>(buffer.size(), 1 << 16));
            if (!connection.fill(Clock::now() + std::chrono::milliseconds(idle_timeout_ms), room)) return false;
        }
    } catch (const std::bad_alloc&) {
        std::string().swap(buffer);
        return answer(refuse(503, "it hasn't the memory for this request's body"), false);
    }
    if (buffer.size() == length) {
        head.request.body = std::move(buffer);
        buffer.clear();
    } else {
        head.request.body = buffer.substr(0, length);
        buffer.erase(0, length);
    }
    HttpResponse response;
    try {
        response = handler(head.request);
    } catch (const std::bad_alloc&) {
        return answer(refuse(500, "it ran out of memory while answering"), false);
    } catch (const std::exception& failure) {
        return answer(refuse(500, fmt::format("it failed while answering ({})", failure.what())), false);
    } catch (...) {
        return answer(refuse(500, "it failed while answering"), false);
    }
    return answer(response, head.keep_alive);
}

HttpServer::HttpServer(Handler handler, Refuse refuse, Screen screen)
    : state_(std::make_unique<State>()) {
    state_->handler = std::move(handler);
    state_->refuse = std::move(refuse);
    state_->screen = std::move(screen);
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        state_->wake_read = pipe_ends[0];
        state_->wake_write = pipe_ends[1];
    }
}

HttpServer::~HttpServer() {
    stop();
    if (state_->listener >= 0) ::close(state_->listener);
    if (state_->wake_read >= 0) ::close(state_->wake_read);
    if (state_->wake_write >= 0) ::close(state_->wake_write);
}

zentaril::Result<uint16_t> HttpServer::bind(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(fmt::format("couldn't make a socket: {}", std::strerror(errno)));
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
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
    s.epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (s.epoll < 0 || s.listener < 0) return;
    // Room for the listener, the pipe, the spare, the files the commands
    // open and the programs they start.
    const size_t files = open_file_limit();
    s.cap = std::max<size_t>(16, std::min(max_connections, files > 128 ? files - 96 : files / 2));
    s.spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &listener_mark;
    ::epoll_ctl(s.epoll, EPOLL_CTL_ADD, s.listener, &event);
    event.data.ptr = &wake_mark;
    if (s.wake_read >= 0) ::epoll_ctl(s.epoll, EPOLL_CTL_ADD, s.wake_read, &event);
    for (size_t i = 0; i < worker_count; ++i) s.workers.emplace_back([&s] { s.work(); });

    Clock::time_point checked = Clock::now();
    epoll_event events[256];
    while (!s.stopping) {
        const int ready = ::epoll_wait(s.epoll, events, 256, 100);
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < ready; ++i) {
            void* from = events[i].data.ptr;
            try {
                if (from == &listener_mark) {
                    s.accept_waiting();
                } else if (from == &wake_mark) {
                    char drained[256];
                    while (::read(s.wake_read, drained, sizeof drained) > 0) {
                    }
                } else {
                    // A connection closed or handed to a worker earlier in
                    // this round is left alone.
                    auto* conn = static_cast<State::Conn*>(from);
                    if (conn->phase == State::Conn::Phase::waiting || conn->phase == State::Conn::Phase::lingering)
                        s.on_readable(*conn);
                }
            } catch (const std::bad_alloc&) {
                // A connection whose head can't be kept is let go; the
                // others go on.
                if (from != &listener_mark && from != &wake_mark) {
                    auto* conn = static_cast<State::Conn*>(from);
                    if (conn->phase != State::Conn::Phase::closed && conn->phase != State::Conn::Phase::busy)
                        s.close_conn(*conn);
                }
            }
        }
        s.take_back_done();
        const Clock::time_point now = Clock::now();
        if (now - checked >= std::chrono::milliseconds(100)) {
            s.check_deadlines(now);
            checked = now;
        }
        s.bury_closed();
    }

    // Ends the requests being served, then every connection.
    s.stopping = true;
    s.jobs_ready.notify_all();
    for (State::Conn& conn : s.conns)
        if (conn.phase == State::Conn::Phase::busy) ::shutdown(conn.fd, SHUT_RDWR);
    for (std::thread& worker : s.workers) worker.join();
    s.workers.clear();
    s.jobs.clear();
    s.done.clear();
    for (State::Conn& conn : s.conns)
        if (conn.phase != State::Conn::Phase::closed) ::close(conn.fd);
    s.conns.clear();
    s.closed.clear();
    if (s.spare >= 0) ::close(s.spare);
    s.spare = -1;
    ::close(s.epoll);
    s.epoll = -1;
}

void HttpServer::stop() {
    state_->stopping = true;
    state_->jobs_ready.notify_all();
    state_->wake();
}

}  // namespace zentaril_app
