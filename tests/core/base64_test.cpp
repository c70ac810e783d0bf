#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentaril {
namespace {

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesAndDecodesTheStandardExamples) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, coded] : cases) {
        EXPECT_EQ(base64_encode(bytes_of(plain)), coded) << plain;
        EXPECT_EQ(base64_decode(coded), bytes_of(plain)) << coded;
    }
}

TEST(Base64, EveryByteValueGoesThereAndBack) {
    std::vector<uint8_t> all;
    for (int i = 0; i < 256; ++i) all.push_back(uint8_t(255 - i));
    const std::string text = base64_encode(all);
    EXPECT_NE(text.find('+'), std::string::npos);
    EXPECT_NE(text.find('/'), std::string::npos);
    EXPECT_EQ(base64_decode(text), all);
}

TEST(Base64, RefusesTextItDoesNotWrite) {
    for (std::string_view bad : {"Zg=", "Zg", "Z===", "Zg==Zg==", "Zm9v!A==", "Zm 9", "=Zm9"})
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}

}  // namespace
}  // namespace zentaril
