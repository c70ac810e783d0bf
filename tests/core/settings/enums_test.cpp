#include "core/settings/enums.h"

#include <gtest/gtest.h>

namespace zentaril {
namespace {

TEST(Enums, IdsMatchByExactBytesOnly) {
    EXPECT_EQ(enum_from_id<FrameMode>("fit"), FrameMode::fit);
    EXPECT_EQ(enum_from_id<FrameMode>("Fit"), std::nullopt);
    EXPECT_EQ(enum_from_id<FrameMode>(" fit"), std::nullopt);
    EXPECT_EQ(enum_from_id<Clock>("48"), Clock::mhz48);
    EXPECT_EQ(enum_from_id<Format>("koalascpu"), Format::koalascpu);
    EXPECT_EQ(enum_from_id<DitherMethod>("sierra3"), DitherMethod::sierra3);
    EXPECT_EQ(static_cast<int>(DitherMethod::sierra2), 14);
    EXPECT_EQ(format_count, 21u);
    EXPECT_EQ(enum_from_id<Format>("drazlace"), Format::drazlace);
    EXPECT_EQ(enum_from_id<Format>("mci"), Format::mci);
}

TEST(Enums, EveryIdWritesBackAsItself) {
    for (size_t i = 0; i < enum_count<Format>; ++i)
        EXPECT_EQ(enum_from_id<Format>(enum_id(static_cast<Format>(i))), static_cast<Format>(i));
    EXPECT_EQ(enum_id(static_cast<Format>(200)), "");
}

}  // namespace
}  // namespace zentaril
