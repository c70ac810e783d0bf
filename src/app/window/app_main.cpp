// zentaril: the desktop program, one window whose page reaches the back end
// through the command channel.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/core.h>
#include <gtk/gtk.h>

#include "api/app.h"
#include "api/data_folder.h"
#include "app/shared/keep_memory.h"
#include "app/window/shell.h"
#include "core/settings/json_read.h"
#include "platform/local_socket.h"
#include "platform/private_folder.h"

namespace {

void print_usage(std::FILE* to) {
    fmt::print(to,
               "usage: zentaril [--page-dir DIR] [FILE...]\n"
               "  FILE            a picture, a C64 picture file or a project to open; with\n"
               "                  several, they open one after another. When Zentaril runs\n"
               "                  already, its window opens them and this start ends.\n"
               "  --page-dir DIR  show the page from the folder DIR instead of the program's own\n"
               "                  copy, with its console messages on standard error\n");
}

// Hands the files to the window of a run that is there already: true when
// one took them (this start then has nothing more to do). When none runs,
// `listening` receives the socket this run takes the next starts' files on
// (-1 when it can't have one: the run goes on alone).
bool handed_over(const std::filesystem::path& socket_path, const std::vector<std::string>& paths, int& listening) {
    listening = -1;
    if (socket_path.native().size() > zentaril::local_socket_path_limit()) return false;
    const std::string message = zentaril_app::handover_message(paths);
    // Two tries: a run that starts at the same moment may take the socket
    // between this start's look and its own listening.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto sent = zentaril::send_local(socket_path, message, 5000);
        if (sent && *sent) return true;
        if (!sent) {
            fmt::print(stderr, "zentaril: the running window could not be reached ({}); this one opens\n",
                       sent.error().message());
            return false;
        }
        auto socket = zentaril::listen_local(socket_path);
        if (socket) {
            listening = *socket;
            return false;
        }
        if (socket.error() != std::errc::address_in_use) return false;
    }
    return false;
}

bool has_render_node() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    zentaril_app::keep_freed_memory();
    zentaril_app::ShellOptions options;
    bool files_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_usage(stdout);
            return 0;
        }
        if (arg == "--page-dir" && i + 1 < argc) {
            options.page_dir = argv[++i];
            continue;
        }
        if (arg == "--") {
            files_only = true;
            continue;
        }
        if (!files_only && arg.starts_with("-")) {
            fmt::print(stderr, "zentaril: unknown argument \"{}\"\n", arg);
            print_usage(stderr);
            return 2;
        }
        // The page's commands take paths as text: a name that is no UTF-8
        // can't reach them.
        std::error_code error;
        const std::filesystem::path path = std::filesystem::absolute(arg, error);
        if (error || !zentaril::is_valid_utf8(path.native())) {
            fmt::print(stderr, "zentaril: \"{}\" can't be opened: its name isn't UTF-8 text\n", arg);
            continue;
        }
        options.open_paths.push_back(path.lexically_normal().native());
    }
#ifdef ZENTARIL_TEST_PAGE_DIR
    options.fallback_page_dir = ZENTARIL_TEST_PAGE_DIR;
    if (!std::filesystem::is_directory(*options.fallback_page_dir)) options.fallback_page_dir.reset();
#endif

    // The window-state memory is left out when the variable is there at
    // all, whatever its value (the empty one included).
    options.remember_window_state = std::getenv("ZENTARIL_NO_WINDOW_STATE") == nullptr;
    options.data_dir = zentaril_api::data_folder();

    // One window a user: a second start hands its files to the first and
    // ends. The socket lies in the data folder, which is the user's alone.
    if (!zentaril::make_private_folders(options.data_dir)) {
        options.handover_path = options.data_dir / ".window.socket";
        if (handed_over(options.handover_path, options.open_paths, options.handover_socket)) return 0;
    }

    zentaril_api::App app;
    zentaril_api::sweep_data_folder();

    // WebKit draws the page through a GPU render node when it can; on a
    // machine without one (a virtual machine, a remote X display) that way
    // shows an empty window, so the web view draws without it there. A value
    // the user set is left as it is.
    if (!has_render_node()) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);

    if (!gtk_init_check(&argc, &argv)) {
        fmt::print(stderr, "error while running Zentaril: the display can't be opened (is DISPLAY set?)\n");
        return 101;
    }
    return zentaril_app::run_shell(app, options);
}
