// The raced viewers: their refusals, their layout of memory and texts, and,
// on the cycle-counting model at the turbo clock, the picture the border
// race draws, pixel for pixel, on PAL and NTSC.
#include "core/export/raced_viewer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/hires240/hires240_layout.h"
#include "core/mixed/mixed_blocks.h"
#include "core/mixed/mixed_data.h"
#include "core/prg/emulator.h"
#include "../prg/vic_probe.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

// A random picture that its layout holds exactly: one colour a chunky
// block, and at 48 MHz the band's wide pixels whole.
Picture layout_picture(size_t w, size_t h, const Mixed& layout, bool at_48, uint32_t seed) {
    std::mt19937 rng(seed);
    Picture p = Picture::filled(w, h);
    for (auto& px : p.pixels) px = uint8_t(rng() % 16);
    snap_picture_to_blocks(p, layout);
    if (at_48) pair_hires240_columns(p, size_t(layout.y0), size_t(layout.y1));
    return p;
}

Result<Program> build_at(bool at_64, const Picture& p, const Mixed& layout, int64_t d1,
                         int64_t d2) {
    return at_64 ? build_raced_viewer(p, layout, d1, d2) : build_raced_viewer_48(p, layout, d1, d2);
}

const Assembler& code_of(const Program& program) {
    return std::get<Block::Code>(program.blocks()[1].kind).assembler;
}

int64_t label_at(const Program& program, const std::string& name) {
    const auto value = code_of(program).eval(Operand::label(name));
    EXPECT_TRUE(value) << name;
    return value.value_or(-1);
}

TEST(RacedViewer, Refusals) {
    const Mixed band{0, 0, ChunkySize::c2x1};
    struct Case {
        bool at_64;
        size_t w, h;
        int64_t d1, d2;
        std::string error;
    };
    const Case cases[] = {
        {true, 384, 0, 436, 436, "a raced picture has 1-200 lines, not 0"},
        {true, 320, 201, 744, 744, "a raced picture has 1-200 lines, not 201"},
        {false, 256, 100, 484, 484, "a raced picture is 320 or 384 wide, not 256"},
        {true, 320, 100, 28, 28, "the first write's delay D1 must be 29 cycles or more"},
        {true, 320, 100, 28, 700, "the first write's delay D1 must be 29 cycles or more"},
        {true, 384, 100, 543, 543, "D1 543 / 543 doesn't fit a line"},
        {false, 384, 100, 287, 287, "D1 287 / 287 doesn't fit a line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const auto program = build_at(c.at_64, Picture::filled(c.w, c.h), band, c.d1, c.d2);
        ASSERT_FALSE(program);
        EXPECT_EQ(program.error(), c.error);
    }
    // The last delays that fit: a PAL slack of 12.
    EXPECT_TRUE(build_raced_viewer(Picture::filled(384, 100), band, 542, 542));
    EXPECT_TRUE(build_raced_viewer_48(Picture::filled(384, 100), band, 286, 286));

    // A band of 199 lines in a 384 x 200 picture at 64 MHz: the band's
    // chunks and the 2 x 2 line below it end past the I/O area.
    const auto big = build_raced_viewer(Picture::filled(384, 200), Mixed{0, 199, ChunkySize::c2x2},
                                        384, 384);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(),
              "the picture and its kernels need $D100 bytes of RAM, past $D000 (a .prg can't load "
              "past the I/O area): make the hires band or the picture smaller, or the blocks "
              "bigger");
    EXPECT_TRUE(build_raced_viewer(Picture::filled(384, 200), Mixed{0, 200, ChunkySize::c2x2},
                                   384, 384));
}

// The frame the model draws after the start-up, the speed check and the
// standard's detection.
constexpr uint64_t raced_frame = 4;

// What a viewer draws on the model at its turbo clock: the border race of
// one frame and, for every raster line with a $D020 write, the CPU cycle of
// its line at which the first write falls. The turbo's reset hold of 320
// frames is cut to one: the test starts past it.
struct Race {
    RacePicture picture;
    std::vector<std::pair<uint64_t, uint64_t>> first_writes;  // raster line, CPU cycle in it
};

