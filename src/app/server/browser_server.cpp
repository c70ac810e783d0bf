#include "app/server/browser_server.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <fmt/core.h>

#include "api/call.h"
#include "api/call_args.h"
#include "api/reply.h"
#include "app/shared/embedded_files.h"
#include "app/server/http_server.h"

namespace zentaril_app {
namespace {

// Compares the whole of both texts whatever the first difference, so that
// the time an answer takes tells nothing about how much of a guess was right.
bool same_secret(std::string_view a, std::string_view b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

HttpResponse framed_error(int status, std::string text) {
    return HttpResponse{status,
                        {{"Content-Type", "application/octet-stream"}, {"Cache-Control", "no-store"}},
                        zentaril_api::frame_reply(zentaril_api::error_reply(std::move(text)))};
}

}  // namespace

bool runs_beside_others(std::string_view command) {
    constexpr std::string_view beside[] = {"run_vice", "run_ultimate", "ultimate_info", "vice_find",
                                           "init",     "text",         "fonts",         "dither_piece"};
    return std::find(std::begin(beside), std::end(beside), command) != std::end(beside);
}

std::optional<std::string> refusal(const RequestFacts& request, uint16_t port,
                                   std::string_view token) {
    const std::string numeric_host = fmt::format("127.0.0.1:{}", port);
    const std::string named_host = fmt::format("localhost:{}", port);
    if (!request.host || (*request.host != numeric_host && *request.host != named_host))
        return fmt::format(
            "This server answers only requests addressed to {} or {}: the request was refused.",
            numeric_host, named_host);
    if (request.origin && *request.origin != "http://" + numeric_host &&
        *request.origin != "http://" + named_host)
        return std::string(
            "This server answers only its own page, not pages of other sites: the request was "
            "refused.");
    if (request.path == "/call" && request.method != "OPTIONS" &&
        (!request.token || !same_secret(*request.token, token)))
        return std::string(
            "This request does not carry the server's start-up token: open the page at the "
            "address the server printed when it started.");
    return std::nullopt;
}

zentaril::Result<std::string> make_token() {
    unsigned char bytes[16];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("couldn't read the system's random source: {}",
                                               std::strerror(errno)));
        }
        filled += static_cast<size_t>(got);
    }
    std::string token;
    for (const unsigned char b : bytes) token += fmt::format("{:02x}", b);
    return token;
}

bool token_is_usable(std::string_view token) {
    if (token.empty() || token.size() > 128) return false;
    for (const char c : token) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.' || c == '~';
        if (!ok) return false;
    }
    return true;
}

std::string page_address(uint16_t port, std::string_view token) {
    return fmt::format("http://127.0.0.1:{}/?api={}&token={}", port, port, token);
}

struct BrowserServer::State {
    zentaril_api::App& app;
    std::string token;
    uint16_t port = 0;
    // The page sends one command at a time and some commands rely on that
    // (remove_source reads the history between steps); the server keeps the
    // same order even when a second tab sends at once. The commands that
    // wait on a device are the exception (`runs_beside_others`).
    std::mutex one_command_at_a_time;
    // The page's files as they are served, decoded while some answer holds
    // them and lent to every answer that sends them: readers of the same
    // file, however many and however slow, share one copy.
    std::mutex files_mutex;
    std::vector<std::weak_ptr<const std::string>> decoded_files;
    HttpServer server;

    State(zentaril_api::App& a, std::string t)
        : app(a), token(std::move(t)),
          server([this](const HttpRequest& req) { return answer(req); },
                 [](int status, std::string_view why) {
                     return framed_error(status, fmt::format("The server couldn't take this request: {}.", why));
                 },
                 [this](const HttpRequest& head, size_t body_bytes) { return screen(head, body_bytes); }) {}

    // Refuses on the headers, before any body is read.
    std::optional<HttpResponse> screen(const HttpRequest& head, size_t body_bytes) const;
    HttpResponse answer(const HttpRequest& req);
    HttpResponse call(const HttpRequest& req);
    // The file's bytes, decoded; nothing when its stream is damaged.
    std::shared_ptr<const std::string> file_bytes(const EmbeddedFile& file);
};

