#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/bitmapspr/multiplex_plan.h"
#include "core/bitmapspr/sprite_placement.h"

namespace zentaril {
namespace {

constexpr size_t entries = 32000 * 16;

// Gain tables with `value` for `colour` at every wide pixel of both kinds.
SpriteGains uniform_gains(uint8_t colour, float value) {
    SpriteGains g{std::vector<float>(entries, 0.0f), std::vector<float>(entries, 0.0f)};
    for (size_t p = 0; p < 32000; ++p) g.hires[16 * p + colour] = g.multicolor[16 * p + colour] = value;
    return g;
}

SpriteSettings no_auto() {
    SpriteSettings s;
    s.auto_ = 0;
    s.blend = 0.0f;
    return s;
}

void add_pin(SpriteSettings& s, int32_t x, int32_t y, PinKind kind = PinKind::automatic,
             std::optional<uint8_t> own = std::nullopt) {
    s.pins.push_back({x, y, uint32_t(s.pins.size() + 1), kind, own});
}

TEST(PlaceSprites, PinsAreRefusedForOverlapsFullLinesAndThePlan) {
    const SpriteGains none = uniform_gains(0, 0.0f);
    SpriteSettings s = no_auto();
    add_pin(s, 100, 50);
    add_pin(s, 124, 50);  // 24 pixels on: fits
    add_pin(s, 146, 50);  // 22 pixels from the second
    Placement p = place_sprites(s, none, 0xFFFF, 1, 2);
    ASSERT_EQ(p.sprites.size(), 2u);
    EXPECT_EQ(p.sprites[1].pin, std::optional<size_t>(1));
    EXPECT_EQ(p.rejected, (std::vector<PinRejection>{{2, "it overlaps another sprite"}}));

    s = no_auto();
    for (int32_t i = 0; i < 9; ++i) add_pin(s, 24 * i, 10);
    p = place_sprites(s, none, 0xFFFF, 1, 2);
    EXPECT_EQ(p.sprites.size(), 8u);
    EXPECT_EQ(p.rejected, (std::vector<PinRejection>{{8, "a line would have more than 8 sprites"}}));

    // A second row 23 lines down: the plan refuses the re-use it can't
    // write in time, with its own message.
    s = no_auto();
    for (int32_t i = 0; i < 8; ++i) add_pin(s, 24 * i, 0);
    for (int32_t i = 0; i < 8; ++i) add_pin(s, 24 * i, 23);
    p = place_sprites(s, none, 0xFFFF, 1, 2);
    ASSERT_FALSE(p.rejected.empty());
    const PinRejection& first = p.rejected.front();
    std::vector<PlacedSprite> with(p.sprites.begin(), p.sprites.end());
    std::erase_if(with, [&](const PlacedSprite& q) { return *q.pin > first.pin; });
    with.push_back({s.pins[first.pin].x, s.pins[first.pin].y, false, 0, first.pin});
    EXPECT_EQ(first.why, plan_multiplex(with).message);
    EXPECT_NE(first.why.find("can't be done in time"), std::string::npos);
    EXPECT_TRUE(plan_multiplex(p.sprites).ok);
}

TEST(PlaceSprites, AvoidPointsBarAutomaticSpritesOnly) {
    SpriteSettings s;
    s.blend = 0.0f;
    s.avoid = {{100, 50}};
    add_pin(s, 100, 50);
    const Placement p = place_sprites(s, uniform_gains(5, 1.0f), 0xFFFF, 1, 2);
    ASSERT_GT(p.sprites.size(), 8u);
    EXPECT_EQ(p.sprites[0].pin, std::optional<size_t>(0));
    EXPECT_EQ(p.sprites[0].x, 100);

    // The bar alone, without the pin: the positions x 78-122 and y 30-70.
    SpriteSettings bare;
    bare.avoid = {{100, 50}};
    SpritePlacer placer(bare, uniform_gains(5, 1.0f), 0xFFFF, 1, 2);
    const Placement q = placer.place();
    for (const PlacedSprite& sprite : q.sprites)
        EXPECT_FALSE(sprite.x >= 78 && sprite.x <= 122 && sprite.y >= 30 && sprite.y <= 70) << sprite.x << "," << sprite.y;
    EXPECT_FALSE(placer.position_allowed(30 * placement_columns + 78 / 2));
    EXPECT_FALSE(placer.position_allowed(70 * placement_columns + 122 / 2));
    for (const PlacedSprite& sprite : q.sprites) EXPECT_FALSE(sprite.pin);
}

TEST(PlaceSprites, AutoZeroPlacesOnlyPinsAndTheCountStopsAt64) {
    SpriteSettings s = no_auto();
    add_pin(s, 0, 0);
    EXPECT_EQ(place_sprites(s, uniform_gains(5, 1.0f), 0xFFFF, 1, 2).sprites.size(), 1u);

    SpriteSettings full;
    full.blend = 0.0f;
    const Placement p = place_sprites(full, uniform_gains(5, 1.0f), 0xFFFF, 1, 2);
    EXPECT_LE(p.sprites.size(), most_placed_sprites);
    // Beyond the first eight, even gains leave the plan many candidates to
    // refuse one position at a time, until the refusals run out.
    EXPECT_GT(p.sprites.size(), 8u);
    EXPECT_TRUE(plan_multiplex(p.sprites).ok);
    for (size_t i = 0; i < p.sprites.size(); ++i)
        for (size_t j = i + 1; j < p.sprites.size(); ++j)
            EXPECT_FALSE(sprite_boxes_overlap(p.sprites[i].x, p.sprites[i].y, p.sprites[j].x, p.sprites[j].y));
}

TEST(PlaceSprites, AScoreOfTwentyIsTriedAndLessEndsTheStep) {
    for (const auto& [value, count] : {std::pair{20.0f, size_t(1)}, std::pair{19.99f, size_t(0)}}) {
        SpriteGains g = uniform_gains(0, 0.0f);
        g.hires[16 * (100 * 160 + 80) + 7] = value;
        SpriteSettings s;
        s.blend = 0.0f;
        const Placement p = place_sprites(s, g, 0xFFFF, 1, 2);
        ASSERT_EQ(p.sprites.size(), count) << value;
        if (count) {
            // The first position by index that covers the pixel: line 80,
            // column 69 (x 138), a hires sprite of colour 7.
            EXPECT_EQ(p.sprites[0], (PlacedSprite{138, 80, false, 7, std::nullopt}));
        }
    }
}

TEST(PlaceSprites, KindsAndOwnColours) {
    SpriteGains g = uniform_gains(3, 1.0f);
    for (size_t p = 0; p < 32000; ++p) g.multicolor[16 * p + 1] = 2.0f;  // $D025 gains most
    SpriteSettings s;
    s.blend = 0.0f;
    s.auto_ = 10;
    s.kinds = SpriteKinds::hires;
    for (const PlacedSprite& p : place_sprites(s, g, 0xFFFF, 1, 2).sprites) {
        EXPECT_FALSE(p.multicolor);
        EXPECT_EQ(p.own, 3);
    }
    s.kinds = SpriteKinds::mc;
    const Placement mc = place_sprites(s, g, 0xFFFF, 1, 2);
    ASSERT_FALSE(mc.sprites.empty());
    for (const PlacedSprite& p : mc.sprites) {
        EXPECT_TRUE(p.multicolor);
        EXPECT_EQ(p.own, 3);
    }

    // A multicolor pin where the settings take hires sprites only: still
    // multicolor, with the lowest allowed colour that isn't shared.
    SpriteSettings pins = no_auto();
    pins.kinds = SpriteKinds::hires;
    add_pin(pins, 0, 0, PinKind::mc);
    add_pin(pins, 100, 100, PinKind::hires, uint8_t(12));  // 12 isn't allowed: kept all the same
    const Placement p = place_sprites(pins, g, 0x00FF, 0, 1);
    ASSERT_EQ(p.sprites.size(), 2u);
    EXPECT_TRUE(p.sprites[0].multicolor);
    EXPECT_EQ(p.sprites[0].own, 2);
    EXPECT_FALSE(p.sprites[1].multicolor);
    EXPECT_EQ(p.sprites[1].own, 12);

    // Equal scores keep hires, then the lower colour.
    SpriteGains even = uniform_gains(4, 1.0f);
    for (size_t q = 0; q < 32000; ++q) even.hires[16 * q + 9] = even.multicolor[16 * q + 9] = 1.0f;
    SpriteSettings any = no_auto();
    const SpritePlacer placer(any, even, 0xFFFF, 1, 2);
    EXPECT_EQ(placer.choose_sprite_kind_and_color(40, 40, PinKind::automatic, std::nullopt),
              (SpritePlacer::KindAndColor{false, 4}));
    EXPECT_EQ(placer.choose_sprite_kind_and_color(40, 40, PinKind::mc, std::nullopt),
              (SpritePlacer::KindAndColor{true, 4}));
}

// The ring sum of a position, counted pixel by pixel over the padded gains
// with the placed sprites cut out.
double ring_by_hand(const std::vector<float>& table, uint8_t colour, std::span<const PlacedSprite> placed,
                    int32_t x, int32_t y) {
    const auto gain = [&](int32_t c, int32_t r) -> double {
        if (c < 0 || c >= 160 || r < 0 || r >= 200) return 0.0;
        for (const PlacedSprite& s : placed)
            if (c >= s.x / 2 && c < s.x / 2 + 12 && r >= s.y && r < s.y + 21) return 0.0;
        return table[(size_t(r) * 160 + size_t(c)) * 16 + colour];
    };
    double sum = 0.0;
    for (int32_t r = y - 4; r <= y + 24; ++r)
        for (int32_t c = x / 2 - 3; c <= x / 2 + 14; ++c)
            if (!(r >= y && r < y + 21 && c >= x / 2 && c < x / 2 + 12)) sum += gain(c, r);
    return sum;
}

TEST(PlaceSprites, TheRingCountsAgainstAPositionByTheBlend) {
    // Gains that vary across the picture, so that every ring differs.
    SpriteGains g = uniform_gains(0, 0.0f);
    for (size_t p = 0; p < 32000; ++p) g.hires[16 * p + 6] = float((p * 7919) % 13) * 0.25f;
    SpriteSettings blend0;
    blend0.blend = 0.0f;
    const SpritePlacer flat(blend0, g, 0xFFFF, 1, 2);
    for (size_t pos = 0; pos < placement_positions; pos += 97)
        EXPECT_EQ(flat.adjusted_score(0, 6, pos), flat.base_score(0, 6, pos));

    SpriteSettings s;
    s.blend = 1.0f;
    SpritePlacer placer(s, g, 0xFFFF, 1, 2);
    const double factor = 252.0 / 270.0;
    const auto expect_ring = [&](std::span<const PlacedSprite> placed) {
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{296, 179}, std::pair{150, 90}, std::pair{120, 70},
                                   std::pair{178, 110}, std::pair{64, 4}}) {
            const size_t pos = size_t(y) * placement_columns + size_t(x) / 2;
            EXPECT_NEAR(placer.adjusted_score(0, 6, pos),
                        placer.base_score(0, 6, pos) - factor * ring_by_hand(g.hires, 6, placed, x, y), 1e-6)
                << x << "," << y;
            // Every other colour gains nothing, so scores 0 at best.
            EXPECT_EQ(placer.best_score(pos), std::max(placer.adjusted_score(0, 6, pos), 0.0));
        }
    };
    expect_ring({});
    placer.mark_placed_sprite(150, 90);
    const PlacedSprite placed[] = {{150, 90, false, 6, std::nullopt}};
    expect_ring(placed);
    EXPECT_FALSE(placer.position_allowed(90 * placement_columns + 172 / 2));
    EXPECT_TRUE(placer.position_allowed(90 * placement_columns + 174 / 2));
    EXPECT_FALSE(placer.position_allowed(110 * placement_columns + 75));
    EXPECT_TRUE(placer.position_allowed(111 * placement_columns + 75));
}

