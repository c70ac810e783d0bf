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
};

// A small HTTP/1.1 server for one listener on 127.0.0.1: keep-alive, bodies
// by Content-Length (with "Expect: 100-continue"). One thread waits on every
// connection that is between requests or still sending a request's head, so
// idle and slow clients cost a socket and a buffer but no thread; a request
// whose head has arrived is served by one of a few worker threads. When the
// connections reach their cap, the one that has waited longest for its next
// request is closed to make room, rather than the new one being refused.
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
    // Requests served at the same time; further heads wait for a worker.
    static constexpr size_t worker_count = 16;
    // How long a request's head may take to arrive once it has begun, and
    // how long a connection may wait for its next request.
    static constexpr int head_timeout_ms = 10'000;
    static constexpr int idle_timeout_ms = 60'000;
    // How long a worker waits for the client to take a part of the answer.
    static constexpr int send_timeout_ms = 30'000;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zentaril_app
