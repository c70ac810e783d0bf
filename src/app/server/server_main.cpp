// zentaril-server: the page and its commands over HTTP on 127.0.0.1, for a
// browser instead of the desktop window.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/core.h>
#include <pthread.h>
#include <sys/resource.h>

#include "api/app.h"
#include "api/data_folder.h"
#include "app/server/browser_server.h"
#include "app/shared/embedded_files.h"
#include "app/shared/keep_memory.h"
#include "app/shared/stop_signals.h"

namespace {

constexpr uint16_t default_port = 1430;

void print_usage(std::FILE* to) {
    fmt::print(to,
               "usage: zentaril-server [--port N] [--token TOKEN]\n"
               "  --port N       listen on 127.0.0.1:N (default {}; 0 picks a free port)\n"
               "  --token TOKEN  the start-up token the page must send (default: random)\n",
               default_port);
}

bool read_port(std::string_view text, uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// Each connection the server keeps open is a file: the soft limit goes up
// to what the system allows this process, so that many idle connections do
// not crowd out the files the commands open.
void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
    zentaril_app::keep_freed_memory();
    uint16_t port = default_port;
    std::string token;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_usage(stdout);
            return 0;
        }
        if ((arg == "--port" || arg == "--token") && i + 1 < argc) {
            const std::string_view value = argv[++i];
            if (arg == "--port" && !read_port(value, port)) {
                fmt::print(stderr, "zentaril-server: --port needs a number from 0 to 65535, not \"{}\"\n", value);
                return 2;
            }
            if (arg == "--token") {
                if (!zentaril_app::token_is_usable(value)) {
                    fmt::print(stderr,
                               "zentaril-server: --token needs 1 to 128 letters, digits, '-', '_', '.' or '~'\n");
                    return 2;
                }
                token = value;
            }
            continue;
        }
        fmt::print(stderr, "zentaril-server: unknown argument \"{}\"\n", arg);
        print_usage(stderr);
        return 2;
    }
    if (token.empty()) {
        auto made = zentaril_app::make_token();
        if (!made) {
            fmt::print(stderr, "zentaril-server: {}\n", made.error());
            return 1;
        }
        token = std::move(*made);
    }

    // Termination signals are taken by one thread that stops the server, so
    // that no handler runs inside a signal context.
    const sigset_t stop_signals = zentaril_app::block_stop_signals();

    raise_open_file_limit();
    zentaril_api::App app;
    zentaril_api::sweep_data_folder();
    zentaril_app::BrowserServer server(app, token);
    auto bound = server.bind(port);
    if (!bound) {
        fmt::print(stderr, "zentaril-server: {}\n", bound.error());
        return 1;
    }

    // The first line of standard output is the page's address: scripts and
    // tests read the port and the token from it.
    fmt::print("{}\n", zentaril_app::page_address(*bound, token));
    if (zentaril_app::embedded_files().empty())
        fmt::print("This build has no page inside it: only POST /call is answered.\n");
    std::fflush(stdout);

    std::atomic<bool> signalled{false};
    std::thread stopper([&server, &signalled, stop_signals] {
        int received = 0;
        sigwait(&stop_signals, &received);
        signalled = true;
        server.stop();
    });
    server.run();
    // When the server ended by itself, wake the stopper so it can be joined.
    if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return 0;
}