// The scores as the plain loops give them: each table's summed-area table
// over the whole gain map for the base, and for the ring one over the map
// padded with zeros, from the corner of the rectangle the scores are
// refreshed in, every sum from 0 in reading order.
class PlainScores {
public:
    PlainScores(const std::vector<float>& table, uint8_t colour, double blend) : blend_(blend) {
        padded_.assign(width * height, 0.0f);
        for (size_t r = 0; r < 200; ++r)
            for (size_t c = 0; c < 160; ++c) padded_[(r + 4) * width + c + 3] = table[(r * 160 + c) * 16 + colour];
        std::vector<double> sat(161 * 201, 0.0);
        for (size_t r = 0; r < 200; ++r) {
            double row = 0.0;
            for (size_t c = 0; c < 160; ++c) {
                row += double(table[(r * 160 + c) * 16 + colour]);
                sat[(r + 1) * 161 + c + 1] = sat[r * 161 + c + 1] + row;
            }
        }
        base_.resize(placement_positions);
        for (size_t y = 0; y < placement_rows; ++y)
            for (size_t c = 0; c < placement_columns; ++c)
                base_[y * placement_columns + c] = sat[(y + 21) * 161 + c + 12] - sat[y * 161 + c + 12] -
                                                   sat[(y + 21) * 161 + c] + sat[y * 161 + c];
        adjusted_ = base_;
        if (blend_ != 0.0) refresh(0, 0, placement_rows, placement_columns);
    }

