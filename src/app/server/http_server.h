#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace zentaril_app {

// One HTTP/1.1 request with its header values exactly as they were sent:
// nothing is percent-decoded or folded, so the command transport sees the
// bytes the page wrote.
struct HttpRequest {
    std::string method;
    std::string target;  // as sent, query included
    std::string path;    // the target up to "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header of that name (letter case ignored), with
    // the blanks around it removed.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// A request the server will not take: the status to answer with and why.
struct RequestRefusal {
    int status = 400;
    std::string why;
    friend bool operator==(const RequestRefusal&, const RequestRefusal&) = default;
};

// The head of a request read whole: its method, target and headers (the
// body is left empty), how many bytes the head took with its empty line,
// and how many body bytes follow it.
struct RequestHead {
    HttpRequest request;
    size_t head_bytes = 0;
    size_t body_bytes = 0;
    bool keep_alive = true;
    // The client waits for "100 Continue" before it sends the body.
    bool expect_continue = false;
};

// Nothing yet (the bytes are the start of a request that may still be
// sound), a refusal, or the head.
using ParsedRequest = std::variant<std::monostate, RequestRefusal, RequestHead>;

// Reads the request at the start of `bytes`, which may be cut anywhere. It
// refuses as soon as the bytes in hand show the request is not one it
// takes, so a client that speaks something else than HTTP/1.x, or ends its
// lines in a bare line feed, is answered at once rather than waited for:
// 400 for a request line, header line or Content-Length that breaks the
// rules, 411 for a POST or PUT without a Content-Length, 413 for a body
// larger than `max_body_bytes`, 431 for a head longer than
// `max_header_bytes`, 501 for a Transfer-Encoding, 505 for an HTTP version
// other than 1.0 and 1.1.
[[nodiscard]] ParsedRequest parse_request(std::string_view bytes);

// Limits of what a request may hold.
inline constexpr size_t max_header_bytes = 1 << 20;
inline constexpr size_t max_body_bytes = size_t(1) << 31;

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A body the handler lends to every answer that sends it (a file of the
    // page): sent in place of `body` when set. However many answers wait
    // with it, it is one copy, and it counts once against the memory of
    // waiting answers.
    std::shared_ptr<const std::string> shared_body = {};
    // The answer is for a reader the handler trusts (one that proved who it
    // is): when it is large it leaves through a send buffer as large as it
    // needs, up to `large_socket_buffer_bytes`. Every other answer goes
    // through the small buffer each connection starts with.
    bool trusted_reader = false;

    [[nodiscard]] std::string_view body_bytes() const {
        return shared_body ? std::string_view(*shared_body) : std::string_view(body);
    }
};

// A small HTTP/1.1 server for one listener on 127.0.0.1: keep-alive, bodies
// by Content-Length (with "Expect: 100-continue"). One thread, the loop,
// does every read and write on the sockets, none of them waiting: it reads
// heads and bodies as they come and sends answers as the clients take
// them, so idle clients, slow senders and slow readers cost a socket and
// their bytes but no thread. A request read whole goes to one of a few
// worker threads, which runs the handler, sends the start of the answer
// as far as the socket takes it at once, without waiting, and leaves the
// rest to the loop.
// The requests a client sends one after another on a connection are read
// and answered in turn: the next is read once the answer before it has
// been handed to the system. The answer to a HEAD is the handler's answer
// without its body, its Content-Length the body's.
// New connections are taken a batch at a time, the connections in hand
// served between batches. When the connections reach their cap, the one
// doing least is closed to make room: a refused one being read out, then
// one that has sent nothing, then one idle after an answer (the longest
// waiting first), then the slowest request coming in, head or body, then
// the answer sending longest. A connection whose request has come but is
// not read yet, or is with a handler, is never closed for room. When no
// connection can go, the new one is refused with a 503 and given a second
// to read it, its request read and dropped, before it is closed, so that
// the client gets the sentence and not a reset.
//
// A request it cannot read is answered through `refuse` with the status to
// send, and the connection is closed. `screen` sees every head with the
// length of the body it announces before any of the body is read: a
// response it gives is sent instead, and the connection is closed, so a
// request refused for its headers costs no memory for its body. A handler
// that throws is answered 500 through `refuse`; no failure of one
// connection ends the others or the process.
class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    using Refuse = std::function<HttpResponse(int status, std::string_view why)>;
    using Screen = std::function<std::optional<HttpResponse>(const HttpRequest& head, size_t body_bytes)>;

