// The raced viewers: their refusals, their layout of memory and texts, and,
// on the cycle-counting model at the turbo clock, the picture the border
// race draws, pixel for pixel, on PAL and NTSC.
#include "core/export/raced_viewer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "core/hires240/hires240_layout.h"
#include "core/mixed/mixed_blocks.h"
#include "core/mixed/mixed_data.h"
#include "core/prg/cycle_delay.h"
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

TEST(RacedViewer, CentresNarrowPicturesAndCutsWideOnes) {
    struct Case {
        size_t w, out_w, left, first_kept;
    };
    const Case cases[] = {{300, 320, 10, 0}, {320, 320, 0, 0}, {330, 384, 27, 0},
                          {384, 384, 0, 0}, {400, 384, 0, 0}, {1, 320, 159, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        Picture p = Picture::filled(c.w, 3);
        for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = uint8_t(1 + i % 15);
        const Picture out = center_raced_rows(p);
        ASSERT_EQ(out.width, c.out_w);
        ASSERT_EQ(out.height, 3u);
        const size_t kept = std::min(c.w, c.out_w);
        for (size_t y = 0; y < 3; ++y)
            for (size_t x = 0; x < c.out_w; ++x) {
                const bool inside = x >= c.left && x < c.left + kept;
                EXPECT_EQ(out.at(x, y), inside ? p.at(x - c.left, y) : 0) << x << "," << y;
            }
    }
}

TEST(RacedViewer, ProgramLayoutAndTexts) {
    const Mixed layout{40, 100, ChunkySize::c4x4};
    const auto fast = build_raced_viewer(Picture::filled(320, 200), layout, 744, 700);
    ASSERT_TRUE(fast) << fast.error();
    const auto slow = build_raced_viewer_48(Picture::filled(384, 1), Mixed{0, 1, ChunkySize::c2x2},
                                            240, 240);
    ASSERT_TRUE(slow) << slow.error();

    // 10 SYS 2064, the code from $0810, $080D-$080F zero.
    const std::vector<uint8_t>& prg = fast->prg();
    EXPECT_EQ(std::string(prg.begin() + 7, prg.begin() + 11), "2064");
    EXPECT_EQ(fast->blocks()[1].address, 0x0810);
    for (size_t a = 0x080D; a < 0x0810; ++a) EXPECT_EQ(prg[a - 0x0801 + 2], 0);

    // Each kernel, routine, table and the picture on a page of its own; the
    // three parts of the layout have a routine each, and the loop calls
    // them line by line.
    for (const char* name : {"mx.speed", "mx_sntsc", "mx_spal", "mx_r0", "mx_r1", "mx_r2", "mx_hi",
                             "mx_kl", "mx_kh", "picture"})
        EXPECT_EQ(label_at(*fast, name) % 256, 0) << name;
    EXPECT_EQ(label_at(*fast, "mx_row"), label_at(*fast, "mx_hi") + 256);
    const std::vector<uint8_t>& code = std::get<Block::Code>(fast->blocks()[1].kind).bytes;
    auto byte_at = [&](int64_t address) { return code[size_t(address - 0x0810)]; };
    const MixedLayout data = mixed_data_layout(200, layout, 320, false);
    ASSERT_EQ(data.chunks.size(), 3u);
    for (size_t y = 0; y < 200; ++y) {
        const int64_t routine = label_at(*fast, fmt::format("mx_r{}", data.lines[y].first));
        EXPECT_EQ(byte_at(label_at(*fast, "mx_kl") + int64_t(y)), routine & 0xFF);
        EXPECT_EQ(byte_at(label_at(*fast, "mx_kh") + int64_t(y)), routine >> 8);
        EXPECT_EQ(byte_at(label_at(*fast, "mx_row") + int64_t(y)), data.lines[y].second);
    }
    EXPECT_EQ(byte_at(label_at(*fast, "mx_hi") + 0xA7), 0x0A);
    EXPECT_EQ(byte_at(label_at(*fast, "mx_hi") + 0xFF), 0x0F);
    const Block& picture = fast->blocks()[2];
    EXPECT_EQ(picture.name, "picture");
    EXPECT_EQ(picture.address, label_at(*fast, "picture"));
    EXPECT_EQ(std::get<Block::Data>(picture.kind).bytes,
              encode_mixed_data(Picture::filled(320, 200), layout, false));
    EXPECT_EQ(picture.note, "the routines' reads at picture+offset,y must not cross a page");

    // The texts of a 200-line picture at 64 MHz.
    const auto& uses = fast->uses();
    ASSERT_EQ(uses.size(), 8u);
    EXPECT_EQ(uses[0],
              "Zero page: $02 the line, $03 the border color (0), $04 the standard (0 NTSC, 1 "
              "PAL), $05-$07 the free-time count and the speed test, $B0-$D7 a line's zero-page "
              "pairs.");
    EXPECT_EQ(uses[6],
              "Each frame from line 44 the CPU is the picture's: the sync, then lines 51-250 (a "
              "loop pass a raster line each). It never returns.");
    EXPECT_NE(uses[7].find("budget about 105 lines PAL (416,745 cycles), 56 NTSC (229,320 "
                           "cycles)"),
              std::string::npos);
    EXPECT_NE(uses[7].find("(line 251)"), std::string::npos);
    EXPECT_EQ(uses[7], raced_own_code_note(64, 320, 200, 44));
    EXPECT_EQ(fast->written()[0].start, 0x0340);
    EXPECT_EQ(fast->notes(),
              "only the picture block: the code and tables are the same for any picture of the "
              "same size (320 x 200 hires pixels), band and chunky blocks (4 x 4) at 64 MHz");

    // One line at 48 MHz, 384 wide: centred on line 150, no free-time count.
    const auto& slow_uses = slow->uses();
    EXPECT_NE(slow_uses[0].find("$05-$06 the speed test, $B0-$DF"), std::string::npos);
    EXPECT_TRUE(slow_uses[1].starts_with("Out, for checks: $0343 a frame counter"));
    EXPECT_EQ(slow_uses[6],
              "Each frame from line 147 the CPU is the picture's: the sync, then lines 150-150 (a "
              "loop pass a raster line each). It never returns.");
    EXPECT_NE(slow_uses[7].find("(line 151)"), std::string::npos);
    EXPECT_NE(slow_uses[7].find("$B0-$DF"), std::string::npos);
    EXPECT_EQ(slow->written()[0].start, 0x0343);
    EXPECT_EQ(slow->written()[0].end, 0x0346);
    EXPECT_TRUE(slow->notes().ends_with(
        "(384 x 1 hires pixels), band and chunky blocks (2 x 2) at 48 MHz"));
    EXPECT_FALSE(code_of(*slow).eval(Operand::label("mx_f0")));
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
    // The raster line and CPU cycle in it of each line's first write, in
    // this frame and the next.
    std::vector<std::pair<uint64_t, uint64_t>> first_writes;
    uint8_t frames = 0;         // $0343 at the end
    uint32_t free_count = 0;    // $0340-$0342 at the end (64 MHz)
    uint8_t speed_register = 0; // $0344
};

Race race(const Program& program, bool ntsc, size_t width) {
    Emulator emu(ntsc);
    VicRecorder recorder;
    emu.set_observer(&recorder);
    EXPECT_TRUE(emu.load_prg(program.prg()));
    const int64_t hold = label_at(program, "mx_hold");
    const uint64_t end = (raced_frame + 2) * emu.standard().frame_cycles();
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
    const auto ram = emu.ram();
    Race out{picture.value_or(RacePicture{}), {}, ram[0x0343],
             uint32_t(ram[0x0340] | ram[0x0341] << 8 | ram[0x0342] << 16), ram[0x0344]};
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

std::string first_race_difference(const RacePicture& got, const RacePicture& want) {
    if (got.width != want.width || got.pixels.size() != want.pixels.size()) return "sizes differ";
    for (size_t i = 0; i < got.pixels.size(); ++i)
        if (got.pixels[i] != want.pixels[i])
            return fmt::format("line {} pixel {}: {} instead of {}", 51 + i / got.width,
                               i % got.width, got.pixels[i], want.pixels[i]);
    return "";
}

// The line delays with which the model draws each line's first write on the
// window's first pixel: 52 CPU cycles (64 MHz) and 40 (48 MHz) sooner than
// the viewers' own delays, which are the device's. The model follows the
// turbo CPU against the beam in whole phi2 cycles of VIC access only, so
// the drawing is checked at its own delays.
int64_t model_line_delay(bool at_64, size_t width) {
    return raced_line_delay(at_64, width) - (at_64 ? 52 : 40);
}

TEST(RacedViewer, LineDelaysAreTheDevicesByWidth) {
    struct Case {
        bool at_64;
        size_t width;
        int64_t delay;
    };
    for (const Case& c : {Case{true, 320, 744}, Case{true, 384, 436}, Case{false, 320, 484}, Case{false, 384, 240}}) {
        SCOPED_TRACE(fmt::format("{} MHz, {} wide", c.at_64 ? 64 : 48, c.width));
        EXPECT_EQ(raced_line_delay(c.at_64, c.width), c.delay);
        // In the program: each line loop waits D - m (17) before it calls the
        // line's routine, which waits m = D - 17 first.
        const Mixed band{0, 100, ChunkySize::c2x2};
        const int64_t d = raced_line_delay(c.at_64, c.width);
        const auto program = build_at(c.at_64, Picture::filled(c.width, 100), band, d, d);
        ASSERT_TRUE(program) << program.error();
        const auto bytes_of = [](int64_t n) {
            Assembler a(0x1000, true);
            emit_delay_x(a, n);
            return a.resolve().value();
        };
        const auto at = [&](const std::string& label, size_t n) {
            const auto from = program->prg().begin() + 2 + (label_at(*program, label) - 0x0801);
            return std::vector<uint8_t>(from, from + long(n));
        };
        const auto loop = bytes_of(17), routine = bytes_of(c.delay - 17);
        EXPECT_EQ(at("mx_spal.l", loop.size()), loop);
        EXPECT_EQ(at("mx_sntsc.l", loop.size()), loop);
        EXPECT_EQ(at("mx_r0", routine.size()), routine);
    }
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
        const int64_t d = model_line_delay(c.at_64, c.w);
        const auto program = build_at(c.at_64, p, c.layout, d, d);
        ASSERT_TRUE(program) << program.error();
        for (const bool ntsc : {false, true}) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, ntsc ? "NTSC" : "PAL"));
            const Race r = race(*program, ntsc, c.w);
            EXPECT_EQ(first_race_difference(r.picture, expected_race(p)), "");
            // Every picture line's first write at the same cycle of its line
            // within a frame, on either standard. From frame to frame the
            // same at 48 MHz; at 64 MHz the model, which counts each $D012
            // read of the sync a cycle longer than the device, has the sync
            // land up to three cycles apart (see sync_64).
            ASSERT_EQ(r.first_writes.size(), 2 * c.h);
            const size_t first = 51 + (200 - c.h) / 2;
            for (size_t i = 0; i < 2 * c.h; ++i) {
                EXPECT_EQ(r.first_writes[i].first, first + i % c.h);
                EXPECT_EQ(r.first_writes[i].second, r.first_writes[i - i % c.h].second) << "line " << i;
            }
            const int64_t drift = int64_t(r.first_writes[c.h].second) - int64_t(r.first_writes[0].second);
            EXPECT_LE(std::abs(drift), c.at_64 ? 3 : 0);
            // In the picture's first pixel: the window's first, 16 phi2
            // cycles into the line, or 32 pixels sooner when 384 wide.
            const uint64_t per = c.at_64 ? 63 : 47;
            EXPECT_EQ(8 * r.first_writes[0].second / per, 128 - (c.w - 320) / 2);
            EXPECT_EQ(r.speed_register, c.at_64 ? 0x8F : 0x8E);
            // One count a frame from the first on; at 64 MHz the free time,
            // 18 cycles a count, is that of the uses text, within a line.
            EXPECT_GE(r.frames, raced_frame - 2);
            if (c.at_64) {
                const int64_t sync = int64_t((200 - c.h) / 2 + 44);
                const int64_t end_line = int64_t(first + c.h);
                const int64_t line = ntsc ? 4095 : 3969;
                const int64_t budget = line * (sync - end_line + (ntsc ? 263 : 312));
                EXPECT_LE(18 * int64_t(r.free_count), budget);
                EXPECT_GT(18 * int64_t(r.free_count), budget - line);
            }
        }
    }
}

}  // namespace
}  // namespace zentaril
