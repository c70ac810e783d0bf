#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zentaril_app {

// The rules of the desktop window that do not need the window itself, kept
// apart so that they can be tested on their own.

// The scheme and host the page is served from: zentaril://app/index.html.
inline constexpr std::string_view page_scheme = "zentaril";
inline constexpr std::string_view page_host = "app";
inline constexpr std::string_view page_origin = "zentaril://app";

// The page's content security policy: nothing from outside the program; the
// command channel is the page's own origin; the tunes it plays are blobs it
// made from the back end's sound.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; "
    "style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; object-src 'none'; base-uri 'self'; connect-src 'self'";

// A shell-pattern that matches names ending in "." + `extension` whatever the
// letter case of either: "png" gives "*.[pP][nN][gG]". Characters that mean
// something in a pattern are matched literally.
[[nodiscard]] std::string any_case_pattern(std::string_view extension);

// The file under `root` that a request path of the page names, or nothing
// when the path would leave the folder, names a hidden file, or is not
// plain: "/" and "" name "index.html".
[[nodiscard]] std::optional<std::filesystem::path> page_file_path(
    const std::filesystem::path& root, std::string_view request_path);

// The content type a page file is served with, by its extension.
[[nodiscard]] std::string_view content_type_for(std::string_view path);

// Whether the opener may hand the address to the system: the maker's own web
// pages over HTTPS, and mail addresses and telephone numbers.
[[nodiscard]] bool opener_allows(std::string_view url);

// Whether the page may use the name for its own events: 1 to 64 letters,
// digits, "-", "_", ":" or "/", and not in the shell's own "zentaril://" set.
[[nodiscard]] bool event_name_usable(std::string_view name);

// Whether a page address (as a window is told to load it) stays inside the
// page: a relative path of the page such as "index.html?preview=1".
[[nodiscard]] bool page_address_usable(std::string_view address);

}  // namespace zentaril_app
