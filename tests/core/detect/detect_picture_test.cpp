#include "core/detect/detect_picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "core/convert/colour/palette.h"
#include "core/detect/cells_fit.h"
#include "core/detect/palette_match.h"
#include "core/detect/screenshot.h"
#include "core/picture/source.h"
#include "peer_tools.h"

namespace zentaril {
namespace {

using testing::TempDir;

// The screenshots and pictures Pillow saves as other programs would.
class DetectPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (access("/usr/bin/python3", X_OK) != 0) return;
        dir_ = new TempDir;
        written_ = testing::run("/usr/bin/python3 " + std::string(ZENTARIL_SOURCE_DIR) +
                                "/tests/core/detect/peers/write_screens.py " + dir_->path.string()) == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
        ASSERT_TRUE(written_) << "write_screens.py failed";
    }
    static std::optional<DetectedPicture> detect(const std::string& name) {
        auto picture = read_picture_file(dir_->path / name);
        EXPECT_TRUE(picture) << name << ": " << (picture ? "" : picture.error().text());
        if (!picture) return std::nullopt;
        return detect_c64_picture(picture->pixels, picture->width, picture->height);
    }
    static inline TempDir* dir_ = nullptr;
    static inline bool written_ = false;
};

void expect_place(const DetectedPicture& found, std::array<double, 4> place) {
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(found.place[i], place[i], 1e-12) << "edge " << i;
}

TEST_F(DetectPeers, FindsHiresPicturesAtEveryScale) {
    struct Case {
        const char* file;
        size_t scale;
    };
    for (const Case& c : {Case{"hires.png", 1}, Case{"hires_x2.png", 2}, Case{"hires_x3.png", 3},
                          Case{"hires_x4.png", 4}}) {
        SCOPED_TRACE(c.file);
        const auto found = detect(c.file);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->format, Format::hires);
        EXPECT_FALSE(found->multicolor);
        EXPECT_EQ(found->scale, c.scale);
        EXPECT_EQ(found->width, 320u);
        EXPECT_EQ(found->height, 200u);
        EXPECT_EQ(found->palette_id, "colodore");
        EXPECT_FALSE(found->palette_name);
        EXPECT_EQ(found->palette, colodore_palette());
        expect_place(*found, {0, 0, 1, 1});
    }
}

TEST_F(DetectPeers, FindsKoalaPicturesNarrowAndWide) {
    for (const char* file : {"koala_narrow.png", "koala_wide.png"}) {
        SCOPED_TRACE(file);
        const auto found = detect(file);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->format, Format::koala);
        EXPECT_TRUE(found->multicolor);
        EXPECT_EQ(found->width, 160u);
        EXPECT_EQ(found->height, 200u);
        EXPECT_EQ(found->background, 0);
        expect_place(*found, {0, 0, 1, 1});
    }
}

TEST_F(DetectPeers, CutsThePictureOutOfAScreenshotsBorder) {
    for (const char* file : {"vice_shot.png", "vice_shot_x2.png"}) {
        SCOPED_TRACE(file);
        const auto found = detect(file);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->format, Format::hires);
        EXPECT_EQ(found->scale, std::string(file) == "vice_shot.png" ? 1u : 2u);
        EXPECT_EQ(found->fill, 14);  // the border colour is tried first
        expect_place(*found, {-32.0 / 320, -35.0 / 200, 352.0 / 320, 237.0 / 200});
    }
    // A 200 x 96 picture at (45, 56) of the screenshot stands at (16, 16) on
    // the screen, the cell-aligned place nearest where the screenshot puts it.
    const auto small = detect("vice_small.png");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 200u);
    EXPECT_EQ(small->height, 96u);
    EXPECT_EQ(small->fill, 14);
    expect_place(*small, {(16.0 - 45) / 320, (16.0 - 56) / 200, (16.0 - 45 + 384) / 320,
                          (16.0 - 56 + 272) / 200});
}

