// The server's event loop: its life from bind to stop, the loop that
// takes each event to its connection, and the connections' deadlines.
#include "app/server/http_connections.h"

namespace zentaril_app {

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

void HttpServer::State::pause_listener(bool paused) {
    if (listening != paused) return;
    epoll_event event{};
    event.events = paused ? 0u : uint32_t(EPOLLIN);
    event.data.ptr = &listener_mark;
    ::epoll_ctl(epoll, EPOLL_CTL_MOD, listener, &event);
    listening = !paused;
    if (paused) paused_at = Clock::now();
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
