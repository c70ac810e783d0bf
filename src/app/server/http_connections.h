#pragma once
// What the parts of the HTTP server share: the state of its connections
// and the sizes of a turn of its loop. Private to src/app/server/.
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
inline void set_socket_buffer(int fd, int which, size_t bytes) {
    const int size = int(bytes);
    ::setsockopt(fd, SOL_SOCKET, which, &size, sizeof size);
}

// What tells a request from others for the answers remembered as large:
// its method, target, headers and body (a long body by its length, start
// and end).
inline uint64_t request_print(const HttpRequest& request) {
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

}  // namespace zentaril_app
