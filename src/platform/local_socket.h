#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace zentaril {

// A Unix-domain socket of this user's, for one run of a program to hand
// words to another run of it (a second start's files to the window that
// runs). The socket lies in a private folder (make_private_folders) and is
// made with mode 0600, and each side accepts only a peer of the same user
// (the kernel's credentials of the other end), so no other user can reach
// it or pose as it.

// The listening socket at `path`, made anew when a socket there has no
// listener any more (a run that crashed left it); `path`'s folder must be
// there. A socket another run listens on is the error "address in use".
[[nodiscard]] std::expected<int, std::error_code> listen_local(const std::filesystem::path& path);

// Sends `message` to the run listening at `path` and waits up to
// `timeout_ms` for its one-line answer: the answer, or nullopt when no run
// listens there (no socket, or a stale one). Errors are other failures.
[[nodiscard]] std::expected<std::optional<std::string>, std::error_code> send_local(
    const std::filesystem::path& path, const std::string& message, int timeout_ms);

// Takes the next connection of a listening socket and reads its message,
// which ends with the peer's shutdown of its writing side, at most
// `limit` bytes and `timeout_ms` long; then writes `answer` back and closes
// it. A peer of another user gets nothing and nullopt comes back.
[[nodiscard]] std::expected<std::optional<std::string>, std::error_code> take_local_message(
    int listening, size_t limit, int timeout_ms, const std::string& answer);

// The longest path a Unix-domain socket may have here.
[[nodiscard]] size_t local_socket_path_limit();

}  // namespace zentaril
