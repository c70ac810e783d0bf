#include "core/convert/colour/srgb_lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/convert/colour/colour.h"

namespace zentaril {
namespace {

// Every base the decode of a value from 0 to 255 hands the power function
// (from the one just past the straight part to that of 255) and every one
// the encode of a value from 0 to 1 hands it, with a margin either side,
// each against std::pow: the lanes are an exact copy of the library's
// function only if no base comes out different.
TEST(SrgbLanes, ThePowerOfEveryBaseTheDecodeAndTheEncodeGiveIsTheLibrarys) {
    if (!srgb_decode_has_lanes()) GTEST_SKIP() << "no eight-lane form on this machine";
    struct Case { const char* name; float exponent, first, last; };
    const Case cases[] = {{"decode", 2.4f, 0.09f, 1.01f}, {"encode", 0.41666666f, 0.0031f, 1.01f}};
    constexpr size_t chunk = 1 << 16;
    std::vector<float> bases(chunk), lanes(chunk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t first = std::bit_cast<uint32_t>(c.first), last = std::bit_cast<uint32_t>(c.last);
        size_t differ = 0;
        uint32_t first_differing = 0;
        for (uint32_t at = first; at <= last; at += chunk) {
            const size_t n = std::min<size_t>(chunk, size_t(last - at) + 1);
            for (size_t i = 0; i < n; ++i) bases[i] = std::bit_cast<float>(uint32_t(at + i));
            pow_lanes(bases.data(), n, c.exponent, lanes.data());
            for (size_t i = 0; i < n; ++i)
                if (std::bit_cast<uint32_t>(lanes[i]) != std::bit_cast<uint32_t>(std::pow(bases[i], c.exponent))) {
                    if (differ++ == 0) first_differing = at + uint32_t(i);
                }
        }
        EXPECT_EQ(differ, 0u) << "first at the base " << std::bit_cast<float>(first_differing);
    }
}

// Rows of values of every kind against the decode and the encode a value
// at a time: whole bytes, fractions, the straight parts' values, both ends,
// values outside the range, zeros of both signs, subnormals, infinities and
// NaN, in rows of lengths that end anywhere within a run of eight; the
// encode also in place.
TEST(SrgbLanes, TheRowsDecodeAndEncodeAreTheOneValueFormsBitForBit) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float kinds[] = {0.0f, -0.0f, 1.0f, 255.0f, 254.99998f, 10.315f, 10.3f, 0.5f, 1e-40f,
                           -1e-40f, -0.25f, 255.00002f, 300.0f, inf, -inf,
                           std::numeric_limits<float>::quiet_NaN(), 1e-7f, 127.5f, 0.0031308f,
                           0.003f, 0.99999994f, 1.0000001f};
    std::mt19937 rng(17);
    std::uniform_int_distribution<size_t> kind(0, std::size(kinds) - 1), chance(0, 9);
    struct Case { const char* name; float most; };
    const Case cases[] = {{"decode", 255.0f}, {"encode", 1.0f}};
    for (const Case& c : cases) {
        std::uniform_real_distribution<float> fraction(0.0f, c.most);
        for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(100), size_t(1003)}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " values");
            std::vector<float> in(n);
            for (float& v : in) v = chance(rng) == 0 ? kinds[kind(rng)] : fraction(rng);
            std::vector<float> row(n), plain(n), in_place = in;
            if (c.most == 1.0f) {
                const auto memo = std::make_unique<SrgbEncodeMemo>(), fresh = std::make_unique<SrgbEncodeMemo>(),
                           third = std::make_unique<SrgbEncodeMemo>();
                encode_linear_row(in.data(), n, row.data(), *memo);
                encode_linear_row_plain(in.data(), n, plain.data(), *fresh);
                encode_linear_row(in_place.data(), n, in_place.data(), *third);
            } else {
                const auto memo = std::make_unique<SrgbDecodeMemo>(), fresh = std::make_unique<SrgbDecodeMemo>();
                decode_srgb255_row(in.data(), n, row.data(), *memo);
                decode_srgb255_row_plain(in.data(), n, plain.data(), *fresh);
                in_place = plain;
            }
            for (size_t i = 0; i < n; ++i) {
                ASSERT_EQ(std::bit_cast<uint32_t>(row[i]), std::bit_cast<uint32_t>(plain[i]))
                    << "the value " << in[i] << " at " << i;
                ASSERT_EQ(std::bit_cast<uint32_t>(in_place[i]), std::bit_cast<uint32_t>(plain[i]))
                    << "in place, the value " << in[i] << " at " << i;
            }
        }
    }
}

// Rows of whole bytes, which the decode takes from the table: every byte,
// with -0, in rows whose lengths end anywhere within a run of eight; and
// the same rows with one value, anywhere, a whole number outside 0-255, a
// fraction or a NaN, which send the row the other way. Against the
// one-value form bit for bit.
TEST(SrgbLanes, TheDecodeOfRowsOfWholeBytesIsTheOneValueFormBitForBit) {
    std::vector<float> bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(float(b));
    bytes.push_back(-0.0f);
    const float odd[] = {256.0f, -1.0f, 12.5f, std::numeric_limits<float>::quiet_NaN()};
    std::mt19937 rng(29);
    for (size_t n : {size_t(1), size_t(8), size_t(13), size_t(64), bytes.size()}) {
        std::vector<std::vector<float>> rows = {std::vector<float>(bytes.end() - ptrdiff_t(n), bytes.end())};
        for (const float v : odd) {
            std::vector<float> row = rows[0];
            row[std::uniform_int_distribution<size_t>(0, n - 1)(rng)] = v;
            rows.push_back(row);
        }
        for (const std::vector<float>& in : rows) {
            std::vector<float> row(in.size()), plain(in.size());
            const auto memo = std::make_unique<SrgbDecodeMemo>(), fresh = std::make_unique<SrgbDecodeMemo>();
            decode_srgb255_row(in.data(), in.size(), row.data(), *memo);
            decode_srgb255_row_plain(in.data(), in.size(), plain.data(), *fresh);
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(row[i]), std::bit_cast<uint32_t>(plain[i]))
                    << "the value " << in[i] << " at " << i << " of " << n;
        }
    }
}

}  // namespace
}  // namespace zentaril
