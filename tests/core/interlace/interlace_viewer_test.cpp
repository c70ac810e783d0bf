#include "core/interlace/interlace_viewer.h"

#include <gtest/gtest.h>

#include "core/interlace/interlace_fixture.h"

#include <random>

#include "core/export/viewer_source.h"
#include "core/prg/vic_probe.h"
#include "viewer_source_peer.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

InterlaceData viewer_data(InterlaceKind kind, uint32_t seed) {
    InterlaceData d = testing::random_interlace_data(kind, seed);
    // A background apart from the border, so that the shifted frame's first
    // column tells them apart.
    d.background = uint8_t(1 + d.background % 15);
    return d;
}

size_t differing(const ProbePicture& shown, const Picture& want) {
    size_t n = 0;
    for (size_t i = 0; i < shown.pixels.size(); ++i) n += shown.pixels[i] != want.pixels[i];
    return n;
}

// Two consecutive frames on the chip model are, pixel for pixel, frame 0
// and frame 1 of the data (in either order), on PAL and NTSC, early and
// late; and every frame's bank, screen and scroll are written on the one
// switch line.
TEST(InterlaceViewer, ShowsBothFramesInTurnSwitchedOnOneLine) {
    for (InterlaceKind kind : {InterlaceKind::drazlace, InterlaceKind::mci}) {
        const InterlaceData d = viewer_data(kind, kind == InterlaceKind::mci ? 21 : 12);
        const Result<Program> p = build_interlace_viewer(d, 0);
        ASSERT_TRUE(p) << p.error();
        const Picture want[2] = {interlace_frame_screen(d, 0), interlace_frame_screen(d, 1)};
        ASSERT_GT(differing(ProbePicture{want[0].pixels}, want[1]), 1000u);
        for (bool ntsc : {false, true}) {
            SCOPED_TRACE(std::string(interlace_program_name(kind)) + (ntsc ? " NTSC" : " PAL"));
            Emulator emu(ntsc);
            VicRecorder recorder;
            emu.set_observer(&recorder);
            ASSERT_TRUE(emu.load_prg(p->prg()));
            ASSERT_TRUE(run_watched(emu, recorder, 10 * emu.standard().frame_cycles()));
            for (uint64_t first : {uint64_t(3), uint64_t(8)}) {
                SCOPED_TRACE(first);
                const Result<ProbePicture> a = rebuild_frame(emu, recorder, first);
                const Result<ProbePicture> b = rebuild_frame(emu, recorder, first + 1);
                ASSERT_TRUE(a && b);
                const bool a_first = differing(*a, want[0]) == 0;
                EXPECT_EQ(differing(*a, want[a_first ? 0 : 1]), 0u);
                EXPECT_EQ(differing(*b, want[a_first ? 1 : 0]), 0u);
            }
            for (uint64_t frame = 3; frame < 9; ++frame)
                for (uint16_t reg : {uint16_t(0xDD00), uint16_t(0xD018), uint16_t(0xD016)}) {
                    const auto lines = writes_by_line(recorder, emu.standard(), reg, frame);
                    for (size_t line = 0; line < lines.size(); ++line)
                        EXPECT_EQ(lines[line].size(), line == interlace_switch_line ? 1u : 0u)
                            << "register " << reg << " line " << line << " frame " << frame;
                }
        }
    }
}

// The viewer's assembly source, assembled by the real ACME, builds the same
// program byte for byte.
// The raster-time report covers the frame switch: a whole PAL and NTSC
// frame of polling, none left, and the how text names the switch line.
TEST(InterlaceViewer, TheRasterTimeCoversTheFrameSwitch) {
    const nlohmann::json& use = interlace_frame_use();
    ASSERT_TRUE(use.is_object());
    EXPECT_EQ(use["pal"]["frame"], 63 * 312);
    EXPECT_EQ(use["ntsc"]["frame"], 65 * 263);
    EXPECT_EQ(use["pal"]["left"], 0);
    EXPECT_EQ(use["ntsc"]["left"], 0);
    EXPECT_EQ(use["whole"], true);
    EXPECT_NE(use["how"].get<std::string>().find("raster line 252"), std::string::npos);
}

TEST(InterlaceViewer, AcmeRebuildsTheViewerFromItsSource) {
    for (InterlaceKind kind : {InterlaceKind::drazlace, InterlaceKind::mci}) {
        SCOPED_TRACE(std::string(interlace_program_name(kind)));
        const Result<Program> p = build_interlace_viewer(viewer_data(kind, 4), 6);
        ASSERT_TRUE(p) << p.error();
        Conversion c;
        c.settings = default_settings();
        const Result<std::string> source = export_viewer_source(c, *p, AsmSyntax::acme, "viewer.asm");
        ASSERT_TRUE(source) << source.error();
        expect_acme_rebuilds(*source, p->prg());
    }
}

}  // namespace
}  // namespace zentaril
