#include "run/run_error.h"

#include "platform/os_error.h"

namespace zentaril {

std::string run_error_text(const RunError& error) {
    return error.kind == RunError::Kind::io ? os_error_text(error.code) : error.text;
}

}  // namespace zentaril
