// The hires and Koala viewers, run on the PAL and the NTSC model, show the
// converted picture pixel for pixel: the VIC picture probe rebuilds what the
// model's VIC displays from the RAM and the register writes alone.
#include <gtest/gtest.h>

#include <random>

#include "core/export/bitmap_program.h"
#include "core/prg/vic_probe.h"
#include "fake_solution.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

// A picture each of whose cells holds only colours the format can show in
// it: two a hires cell, the background and three more a multicolor cell.
Picture cell_picture(size_t w, size_t cell_w, size_t colours, uint32_t seed,
                     std::optional<uint8_t> background) {
    std::mt19937 rng(seed);
    Picture p = Picture::filled(w, 200);
    for (size_t cy = 0; cy < 25; ++cy) {
        for (size_t cx = 0; cx < 40; ++cx) {
            std::vector<uint8_t> own;
            if (background) own.push_back(*background);
            while (own.size() < colours) own.push_back(uint8_t(rng() % 16));
            for (size_t y = 0; y < 8; ++y)
                for (size_t x = 0; x < cell_w; ++x)
                    p.pixels[(cy * 8 + y) * w + cx * cell_w + x] = own[rng() % own.size()];
        }
    }
    return p;
}

TEST(BitmapViewerOnTheModel, ShowsThePicturePixelForPixel) {
    struct Case {
        const char* name;
        Format format;
        size_t width;
    };
    const Case cases[] = {{"hires", Format::hires, 320}, {"koala", Format::koala, 160}};
    for (const Case& c : cases) {
        for (const uint32_t seed : {1u, 2u}) {
            Conversion conversion = conversion_of(c.format, c.width, 200);
            const bool mc = c.format == Format::koala;
            const std::optional<uint8_t> background =
                mc ? std::optional<uint8_t>(uint8_t(seed * 5 % 16)) : std::nullopt;
            conversion.background = background;
            const Picture picture = cell_picture(c.width, mc ? 4 : 8, mc ? 4 : 2, seed, background);
            conversion.picture = picture;
            auto program = bitmap_family_program(conversion, picture);
            ASSERT_TRUE(program) << program.error();
            for (const bool ntsc : {false, true}) {
                SCOPED_TRACE(fmt::format("{} seed {} {}", c.name, seed, ntsc ? "NTSC" : "PAL"));
                const auto shown = probe_frame(program->prg(), ntsc, 4);
                ASSERT_TRUE(shown) << shown.error();
                size_t wrong = 0;
                for (size_t y = 0; y < 200; ++y)
                    for (size_t x = 0; x < 320; ++x)
                        wrong += shown->at(x, y) != picture.pixels[y * c.width + x * c.width / 320];
                EXPECT_EQ(wrong, 0u);
            }
        }
    }
}

}  // namespace
}  // namespace zentaril
