#pragma once
// The vector types of the loops that work on several values side by side,
// and the shuffles that move their lanes: the one place that names the
// compilers' vector extensions. g++ and clang share the types, their
// operators and `__builtin_shufflevector`, the shuffle by lanes fixed when
// the program is compiled; a shuffle by lanes worked out while it runs has
// a builtin of its own in each compiler, which `ZENTARIL_PERMUTE` chooses.
// A name is the lane type's letter and the count of lanes: F float, M the
// int32_t masks of float comparisons (and ints), U uint32_t, D double, L the
// int64_t masks of double comparisons, Q uint64_t. A `u` after it is the
// same lanes at any address of one lane, which may alias any other type.
#include <cstddef>
#include <cstdint>

namespace zentaril::lanes {

typedef float F4 __attribute__((vector_size(16)));
typedef int32_t M4 __attribute__((vector_size(16)));
typedef double D2 __attribute__((vector_size(16)));

typedef float F8 __attribute__((vector_size(32)));
typedef int32_t M8 __attribute__((vector_size(32)));
typedef uint32_t U8 __attribute__((vector_size(32)));
typedef float F8u __attribute__((vector_size(32), aligned(4), may_alias));
typedef int32_t M8u __attribute__((vector_size(32), aligned(4), may_alias));
typedef double D4 __attribute__((vector_size(32)));
typedef long long L4 __attribute__((vector_size(32)));
typedef double D4u __attribute__((vector_size(32), aligned(8), may_alias));

typedef float F16 __attribute__((vector_size(64)));
typedef int32_t M16 __attribute__((vector_size(64)));
typedef double D8 __attribute__((vector_size(64)));
typedef uint64_t Q8 __attribute__((vector_size(64)));
typedef double D8u __attribute__((vector_size(64), aligned(8), may_alias));

// The same for a count of lanes a template chooses.
template <size_t lanes>
struct LaneTypes {
    typedef float F __attribute__((vector_size(4 * lanes)));
    typedef float Fu __attribute__((vector_size(4 * lanes), aligned(4), may_alias));
    typedef int32_t M __attribute__((vector_size(4 * lanes)));
    typedef uint32_t U __attribute__((vector_size(4 * lanes)));
};

}  // namespace zentaril::lanes

// Lanes chosen while the program runs: lane k of ZENTARIL_PERMUTE(v, at) is
// lane at[k] of v, and lane k of ZENTARIL_PERMUTE_2X8(low, high, at) is lane
// at[k] of the sixteen lanes of two runs of eight, `low` then `high`, the
// index taken modulo the count of lanes. `at` is a vector of as many int32_t
// lanes. Pure moves, so every bit is kept. They are macros, not functions:
// a function taking or returning eight lanes would be built without AVX
// and could not be called from the AVX build of a loop (see `ZENTARIL_WIDE`
// in lanes.h), and a function passing them through references changes
// how g++ lays out the loops that call it.
#if defined(__clang__)
// clang shuffles one vector by a mask of as many lanes: the two runs are
// put side by side and shuffled by the mask twice over, and the first half
// of the result kept.
#define ZENTARIL_PERMUTE(v, at) __builtin_shufflevector(v, at)
#define ZENTARIL_PERMUTE_2X8(low, high, at)                                                                    \
    __builtin_shufflevector(                                                                                   \
        __builtin_shufflevector(__builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, \
                                                        14, 15),                                               \
                                __builtin_shufflevector(at, at, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7)), \
        ::zentaril::lanes::F16{}, 0, 1, 2, 3, 4, 5, 6, 7)
#else
#define ZENTARIL_PERMUTE(v, at) __builtin_shuffle(v, at)
#define ZENTARIL_PERMUTE_2X8(low, high, at) __builtin_shuffle(low, high, at)
#endif
