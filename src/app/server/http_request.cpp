// Reading a request: the parse of its head, and a connection's reading of
// its next request's head and its body.
#include "app/server/http_connections.h"

namespace zentaril_app {

namespace {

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

}  // namespace zentaril_app
