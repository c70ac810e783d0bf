#include "api/data_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "platform/durable_write.h"

namespace zentaril_api {
namespace {

// A variable's value when it names an absolute folder. An empty or relative
// value counts as unset: it would put the unsaved work and the presets in
// whatever folder the program happened to be started from.
std::optional<std::filesystem::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

std::filesystem::path data_folder() {
    std::filesystem::path base;
    if (auto local = absolute_variable("LOCALAPPDATA")) {
        base = std::move(*local);
    } else if (auto home = absolute_variable("HOME")) {
        if (auto xdg = absolute_variable("XDG_DATA_HOME")) base = std::move(*xdg);
        else base = *home / ".local/share";
    } else {
        // Without a home the files go into a folder of this user's own in the
        // temporary folder, never into the temporary folder itself, which
        // every user of the machine shares.
        std::error_code error;
        std::filesystem::path temp = std::filesystem::temp_directory_path(error);
        if (error || temp.is_relative()) temp = "/tmp";
        base = temp / ("zentaril-" + std::to_string(::geteuid()));
    }
    return base / "Zentaril";
}

void sweep_data_folder() {
    const std::filesystem::path folder = data_folder();
    zentaril::sweep_stale_temporaries(folder);
    zentaril::sweep_stale_temporaries(folder / "recovery");
}

}  // namespace zentaril_api
