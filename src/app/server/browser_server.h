#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/app.h"
#include "core/result.h"

namespace zentaril_app {

// Whether a command runs beside the others rather than in turn, in the
// server and in the desktop window alike: those that wait on VICE or an
// Ultimate device, which hold the document only for a moment of their own
// (and VICE's client keeps its runs in turn by itself), and those that never
// touch the document. The page goes on while a device takes its time.
[[nodiscard]] bool runs_beside_others(std::string_view command);

// What the refusal checks look at in one request.
struct RequestFacts {
    std::string_view method;
    std::string_view path;
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> token;  // the "x-token" header
};

// Why the server refuses a request, or nothing. Its commands read and write
// files and start programs, so it answers only its own page: the request must
// be addressed to 127.0.0.1:PORT or localhost:PORT (a page of another site
// that rebinds a name of its own to 127.0.0.1 sends its own name), an Origin,
// when there is one, must be the server's own, and a command must carry the
// start-up token that only the printed address holds.
[[nodiscard]] std::optional<std::string> refusal(const RequestFacts& request, uint16_t port,
                                                 std::string_view token);

// 32 hexadecimal digits from the operating system's random source.
[[nodiscard]] zentaril::Result<std::string> make_token();

// A token given on the command line must be usable in the page's address as
// it stands: 1 to 128 letters, digits, "-", "_", "." or "~".
[[nodiscard]] bool token_is_usable(std::string_view token);

// The address the page is opened at: http://127.0.0.1:PORT/?api=PORT&token=TOKEN
[[nodiscard]] std::string page_address(uint16_t port, std::string_view token);

// The browser-mode server: the embedded page and POST /call on 127.0.0.1.
class BrowserServer {
public:
    BrowserServer(zentaril_api::App& app, std::string token);
    ~BrowserServer();
    BrowserServer(const BrowserServer&) = delete;
    BrowserServer& operator=(const BrowserServer&) = delete;

    // Binds 127.0.0.1 at the port (0 picks a free one) and gives the port.
    [[nodiscard]] zentaril::Result<uint16_t> bind(uint16_t port);
    // Answers requests until `stop`.
    void run();
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zentaril_app
