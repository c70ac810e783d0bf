#include "core/small_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace zentaril {
namespace {

// Elements whose keys repeat a lot, each tagged with its first place, so
// that an order that breaks a tie differently shows.
using Tagged = std::pair<uint32_t, uint32_t>;
constexpr auto more_first = [](const Tagged& a, const Tagged& b) { return a.first > b.first; };

TEST(SmallStableSort, GivesStdStableSortsOrderWithEveryTieKept) {
    std::mt19937 random(7);
    for (size_t n = 0; n <= 40; ++n)
        for (uint32_t keys : {1u, 2u, 5u, 1000u})
            for (int round = 0; round < 20; ++round) {
                std::vector<Tagged> values(n);
                for (size_t i = 0; i < n; ++i) values[i] = {uint32_t(random() % keys), uint32_t(i)};
                std::vector<Tagged> want = values;
                std::stable_sort(want.begin(), want.end(), more_first);
                small_stable_sort(values.begin(), values.end(), more_first);
                ASSERT_EQ(values, want) << n << " elements, " << keys << " keys";
            }
}

TEST(SmallStableSort, SortsOnlyTheGivenPartOfAnArray) {
    // A cell's colours sorted by count in the first entries of a fixed
    // array, the rest untouched.
    std::array<uint8_t, 8> colours{2, 5, 7, 9, 3, 1, 1, 1};
    const std::array<uint32_t, 16> counts{0, 0, 4, 0, 0, 6, 0, 4, 0, 6};
    small_stable_sort(colours.begin(), colours.begin() + 4,
                      [&](uint8_t a, uint8_t b) { return counts[a] > counts[b]; });
    EXPECT_EQ(colours, (std::array<uint8_t, 8>{5, 9, 2, 7, 3, 1, 1, 1}));
}

}  // namespace
}  // namespace zentaril
