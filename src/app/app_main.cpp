// zentaril: the desktop program, one window whose page reaches the back end
// through the command channel.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <fmt/core.h>
#include <gtk/gtk.h>

#include "api/app.h"
#include "api/data_folder.h"
#include "app/keep_memory.h"
#include "app/shell.h"

namespace {

void print_usage(std::FILE* to) {
    fmt::print(to,
               "usage: zentaril [--page-dir DIR]\n"
               "  --page-dir DIR  show the page from the folder DIR instead of the program's own\n"
               "                  copy, with its console messages on standard error\n");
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
        fmt::print(stderr, "zentaril: unknown argument \"{}\"\n", arg);
        print_usage(stderr);
        return 2;
    }
#ifdef ZENTARIL_TEST_PAGE_DIR
    options.fallback_page_dir = ZENTARIL_TEST_PAGE_DIR;
    if (!std::filesystem::is_directory(*options.fallback_page_dir)) options.fallback_page_dir.reset();
#endif

    // The window-state memory is left out when the variable is there at
    // all, whatever its value (the empty one included).
    options.remember_window_state = std::getenv("ZENTARIL_NO_WINDOW_STATE") == nullptr;
    options.data_dir = zentaril_api::data_folder();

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
