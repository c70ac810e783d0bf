#pragma once
// What the music tests' viewers are made of: patterned picture bytes, and
// a test tune read back from its PSID file as a viewer plays it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/music/sid_file.h"
#include "core/music/tune_play.h"
#include "test_tunes.h"

namespace zentaril::testing {

// Bytes that differ from one to the next and from page to page.
inline std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + seed + i / 251);
    return v;
}

// Song 1 of the test tune, through its PSID file.
inline ViewerTune tune_of(const TestTune& t) {
    auto v = viewer_tune(*read_sid(test_tune_psid(t)), 1);
    EXPECT_TRUE(v) << v.error();
    return v ? *v : ViewerTune{};
}

}  // namespace zentaril::testing
