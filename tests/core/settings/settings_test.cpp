#include "core/settings/settings.h"
#include "core/settings/stored_records.h"

#include <bit>
#include <cmath>

#include <gtest/gtest.h>

namespace zentaril {
namespace {

TEST(DefaultSettings, HoldsTheDocumentedDefaults) {
    const Settings s = default_settings();
    EXPECT_EQ(s.format, Format::koala);
    EXPECT_EQ(s.w, 160u);
    EXPECT_EQ(s.h, 200u);
    EXPECT_EQ(s.palette, "colodore");
    EXPECT_FALSE(s.custom_palette.has_value());
    for (bool a : s.allowed) EXPECT_TRUE(a);
    EXPECT_EQ(s.quality, Quality::fast);
    EXPECT_EQ(s.clock, Clock::mhz64);
    EXPECT_FALSE(s.clock_choice.has_value());

    EXPECT_EQ(s.frame.mode, FrameMode::fill);
    EXPECT_EQ(s.frame.zoom, 1.0);
    EXPECT_EQ(s.frame.pan, (std::array<double, 2>{0.5, 0.5}));
    EXPECT_FALSE(s.frame.place.has_value());
    EXPECT_EQ(s.frame.rotate, 0.0);
    EXPECT_FALSE(s.frame.flip_h);
    EXPECT_FALSE(s.frame.flip_v);
    EXPECT_EQ(s.frame.aspect, Aspect::square);
    EXPECT_EQ(s.frame.filter, Filter::lanczos);
    EXPECT_EQ(s.frame.matte, "#000000");

    EXPECT_EQ(s.tone.brightness, 0.0f);
    EXPECT_EQ(s.tone.contrast, 1.0f);
    EXPECT_EQ(s.tone.gamma, 1.0f);
    EXPECT_EQ(s.tone.saturation, 1.0f);
    EXPECT_EQ(s.tone.hue, 0.0f);
    EXPECT_EQ(s.tone.sharpen, 0.0f);
    EXPECT_EQ(s.tone.black, 0.0f);
    // Zero defaults are positive zeros: a negative zero would print as -0.0.
    EXPECT_FALSE(std::signbit(s.tone.brightness));

    EXPECT_EQ(s.dither.method, DitherMethod::pair2);
    EXPECT_EQ(s.dither.strength, 1.0f);
    EXPECT_EQ(std::bit_cast<uint32_t>(s.dither.spread), std::bit_cast<uint32_t>(0.15f));
    EXPECT_TRUE(s.dither.serpentine);
    EXPECT_EQ(s.dither.wide, WidePattern::diagonal);

    EXPECT_EQ(s.edges.protect, 0.0f);
    EXPECT_EQ(s.edges.grow, 0u);
    EXPECT_FALSE(s.cells.bg.has_value());
    EXPECT_FALSE(s.cells.reserve.has_value());

    EXPECT_EQ(s.mixed.y0, 64u);
    EXPECT_EQ(s.mixed.y1, 128u);
    EXPECT_EQ(s.mixed.chunky, ChunkySize::c2x2);

    EXPECT_EQ(s.ecm.shape, EcmShape::automatic);
    EXPECT_EQ(s.ecm.cut, 0.5f);
    EXPECT_EQ(s.ecm.limit, 64u);
    EXPECT_TRUE(s.ecm.reduce);
    EXPECT_TRUE(s.ecm.clean);
    EXPECT_EQ(s.ecm.mode, EcmMode::ecm);
    EXPECT_EQ(s.ecm.reserved, 0u);

    for (const auto& c : s.chars.colors) EXPECT_FALSE(c.has_value());
    EXPECT_FALSE(s.chars.per_char);
    EXPECT_EQ(s.chars.limit, 256u);
    EXPECT_TRUE(s.chars.reduce);
    EXPECT_EQ(s.chars.reserved, 0u);

    EXPECT_EQ(s.ks.auto_, 64u);
    EXPECT_EQ(s.ks.kinds, SpriteKinds::both);
    EXPECT_FALSE(s.ks.d025.has_value());
    EXPECT_FALSE(s.ks.d026.has_value());
    EXPECT_EQ(s.ks.blend, 0.5f);
    EXPECT_TRUE(s.ks.pins.empty());
    EXPECT_TRUE(s.ks.avoid.empty());

    EXPECT_FALSE(s.fli.d025.has_value());
    EXPECT_FALSE(s.fli.d026.has_value());
    EXPECT_EQ(s.scpu.vic, VicModel::c64);

    EXPECT_EQ(s.sprites, default_sheet_settings());
}

TEST(DefaultSheetSettings, HoldsTheDocumentedDefaults) {
    const SpriteSheet sheet = default_sheet_settings();
    EXPECT_EQ(sheet.colors, (std::array<uint8_t, 4>{4, 0, 12, 1}));
    EXPECT_EQ(sheet.clear, 0);
    EXPECT_EQ(sheet.matches,
              (std::array<std::string, 4>{"#ff00ff", "#000000", "#808080", "#ffffff"}));
    EXPECT_EQ(sheet.owns, std::vector<uint8_t>(8, 12));
    EXPECT_TRUE(sheet.auto_);
}

TEST(DefaultPin, KindAutoNoColourNoId) {
    const Pin pin;
    EXPECT_EQ(pin.kind, PinKind::automatic);
    EXPECT_FALSE(pin.own.has_value());
    EXPECT_EQ(pin.id, 0u);
}

}  // namespace
}  // namespace zentaril
