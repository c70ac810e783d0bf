#include "app/browser_server.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/core.h>
#include <httplib.h>

#include "api/call.h"
#include "api/reply.h"
#include "app/embedded_files.h"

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

void answer_framed_error(httplib::Response& res, int status, std::string text) {
    res.status = status;
    res.set_content(zentaril_api::frame_reply(zentaril_api::error_reply(std::move(text))),
                    "application/octet-stream");
}

std::optional<std::string_view> header_of(const httplib::Request& req, const char* name) {
    if (!req.has_header(name)) return std::nullopt;
    // The value lives in the request's header map for the whole handler.
    const auto found = req.headers.find(name);
    return std::string_view(found->second);
}

}  // namespace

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
    httplib::Server server;
    // The page sends one command at a time and some commands rely on that
    // (remove_source reads the history between steps); the server keeps the
    // same order even when a second tab sends at once.
    std::mutex one_command_at_a_time;

    State(zentaril_api::App& a, std::string t) : app(a), token(std::move(t)) {}
};

BrowserServer::BrowserServer(zentaril_api::App& app, std::string token)
    : state_(std::make_unique<State>(app, std::move(token))) {
    State& s = *state_;

    s.server.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
        const RequestFacts facts{req.method, req.path, header_of(req, "Host"),
                                 header_of(req, "Origin"), header_of(req, "x-token")};
        if (auto why = refusal(facts, s.port, s.token)) {
            answer_framed_error(res, 403, std::move(*why));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Requests the HTTP layer itself cannot take (a POST without a length, a
    // header too long) still get a reply the page can read.
    s.server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const int status = res.status;
        answer_framed_error(res, status,
                            fmt::format("The server couldn't take this request (HTTP status {}).",
                                        status));
        return httplib::Server::HandlerResponse::Handled;
    }));

    // A preflight is answered without any permission to share, so a page of
    // another origin can never send a command with its own headers.
    s.server.Options(".*", [](const httplib::Request&, httplib::Response& res) {
        res.status = 204;
        res.set_header("Allow", "GET, HEAD, POST, OPTIONS");
    });

    s.server.Post("/call", [&s](const httplib::Request& req, httplib::Response& res) {
        zentaril_api::CallRequest request;
        request.invoked = "call";
        request.header = [&req](std::string_view name) { return header_of(req, std::string(name).c_str()); };
        request.body = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(req.body.data()),
                                                req.body.size());
        std::optional<std::string> framed;
        {
            std::lock_guard<std::mutex> one(s.one_command_at_a_time);
            framed = zentaril_api::call_command(s.app, request);
        }
        res.status = 200;
        res.body = std::move(*framed);
        res.set_header("Content-Type", "application/octet-stream");
        res.set_header("Cache-Control", "no-store");
    });

    s.server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
        if (embedded_files().empty()) {
            res.status = 404;
            res.set_content(
                "This build of zentaril-server has no page inside it: it answers only POST /call.\n",
                "text/plain; charset=utf-8");
            return;
        }
        const EmbeddedFile* file = find_embedded_file(req.path);
        if (!file) {
            res.status = 404;
            res.set_content("Not found.\n", "text/plain; charset=utf-8");
            return;
        }
        auto bytes = embedded_file_bytes(*file);
        if (!bytes) {
            res.status = 500;
            res.set_content("The page's file is damaged inside the program.\n",
                            "text/plain; charset=utf-8");
            return;
        }
        res.status = 200;
        res.body = std::move(*bytes);
        res.set_header("Content-Type", std::string(file->content_type));
    });
}

BrowserServer::~BrowserServer() = default;

zentaril::Result<uint16_t> BrowserServer::bind(uint16_t port) {
    State& s = *state_;
    int bound = 0;
    if (port == 0) {
        bound = s.server.bind_to_any_port("127.0.0.1");
    } else {
        bound = s.server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (bound <= 0)
        return std::unexpected(fmt::format("couldn't listen on 127.0.0.1:{} (is it in use?)", port));
    s.port = static_cast<uint16_t>(bound);
    return s.port;
}

bool BrowserServer::run() { return state_->server.listen_after_bind(); }

void BrowserServer::stop() { state_->server.stop(); }

}  // namespace zentaril_app
