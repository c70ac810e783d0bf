#include "core/export/count_text.h"

#include <gtest/gtest.h>

namespace zentaril::note_text {
namespace {

TEST(FormatCount, PutsACommaAfterEveryThreeDigitsFromTheRight) {
    struct Case { uint64_t n; const char* text; };
    const Case cases[] = {{0, "0"},         {1, "1"},           {999, "999"},
                          {1000, "1,000"},  {1024, "1,024"},    {12345, "12,345"},
                          {123456, "123,456"}, {1234567, "1,234,567"},
                          {18446744073709551615ull, "18,446,744,073,709,551,615"}};
    for (const Case& c : cases) EXPECT_EQ(format_count(c.n), c.text) << c.n;
}

}  // namespace
}  // namespace zentaril::note_text
