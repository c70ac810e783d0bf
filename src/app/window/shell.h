#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/app.h"

namespace zentaril_app {

// How the desktop window is set up for one run.
struct ShellOptions {
    // Serve the page from this folder instead of the program's own files,
    // and write the page's console messages to standard error: for working
    // on the page and for the window's tests.
    std::optional<std::filesystem::path> page_dir;
    // When the program carries no page: the window's test page, if it is
    // there, else a page that says the page is not built.
    std::optional<std::filesystem::path> fallback_page_dir;
    // The window-state memory (size, position and maximised state of the
    // main window between runs).
    bool remember_window_state = true;
    // Where the window-state file and the web view's storage live.
    std::filesystem::path data_dir;
    // The files to open, as the command line named them (absolute paths):
    // the page takes them when it is ready and opens them one after another.
    std::vector<std::string> open_paths;
    // The listening socket (platform/local_socket.h) through which later
    // starts hand their files over, or -1; the shell owns it and removes
    // `handover_path` when it ends.
    int handover_socket = -1;
    std::filesystem::path handover_path;
};

// The message a start hands its files over in: {"open": [paths]}.
[[nodiscard]] std::string handover_message(const std::vector<std::string>& paths);

// Opens the main window and runs the event loop on this thread until the
// window labelled "main" is destroyed; gives the exit code (0). GTK must
// have been set up with gtk_init_check.
[[nodiscard]] int run_shell(zentaril_api::App& app, const ShellOptions& options);

}  // namespace zentaril_app