    HttpServer(Handler handler, Refuse refuse, Screen screen = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on 127.0.0.1 at the port (0 picks a free one); gives the port.
    [[nodiscard]] zentaril::Result<uint16_t> bind(uint16_t port);
    // Accepts and answers until `stop`, then ends every connection.
    void run();
    // May be called from any thread, also before `run`.
    void stop();

    // The most connections kept open at once (fewer when the process may
    // open fewer files).
    static constexpr size_t max_connections = 4096;
    // Handlers run at the same time; further requests wait for a worker.
    static constexpr size_t worker_count = 16;
    // How long a request's head may take to arrive once it has begun, and
    // how long a connection may wait for its next request or for the next
    // bytes of a body.
    static constexpr int head_timeout_ms = 10'000;
    static constexpr int idle_timeout_ms = 60'000;

    // A reader too slow to be worth the memory its answer holds is dropped:
    // an answer of N bytes must be taken within send_grace_ms + N /
    // min_send_rate of the moment it began to leave (10 s for a command's
    // words, 26 s for a preview of 16 MiB). A reader that takes a byte now
    // and then cannot keep an answer alive past that. The connection is
    // then reset mid-answer: the client holds fewer bytes than the
    // Content-Length announced, never a short answer taken for whole.
    static constexpr int send_grace_ms = 10'000;
    static constexpr size_t min_send_rate = size_t(1) << 20;  // bytes a second

    // A request's body must keep up the same way: one whose bytes so far
    // have come later than body_grace_ms + their size / min_body_rate
    // after its head is refused (408) and closed, so a body of N bytes
    // takes at most 10 s + N at 1 MiB a second (a 2 GiB body, 34 minutes),
    // and one that trickles a byte a second goes after 10 s, whatever
    // length it announced.
    static constexpr int body_grace_ms = 10'000;
    static constexpr size_t min_body_rate = size_t(1) << 20;  // bytes a second

    // What the bodies of the answers made and not yet handed to the system
    // hold together; a body that several answers share counts once. An
    // answer that would take them past `answer_memory` is refused in its
    // place (503, through `refuse`, with the sizes), and the connection
    // closed after the refusal. Small answers, of up to `small_answer_bytes`
    // (a command's words, the page's HTML), have `small_answer_room` more to
    // themselves, so they still pass while large answers wait for slow
    // readers; the refusals, a few hundred bytes each, always go. An answer
    // larger than `answer_memory` is still sent when no other waits. So the
    // answers waiting hold at most 80 MiB and the refusals, or one larger
    // answer alone.
    static constexpr size_t answer_memory = size_t(64) << 20;
    static constexpr size_t small_answer_bytes = size_t(256) << 10;
    static constexpr size_t small_answer_room = size_t(16) << 20;

    // What the system keeps for a connection in its socket buffers, which
    // count with the server's own memory. Each connection starts with
    // `socket_buffer_bytes` to send and as much to receive, fixed (the
    // system books twice that, for its own overhead, and lets one segment
    // pass over it), so a client that sends requests and reads nothing of
    // the answers makes it hold at most 128 KiB either way, 256 KiB in all:
    // 1 GiB for max_connections. (64 such readers of the page's script:
    // 79 KiB each; it was 8 MiB.) Only a large answer for a trusted reader,
    // or a body the screen let through, gets a buffer as large as it
    // needs, up to `large_socket_buffer_bytes`: without it a megabyte
    // leaves in pieces, each waiting for the reader's acknowledgement.
    static constexpr size_t socket_buffer_bytes = size_t(32) << 10;
    static constexpr size_t large_socket_buffer_bytes = size_t(4) << 20;

    // A request whose answer was larger than a small answer is remembered
    // with its size (the last `remembered_large_answers` of them): while
    // the memory of waiting answers has no room for that size, the same
    // request is refused before its handler runs, so clients that ask
    // again and again for an answer that can't be kept cost no handler's
    // time, and hold up nobody else's.
    static constexpr size_t remembered_large_answers = 64;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zentaril_app
