// The sheet viewer, run on the PAL and the NTSC model, shows the converted
// sheet pixel for pixel: the VIC picture probe rebuilds the frame from the
// RAM and the register writes alone, sprites, pointers, positions and the Y
// changes between the rows included.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/prg/sheet_viewer.h"
#include "core/prg/vic_probe.h"
#include "core/sprites/sheet_convert.h"
#include "core/sprites/sheet_solution.h"
#include "sheet_job.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

TEST(SheetViewerOnTheModel, ShowsTheSheetPixelForPixel) {
    struct Case {
        size_t cols, rows;
    };
    // One sprite; three across (an odd start); 8 x 2 (16 blocks, two
    // screens); the largest sheet, 6 lines from the top.
    const Case cases[] = {{1, 1}, {3, 2}, {8, 2}, {8, 9}};
    for (const Case& c : cases) {
        SheetJob j(c.cols, c.rows, 4, 6);
        uint32_t seed = uint32_t(c.cols * 31 + c.rows);
        for (size_t y = 0; y < j.settings.h; ++y)
            for (size_t x = 0; x < j.settings.w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                // Mostly background, so some sprites stay empty, with five colours.
                const uint8_t colours[] = {6, 6, 6, 2, 5, 7, 10, 14};
                j.set_pixel(x, y, 4, colours[seed >> 29]);
            }
        auto solved = convert_sprite_sheet(j.job());
        ASSERT_TRUE(solved) << solved.error();
        Picture edited = solved->picture();
        edited.pixels[edited.width + 1] = 3;  // a colour no role has
        const Picture shown = solved->view(edited).picture;
        auto program = solved->viewer_program(edited.pixels);
        ASSERT_TRUE(program) << program.error();

        const SheetRoles& roles = solved->roles();
        const size_t x0 = (320 - 24 * c.cols) / 2, y0 = sheet_row_y(c.rows, 0) - 50u;
        for (const bool ntsc : {false, true}) {
            SCOPED_TRACE(fmt::format("{} x {} {}", c.cols, c.rows, ntsc ? "NTSC" : "PAL"));
            const auto frame = probe_frame(program->prg(), ntsc, 3);
            ASSERT_TRUE(frame) << frame.error();
            size_t wrong = 0, sheet_pixels = 0;
            for (size_t y = 0; y < 200; ++y)
                for (size_t x = 0; x < 320; ++x) {
                    uint8_t want = roles.colors[0];
                    if (x >= x0 && x < x0 + 24 * c.cols && y >= y0 && y < y0 + 21 * c.rows) {
                        want = shown.at((x - x0) / 2, y - y0);
                        ++sheet_pixels;
                    }
                    wrong += frame->at(x, y) != want;
                }
            EXPECT_EQ(sheet_pixels, 2 * shown.pixels.size());
            EXPECT_EQ(wrong, 0u);
        }
    }
}

}  // namespace
}  // namespace zentaril
