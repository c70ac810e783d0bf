// Admission at the cap of connections: taking new connections from the
// listener, making room among the open ones, and refusing those there is
// no room for.
#include "app/server/http_connections.h"

namespace zentaril_app {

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

}  // namespace zentaril_app
