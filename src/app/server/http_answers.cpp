// The answers: the queue of requests for the workers, the handler's run,
// and the sending of the answers with the memory they hold.
#include "app/server/http_connections.h"

namespace zentaril_app {

namespace {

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

}  // namespace zentaril_app
