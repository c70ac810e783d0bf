#include "core/music/tune_play.h"

#include <gtest/gtest.h>

#include "core/prg/bitmap_viewer.h"
#include "test_tunes.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

SidTune read(const TestTune& t) {
    auto tune = read_sid(test_tune_psid(t));
    EXPECT_TRUE(tune) << tune.error();
    return *tune;
}

ViewerTune viewer(const TestTune& t, uint16_t song = 1) {
    auto v = viewer_tune(read(t), song);
    EXPECT_TRUE(v) << v.error();
    return *v;
}

TEST(ViewerTune, TakesTheSongsSpeedAndClock) {
    struct Case { const char* name; TestTune t; uint16_t song; bool cia, pal; };
    const Case cases[] = {
        {"PAL, raster", {.clock = 1}, 1, false, true},
        {"NTSC, raster", {.clock = 2}, 2, false, false},
        {"either, raster", {.clock = 3}, 1, false, false},
        {"unknown clock is PAL", {.clock = 0}, 1, false, true},
        {"CIA", {.cia = true}, 2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewerTune v = viewer(c.t, c.song);
        EXPECT_EQ(v.song, c.song - 1);
        EXPECT_EQ(v.cia, c.cia);
        EXPECT_EQ(v.pal, c.pal);
        EXPECT_EQ(v.load, c.t.load);
        EXPECT_EQ(v.init, c.t.load);
        EXPECT_EQ(v.play, c.t.load + 3);
    }
}

TEST(ViewerTune, RefusesWhatAViewerCantPlay) {
    SidTune rsid = read({});
    rsid.rsid = true;
    SidTune own_irq = read({});
    own_irq.play = 0;
    SidTune mus = read({});
    mus.flags |= 1;
    struct Case { const char* name; SidTune t; uint16_t song; const char* says; };
    const Case cases[] = {
        {"RSID", rsid, 1, "RSID file"},
        {"play 0", own_irq, 1, "play address is 0"},
        {"Sidplayer data", mus, 1, "Sidplayer"},
        {"song 0", read({}), 0, "there is no song 0"},
        {"song past the last", read({}), 3, "the tune has 2 songs; there is no song 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = viewer_tune(c.t, c.song);
        ASSERT_FALSE(v);
        EXPECT_NE(v.error().find(c.says), std::string::npos) << v.error();
    }
}

TEST(MeasureTune, CountsTheCallsOfLightHeavyAndTimedTunes) {
    // The light play: jsr, the jmp behind the load address, inc, bne, lda,
    // sta, lda, sta, lda, sta, rts.
    const uint64_t light = 6 + 3 + 6 + 3 + 4 + 4 + 4 + 4 + 2 + 4 + 6;
    const auto plain = measure_tune(viewer({}), pal_6569, 300);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->calls, 300u);
    EXPECT_EQ(plain->period, pal_6569.frame_cycles());
    // Each 256th call also takes the second inc.
    EXPECT_EQ(plain->worst, light + 5);
    EXPECT_EQ(plain->mean, light);

    // Fourteen rounds of 1,286 cycles: most of a frame, and badlines of the
    // next frame take their share.
    const auto heavy = measure_tune(viewer({.heavy = 14}), pal_6569, 20);
    ASSERT_TRUE(heavy) << heavy.error();
    EXPECT_GT(heavy->worst, light + 14 * 1286);
    EXPECT_LT(heavy->worst, pal_6569.frame_cycles());

    const auto timed = measure_tune(viewer({.cia = true, .latch = 0x1234}), ntsc_6567r8, 10);
    ASSERT_TRUE(timed) << timed.error();
    EXPECT_EQ(timed->period, 0x1235u);
    const auto kernal = measure_tune(viewer({.cia = true}), ntsc_6567r8, 10);
    ASSERT_TRUE(kernal) << kernal.error();
    EXPECT_EQ(kernal->period, uint64_t(tune_cia_latch_ntsc) + 1);
}

// A play that loops for ever is found out instead of hanging the export.
TEST(MeasureTune, RefusesAPlayThatNeverReturns) {
    ViewerTune t = viewer({});
    t.data[3] = 0x4C;  // jmp play: the play's first jmp now jumps to itself
    t.data[4] = uint8_t(t.load + 3);
    t.data[5] = uint8_t((t.load + 3) >> 8);
    const auto time = measure_tune(t, pal_6569, 5);
    ASSERT_FALSE(time);
    EXPECT_EQ(time.error(), "the tune's play did not return within two frames (its call 1)");
}

}  // namespace
}  // namespace zentaril
