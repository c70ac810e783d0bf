#pragma once
#include <filesystem>
#include <system_error>

namespace zentaril {

// Creates `folder` and whichever of its parents are missing, each made with
// mode 0700: the program's folders hold whole projects and are nobody
// else's business. A folder found inside a shared folder that anyone may
// write to (sticky and world-writable, like the temporary folder) is used
// only when it is a real folder, not a link, owned by this user and closed to
// everyone else; else the answer is "permission denied". Returns no error
// when the whole path is there.
[[nodiscard]] std::error_code make_private_folders(const std::filesystem::path& folder);

}  // namespace zentaril
