#include "app/server/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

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

template <typename Out>
void write_response_head(Out out, const HttpResponse& response, bool keep_alive) {
    out = fmt::format_to(out, "HTTP/1.1 {} {}\r\n", response.status, reason_phrase(response.status));
    for (const auto& [name, value] : response.headers) out = fmt::format_to(out, "{}: {}\r\n", name, value);
    out = fmt::format_to(out, "Content-Length: {}\r\n", response.body_bytes().size());
    fmt::format_to(out, "{}\r\n", keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n");
}

std::string response_head(const HttpResponse& response, bool keep_alive) {
    std::string head;
    write_response_head(std::back_inserter(head), response, keep_alive);
    return head;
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

// The most a connection sends, or reads of a body, in one turn of the
// loop, so that a client with much to move lets the others have their turn
// soon: a socket takes up to 8 MiB at once, so 64 readers that take all
// they are sent would make one turn of half a gigabyte.
constexpr size_t send_turn_bytes = 256 << 10;
constexpr size_t read_turn_bytes = 1 << 20;

// The most connections taken from the listener in one turn of the loop:
// between batches the loop reads and answers the connections it has, so a
// flood of new ones can't keep the loop from the requests already in.
constexpr size_t accept_turn = 64;

constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";

std::string mib(size_t bytes) { return fmt::format("{:.1f} MiB", double(bytes) / double(1 << 20)); }

// Empties a value and gives back the memory it held. Assigning an empty
// value is not enough: a string that is assigned a short one keeps its own
// buffer, so an answer emptied that way would stay in its connection's
// slot, its whole size, for as long as the connection lasts.
template <typename T>
void free_held(T& value) {
    T gone = std::move(value);
    value = T{};
}

// Sets one of the socket's buffers (SO_SNDBUF or SO_RCVBUF); a size set is
// kept as it is, never grown by the system on its own.
void set_socket_buffer(int fd, int which, size_t bytes) {
    const int size = int(bytes);
    ::setsockopt(fd, SOL_SOCKET, which, &size, sizeof size);
}

// What tells a request from others for the answers remembered as large:
// its method, target, headers and body (a long body by its length, start
// and end).
uint64_t request_print(const HttpRequest& request) {
    const std::hash<std::string_view> hash;
    uint64_t print = hash(request.method) ^ (hash(request.target) * 31);
    for (const auto& [name, value] : request.headers) print = print * 1'000'003 ^ hash(name) ^ (hash(value) << 1);
    const std::string_view body = request.body;
    constexpr size_t ends = 4 << 10;
    if (body.size() <= 2 * ends)
        print = print * 1'000'003 ^ hash(body);
    else
        print = (print * 1'000'003 ^ hash(body.substr(0, ends))) * 1'000'003 ^ hash(body.substr(body.size() - ends)) ^
                body.size();
    return print;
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

    // How far an answer went: all of it, as much as one turn may send, as
    // much as the socket takes for now, or the connection failed.
    enum class Sending { done, turn_over, socket_full, failed };

    // A connection, owned by the loop's thread; a worker borrows it while
    // it runs the handler on its request and sends what the socket takes.
    struct Conn {
        // Waiting for (the head of) its next request, reading a body, with
        // a worker, sending the answer, refused and read out before it is
        // closed, closed.
        enum class Phase { waiting, body, busy, sending, lingering, closed };
        int fd = -1;
        Phase phase = Phase::waiting;
        // The events the loop waits for on it (none: not in the set).
        uint32_t watched = 0;
        // What was read of the next request (its head, or more), then of
        // its body.
        std::string buffer;
        // Since when the connection has waited for its next request, or
        // sent its answer.
        Clock::time_point since;
        // When the first byte of the request being read came.
        Clock::time_point began;
        // Whether a request of it has been answered.
        bool answered = false;
        // Refused for want of room among the connections, and kept beside
        // them for as long as the refusal takes to be read.
        bool refused_at_cap = false;
        // The batch of accepts that took it.
        uint64_t accepted_in = 0;
        // The request is a HEAD: its answer goes without its body.
        bool head_only = false;
        std::optional<Clock::time_point> head_until;
        // Until when it may wait for its next request, or for more of a body.
        Clock::time_point idle_until;
        Clock::time_point linger_until;
        // Until when its reader may take the answer.
        Clock::time_point send_until;
        size_t dropped = 0;
        // How far the head has been looked at (see `examine`).
        size_t scanned = 0;
        bool line_ended = false;

        // The request being read or served.
        RequestHead head;
        // What is left to send of "100 Continue".
        size_t continue_left = 0;
        // The answer, made by the worker into this slot, so that handing
        // it back takes no memory, and whether the connection stays open
        // after it.
        HttpResponse response;
        bool keep_after = false;
        // How far the worker sent it (failed also when there is no answer:
        // the handler's failure could not be worded).
        Sending sending = Sending::failed;
        // The answer's head, written without the heap, and how much of the
        // head and body has gone.
        fmt::basic_memory_buffer<char, 512> response_head;
        size_t sent = 0;
        // What the answer counts against the memory of waiting answers: its
        // own bytes, or the shared body it counts for.
        size_t held = 0;
        const std::string* holds_shared = nullptr;
        // Whether its socket's buffer to send, or to receive, was made large
        // for a trusted answer or a body.
        bool wide_send = false;
        bool wide_receive = false;

        // The next in the queue of requests for the workers, or of answers
        // handed back.
        Conn* next = nullptr;
        std::list<Conn>::iterator self;
    };
    std::list<Conn> conns;
    // Connections closed in this round of the loop: events gathered before
    // may still name them, so they are erased only when the round is over.
    std::vector<std::list<Conn>::iterator> closed;
    size_t cap = max_connections;
    // The connections refused at the cap that are still open, and how many
    // may be, beyond the cap.
    size_t refused_open = 0;
    size_t refusal_room = 32;
    // The listener is out of the epoll set while there is no room even for
    // a refusal; it is put back once some connection has closed, or after
    // a tenth of a second.
    bool listening = true;
    Clock::time_point paused_at;
    // The connections that may be closed to make room, the first to go
    // last; gathered once for a batch of accepts.
    struct Candidate {
        int rank;
        double order;
        Conn* conn;
    };
    std::vector<Candidate> candidates;
    // The batch of accepts under way.
    uint64_t batch = 0;

    // The bytes that waiting answers hold, and for each shared body that
    // some wait with, how many answers do; the workers count the answers
    // they make, the loop lets go of those it has sent or dropped.
    std::mutex held_mutex;
    size_t held_bytes = 0;
    std::unordered_map<const std::string*, size_t> shared_users;
    // The requests whose answers were large, with their sizes, the oldest
    // replaced first (under `held_mutex`).
    struct LargeAnswer {
        uint64_t request = 0;
        size_t bytes = 0;
    };
    std::array<LargeAnswer, remembered_large_answers> large_answers{};
    size_t next_large_answer = 0;

    // Requests waiting for a worker, and the connections whose answers are
    // made: queues through the connections themselves, which take no memory.
    std::mutex jobs_mutex;
    std::condition_variable jobs_ready;
    Conn* jobs_first = nullptr;
    Conn* jobs_last = nullptr;
    std::atomic<size_t> jobs_waiting{0};
    std::mutex done_mutex;
    Conn* done_first = nullptr;
    std::vector<std::thread> workers;

    void wake() {
        if (wake_write < 0) return;
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake_write, &byte, 1);
    }

    // The loop's side.
    void watch(Conn& conn, uint32_t events) {
        if (events == conn.watched) return;
        epoll_event event{};
        event.events = events;
        event.data.ptr = &conn;
        const int how = conn.watched == 0 ? EPOLL_CTL_ADD : events == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
        ::epoll_ctl(epoll, how, conn.fd, &event);
        conn.watched = events;
    }
    void close_conn(Conn& conn) {
        let_go(conn);
        if (conn.refused_at_cap) --refused_open;
        conn.refused_at_cap = false;
        // Closing the descriptor also takes it out of the epoll set.
        ::close(conn.fd);
        conn.fd = -1;
        conn.watched = 0;
        conn.phase = Conn::Phase::closed;
        std::string().swap(conn.buffer);
        closed.push_back(conn.self);
    }
    // Closes with a reset, which also throws away what the system still
    // holds to send: a reader dropped for its slowness holds no more.
    void drop_conn(Conn& conn) {
        const linger abort{1, 0};
        ::setsockopt(conn.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close_conn(conn);
    }
    size_t open_count() const { return conns.size() - closed.size(); }
    void bury_closed() {
        for (const auto& it : closed) conns.erase(it);
        closed.clear();
    }
    void accept_waiting();
    void gather_candidates();
    // Whether a connection taken in this batch has sent nothing yet.
    bool batch_has_idle();
    bool make_room();
    void refuse_at_cap(int fd);
    void pause_listener(bool paused);
    void on_event(Conn& conn, uint32_t events);
    void on_readable(Conn& conn);
    void examine(Conn& conn);
    void refuse_and_linger(Conn& conn, const HttpResponse& response);
    void wait_for_next(Conn& conn);
    void read_body(Conn& conn);
    void send_continue(Conn& conn);
    void hand_to_worker(Conn& conn);
    void take_back_done();
    void send_more(Conn& conn);
    // Reads the next request, or closes, once an answer has gone whole.
    void after_answer(Conn& conn);
    void check_deadlines(Clock::time_point now);
    // Until when the body may take to come as far as it has come.
    static Clock::time_point body_deadline(const Conn& conn) {
        return conn.since + std::chrono::milliseconds(body_grace_ms) +
               std::chrono::milliseconds(uint64_t(double(conn.buffer.size()) * 1000.0 / double(min_body_rate)));
    }

    // Either side, the connection being theirs.
    // Counts the answer against the memory of waiting answers, or refuses
    // it there for want of room, and writes its head.
    void start_sending(Conn& conn);
    // Sends up to `most` bytes of the answer without waiting.
    Sending push(Conn& conn, size_t most);
    // Counts the answer (under `held_mutex`), and lets go of it (taking
    // `held_mutex`).
    void hold(Conn& conn);
    void let_go(Conn& conn);
    // The room the memory of waiting answers has for an answer of that
    // size (under `held_mutex`), and the refusal of one it has none for.
    bool has_room(size_t bytes) const;
    HttpResponse no_room(size_t bytes, size_t others) const;
    // The size of the request's large answer when it was remembered and
    // there is no room for it now (nothing otherwise, and nothing
    // computed while every remembered size has room); and remembering the
    // size its answer had.
    std::optional<std::pair<size_t, size_t>> known_without_room(const HttpRequest& request,
                                                                std::optional<uint64_t>& print);
    void remember_answer(uint64_t print, size_t bytes);

    // The workers' side.
    void work();
    // Runs the handler on the connection's request into its answer slot.
    void serve(Conn& conn);
};

void HttpServer::State::accept_waiting() {
    candidates.clear();
    ++batch;
    bool gathered = false;
    for (size_t taken = 0; taken < accept_turn; ++taken) {
        if (open_count() - refused_open >= cap) {
            if (!gathered) gather_candidates();
            gathered = true;
            if (!make_room()) {
                // A connection this batch took that has sent nothing yet
                // may be closed for room once the loop has looked at it:
                // the rest wait in the listener's queue till the next turn.
                if (batch_has_idle()) break;
                // Every connection is doing something worth its room: the
                // new one is refused, in a sentence it is given time to
                // read. When even the refusals have no room, the rest wait
                // in the listener's queue.
                if (refused_open >= refusal_room) {
                    pause_listener(true);
                    break;
                }
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                refuse_at_cap(fd);
                continue;
            }
        }
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno == EMFILE || errno == ENFILE) {
                if (!gathered) gather_candidates();
                gathered = true;
                if (make_room()) continue;
            }
            if ((errno == EMFILE || errno == ENFILE) && spare >= 0) {
                ::close(spare);
                if (const int turned = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); turned >= 0) ::close(turned);
                spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            }
            break;
        }
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // Small and fixed, so that a stranger that reads nothing makes the
        // system hold little for it (the system would grow them to
        // megabytes); a trusted answer or a body widens them.
        set_socket_buffer(fd, SO_SNDBUF, socket_buffer_bytes);
        set_socket_buffer(fd, SO_RCVBUF, socket_buffer_bytes);
        Conn& conn = conns.emplace_back();
        conn.self = std::prev(conns.end());
        conn.fd = fd;
        conn.accepted_in = batch;
        wait_for_next(conn);
    }
    candidates.clear();
}

