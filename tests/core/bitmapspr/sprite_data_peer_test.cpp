// The C64 data against a reader written apart from the encoders, from the
// published Koala and hires layouts and the sprite record layout: what it
// draws from the bytes must be the view's picture.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <random>

#include "core/bitmapspr/koala_sprites_solution.h"
#include "core/convert/colour/palette.h"
#include "peer_tools.h"
#include "python_peer.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

const std::filesystem::path reader =
    std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/core/bitmapspr/peers/sprite_data_read.py";

// Random colours everywhere, and each sprite's box in its own colours
// (the multicolor ones in double pixels): the layers lose what they can't
// hold, the sprites show what they can.
KoalaSpritesSolution random_solution(bool hires, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<PlacedSprite> sprites;
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 8; ++c)
            sprites.push_back({36 * c + 2 * (r % 2), 25 * r + c % 4, c % 3 != 0, uint8_t(rng() % 16),
                               r == 3 ? std::optional<size_t>(size_t(c)) : std::nullopt});
    KoalaSpritesResult r;
    r.plan = plan_multiplex(sprites);
    r.picture = Picture::filled(320, 200, 0);
    const std::array<uint8_t, 5> few = {0, 6, 14, 3, 1};
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 320; x += 2) {
            const uint8_t c = few[rng() % few.size()];
            r.picture.pixels[y * 320 + x] = c;
            r.picture.pixels[y * 320 + x + 1] = hires && rng() % 3 == 0 ? few[rng() % few.size()] : c;
        }
    for (const PlacedSprite& s : sprites)
        for (int32_t y = s.y; y < s.y + 21; ++y)
            for (int32_t x = s.x; x < s.x + 24; x += 2) {
                const uint8_t options[] = {s.own, 10, 11, uint8_t(rng() % 16)};
                const uint8_t c = options[rng() % 4];
                r.picture.pixels[size_t(y) * 320 + size_t(x)] = r.picture.pixels[size_t(y) * 320 + size_t(x) + 1] = c;
            }
    r.sprites = std::move(sprites);
    r.palette_lab = palette_to_lab(colodore_palette());
    r.multicolor = !hires;
    r.hires = hires;
    r.background = 0;
    if (!hires && seed % 2) r.reserve = uint8_t(14);
    r.d025 = 10;
    r.d026 = 11;
    return KoalaSpritesSolution(std::move(r));
}

TEST(SpriteDataPeer, TheReaderDrawsTheViewsPicture) {
    if (!have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    for (const auto& [hires, seed] : {std::pair{false, 1u}, std::pair{false, 2u}, std::pair{true, 3u}}) {
        SCOPED_TRACE(seed);
        const KoalaSpritesSolution s = random_solution(hires, seed);
        ASSERT_TRUE(s.result().plan.ok) << s.result().plan.message;
        const auto data = s.c64_data(s.picture().pixels);
        ASSERT_TRUE(data);
        ASSERT_EQ(data->size(), (hires ? 9003u : 10004u) + 64 * 70);
        const ModeView view = s.view(s.picture());
        EXPECT_GT(view.report["unshown"].get<uint64_t>(), 0u);  // the layers had to give something up
        TempDir dir;
        write_bytes(dir / "data.bin", *data);
        ASSERT_EQ(run_python_status({reader.string(), (dir / "data.bin").string(), hires ? "hiresspr" : "koalaspr",
                                     (dir / "shown.bin").string()}),
                  0);
        const std::vector<uint8_t> drawn = read_bytes(dir / "shown.bin");
        ASSERT_EQ(drawn.size(), 64000u);
        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < 64000; ++i)
            if (drawn[i] != view.picture.pixels[i] && wrong++ == 0) first = i;
        EXPECT_EQ(wrong, 0u) << "first at (" << first % 320 << ", " << first / 320 << "): read "
                             << int(drawn[first]) << ", view " << int(view.picture.pixels[first]);
    }
}

}  // namespace
}  // namespace zentaril