    // The placer's cut-out and refresh of a sprite placed at (x, y).
    void place(int32_t x, int32_t y) {
        const size_t col = size_t(x) / 2;
        for (size_t r = 0; r < 21; ++r)
            for (size_t c = 0; c < 12; ++c) padded_[(size_t(y) + r + 4) * width + col + c + 3] = 0.0f;
        if (blend_ == 0.0) return;
        const int32_t y0 = std::max(y - 25, 0), y1 = std::min(y + 25, int32_t(placement_rows) - 1);
        const int32_t c0 = std::max(int32_t(col) - 15, 0), c1 = std::min(int32_t(col) + 15, int32_t(placement_columns) - 1);
        refresh(size_t(y0), size_t(c0), size_t(y1 - y0 + 1), size_t(c1 - c0 + 1));
    }

    [[nodiscard]] double base(size_t p) const { return base_[p]; }
    [[nodiscard]] double adjusted(size_t p) const { return adjusted_[p]; }

private:
    static constexpr size_t width = 166, height = 208;

    void refresh(size_t top, size_t left, size_t lines, size_t columns) {
        const size_t h = lines + 28, w = columns + 17, sw = w + 1;
        std::vector<double> sat(sw * (h + 1), 0.0);
        for (size_t r = 0; r < h; ++r) {
            double row = 0.0;
            for (size_t c = 0; c < w; ++c) {
                row += double(padded_[(top + r) * width + left + c]);
                sat[(r + 1) * sw + c + 1] = sat[r * sw + c + 1] + row;
            }
        }
        const auto box = [&](size_t r, size_t c, size_t bh, size_t bw) {
            return sat[(r + bh) * sw + c + bw] - sat[r * sw + c + bw] - sat[(r + bh) * sw + c] + sat[r * sw + c];
        };
        for (size_t y = 0; y < lines; ++y)
            for (size_t c = 0; c < columns; ++c) {
                const size_t p = (top + y) * placement_columns + left + c;
                adjusted_[p] = base_[p] - blend_ * (box(y, c, 29, 18) - box(y + 4, c + 3, 21, 12));
            }
    }

