#pragma once
#include <filesystem>

namespace zentaril_api {

// The program's per-user folder: LOCALAPPDATA when it is set; otherwise,
// with HOME set, XDG_DATA_HOME or else HOME/.local/share; otherwise the
// folder "zentaril-{uid}" in the temporary folder; in every case with
// "Zentaril" appended. A variable counts as set only when its value is an
// absolute path. Reads the environment on every call and creates nothing:
// the writers make the folders with zentaril::make_private_folders.
[[nodiscard]] std::filesystem::path data_folder();

}  // namespace zentaril_api
