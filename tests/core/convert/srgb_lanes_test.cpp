#include "core/convert/srgb_lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "core/convert/colour.h"

namespace zentaril {
namespace {

// Every base the decode of a value from 0 to 255 hands the power function
// (from the one just past the straight part to that of 255, and a margin
// either side), each against std::pow: the lanes are an exact copy of the
// library's function only if no base comes out different.
TEST(SrgbLanes, ThePowerOfEveryBaseTheDecodeGivesIsTheLibrarys) {
    if (!srgb_decode_has_lanes()) GTEST_SKIP() << "no eight-lane form on this machine";
    const uint32_t first = std::bit_cast<uint32_t>(0.09f), last = std::bit_cast<uint32_t>(1.01f);
    constexpr size_t chunk = 1 << 16;
    std::vector<float> bases(chunk), lanes(chunk);
    size_t differ = 0;
    uint32_t first_differing = 0;
    for (uint32_t at = first; at <= last; at += chunk) {
        const size_t n = std::min<size_t>(chunk, size_t(last - at) + 1);
        for (size_t i = 0; i < n; ++i) bases[i] = std::bit_cast<float>(uint32_t(at + i));
        pow_2_4_lanes(bases.data(), n, lanes.data());
        for (size_t i = 0; i < n; ++i)
            if (std::bit_cast<uint32_t>(lanes[i]) != std::bit_cast<uint32_t>(std::pow(bases[i], 2.4f))) {
                if (differ++ == 0) first_differing = at + uint32_t(i);
            }
    }
    EXPECT_EQ(differ, 0u) << "first at the base " << std::bit_cast<float>(first_differing);
}

// A row of values of every kind against the decode a value at a time:
// whole bytes, fractions, the straight part's values, both ends, values
// outside 0 to 255, zeros of both signs, subnormals, infinities and NaN,
// in rows of lengths that end anywhere within a run of eight.
TEST(SrgbLanes, TheRowsDecodeIsTheOneValueDecodeBitForBit) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float kinds[] = {0.0f, -0.0f, 1.0f, 255.0f, 254.99998f, 10.315f, 10.3f, 0.5f, 1e-40f,
                           -1e-40f, -0.25f, 255.00002f, 300.0f, inf, -inf,
                           std::numeric_limits<float>::quiet_NaN(), 1e-7f, 127.5f};
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> fraction(0.0f, 255.0f);
    std::uniform_int_distribution<size_t> kind(0, std::size(kinds) - 1), chance(0, 9);
    for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(100), size_t(1003)}) {
        SCOPED_TRACE(n);
        std::vector<float> in(n);
        for (float& v : in) v = chance(rng) == 0 ? kinds[kind(rng)] : fraction(rng);
        std::vector<float> row(n), plain(n);
        const auto memo = std::make_unique<SrgbDecodeMemo>();
        decode_srgb255_row(in.data(), n, row.data(), *memo);
        const auto fresh = std::make_unique<SrgbDecodeMemo>();
        decode_srgb255_row_plain(in.data(), n, plain.data(), *fresh);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(row[i]), std::bit_cast<uint32_t>(plain[i]))
                << "the value " << in[i] << " at " << i;
    }
}

}  // namespace
}  // namespace zentaril