    double blend_;
    std::vector<float> padded_;
    std::vector<double> base_, adjusted_;
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PlaceSprites, TheScoresAreThePlainLoopsDoubles) {
    // Gains on the left half of the picture, none on the right. Hires
    // colour 5's are of every size from 1e-7 to 100, so that a sum taken in
    // another order or from another corner rounds otherwise; multicolor
    // colour 9's are whole numbers of 1/1024, whose sums are exact.
    std::mt19937 rng(11);
    SpriteGains g{std::vector<float>(entries, 0.0f), std::vector<float>(entries, 0.0f)};
    for (size_t p = 0; p < 32000; ++p) {
        if (p % 160 >= 80) continue;
        for (size_t colour = 0; colour < 16; ++colour) {
            g.hires[16 * p + colour] =
                rng() % 3 == 0 ? 0.0f : std::ldexp(float(rng() % 1000) / 1000.0f, int(rng() % 30) - 23);
            g.multicolor[16 * p + colour] = rng() % 3 == 0 ? 0.0f : float(rng() % 10000) / 1024.0f;
        }
    }
    struct Case {
        float blend;
        std::vector<std::pair<int32_t, int32_t>> placed;
    };
    // Sprites over gains and beside them, where the table starting at the
    // refreshed rectangle's corner still reads the gains to their left.
    // Near the edges the refreshed rectangles are cut to every width and
    // height the summed-area tables' four-column and eight-row blocks leave
    // a rest of.
    const Case cases[] = {
        {0.7f, {{120, 90}, {0, 0}, {296, 179}, {164, 60}, {166, 90}, {60, 100}, {4, 30}, {2, 176}, {292, 3}}},
        {0.0f, {{150, 90}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blend);
        SpriteSettings s;
        s.blend = c.blend;
        SpritePlacer placer(s, g, 0xFFFF, 1, 2);
        const double blend = double(c.blend) * 252.0 / 270.0;
        // Hires colour 5 and multicolor colour 9 stand for every table.
        PlainScores hires(g.hires, 5, blend), multicolor(g.multicolor, 9, blend);
        EXPECT_FALSE(placer.sums_exact(0, 5));
        EXPECT_TRUE(placer.sums_exact(1, 9));
        // And each position's best, the plain loop's over the tables kind by
        // kind and colour by colour (a barred table's minus infinity never
        // raises it).
        const auto expect_same = [&] {
            for (size_t p = 0; p < placement_positions; ++p) {
                ASSERT_TRUE(same_bits(placer.base_score(0, 5, p), hires.base(p))) << p;
                ASSERT_TRUE(same_bits(placer.adjusted_score(0, 5, p), hires.adjusted(p))) << p;
                ASSERT_TRUE(same_bits(placer.base_score(1, 9, p), multicolor.base(p))) << p;
                ASSERT_TRUE(same_bits(placer.adjusted_score(1, 9, p), multicolor.adjusted(p))) << p;
                double best = -std::numeric_limits<double>::infinity();
                for (size_t kind = 0; kind < 2; ++kind)
                    for (uint8_t colour = 0; colour < 16; ++colour) {
                        const double v = placer.adjusted_score(kind, colour, p);
                        if (std::isnan(best) || v > best) best = v;
                    }
                ASSERT_TRUE(same_bits(placer.best_score(p), best)) << p;
            }
        };
        expect_same();
        for (const auto& [x, y] : c.placed) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            placer.mark_placed_sprite(x, y);
            hires.place(x, y);
            multicolor.place(x, y);
            expect_same();
        }
    }
}

