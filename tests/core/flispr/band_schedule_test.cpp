// The band change schedule: which write of a later sprite band goes on
// which line between, on both kernels, and the Y values of the first bands.
#include "core/flispr/band_schedule.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

namespace zentaril {
namespace {

TEST(FirstBandYs, TheFirstBandsInYOrderAndEachSpritesLastBand) {
    const FirstBandYs ys = first_band_ys();
    EXPECT_EQ(ys.first, (std::vector<std::pair<uint8_t, uint8_t>>{
                            {6, 38}, {5, 40}, {4, 42}, {3, 44}, {2, 46}, {0, 48}, {1, 50}}));
    EXPECT_EQ(ys.largest, (std::array<uint8_t, 7>{216, 218, 214, 212, 210, 208, 248}));
}

TEST(BandChanges, SixWritesForEachOfTheTwentyNineLaterBandsByLastRow) {
    const std::vector<BandChange> changes = band_changes();
    ASSERT_EQ(changes.size(), 174u);
    for (size_t i = 1; i < changes.size(); ++i)
        EXPECT_LE(std::pair(changes[i - 1].last_row, changes[i - 1].first_row),
                  std::pair(changes[i].last_row, changes[i].first_row));
    // Sprite 1's second band (number 6) starts at row 42.
    auto find = [&](uint16_t reg, int32_t last) {
        for (const BandChange& c : changes)
            if (c.reg == reg && c.last_row == last) return c;
        ADD_FAILURE() << fmt::format("no change of ${:04X} ending on row {}", reg, last);
        return BandChange{};
    };
    const BandChange y = find(0xD003, 39);
    EXPECT_EQ(std::tuple(y.first_row, y.cycle, y.immediate, y.value), std::tuple(2, 0u, 1, 92));
    const BandChange pointer = find(0x4400 + 0x3F9, 41);  // J = 21: screen 1
    EXPECT_EQ(std::tuple(pointer.first_row, pointer.value), std::tuple(37, 70));
    const BandChange colour = find(0xD028, 41);
    EXPECT_EQ(std::tuple(colour.first_row, colour.cycle, colour.immediate), std::tuple(41, 24u, 0));
    // The colour waits until the beam has passed each sprite: sprite 6
    // changes at cycle 55 (the latest), sprite 0 at cycle 20.
    EXPECT_EQ(find(0xD02D, 197).cycle, 55u);
    EXPECT_EQ(find(0xD027, 39).cycle, 20u);
}

TEST(BandChangeRoom, FiveOrFourOnPalAndFiveOrSixOnNtsc) {
    const std::array<std::array<uint32_t, 4>, 2> want{{{5, 5, 5, 4}, {5, 6, 6, 5}}};
    for (size_t k = 0; k < 2; ++k)
        for (uint32_t q = 0; q < 4; ++q) EXPECT_EQ(band_change_room(kernel_chips[k], 2 * q + 1), want[k][q]);
}

TEST(ScheduleBandChanges, BothKernelsPlaceAllButTheLastBandsScreenTwoPointer) {
    for (const KernelChip& chip : kernel_chips) {
        SCOPED_TRACE(chip.name);
        auto schedule = schedule_band_changes(chip);
        ASSERT_TRUE(schedule) << schedule.error();
        std::multiset<std::pair<uint16_t, uint8_t>> placed;
        size_t count = 0, busiest = 0;
        for (const auto& [row, writes] : *schedule) {
            EXPECT_EQ(row % 2, 1u);
            EXPECT_LE(row, 197u);
            EXPECT_LE(writes.size(), band_change_room(chip, row)) << row;
            busiest = std::max(busiest, writes.size());
            count += writes.size();
            for (const ScheduledWrite& w : writes) placed.insert({w.reg, w.value});
        }
        EXPECT_EQ(count, 173u);
        // Sprite 6's last band (35, first row 198) would need its screen 2
        // pointer on rows 199-203, past the kernel's last line between.
        EXPECT_EQ(placed.count({0x4BFE, 99}), 0u);
        for (const uint16_t reg : {0x43FE, 0x47FE, 0x4FFE, 0xD00D}) EXPECT_EQ(placed.count({reg, reg == 0xD00D ? 248 : 99}), 1u);
        // Its colour goes on row 197, the last line between.
        const auto& last = schedule->at(197);
        EXPECT_TRUE(std::any_of(last.begin(), last.end(), [](const ScheduledWrite& w) { return w.reg == 0xD02D; }));
        EXPECT_EQ(busiest, chip.name == "pal" ? 5u : 6u);
        EXPECT_EQ(schedule->at(1).size(), 5u);
        EXPECT_EQ(schedule->at(3).size(), 2u);
        // Every write lies within its change's rows.
        for (const BandChange& c : band_changes())
            for (const auto& [row, writes] : *schedule)
                for (const ScheduledWrite& w : writes)
                    if (w.reg == c.reg && w.value == c.value && w.immediate && c.immediate) {
                        EXPECT_TRUE(int32_t(row) >= c.first_row && int32_t(row) <= c.last_row)
                            << fmt::format("${:04X} on row {}", w.reg, row);
                    }
    }
}

TEST(ScheduleBandChanges, AKernelWithoutRoomFailsOnTheFirstChangeItCannotPlace) {
    KernelChip tight = kernel_chips[0];
    tight.between_len = 12;
    tight.plain_between_len = 12;
    const BandChange first = band_changes().front();
    EXPECT_EQ(schedule_band_changes(tight).error(),
              fmt::format("pal: no line for ${:04X} (rows {}-{})", first.reg, first.first_row, first.last_row));
    EXPECT_EQ(kernel_chip_display_name(kernel_chips[0]), "PAL (6569)");
    EXPECT_EQ(kernel_chip_display_name(kernel_chips[1]), "NTSC (6567R8)");
}

}  // namespace
}  // namespace zentaril
