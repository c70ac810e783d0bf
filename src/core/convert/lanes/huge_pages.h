#pragma once
// Large buffers backed by huge pages where the system offers them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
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

// Hands the pages of freed memory back to the system. The allocator keeps
// freed memory for the next allocation of its size (the program asks it to,
// for the steps of a slider); a caller that has let go of large buffers it
// will not make again soon gives their pages back with this. Only a hint;
// nothing else changes.
inline void give_back_freed_memory() {
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}

// An allocator whose containers leave new elements of a plain type as they
// find them rather than clearing them, for buffers whose every value is
// written before anything reads it: a cleared buffer of many megabytes
// costs a pass over all its pages, and fresh pages the system has to map
// and zero first.
template <typename T>
struct UncheckedInit : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UncheckedInit<U>;
    };
    using std::allocator<T>::allocator;
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A buffer of n elements, its memory asked for in huge pages before the
// first touch when it is large enough to hold some. With the standard
// allocator the elements are value-initialised (zeros); with UncheckedInit
// they are left unwritten, and pages no one writes are never mapped.
template <typename T, typename Allocator = std::allocator<T>>
[[nodiscard]] std::vector<T, Allocator> large_buffer(size_t n) {
    std::vector<T, Allocator> out;
    if (n * sizeof(T) >= (size_t(4) << 20)) {
        out.reserve(n);
        advise_huge_pages(out.data(), n * sizeof(T));
    }
    out.resize(n);
    return out;
}

}  // namespace zentaril
