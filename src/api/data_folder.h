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

// Removes what killed saves of an earlier run left in the data folder and
// its "recovery" folder: the program's own temporary files, once they are
// old and no live writer holds them (zentaril::sweep_stale_temporaries).
// Called once at start; folders that are not there are left alone.
void sweep_data_folder();

}  // namespace zentaril_api
