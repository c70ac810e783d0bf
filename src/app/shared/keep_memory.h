#pragma once
// How the programs' allocator keeps memory between the steps of a slider.

#include <malloc.h>

namespace zentaril_app {

// A slider step frees and asks again for the same few megabytes, on
// whichever server worker and pool threads run it. With glibc's defaults
// each of those threads allocates from an arena of its own and every arena
// gives its freed top back to the system, so a step that lands on other
// threads than the last one takes thousands of page faults over again. One
// arena shared by every thread, blocks of up to 64 MiB taken from it rather
// than mapped alone, and freed memory kept up to 256 MiB let a step reuse
// the pages of the step before. Pictures larger than that are still mapped
// and unmapped alone, so opening a huge photograph costs no more than before.
inline void keep_freed_memory() {
    (void)mallopt(M_ARENA_MAX, 1);
    (void)mallopt(M_MMAP_THRESHOLD, 64 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace zentaril_app
