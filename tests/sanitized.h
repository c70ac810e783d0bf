#pragma once

namespace zentaril::testing {

// True in the sanitizer build, where the heaviest cases run smaller: the
// sanitizers make a conversion many times slower.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

}  // namespace zentaril::testing