TEST_F(DetectPeers, KeepsTheImagesOwnColoursWhenTheyAreNoBuiltInPalette) {
    const auto vice = detect("c64s.png");
    ASSERT_TRUE(vice);
    EXPECT_FALSE(vice->palette_id);
    EXPECT_EQ(vice->palette_name, "VICE's C64S");
    EXPECT_EQ(vice->palette[1], (Rgb8{252, 252, 252}));
    EXPECT_EQ(vice->palette[2], (Rgb8{168, 0, 0}));

    const auto shifted = detect("shifted.png");
    ASSERT_TRUE(shifted);
    EXPECT_FALSE(shifted->palette_id);
    EXPECT_FALSE(shifted->palette_name);
    EXPECT_EQ(shifted->palette[0], (Rgb8{10, 0, 0}));
    EXPECT_EQ(shifted->palette[6], (Rgb8{56, 44, 155}));
}

TEST_F(DetectPeers, TurnsDownWhatIsNoC64Picture) {
    for (const char* file : {"half_alpha.png", "seventeen.png", "wide.png"}) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(detect(file));
    }
}

// RGBA pixels of colour numbers in a palette.
std::vector<uint8_t> rgba_of(const std::vector<uint8_t>& indices, const PaletteRgb& palette) {
    std::vector<uint8_t> out;
    out.reserve(indices.size() * 4);
    for (uint8_t i : indices) {
        if (i == transparent_index) {
            out.insert(out.end(), {0, 0, 0, 0});
            continue;
        }
        out.insert(out.end(), {palette[i][0], palette[i][1], palette[i][2], 255});
    }
    return out;
}

TEST(DetectC64Picture, ChoosesBetweenTheBuiltInPalettes) {
    // Black and white are in both at distance 0: colodore wins the tie.
    std::vector<uint8_t> two(320 * 200);
    for (size_t i = 0; i < two.size(); ++i) two[i] = uint8_t((i * 7 / 3) % 2);
    auto found = detect_c64_picture(rgba_of(two, colodore_palette()), 320, 200);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->palette_id, "colodore");
    // Pepto's red, in a cell of its own, makes it pepto.
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 8; ++x)
            if (two[y * 320 + x] == 1) two[y * 320 + x] = 2;
    found = detect_c64_picture(rgba_of(two, pepto_palette()), 320, 200);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->palette_id, "pepto");
}

TEST(DetectC64Picture, TurnsDownASingleOpaqueColourAndTooLargeImages) {
    EXPECT_FALSE(detect_c64_picture(rgba_of(std::vector<uint8_t>(64, 3), colodore_palette()), 8, 8));
    // One colour with transparency around it is a picture.
    std::vector<uint8_t> sprite(64, transparent_index);
    sprite[9] = 3;
    EXPECT_TRUE(detect_c64_picture(rgba_of(sprite, colodore_palette()), 8, 8));
    EXPECT_FALSE(detect_c64_picture({}, 0, 0));
    const std::vector<uint8_t> tall(4 * 1 * 2497, 255);
    EXPECT_FALSE(detect_c64_picture(tall, 1, 2497));
}

TEST(DetectCellsFit, TriesTheCellAlignedPlaceThenTheNearestOnes) {
    // A 200 x 100 picture of one colour fits at (56, 48) at once, the one
    // place aligned to the cells nearest the centre.
    IndexImage picture = IndexImage::filled(200, 100, 1);
    std::array<uint8_t, 16> order{};
    for (uint8_t i = 0; i < 16; ++i) order[i] = i;
    auto fit = detect_cells_fit(picture, false, order, std::nullopt);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->x, 56u);
    EXPECT_EQ(fit->y, 48u);
    EXPECT_EQ(fit->fill, 0);

    // Three colours in the first 8 x 8 block: neither (56, 48) nor the
    // centre (60, 50) splits them, the first place one pixel off does.
    picture.at(0, 0) = 2;
    picture.at(4, 0) = 2;
    picture.at(7, 0) = 3;
    fit = detect_cells_fit(picture, false, order, std::nullopt);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->x, 59u);
    EXPECT_EQ(fit->y, 50u);
    EXPECT_EQ(fit->fill, 1);  // the open cells hold 1 and 2, or 1 and 3

    EXPECT_FALSE(detect_cells_fit(IndexImage::filled(321, 10), false, order, std::nullopt));
    EXPECT_FALSE(detect_cells_fit(IndexImage::filled(161, 10), true, order, std::nullopt));
}