std::shared_ptr<const std::string> BrowserServer::State::file_bytes(const EmbeddedFile& file) {
    const std::span<const EmbeddedFile> files = embedded_files();
    const size_t index = size_t(&file - files.data());
    std::lock_guard<std::mutex> one(files_mutex);
    if (decoded_files.size() != files.size()) decoded_files.resize(files.size());
    if (auto kept = decoded_files[index].lock()) return kept;
    auto bytes = embedded_file_bytes(file);
    if (!bytes) return nullptr;
    auto made = std::make_shared<const std::string>(std::move(*bytes));
    decoded_files[index] = made;
    return made;
}

std::optional<HttpResponse> BrowserServer::State::screen(const HttpRequest& head, size_t body_bytes) const {
    const RequestFacts facts{head.method, head.path, head.header("Host"), head.header("Origin"),
                             head.header("x-token")};
    if (auto why = refusal(facts, port, token)) return framed_error(403, std::move(*why));
    // Every request the server does not take is refused here too, before
    // its body is read: only a command carries a body worth reading.
    const bool command = head.path == "/call";
    if (command && head.method != "POST" && head.method != "OPTIONS")
        return framed_error(405, "Commands are sent with POST.");
    if (!command && head.method != "GET" && head.method != "HEAD" && head.method != "OPTIONS")
        return HttpResponse{405, {{"Allow", "GET, HEAD, POST, OPTIONS"}, {"Content-Type", "text/plain; charset=utf-8"}},
                            "Only GET and HEAD are answered here, and POST at /call.\n"};
    if (body_bytes > 0 && !(command && head.method == "POST"))
        return HttpResponse{413, {{"Content-Type", "text/plain; charset=utf-8"}},
                            "Only commands, sent with POST to /call, carry a body.\n"};
    return std::nullopt;
}

// What the screen let through: a preflight, a command, or a file of the page.
HttpResponse BrowserServer::State::answer(const HttpRequest& req) {

    // A preflight is answered without any permission to share, so a page of
    // another origin can never send a command with headers of its own.
    if (req.method == "OPTIONS") return HttpResponse{204, {{"Allow", "GET, HEAD, POST, OPTIONS"}}, {}};

    if (req.path == "/call") return call(req);
    HttpResponse res;
    if (embedded_files().empty()) {
        res.status = 404;
        res.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
        res.body = "This build of zentaril-server has no page inside it: it answers only POST /call.\n";
        return res;
    }
    const EmbeddedFile* file = find_embedded_file(req.path);
    if (!file) {
        res.status = 404;
        res.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
        res.body = "Not found.\n";
        return res;
    }
    auto bytes = file_bytes(*file);
    if (!bytes) {
        res.status = 500;
        res.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
        res.body = "The page's file is damaged inside the program.\n";
        return res;
    }
    res.headers = {{"Content-Type", std::string(file->content_type)}, {"Cache-Control", "no-cache"}};
    // A HEAD's answer gives the same length; the server sends no body with it.
    res.shared_body = std::move(bytes);
    return res;
}

HttpResponse BrowserServer::State::call(const HttpRequest& req) {
    zentaril_api::CallRequest request;
    request.invoked = "call";
    request.header = [&req](std::string_view name) { return req.header(name); };
    request.body = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(req.body.data()),
                                            req.body.size());
    // The response is made before the command runs: once the framed reply
    // is in hand, answering it takes no memory that could run out and
    // leave the user without the command's own words.
    HttpResponse res;
    res.headers = {{"Content-Type", "application/octet-stream"}, {"Cache-Control", "no-store"}};
    // Its caller showed the token.
    res.trusted_reader = true;
    std::optional<std::string> framed;
    if (runs_beside_others(zentaril_api::header_text(req.header("x-cmd")))) {
        framed = zentaril_api::call_command(app, request);
    } else {
        std::lock_guard<std::mutex> one(one_command_at_a_time);
        framed = zentaril_api::call_command(app, request);
    }
    res.body = std::move(*framed);
    return res;
}

BrowserServer::BrowserServer(zentaril_api::App& app, std::string token)
    : state_(std::make_unique<State>(app, std::move(token))) {}

BrowserServer::~BrowserServer() = default;

zentaril::Result<uint16_t> BrowserServer::bind(uint16_t port) {
    auto bound = state_->server.bind(port);
    if (!bound) return std::unexpected(std::move(bound.error()));
    state_->port = *bound;
    return *bound;
}

void BrowserServer::run() { state_->server.run(); }

void BrowserServer::stop() { state_->server.stop(); }

}  // namespace zentaril_app