// The automatic sprites as the plain loop places them, through the
// placer's own scores: each time every position is read for the first by
// index of the highest score where it is allowed and its lines have room.
std::vector<PlacedSprite> placed_by_plain_loop(const SpriteSettings& s, const SpriteGains& g) {
    SpritePlacer placer(s, g, 0xFFFF, 1, 2);
    std::vector<PlacedSprite> placed;
    std::vector<uint8_t> refused_at(placement_positions, 0);
    std::array<uint32_t, 223> counts{};
    const auto open = [&](size_t line) {
        for (size_t k = 0; k < 23; ++k)
            if (counts[line + k] >= 8) return false;
        return true;
    };
    size_t refused = 0;
    while (placed.size() < s.auto_ && placed.size() < most_placed_sprites && refused < most_refused_candidates) {
        std::optional<size_t> chosen;
        double best = 0.0;
        for (size_t p = 0; p < placement_positions; ++p) {
            if (!placer.position_allowed(p) || refused_at[p] || !open(p / placement_columns)) continue;
            const double score = placer.best_score(p);
            if (std::isnan(score)) continue;
            if (!chosen || score > best) {
                chosen = p;
                best = score;
            }
        }
        if (!chosen || best < least_sprite_score) break;
        const int32_t x = int32_t(*chosen % placement_columns) * 2, y = int32_t(*chosen / placement_columns);
        const auto kc = placer.choose_sprite_kind_and_color(x, y, PinKind::automatic, std::nullopt);
        placed.push_back({x, y, kc.multicolor, kc.own, std::nullopt});
        if (plan_multiplex(placed).ok) {
            placer.mark_placed_sprite(x, y);
            for (size_t k = 0; k < 23; ++k) ++counts[size_t(y) + k];
        } else {
            placed.pop_back();
            refused_at[*chosen] = 1;
            ++refused;
        }
    }
    return placed;
}

