#include "core/total_order.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zentaril {
namespace {

float from_bits(uint32_t bits) { return std::bit_cast<float>(bits); }

TEST(TotalOrderKey, RanksEveryKindOfFloatInTheIeeeTotalOrder) {
    using limits = std::numeric_limits<float>;
    // Ascending: NaNs with the sign bit below everything (the larger the
    // payload the lower), then the negatives, the two zeros apart, the
    // positives, and the NaNs without the sign bit above infinity.
    const std::vector<float> ascending = {
        from_bits(0xFFFFFFFFu),  from_bits(0xFFC00000u), -limits::infinity(), -limits::max(),
        -1.0f,                   -limits::min(),         -limits::denorm_min(), -0.0f,
        0.0f,                    limits::denorm_min(),   limits::min(),         1.0f,
        std::nextafter(1.0f, 2.0f), limits::max(),       limits::infinity(),    from_bits(0x7F800001u),
        from_bits(0x7FC00000u),  from_bits(0x7FFFFFFFu),
    };
    for (size_t i = 1; i < ascending.size(); ++i)
        EXPECT_LT(total_order_key(ascending[i - 1]), total_order_key(ascending[i]))
            << "entries " << i - 1 << " and " << i;
}

TEST(TotalOrderKey, OrdersOrdinaryNumbersAsLessThanDoes) {
    const std::vector<float> values = {-3.5f, -1e-20f, 2e-30f, 0.25f, 7.0f, 1e30f};
    for (float a : values)
        for (float b : values) EXPECT_EQ(total_order_key(a) < total_order_key(b), a < b) << a << " " << b;
}

static_assert(total_order_key(0.0f) == 0x80000000u && total_order_key(-0.0f) == 0x7FFFFFFFu,
              "the two zeros sit either side of the middle");

}  // namespace
}  // namespace zentaril