bool HttpServer::State::batch_has_idle() {
    // The connections a batch takes are the last in the list.
    for (auto it = conns.rbegin(); it != conns.rend() && it->accepted_in == batch; ++it) {
        int waiting_bytes = 0;
        if (it->phase == Conn::Phase::waiting && it->buffer.empty() &&
            ::ioctl(it->fd, FIONREAD, &waiting_bytes) == 0 && waiting_bytes == 0)
            return true;
    }
    return false;
}

void HttpServer::State::gather_candidates() {
    // What a connection is doing decides how soon it goes to make room: a
    // refused one being read out first, then one that has sent nothing
    // since it came, then one idle after an answer (each the longest
    // waiting first), then a request coming in, its head or its body, the
    // slowest first (the fewest bytes a second since it began), then an
    // answer going out, the one sending longest first. A request whose
    // handler runs is never chosen, nor one that came whole and waits for
    // the loop to read it (see `make_room`), nor a connection taken in this
    // batch, which the loop has not looked at yet.
    const Clock::time_point now = Clock::now();
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const auto rate = [&](size_t bytes, Clock::time_point began) {
        return double(bytes) / std::max(seconds(now - began), 0.001);
    };
    candidates.clear();
    for (Conn& conn : conns) {
        if (conn.accepted_in == batch) continue;
        int rank = 0;
        double order = seconds(conn.since.time_since_epoch());
        switch (conn.phase) {
            case Conn::Phase::lingering:
                if (conn.refused_at_cap) continue;
                rank = 0;
                break;
            case Conn::Phase::waiting:
                if (conn.buffer.empty()) {
                    rank = conn.answered ? 2 : 1;
                } else {
                    rank = 3;
                    order = rate(conn.buffer.size(), conn.began);
                }
                break;
            case Conn::Phase::body:
                rank = 3;
                order = rate(conn.head.head_bytes + conn.buffer.size(), conn.began);
                break;
            case Conn::Phase::sending:
                rank = 4;
                break;
            case Conn::Phase::busy:
            case Conn::Phase::closed:
                continue;
        }
        candidates.push_back({rank, order, &conn});
    }
    // Enough for a batch of accepts, with room for those found to have a
    // request waiting; the first to go at the end.
    const auto goes_first = [](const Candidate& a, const Candidate& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.order < b.order;
    };
    const size_t kept = std::min(candidates.size(), 2 * accept_turn);
    std::partial_sort(candidates.begin(), candidates.begin() + std::ptrdiff_t(kept), candidates.end(), goes_first);
    candidates.resize(kept);
    std::reverse(candidates.begin(), candidates.end());
}

