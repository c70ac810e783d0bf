#pragma once
#include <filesystem>

namespace zentaril_api {

// The program's per-user folder: LOCALAPPDATA when it is set; otherwise,
// with HOME set, XDG_DATA_HOME or else HOME/.local/share; otherwise the
// temporary folder; in every case with "Zentaril" appended. A variable counts
// as set whatever its value. Reads the environment on every call and creates
// nothing.
[[nodiscard]] std::filesystem::path data_folder();

}  // namespace zentaril_api