TEST(PlaceSprites, TheAutomaticSpritesAreThePlainLoops) {
    std::mt19937 rng(5);
    SpriteGains varied{std::vector<float>(entries, 0.0f), std::vector<float>(entries, 0.0f)};
    for (size_t p = 0; p < 32000; ++p)
        for (size_t colour = 0; colour < 16; ++colour)
            if (rng() % 8 == 0) {
                varied.hires[16 * p + colour] = float(rng() % 1000) / 100.0f;
                varied.multicolor[16 * p + colour] = float(rng() % 1000) / 120.0f;
            }
    // A patch of NaN, whose positions are never taken.
    SpriteGains holed = varied;
    for (size_t r = 60; r < 90; ++r)
        for (size_t c = 40; c < 70; ++c) holed.hires[16 * (r * 160 + c) + 3] = std::nanf("");
    struct Case {
        const char* what;
        SpriteGains gains;
        float blend;
    };
    // Even gains tie everywhere and leave the plan many candidates to refuse.
    const Case cases[] = {{"varied", varied, 0.5f}, {"with a hole", holed, 0.3f}, {"even", uniform_gains(5, 1.0f), 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpriteSettings s;
        s.blend = c.blend;
        const Placement placed = place_sprites(s, c.gains, 0xFFFF, 1, 2);
        EXPECT_GT(placed.sprites.size(), 8u);
        EXPECT_EQ(placed.sprites, placed_by_plain_loop(s, c.gains));
    }
}

TEST(PlaceSprites, ATablesSumsAreExactWhenItsUnitsAddUpToFewerThanTwoTo52) {
    const float tiny = std::numeric_limits<float>::denorm_min();
    struct Case {
        const char* what;
        float spread, odd;  // every eighth wide pixel, and one of them
        bool exact;
    };
    const Case cases[] = {
        {"no gains", 0.0f, 0.0f, true},
        {"whole numbers of 1/1024", 9.75f, 3.0f / 1024.0f, true},
        {"1e-7 beside the tens", 9.75f, 1e-7f, false},
        {"subnormals alone", 0.0f, 5.0f * tiny, true},
        {"a subnormal beside the tens", 9.75f, tiny, false},
        {"large whole numbers", 65536.0f, 1.0f, true},
        {"a NaN", 1.0f, std::nanf(""), false},
        {"an infinity", 1.0f, std::numeric_limits<float>::infinity(), false},
    };
    for (const Case& c : cases) {
        SpriteGains g = uniform_gains(0, 0.0f);
        for (size_t p = 0; p < 32000; p += 8) g.hires[16 * p + 2] = c.spread;
        g.hires[16 * 4000 + 2] = c.odd;
        const SpritePlacer placer(no_auto(), g, 0xFFFF, 1, 2);
        EXPECT_EQ(placer.sums_exact(0, 2), c.exact) << c.what;
        EXPECT_TRUE(placer.sums_exact(0, 3)) << c.what;
    }
}

}  // namespace
}  // namespace zentaril
