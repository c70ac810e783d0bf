// The FLI + sprites solution's operations on an edited picture: its view,
// its C64 data and its viewer agree, and the viewer shows on the PAL and
// NTSC models exactly the picture the view says the C64 shows.
#include "core/flispr/fli_sprites_solution.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "core/convert/colour/palette.h"
#include "core/flispr/fli_sprites_viewer.h"
#include "core/prg/vic_probe.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

FliSpritesSolution noisy_solution(uint8_t kind, uint32_t seed) {
    std::mt19937 rng(seed);
    FliSpritesSolution s;
    s.kind = kind;
    const size_t w = kind ? 160 : 320;
    s.picture_ = Picture::filled(w, 200);
    for (auto& p : s.picture_.pixels) p = uint8_t(rng() % 16);
    s.palette = colodore_palette();
    for (auto& c : s.band_colors) c = uint8_t(rng() % 16);
    if (kind) s.background_ = uint8_t(rng() % 16);
    s.d025 = uint8_t(rng() % 16);
    s.d026 = uint8_t(rng() % 16);
    return s;
}

TEST(FliSpritesSolution, TheViewerShowsWhatTheViewSays) {
    for (const uint8_t kind : {uint8_t(0), uint8_t(1)}) {
        const FliSpritesSolution s = noisy_solution(kind, 40 + kind);
        const ModeView view = s.view(s.picture_);
        ASSERT_FALSE(view.report.contains("unbuilt"));
        auto data = s.c64_data(s.picture_.pixels);
        ASSERT_TRUE(data) << data.error();
        EXPECT_EQ(data->size(), kind ? fli_sprites_multicolor_bytes : fli_sprites_hires_bytes);
        EXPECT_EQ(view.report["bytes"], data->size());
        auto program = s.viewer_program(s.picture_.pixels);
        ASSERT_TRUE(program) << program.error();
        for (const bool ntsc : {false, true}) {
            SCOPED_TRACE(fmt::format("{} {}", kind ? "koalafli" : "hiresfli", ntsc ? "NTSC" : "PAL"));
            Emulator emu(ntsc);
            VicRecorder recorder;
            emu.set_observer(&recorder);
            ASSERT_TRUE(emu.load_prg(program->prg()));
            ASSERT_TRUE(run_watched(emu, recorder, 4 * emu.standard().frame_cycles()));
            const auto shown = rebuild_frame(emu, recorder, 3);
            ASSERT_TRUE(shown) << shown.error();
            size_t wrong = 0;
            const size_t w = view.picture.width;
            for (size_t y = 0; y < 200; ++y)
                for (size_t x = 0; x < 320; ++x) wrong += shown->at(x, y) != view.picture.pixels[y * w + x * w / 320];
            EXPECT_EQ(wrong, 0u);
        }
    }
}

}  // namespace
}  // namespace zentaril
