#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace zentaril_app {

// What the window-state memory keeps of one window between runs: its size
// and place while it is not maximised, and whether it was maximised.
struct WindowState {
    int width = 0;
    int height = 0;
    std::optional<int> x;
    std::optional<int> y;
    bool maximized = false;

    friend bool operator==(const WindowState&, const WindowState&) = default;
};

// The memory's file in the data folder.
inline constexpr std::string_view window_state_file_name = ".window-state.json";

// The state kept for the window `label`, or nothing when the file is absent,
// unreadable, or holds no usable entry for it (a size of at least 1 x 1).
[[nodiscard]] std::optional<WindowState> read_window_state(const std::filesystem::path& file,
                                                           std::string_view label);

// Stores the window's state in the file, keeping the entries of other
// windows. The file is written whole beside itself and then renamed over the
// old one, so a crash in between never leaves half a file.
[[nodiscard]] zentaril::Result<void> write_window_state(const std::filesystem::path& file,
                                                        std::string_view label,
                                                        const WindowState& state);

// The size a window opens at: the remembered one, but never below the
// window's minimum.
[[nodiscard]] WindowState at_least(WindowState state, int min_width, int min_height);

}  // namespace zentaril_app
