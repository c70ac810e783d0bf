#include "core/utf8.h"

#include <gtest/gtest.h>

namespace zentaril {
namespace {

TEST(CollectChars, ScalarValuesNotBytes) {
    EXPECT_EQ(collect_chars("A\xC3\xA9"), (std::u32string{U'A', U'\u00E9'}));
    EXPECT_EQ(collect_chars("\xE2\x82\xAC\xF0\x9F\x98\x80"), (std::u32string{U'\u20AC', U'\U0001F600'}));
    EXPECT_TRUE(collect_chars("").empty());
}

}  // namespace
}  // namespace zentaril
