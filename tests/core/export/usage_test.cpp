#include "core/export/usage.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "core/prg/program.h"
#include "fake_solution.h"

namespace zentaril {
namespace {

using nlohmann::json;
using namespace zentaril::testing;

TEST(RacedUsage, WorkedFigures) {
    struct Case {
        Clock clock;
        UsageCycles pal;
        UsageCycles ntsc;
        const char* clock_text;
        const char* first_sentence;
        bool counts_free_time;
    };
    const Case cases[] = {
        {Clock::mhz48, {923'832, 601'078, 322'754, 0}, {803'465, 620'160, 183'305, 0}, "48 MHz",
         "Each of the picture's 200 lines is a loop exactly a raster line long (2,961 turbo "
         "cycles PAL, 3,055 NTSC), after a sync of 3 lines;",
         false},
        {Clock::mhz64, {1'238'328, 821'591, 416'737, 0}, {1'076'985, 847'673, 229'312, 0},
         "64 MHz",
         "Each of the picture's 200 lines is a loop exactly a raster line long (3,969 turbo "
         "cycles PAL, 4,095 NTSC), after a sync of 7 lines;",
         true},
    };
    for (const Case& c : cases) {
        const Usage u = raced_usage(200, c.clock);
        EXPECT_EQ(u.pal, c.pal);
        EXPECT_EQ(u.ntsc, c.ntsc);
        EXPECT_EQ(u.clock, c.clock_text);
        EXPECT_EQ(u.per_phi2, c.clock == Clock::mhz64 ? 63u : 47u);
        EXPECT_FALSE(u.whole);
        EXPECT_EQ(u.how.rfind(c.first_sentence, 0), 0u) << u.how;
        EXPECT_EQ(u.how.find("free (the viewer counts it, at $0340).") != std::string::npos,
                  c.counts_free_time)
            << u.how;
        EXPECT_NE(u.how.find("wait          for the line's end"), std::string::npos);
    }
    // Lines beyond a frame leave nothing, never a wrapped number.
    const Usage huge = raced_usage(uint64_t(1) << 62, Clock::mhz64);
    EXPECT_EQ(huge.pal.kernel, UINT64_MAX);
    EXPECT_EQ(huge.pal.left, 0u);
}

TEST(ScpuUsageNote, IsTheFixedFigures) {
    const Usage u = scpu_usage_note();
    EXPECT_EQ(u.per_phi2, 20u);
    EXPECT_EQ(u.clock, "20 MHz (SuperCPU)");
    EXPECT_EQ(u.pal, (UsageCycles{399'006, 255'915, 143'091, 0}));
    EXPECT_EQ(u.ntsc, (UsageCycles{334'302, 254'320, 79'982, 0}));
    EXPECT_NE(u.how.find("phi2:               20.30 cycles"), std::string::npos);
}

TEST(SpriteUsage, CountsBandsAndTheMost) {
    const std::vector<std::pair<int64_t, int64_t>> spans = {{0, 21}, {10, 21}, {-5, 10}};
    const SpriteUsage u = sprite_usage(3, spans, 40, {"a grid"});
    const std::vector<SpriteRun> bands = {{0, 4, 2}, {5, 9, 1}, {10, 20, 2}, {21, 30, 1}};
    EXPECT_EQ(u.bands, bands);
    EXPECT_EQ(u.most, 2u);
    EXPECT_EQ(u.placed, 3u);
    EXPECT_EQ(u.hardware, 3u);
    EXPECT_EQ(serialize_sprite_usage(u).dump(),
              R"({"bands":[[0,4,2],[5,9,1],[10,20,2],[21,30,1]],"hardware":3,"most":2,"placed":3,"roles":["a grid"]})");

    const SpriteUsage none = sprite_usage(0, spans, 0, {});
    EXPECT_TRUE(none.bands.empty());
    EXPECT_EQ(none.most, 0u);
    // Spans reaching past either end, and one at the largest first line.
    const std::vector<std::pair<int64_t, int64_t>> wide = {{-100, 200}, {INT64_MAX, 5}};
    EXPECT_EQ(sprite_usage(1, wide, 3, {}).bands, (std::vector<SpriteRun>{{0, 2, 1}}));
}

TEST(UsageToJson, SortedKeysAndTheWritersError) {
    Usage u = raced_usage(10, Clock::mhz48);
    auto j = usage_to_json(u);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->dump().rfind(R"({"clock":"48 MHz","how":)", 0), 0u);
    EXPECT_EQ((*j)["pal"].dump(), R"({"frame":923832,"kernel":38488,"left":885344,"vic":0})");
    EXPECT_EQ((*j)["per_phi2"], 47);
    EXPECT_EQ((*j)["whole"], false);
    u.how = "\xFF";
    EXPECT_FALSE(usage_to_json(u));
}

// A viewer: blank the screen, then spend `busy` nops before each jmp *
// (none: the whole frame is left).
std::vector<uint8_t> viewer(bool busy) {
    std::vector<uint8_t> body = basic_sys_line(2061);
    const std::vector<uint8_t> code = busy ? std::vector<uint8_t>{0x78, 0xEA, 0x4C, 0x0E, 0x08}
                                           : std::vector<uint8_t>{0x78, 0x4C, 0x0E, 0x08};
    body.insert(body.end(), code.begin(), code.end());
    return prg_file_bytes(0x0801, body);
}

TEST(MeasureUsage, TextsAndWhole) {
    auto idle = measure_usage(viewer(false), "");
    ASSERT_TRUE(idle) << idle.error();
    EXPECT_EQ(idle->how.rfind("Counted by running the viewer's code on a model of the C64", 0), 0u);
    EXPECT_EQ(idle->clock, "1 MHz");
    EXPECT_EQ(idle->per_phi2, 1u);
    EXPECT_EQ(idle->pal.frame, 19'656u);
    EXPECT_EQ(idle->ntsc.frame, 17'095u);
    EXPECT_EQ(idle->pal.kernel, 0u);
    EXPECT_GT(idle->pal.vic, 0u);  // the display is on: 25 badlines
    EXPECT_FALSE(idle->whole);

    auto busy = measure_usage(viewer(true), "The kernel never ends.");
    ASSERT_TRUE(busy) << busy.error();
    EXPECT_EQ(busy->how.rfind("The kernel never ends. Counted by running", 0), 0u);
    EXPECT_TRUE(busy->whole);
    EXPECT_EQ(busy->pal.left, 0u);
    EXPECT_EQ(busy->ntsc.left, 0u);

    const auto broken = measure_usage(std::vector<uint8_t>{0x01}, "");
    EXPECT_FALSE(broken);
}

// All eight sprites' Y follow the raster line, so every line fetches all
// eight: the VIC takes some 19 cycles a line besides the badlines.
std::vector<uint8_t> sprite_viewer() {
    std::vector<uint8_t> code = {0x78, 0xA9, 0xFF, 0x8D, 0x15, 0xD0, 0xAD, 0x12, 0xD0};
    for (uint8_t i = 0; i < 8; ++i) code.insert(code.end(), {0x8D, uint8_t(0x01 + 2 * i), 0xD0});
    code.insert(code.end(), {0x4C, 0x13, 0x08});
    std::vector<uint8_t> body = basic_sys_line(2061);
    body.insert(body.end(), code.begin(), code.end());
    return prg_file_bytes(0x0801, body);
}

TEST(MeasureUsage, SpritesOnEveryLineAndTheSameOnManyThreads) {
    const auto prg = sprite_viewer();
    auto one = measure_usage(prg, "");
    ASSERT_TRUE(one) << one.error();
    EXPECT_GT(one->pal.vic, 312u * 17);
    EXPECT_EQ(one->pal.kernel, one->pal.frame);
    std::vector<Result<Usage>> many(16);
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
    tbb::parallel_for(size_t(0), many.size(), [&](size_t i) { many[i] = measure_usage(prg, ""); });
    for (const auto& u : many) {
        ASSERT_TRUE(u);
        EXPECT_EQ(*u, *one);
    }
}

TEST(UsageReport, ByFormat) {
    const json report = {{"frame_use", {{"x", 1}}}, {"sprite_use", {{"most", 2}}}};
    struct Case {
        const char* name;
        Format format;
        size_t h;
        Clock clock;
        const json* report;
        std::optional<uint64_t> lines;  // the raced estimate's lines, or the report's member
        std::optional<Clock> estimate_clock;
    };
    const json none = nullptr;
    const Case cases[] = {
        {"chunky80 of 50 rows: 200 lines", Format::chunky80, 50, Clock::mhz48, &report, 200,
         Clock::mhz48},
        {"chunky80 of 51 rows: the report's", Format::chunky80, 51, Clock::mhz48, &report, {}, {}},
        {"chunky80 of 51 rows, no report", Format::chunky80, 51, Clock::mhz48, &none, {}, {}},
        {"hires16 is always 64 MHz", Format::hires16, 200, Clock::mhz48, &report, 200,
         Clock::mhz64},
        {"hires240 is always 48 MHz", Format::hires240, 120, Clock::mhz64, &report, 120,
         Clock::mhz48},
        {"chunky160 takes the clock", Format::chunky160, 100, Clock::mhz48, &report, 100,
         Clock::mhz48},
        {"mixed takes the clock", Format::mixed, 200, Clock::mhz64, &report, 200, Clock::mhz64},
        {"koala without members", Format::koala, 200, Clock::mhz64, &none, {}, {}},
        {"fli with members", Format::fli, 200, Clock::mhz64, &report, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion conversion = conversion_of(c.format, 160, c.h);
        conversion.settings.clock = c.clock;
        const json got = usage_report(conversion, *c.report);
        ASSERT_TRUE(got.is_object());
        EXPECT_EQ(got.size(), 2u);
        EXPECT_EQ(got["sprites"], c.report->is_object() ? (*c.report)["sprite_use"] : json());
        if (c.lines) {
            EXPECT_EQ(got["frame"], *usage_to_json(raced_usage(*c.lines, *c.estimate_clock)));
        } else {
            EXPECT_EQ(got["frame"], c.report->is_object() ? (*c.report)["frame_use"] : json());
        }
    }
}

}  // namespace
}  // namespace zentaril
