#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace zentaril {

// Starts `program` with `arguments` (argv[1] on) in `folder` and does not
// wait for it. The program gets an argument vector, never a shell line, so
// no argument can change what runs; it runs in a session of its own with its
// standard streams on /dev/null and no other descriptor of this process,
// with this process's environment, default signal handling and an empty
// signal mask. It may outlive this process; while both live, it is reaped
// when it ends, so it never lingers as a zombie. Returns its process id.
[[nodiscard]] std::expected<int, std::error_code> spawn_detached(const std::filesystem::path& program,
                                                                 const std::vector<std::string>& arguments,
                                                                 const std::filesystem::path& folder);

}  // namespace zentaril
