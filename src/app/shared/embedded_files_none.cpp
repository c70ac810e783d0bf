#include "app/shared/embedded_files.h"

namespace zentaril_app {

// This build carries no page: the page build replaces this file's table with
// the files of web/dist.
std::span<const EmbeddedFile> embedded_files() { return {}; }

}  // namespace zentaril_app
