#include "core/convert/blur_loops.h"

#include "core/convert/lanes.h"

namespace zentaril {

// This build level leaves such loops scalar; vectorised, each lane still
// does the one multiplication and one addition of the scalar loop (no
// contraction), so the sums are the same bits. Each is built for AVX2 as
// well (see `ZENTARIL_WIDE`), eight lanes in place of four.
#if defined(__GNUC__) && !defined(__clang__)
#define ZENTARIL_VECTORISE __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#else
#define ZENTARIL_VECTORISE
#endif

ZENTARIL_VECTORISE ZENTARIL_WIDE
void add_scaled(float* out, const float* in, float k, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] += k * in[i];
}

ZENTARIL_VECTORISE ZENTARIL_WIDE
void scale(float* values, const float* factors, size_t n) {
    for (size_t i = 0; i < n; ++i) values[i] *= factors[i];
}

#undef ZENTARIL_VECTORISE

}  // namespace zentaril
