#include "api/data_folder.h"

#include <cstdlib>
#include <system_error>

namespace zentaril_api {

std::filesystem::path data_folder() {
    std::filesystem::path base;
    if (const char* local = std::getenv("LOCALAPPDATA")) {
        base = local;
    } else if (const char* home = std::getenv("HOME")) {
        if (const char* xdg = std::getenv("XDG_DATA_HOME")) base = xdg;
        else base = std::filesystem::path(home) / ".local/share";
    } else {
        std::error_code error;
        base = std::filesystem::temp_directory_path(error);
        if (error) base = "/tmp";
    }
    return base / "Zentaril";
}

}  // namespace zentaril_api