bool HttpServer::State::make_room() {
    while (!candidates.empty()) {
        Conn& conn = *candidates.back().conn;
        candidates.pop_back();
        if (conn.phase == Conn::Phase::closed) continue;
        // A connection that looks idle may have its request in the system
        // already, unread because the loop has not come to it: it has just
        // arrived, it is not idle.
        int waiting_bytes = 0;
        if (conn.phase == Conn::Phase::waiting && conn.buffer.empty() &&
            ::ioctl(conn.fd, FIONREAD, &waiting_bytes) == 0 && waiting_bytes > 0)
            continue;
        if (conn.phase == Conn::Phase::sending)
            drop_conn(conn);
        else
            close_conn(conn);
        return true;
    }
    return false;
}

void HttpServer::State::refuse_at_cap(int fd) {
    Conn* made = nullptr;
    try {
        Conn& conn = conns.emplace_back();
        made = &conn;
        conn.self = std::prev(conns.end());
        conn.fd = fd;
        conn.refused_at_cap = true;
        conn.accepted_in = batch;
        ++refused_open;
        refuse_and_linger(conn, refuse(503, "it is serving as many requests as it can"));
    } catch (const std::bad_alloc&) {
        if (made)
            close_conn(*made);
        else
            ::close(fd);
    }
}

