#pragma once
// The two inner loops of the metric's Gaussian blur, shared by the whole
// picture's filter and the one that works round sprites' windows alone.
#include <cstddef>

namespace zentaril {

// out[i] += k x in[i] for i < n.
void add_scaled(float* out, const float* in, float k, size_t n);

// values[i] *= factors[i] for i < n.
void scale(float* values, const float* factors, size_t n);

}  // namespace zentaril