TEST(DetectCellsFit, GivesTheSameFitAtAnyThreadCount) {
    IndexImage picture = IndexImage::filled(320, 200);
    for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = uint8_t((i / 8 % 40 + i / 2560) % 16);
    std::array<uint8_t, 16> order{};
    for (uint8_t i = 0; i < 16; ++i) order[i] = uint8_t(15 - i);
    std::optional<CellFit> one, many;
    {
        tbb::global_control only(tbb::global_control::max_allowed_parallelism, 1);
        one = detect_cells_fit(picture, false, order, std::nullopt);
    }
    many = detect_cells_fit(picture, false, order, std::nullopt);
    ASSERT_TRUE(one && many);
    EXPECT_EQ(one->x, many->x);
    EXPECT_EQ(one->y, many->y);
    EXPECT_EQ(one->fill, many->fill);
}

TEST(PaletteMatch, TellsStrictFromLoose) {
    const PaletteRgb& c = colodore_palette();
    const std::vector<Rgb8> near{{3, 3, 3}, {250, 255, 249}};
    auto strict = match_palette_strict(near, c);
    ASSERT_TRUE(strict);
    EXPECT_EQ(strict->index[0], 0);
    EXPECT_EQ(strict->index[1], 1);
    EXPECT_EQ(strict->largest, 6);
    // Two colours on one palette colour never match.
    EXPECT_FALSE(match_palette_strict(std::vector<Rgb8>{{0, 0, 0}, {2, 2, 2}}, c));
    // 20 off black is clearly nearest black: loose, not strict.
    const std::vector<Rgb8> far{{20, 0, 0}};
    EXPECT_FALSE(match_palette_strict(far, c));
    ASSERT_TRUE(match_palette_loose(far, c));
    EXPECT_EQ(match_palette_loose(far, c)->largest, 20);
    // Halfway between gray and light gray is nearest to neither clearly.
    EXPECT_FALSE(match_palette_loose(std::vector<Rgb8>{{150, 150, 150}}, c));
    EXPECT_EQ(nearest_palette_distance(c, {120, 125, 123}), 3);
}

TEST(DetectScreenshot, NeedsAScreenshotSizeAndOneBorderColour) {
    IndexImage shot = IndexImage::filled(384, 272, 6);
    EXPECT_FALSE(detect_screenshot(shot));  // nothing inside
    shot.at(100, 100) = 1;
    auto found = detect_screenshot(shot);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->left, 100u);
    EXPECT_EQ(found->top, 100u);
    EXPECT_EQ(found->inner.width, 1u);
    EXPECT_EQ(found->border, 6);
    shot.at(383, 271) = 2;
    EXPECT_FALSE(detect_screenshot(shot));  // corners differ
    EXPECT_FALSE(detect_screenshot(IndexImage::filled(384, 273, 6)));
}

TEST(DetectAtScale, ShrinksBlocksAndCutsScreenshots) {
    IndexImage big = IndexImage::filled(640, 400, 1);
    auto reading = detect_at_scale(big, 2);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->picture.width, 320u);
    EXPECT_FALSE(reading->screenshot);
    big.at(1, 0) = 2;
    EXPECT_FALSE(detect_at_scale(big, 2));  // not made of 2 x 2 blocks

    IndexImage shot = IndexImage::filled(768, 544, 6);
    for (size_t y = 70; y < 470; ++y)
        for (size_t x = 64; x < 704; ++x) shot.at(x, y) = 1;
    reading = detect_at_scale(shot, 2);
    ASSERT_TRUE(reading);
    EXPECT_TRUE(reading->screenshot);
    EXPECT_EQ(reading->left, 32u);
    EXPECT_EQ(reading->top, 35u);
    EXPECT_EQ(reading->shrunk_w, 384u);
    EXPECT_FALSE(detect_at_scale(IndexImage::filled(1010, 626), 2));  // 505 x 313
}

}  // namespace
}  // namespace zentaril