void HttpServer::State::pause_listener(bool paused) {
    if (listening != paused) return;
    epoll_event event{};
    event.events = paused ? 0u : uint32_t(EPOLLIN);
    event.data.ptr = &listener_mark;
    ::epoll_ctl(epoll, EPOLL_CTL_MOD, listener, &event);
    listening = !paused;
    if (paused) paused_at = Clock::now();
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
    watch(conn, EPOLLIN);
    if (!conn.buffer.empty()) {
        // The client sent its next request with the last one.
        conn.began = now;
        conn.head_until = now + std::chrono::milliseconds(head_timeout_ms);
        examine(conn);
    }
}

void HttpServer::State::on_event(Conn& conn, uint32_t events) {
    switch (conn.phase) {
        case Conn::Phase::waiting:
        case Conn::Phase::lingering:
            on_readable(conn);
            break;
        case Conn::Phase::body:
            if (conn.continue_left > 0 && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) send_continue(conn);
            if (conn.phase == Conn::Phase::body && (events & (EPOLLIN | EPOLLERR | EPOLLHUP))) read_body(conn);
            break;
        case Conn::Phase::sending:
            send_more(conn);
            break;
        case Conn::Phase::busy:
        case Conn::Phase::closed:
            // Handed to a worker or closed earlier in this round.
            break;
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
    if (conn.buffer.empty()) {
        conn.began = Clock::now();
        conn.head_until = conn.began + std::chrono::milliseconds(head_timeout_ms);
    }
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
    if (head.body_bytes > socket_buffer_bytes && !conn.wide_receive) {
        // A body let through comes in at once, not 64 KiB a round trip.
        set_socket_buffer(conn.fd, SO_RCVBUF, std::min(head.body_bytes, large_socket_buffer_bytes));
        conn.wide_receive = true;
    }
    conn.head = std::move(head);
    conn.phase = Conn::Phase::body;
    // The body's time counts from here.
    conn.since = Clock::now();
    conn.idle_until = conn.since + std::chrono::milliseconds(idle_timeout_ms);
    if (conn.head.expect_continue && buffer.size() < conn.head.body_bytes) {
        conn.continue_left = continue_line.size();
        send_continue(conn);
        if (conn.phase != Conn::Phase::body) return;
    }
    read_body(conn);
}

void HttpServer::State::send_continue(Conn& conn) {
    while (conn.continue_left > 0) {
        const std::string_view rest = continue_line.substr(continue_line.size() - conn.continue_left);
        const ssize_t sent = ::send(conn.fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (sent <= 0) {
            close_conn(conn);
            return;
        }
        conn.continue_left -= size_t(sent);
    }
    watch(conn, conn.continue_left > 0 ? EPOLLIN | EPOLLOUT : EPOLLIN);
}

void HttpServer::State::read_body(Conn& conn) {
    std::string& buffer = conn.buffer;
    const size_t length = conn.head.body_bytes;
    try {
        size_t taken = 0;
        while (buffer.size() < length && taken < read_turn_bytes) {
            // The body's room grows with what has arrived, never ahead of
            // it: a length announced is only a claim.
            const size_t room = std::min<size_t>(length - buffer.size(), std::max<size_t>(buffer.size(), 1 << 16));
            // Received straight into the buffer's free room, which is not
            // filled first.
            ssize_t got = 0;
            const size_t at = buffer.size();
            buffer.resize_and_overwrite(at + room, [&](char* bytes, size_t) {
                got = ::recv(conn.fd, bytes + at, room, MSG_DONTWAIT);
                return at + size_t(std::max<ssize_t>(got, 0));
            });
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (got <= 0) {
                close_conn(conn);
                return;
            }
            taken += size_t(got);
            // A short read has emptied the socket: the loop says when more comes.
            if (size_t(got) < room) break;
        }
        if (taken > 0) conn.idle_until = Clock::now() + std::chrono::milliseconds(idle_timeout_ms);
    } catch (const std::bad_alloc&) {
        std::string().swap(buffer);
        refuse_and_linger(conn, refuse(503, "it hasn't the memory for this request's body"));
        return;
    }
    if (buffer.size() >= length) hand_to_worker(conn);
}

void HttpServer::State::hand_to_worker(Conn& conn) {
    std::string& buffer = conn.buffer;
    const size_t length = conn.head.body_bytes;
    if (buffer.size() == length) {
        conn.head.request.body = std::move(buffer);
        buffer.clear();
    } else {
        conn.head.request.body = buffer.substr(0, length);
        buffer.erase(0, length);
    }
    // What the client sends meanwhile waits in the system until the answer
    // has gone.
    watch(conn, 0);
    conn.phase = Conn::Phase::busy;
    conn.next = nullptr;
    {
        std::lock_guard<std::mutex> hold(jobs_mutex);
        (jobs_last ? jobs_last->next : jobs_first) = &conn;
        jobs_last = &conn;
        jobs_waiting.fetch_add(1, std::memory_order_relaxed);
    }
    jobs_ready.notify_one();
}

void HttpServer::State::refuse_and_linger(Conn& conn, const HttpResponse& response) {
    // The refusal is short and the socket's send buffer empty, so it leaves
    // in one send that does not wait.
    std::string bytes = response_head(response, false);
    bytes += response.body_bytes();
    [[maybe_unused]] const ssize_t sent = ::send(conn.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // No more is sent, and what the client still sends is read and dropped
    // for a short while, so that the answer reaches it.
    ::shutdown(conn.fd, SHUT_WR);
    std::string().swap(conn.buffer);
    conn.phase = Conn::Phase::lingering;
    conn.since = Clock::now();
    conn.linger_until = conn.since + std::chrono::milliseconds(linger_ms);
    conn.dropped = 0;
    watch(conn, EPOLLIN);
}

void HttpServer::State::take_back_done() {
    Conn* returned = nullptr;
    {
        std::lock_guard<std::mutex> hold(done_mutex);
        returned = done_first;
        done_first = nullptr;
    }
    // In the order they were made.
    Conn* in_order = nullptr;
    while (returned) {
        Conn* next = returned->next;
        returned->next = in_order;
        in_order = returned;
        returned = next;
    }
    while (in_order) {
        Conn& conn = *in_order;
        in_order = conn.next;
        conn.next = nullptr;
        if (stopping || conn.sending == Sending::failed) {
            close_conn(conn);
        } else if (conn.sending == Sending::done) {
            after_answer(conn);
        } else {
            // The rest goes as the reader takes it.
            conn.phase = Conn::Phase::sending;
            watch(conn, EPOLLOUT);
        }
    }
}

void HttpServer::State::hold(Conn& conn) {
    const std::string_view body = conn.response.body_bytes();
    if (const std::string* shared = conn.response.shared_body.get()) {
        try {
            if (shared_users[shared]++ == 0) held_bytes += body.size();
            conn.holds_shared = shared;
            return;
        } catch (const std::bad_alloc&) {
            // Counted as a body of its own.
        }
    }
    conn.held = body.size();
    held_bytes += conn.held;
}

void HttpServer::State::let_go(Conn& conn) {
    std::lock_guard<std::mutex> one(held_mutex);
    if (const std::string* shared = conn.holds_shared) {
        const auto it = shared_users.find(shared);
        if (--it->second == 0) {
            held_bytes -= shared->size();
            shared_users.erase(it);
        }
        conn.holds_shared = nullptr;
    }
    held_bytes -= conn.held;
    conn.held = 0;
}

bool HttpServer::State::has_room(size_t bytes) const {
    const size_t room = bytes <= small_answer_bytes ? answer_memory + small_answer_room : answer_memory;
    return held_bytes == 0 || held_bytes + bytes <= room;
}

HttpResponse HttpServer::State::no_room(size_t bytes, size_t others) const {
    return refuse(503, fmt::format("it has no room for an answer of {} while answers not yet taken by their readers "
                                   "hold {} of the {} MiB it keeps for them: ask again once they are read",
                                   mib(bytes), mib(others), answer_memory >> 20));
}

std::optional<std::pair<size_t, size_t>> HttpServer::State::known_without_room(const HttpRequest& request,
                                                                               std::optional<uint64_t>& print) {
    {
        std::lock_guard<std::mutex> one(held_mutex);
        if (std::all_of(large_answers.begin(), large_answers.end(),
                        [&](const LargeAnswer& known) { return known.bytes == 0 || has_room(known.bytes); }))
            return std::nullopt;
    }
    print = request_print(request);
    std::lock_guard<std::mutex> one(held_mutex);
    for (const LargeAnswer& known : large_answers)
        if (known.bytes > 0 && known.request == *print && !has_room(known.bytes))
            return std::pair(known.bytes, held_bytes);
    return std::nullopt;
}

void HttpServer::State::remember_answer(uint64_t print, size_t bytes) {
    std::lock_guard<std::mutex> one(held_mutex);
    for (LargeAnswer& known : large_answers)
        if (known.bytes > 0 && known.request == print) {
            // A request whose answer has become small is forgotten.
            known.bytes = bytes > small_answer_bytes ? bytes : 0;
            return;
        }
    if (bytes <= small_answer_bytes) return;
    large_answers[next_large_answer] = {print, bytes};
    next_large_answer = (next_large_answer + 1) % large_answers.size();
}

void HttpServer::State::start_sending(Conn& conn) {
    const size_t size = conn.response.body_bytes().size();
    size_t others = 0;
    bool fits = true;
    {
        std::lock_guard<std::mutex> one(held_mutex);
        const HttpResponse& response = conn.response;
        const bool counted = response.shared_body && shared_users.contains(response.shared_body.get());
        fits = counted || has_room(size);
        others = held_bytes;
        if (fits) hold(conn);
    }
    if (!fits) {
        // The answer goes, and a refusal takes its place; the refusal
        // itself always goes.
        free_held(conn.response);
        conn.response = no_room(size, others);
        conn.keep_after = false;
        std::lock_guard<std::mutex> one(held_mutex);
        hold(conn);
    }
    conn.response_head.clear();
    write_response_head(fmt::appender(conn.response_head), conn.response, conn.keep_after);
    conn.sent = 0;
    conn.since = Clock::now();
    const auto allowed = std::chrono::milliseconds(send_grace_ms) +
                         std::chrono::milliseconds(uint64_t(double(conn.response.body_bytes().size()) * 1000.0 /
                                                            double(min_send_rate)));
    conn.send_until = conn.since + allowed;
}

HttpServer::State::Sending HttpServer::State::push(Conn& conn, size_t most) {
    const std::string_view head(conn.response_head.data(), conn.response_head.size());
    const std::string_view body = conn.head_only ? std::string_view() : conn.response.body_bytes();
    while (most > 0) {
        const size_t of_head = std::min(conn.sent, head.size());
        const std::string_view head_left = head.substr(of_head);
        const std::string_view body_left = body.substr(std::min(conn.sent - of_head, body.size()));
        if (head_left.empty() && body_left.empty()) break;
        // A short head and body leave as one segment.
        iovec parts[2] = {{const_cast<char*>(head_left.data()), head_left.size()},
                          {const_cast<char*>(body_left.data()), std::min(body_left.size(), most)}};
        msghdr message{};
        message.msg_iov = head_left.empty() ? parts + 1 : parts;
        message.msg_iovlen = head_left.empty() ? 1 : 2;
        const ssize_t sent = ::sendmsg(conn.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sending::socket_full;
        if (sent <= 0) return Sending::failed;
        conn.sent += size_t(sent);
        most -= std::min(most, size_t(sent));
    }
    if (conn.sent < head.size() + body.size()) return Sending::turn_over;
    // All of it is with the system: its memory is let go.
    let_go(conn);
    free_held(conn.response);
    return Sending::done;
}

void HttpServer::State::send_more(Conn& conn) {
    switch (push(conn, send_turn_bytes)) {
        case Sending::turn_over:
        case Sending::socket_full:
            // The rest goes when the loop comes round again.
            watch(conn, EPOLLOUT);
            break;
        case Sending::failed:
            close_conn(conn);
            break;
        case Sending::done:
            after_answer(conn);
            break;
    }
}

void HttpServer::State::after_answer(Conn& conn) {
    if (!conn.keep_after || stopping) {
        close_conn(conn);
    } else {
        // The next request is read.
        conn.answered = true;
        wait_for_next(conn);
    }
}

void HttpServer::State::check_deadlines(Clock::time_point now) {
    for (Conn& conn : conns) {
        switch (conn.phase) {
            case Conn::Phase::lingering:
                if (now >= conn.linger_until) close_conn(conn);
                break;
            case Conn::Phase::waiting:
                if (conn.head_until && now >= *conn.head_until) {
                    try {
                        refuse_and_linger(conn, refuse(408, "the request's headers took longer than 10 seconds to arrive"));
                    } catch (const std::bad_alloc&) {
                        close_conn(conn);
                    }
                } else if (!conn.head_until && now >= conn.idle_until)
                    close_conn(conn);
                break;
            case Conn::Phase::body:
                if (now >= conn.idle_until) {
                    close_conn(conn);
                } else if (now >= body_deadline(conn)) {
                    try {
                        refuse_and_linger(conn, refuse(408, fmt::format("the request's body came at less than {} MiB "
                                                                        "a second",
                                                                        min_body_rate >> 20)));
                    } catch (const std::bad_alloc&) {
                        close_conn(conn);
                    }
                }
                break;
            case Conn::Phase::sending:
                if (now >= conn.send_until) drop_conn(conn);
                break;
            case Conn::Phase::busy:
            case Conn::Phase::closed:
                break;
        }
    }
}

void HttpServer::State::work() {
    for (;;) {
        Conn* conn = nullptr;
        {
            std::unique_lock<std::mutex> hold(jobs_mutex);
            jobs_ready.wait(hold, [&] { return stopping || jobs_first != nullptr; });
            if (!jobs_first) return;
            conn = jobs_first;
            jobs_first = conn->next;
            if (!jobs_first) jobs_last = nullptr;
            jobs_waiting.fetch_sub(1, std::memory_order_relaxed);
            conn->next = nullptr;
        }
        conn->sending = Sending::failed;
        if (!stopping) serve(*conn);
        {
            std::lock_guard<std::mutex> hold(done_mutex);
            conn->next = done_first;
            done_first = conn;
        }
        wake();
    }
}

void HttpServer::State::serve(Conn& conn) {
    try {
        try {
            // Its answer's head names the length the GET's body would have.
            conn.head_only = conn.head.request.method == "HEAD";
            std::optional<uint64_t> print;
            if (const auto known = known_without_room(conn.head.request, print)) {
                // Its answer would be refused once made.
                conn.response = no_room(known->first, known->second);
                conn.keep_after = false;
            } else {
                conn.response = handler(conn.head.request);
                conn.keep_after = conn.head.keep_alive;
                const size_t size = conn.response.body_bytes().size();
                if (print || size > small_answer_bytes)
                    remember_answer(print ? *print : request_print(conn.head.request), size);
            }
        } catch (const std::bad_alloc&) {
            free_held(conn.response);
            conn.response = refuse(500, "it ran out of memory while answering");
            conn.keep_after = false;
        } catch (const std::exception& failure) {
            conn.response = refuse(500, fmt::format("it failed while answering ({})", failure.what()));
            conn.keep_after = false;
        } catch (...) {
            conn.response = refuse(500, "it failed while answering");
            conn.keep_after = false;
        }
        // The request and its body go once they are answered.
        free_held(conn.head);
        start_sending(conn);
        if (conn.response.trusted_reader && !conn.wide_send && conn.response.body_bytes().size() > socket_buffer_bytes) {
            set_socket_buffer(conn.fd, SO_SNDBUF, large_socket_buffer_bytes);
            conn.wide_send = true;
        }
    } catch (...) {
        // Whatever went wrong, it ends this connection only.
        free_held(conn.head);
        return;
    }
    // What the socket takes at once, up to a turn's worth, leaves now
    // without waiting: a short answer whole, or the start of a long one,
    // whose rest the loop sends as the reader takes it. (Workers that each
    // sent all their sockets took, up to 8 MiB, while requests waited for
    // them kept state waiting up to a second on two loaded cores.)
    conn.sending = push(conn, send_turn_bytes);
    // While no other request waits for a worker, it sends on as long as
    // the socket takes it: a call's answer of a megabyte then leaves at
    // once rather than after a turn of the loop.
    while (conn.sending == Sending::turn_over && jobs_waiting.load(std::memory_order_relaxed) == 0 && !stopping)
        conn.sending = push(conn, send_turn_bytes);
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
    // The refusals at the cap take a third of the descriptors left beside it.
    s.refusal_room = std::clamp<size_t>(files > s.cap ? (files - s.cap) / 3 : 1, 1, 32);
    s.candidates.reserve(s.cap + s.refusal_room + accept_turn);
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
        // The connections in hand are served before new ones are taken.
        bool new_ones = false;
        for (int i = 0; i < ready; ++i) {
            void* from = events[i].data.ptr;
            try {
                if (from == &listener_mark) {
                    new_ones = true;
                } else if (from == &wake_mark) {
                    char drained[256];
                    while (::read(s.wake_read, drained, sizeof drained) > 0) {
                    }
                } else {
                    s.on_event(*static_cast<State::Conn*>(from), events[i].events);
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
        if (new_ones) {
            try {
                s.accept_waiting();
            } catch (const std::bad_alloc&) {
                // Those not taken wait in the listener's queue.
            }
        }
        const Clock::time_point now = Clock::now();
        if (now - checked >= std::chrono::milliseconds(100)) {
            s.check_deadlines(now);
            checked = now;
        }
        if (!s.listening && (!s.closed.empty() || now - s.paused_at >= std::chrono::milliseconds(100)))
            s.pause_listener(false);
        s.bury_closed();
    }

    // The handlers running end, then every connection does.
    s.stopping = true;
    s.jobs_ready.notify_all();
    for (std::thread& worker : s.workers) worker.join();
    s.workers.clear();
    s.jobs_first = s.jobs_last = nullptr;
    s.done_first = nullptr;
    for (State::Conn& conn : s.conns)
        if (conn.phase != State::Conn::Phase::closed) ::close(conn.fd);
    s.conns.clear();
    s.closed.clear();
    s.shared_users.clear();
    s.held_bytes = 0;
    s.refused_open = 0;
    s.listening = true;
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
