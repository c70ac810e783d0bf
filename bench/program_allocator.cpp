// The benchmarks run with the allocator settings the server and the window
// set when they start, so that a step's figure includes the page faults a
// user's step takes, and no more: with glibc's defaults a large table of a
// step is mapped and unmapped every step, which the programs never do.
#include "app/shared/keep_memory.h"

namespace {

const bool kept_as_the_programs_keep = [] {
    zentaril_app::keep_freed_memory();
    return true;
}();

}  // namespace
