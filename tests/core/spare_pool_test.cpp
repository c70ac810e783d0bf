#include "core/spare_pool.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <vector>

namespace zentaril {
namespace {

constexpr auto capacity_of = [](const std::vector<float>& v) { return v.capacity(); };
using Pool = SparePool<std::vector<float>, 2, capacity_of>;

std::vector<float> of_capacity(size_t n) {
    std::vector<float> v;
    v.reserve(n);
    return v;
}

TEST(SparePool, KeepsTheLargestAndHandsOutTheSmallestThatFits) {
    Pool pool;
    EXPECT_EQ(pool.take_largest().capacity(), 0u);
    EXPECT_EQ(pool.take_fitting(1).capacity(), 0u);
    pool.give(of_capacity(100));
    pool.give(of_capacity(300));
    // Full: a smaller one than every kept one is dropped, a larger one
    // takes the smallest's place.
    pool.give(of_capacity(50));
    EXPECT_EQ(pool.kept(), 2u);
    pool.give(of_capacity(200));
    EXPECT_EQ(pool.kept(), 2u);
    EXPECT_EQ(pool.take_fitting(400).capacity(), 0u);
    EXPECT_EQ(pool.take_fitting(150).capacity(), 200u);
    EXPECT_EQ(pool.take_fitting(150).capacity(), 300u);
    EXPECT_EQ(pool.kept(), 0u);
    pool.give(of_capacity(10));
    pool.give(of_capacity(20));
    EXPECT_EQ(pool.take_largest().capacity(), 20u);
    EXPECT_EQ(pool.take_largest().capacity(), 10u);
}

TEST(SparePool, TheStorageHandedOutIsTheStorageGivenBack) {
    Pool pool;
    std::vector<float> a = of_capacity(64);
    const float* storage = a.data();
    pool.give(std::move(a));
    EXPECT_EQ(pool.take_fitting(64).data(), storage);
}

TEST(SparePool, ThreadsTakeAndGiveAtOnce) {
    Pool pool;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&pool, t] {
            for (int i = 0; i < 2000; ++i) {
                std::vector<float> v = pool.take_fitting(size_t(16 + t));
                if (v.capacity() < size_t(16 + t)) v.reserve(size_t(16 + t));
                pool.give(std::move(v));
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_LE(pool.kept(), 2u);
}

}  // namespace
}  // namespace zentaril
