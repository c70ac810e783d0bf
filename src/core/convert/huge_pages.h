#pragma once
// Large buffers backed by huge pages where the system offers them.

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zentaril {

// Asks the system to back the whole 2 MiB pages within [data, data + bytes)
// with huge pages. Each first touch of fresh memory costs a page fault, and
// a decoded photograph or its float copy takes tens of thousands of small
// pages: a few dozen huge ones fault far faster. Only a hint; nothing else
// changes.
inline void advise_huge_pages(const void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t at = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = (at + huge - 1) & ~(huge - 1);
    const uintptr_t end = (at + bytes) & ~(huge - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// A buffer of n value-initialised elements (zeros), its memory asked for in
// huge pages before the first touch when it is large enough to hold some.
template <typename T>
[[nodiscard]] std::vector<T> large_buffer(size_t n) {
    std::vector<T> out;
    if (n * sizeof(T) >= (size_t(4) << 20)) {
        out.reserve(n);
        advise_huge_pages(out.data(), n * sizeof(T));
    }
    out.resize(n);
    return out;
}

}  // namespace zentaril
