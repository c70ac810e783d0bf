#include "core/core_error.h"

#include <cstring>

namespace zentaril {

CoreError CoreError::os(int error_number) {
    // strerror_r in its GNU form may return a static text instead of filling
    // the buffer, so take whichever pointer it gives back.
    char buffer[256] = {};
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return io(std::string(text) + " (os error " + std::to_string(error_number) + ")");
}

}  // namespace zentaril
