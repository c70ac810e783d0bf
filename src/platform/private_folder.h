#pragma once
#include <filesystem>
#include <string>
#include <system_error>

namespace zentaril {

// Creates `folder` and whichever of its parents are missing, each made with
// mode 0700: the program's folders hold whole projects and are nobody
// else's business. A folder found inside a shared folder that anyone may
// write to (sticky and world-writable, like the temporary folder) is used
// only when it is a real folder, not a link, owned by this user and closed to
// everyone else; else the answer is "permission denied", and `why`, when
// given, receives a clause that names the folder and says why it is not
// used ("the folder /tmp/x lies in /tmp, which every user may write to, and
// ..."), for a message to build on. Returns no error when the whole path is
// there.
[[nodiscard]] std::error_code make_private_folders(const std::filesystem::path& folder,
                                                   std::string* why = nullptr);

}  // namespace zentaril
