#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/bitmapspr/koala_sprites_solve.h"
#include "core/bitmapspr/placed_sprite.h"
#include "core/bitmapspr/sprite_settings.h"
#include "core/convert/cells/pair_costs.h"
#include "core/settings/enums.h"

namespace zentaril {

// Where sprites go: the pins first, then automatic sprites each where it
// gains most, never overlapping another, never more than eight on a line,
// each kept only while the multiplexer can show the whole list. Around each
// sprite the gains of its ring (3 wide pixels and 4 lines on every side)
// count against it by the blend, so that sprites go where they stand out.

// The position grid: a sprite's left edge x = 0, 2, ..., 296 (column x / 2)
// and top line y = 0 ... 179; position y x 149 + x / 2.
inline constexpr size_t placement_columns = 149;
inline constexpr size_t placement_rows = 180;
inline constexpr size_t placement_positions = placement_columns * placement_rows;

// The score an automatic sprite must reach to be tried.
inline constexpr double least_sprite_score = 20.0;
// The most automatic candidates the multiplexer may refuse before the
// placement stops.
inline constexpr size_t most_refused_candidates = 400;

// The placement's tables, made once for one placement. Kind 0 is hires,
// kind 1 multicolor.
class SpritePlacer {
public:
    SpritePlacer(const SpriteSettings& settings, const SpriteGains& gains, uint16_t allowed, uint8_t d025,
                 uint8_t d026);

    // The pins, the avoid points, then the automatic sprites.
    [[nodiscard]] Placement place();

    // Recomputes the adjusted and best scores over lines y0-y1 and columns
    // c0-c1 of the grid (clamped; an empty rectangle does nothing).
    void refresh_best_scores(int32_t y0, int32_t y1, int32_t c0, int32_t c1);

    // Whether every sum of a table's gains is exact in doubles, whatever
    // the order or the corner it is taken from, for the gains as given and
    // as sprites cut them out (see the constructor).
    [[nodiscard]] bool sums_exact(size_t kind, uint8_t colour) const { return exact_[kind][colour] != 0; }

    // Records a sprite placed at (x, y): bars the positions it overlaps,
    // counts its 23 lines, cuts it out of the gain maps and refreshes the
    // scores around it.
    void mark_placed_sprite(int32_t x, int32_t y);

    // The kind and own colour of a sprite at (x, y): the best adjusted score
    // over the pin kind's kinds (hires first) and the own colour or every
    // colour (the lower first on ties).
    struct KindAndColor {
        bool multicolor = false;
        uint8_t own = 0;
        friend bool operator==(const KindAndColor&, const KindAndColor&) = default;
    };
    [[nodiscard]] KindAndColor choose_sprite_kind_and_color(int32_t x, int32_t y, PinKind kind,
                                                            std::optional<uint8_t> own) const;

    [[nodiscard]] double base_score(size_t kind, uint8_t colour, size_t position) const {
        return base_[kind][colour][position];
    }
    [[nodiscard]] double adjusted_score(size_t kind, uint8_t colour, size_t position) const {
        return adjusted_[kind][colour][position];
    }
    [[nodiscard]] double best_score(size_t position) const { return best_[position]; }
    [[nodiscard]] bool position_allowed(size_t position) const { return allowed_positions_[position] != 0; }

private:
    // The best scores over `lines` lines from `top` and `columns` columns
    // from `left`, from the adjusted scores as they stand.
    void raise_best_scores(size_t top, size_t lines, size_t left, size_t columns);
    // `refresh_best_scores` of the tables flagged in `tables` alone; the
    // best scores are worked out again over all usable tables.
    using TableFlags = std::array<std::array<uint8_t, 16>, 2>;
    void refresh_scores(int32_t y0, int32_t y1, int32_t c0, int32_t c1, const TableFlags& tables);
    void bar_avoid_points();
    void place_pins(Placement& out);
    void place_automatic();
    [[nodiscard]] bool line_open(size_t line) const;

    const SpriteSettings& settings_;
    uint16_t allowed_;
    uint8_t d025_, d026_;
    double blend_factor_;
    // Every entry of a usable colour's tables is written before it is read,
    // so they are sized without being cleared first.
    using ScoreTable = std::vector<double, UncheckedInit<double>>;
    std::array<std::array<ScoreTable, 16>, 2> base_;
    std::array<std::array<ScoreTable, 16>, 2> adjusted_;
    // Each colour's gains with the ring's room of zeros round them; the
    // gains are copied in over whatever the buffer held.
    using PaddedMap = std::vector<float, UncheckedInit<float>>;
    std::array<std::array<PaddedMap, 16>, 2> padded_;
    std::array<std::vector<uint8_t>, 2> usable_;
    TableFlags exact_{};
    std::vector<double> best_;
    std::vector<uint8_t> allowed_positions_;
    std::array<uint32_t, 223> window_counts_{};
    std::vector<PlacedSprite> placed_;
};

// The placement of one solve.
[[nodiscard]] Placement place_sprites(const SpriteSettings& settings, const SpriteGains& gains,
                                      uint16_t allowed, uint8_t d025, uint8_t d026);

}  // namespace zentaril
