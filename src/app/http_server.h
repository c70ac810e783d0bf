#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// A small blocking HTTP/1.1 server for one listener on 127.0.0.1: a thread
// per connection, keep-alive, bodies by Content-Length (with
// "Expect: 100-continue"). A request it cannot read is answered through
// `refuse` with the status to send, and the connection is closed.
class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    using Refuse = std::function<HttpResponse(int status, std::string_view why)>;

    HttpServer(Handler handler, Refuse refuse);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on 127.0.0.1 at the port (0 picks a free one); gives the port.
    [[nodiscard]] zentaril::Result<uint16_t> bind(uint16_t port);
    // Accepts and answers until `stop`, then ends every connection.
    void run();
    // May be called from any thread, also before `run`.
    void stop();

    // Limits of what a request may hold.
    static constexpr size_t max_header_bytes = 1 << 20;
    static constexpr size_t max_body_bytes = size_t(1) << 31;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zentaril_app