Race race(const Program& program, bool ntsc, size_t width) {
    Emulator emu(ntsc);
    VicRecorder recorder;
    emu.set_observer(&recorder);
    EXPECT_TRUE(emu.load_prg(program.prg()));
    const int64_t hold = label_at(program, "mx_hold");
    const uint64_t end = (raced_frame + 1) * emu.standard().frame_cycles();
    bool held = false;
    while (emu.now() < end) {
        if (!held && emu.registers().pc == hold) {
            emu.registers().x = 1;
            emu.registers().y = 1;
            held = true;
        }
        const auto stepped = emu.step();
        if (!stepped) {
            ADD_FAILURE() << stepped.error();
            return {};
        }
    }
    EXPECT_EQ(emu.ram()[0x0346], 0) << "the speed check failed";
    auto picture = rebuild_border_race(emu, recorder, raced_frame, width);
    EXPECT_TRUE(picture) << (picture ? "" : picture.error());
    Race out{picture.value_or(RacePicture{}), {}};
    const uint64_t cpl = emu.standard().cycles_per_line;
    const uint64_t frame_start = raced_frame * emu.standard().frame_cycles();
    for (const VicWrite& w : recorder.writes) {
        if (w.address != 0xD020 || w.phi2 < frame_start) continue;
        const uint64_t line = w.phi2 / cpl;
        if (!out.first_writes.empty() && out.first_writes.back().first == line % emu.standard().lines)
            continue;
        out.first_writes.push_back({line % emu.standard().lines, w.cpu - 1 - emu.cpu_cycle_at(line * cpl)});
    }
    return out;
}

// The picture centred in lines 51-250, black above and below.
RacePicture expected_race(const Picture& p) {
    RacePicture out{p.width, std::vector<uint8_t>(p.width * 200, 0)};
    const size_t top = (200 - p.height) / 2;
    std::copy(p.pixels.begin(), p.pixels.end(), out.pixels.begin() + long(top * p.width));
    return out;
}

std::string first_difference(const RacePicture& got, const RacePicture& want) {
    if (got.width != want.width || got.pixels.size() != want.pixels.size()) return "sizes differ";
    for (size_t i = 0; i < got.pixels.size(); ++i)
        if (got.pixels[i] != want.pixels[i])
            return fmt::format("line {} pixel {}: {} instead of {}", 51 + i / got.width,
                               i % got.width, got.pixels[i], want.pixels[i]);
    return "";
}

TEST(RacedViewerOnTheModel, DrawsThePicturePixelForPixel) {
    struct Case {
        const char* name;
        bool at_64;
        size_t w, h;
        Mixed layout;
    };
    const Case cases[] = {
        {"hires band, 64 MHz", true, 320, 200, {0, 200, ChunkySize::c2x2}},
        {"chunky 2x1, 64 MHz, 384 wide", true, 384, 200, {0, 0, ChunkySize::c2x1}},
        {"band in 4x4 blocks, 64 MHz", true, 320, 151, {40, 100, ChunkySize::c4x4}},
        {"Hires 240 band, 48 MHz", false, 320, 200, {0, 200, ChunkySize::c2x2}},
        {"band in 2x2 blocks, 48 MHz, 384 wide", false, 384, 120, {32, 64, ChunkySize::c2x2}},
        {"chunky 4x4, 48 MHz", false, 320, 200, {0, 0, ChunkySize::c4x4}},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        const Picture p = layout_picture(c.w, c.h, c.layout, !c.at_64, seed++);
        const int64_t d = raced_line_delay(c.at_64, c.w);
        const auto program = build_at(c.at_64, p, c.layout, d, d);
        ASSERT_TRUE(program) << program.error();
        for (const bool ntsc : {false, true}) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, ntsc ? "NTSC" : "PAL"));
            const Race r = race(*program, ntsc, c.w);
            EXPECT_EQ(first_difference(r.picture, expected_race(p)), "");
            // Every picture line's first write at the same cycle of its line.
            ASSERT_EQ(r.first_writes.size(), c.h);
            const size_t first = 51 + (200 - c.h) / 2;
            for (size_t y = 0; y < c.h; ++y) {
                EXPECT_EQ(r.first_writes[y].first, first + y);
                EXPECT_EQ(r.first_writes[y].second, r.first_writes[0].second) << "line " << first + y;
            }
            fmt::print("{}: first write at cycle {}\n", c.name, r.first_writes[0].second);
        }
    }
}

}  // namespace
}  // namespace zentaril
