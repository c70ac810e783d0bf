// libFuzzer target over the window-state file (read_window_state), read
// from a file in memory. Besides not crashing, a state that is given has a
// size of at least 1 x 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/window/window_state.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zentaril_fuzz::MemoryFile file({data, size});
    for (const char* label : {"main", ""}) {
        const auto state = zentaril_app::read_window_state(file.path(), label);
        if (state && (state->width < 1 || state->height < 1)) std::abort();
    }
    return 0;
}
