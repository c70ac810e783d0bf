#include "core/version.h"

namespace zentaril {

std::string_view program_version() { return "0.1.0"; }

}  // namespace zentaril
