#include "core/bitmapspr/koala_sprites_solve.h"
#include "core/bitmapspr/screen_sizes.h"

#include <algorithm>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "core/bitmapspr/window_errors.h"
#include "core/convert/metric/metric.h"

namespace zentaril {
namespace {

using bitmap_screen::height;
using bitmap_screen::pixels;
using bitmap_screen::width;
constexpr size_t most_fit_passes = 8;
constexpr size_t most_paying_passes = 3;
// A sprite must lower its window's mean error by more than this to stay.
constexpr double paying_margin = 0.05;

// The 320 x 200 picture of `indices` in the metric's opponent planes (an
// index past the end shows colour 0): only 16 colours occur, so each is
// transformed once and looked up.
std::vector<Opponent> palette_opponents(const std::array<Rgb, 16>& palette, std::span<const uint8_t> indices) {
    std::array<Opponent, 16> table;
    for (size_t c = 0; c < 16; ++c) table[c] = srgb_to_opponent(palette[c].data());
    std::vector<Opponent> out(pixels);
    for (size_t p = 0; p < pixels; ++p) out[p] = table[p < indices.size() ? indices[p] & 0x0F : 0];
    return out;
}

}  // namespace

MetricReference::MetricReference(const RgbImage& target, const PaletteRgb& rgb) : target_(&target) {
    for (size_t c = 0; c < 16; ++c) palette[c] = {float(rgb[c][0]), float(rgb[c][1]), float(rgb[c][2])};
}

const std::vector<Lab>& MetricReference::target_lab() const {
    if (!target_lab_) target_lab_ = filtered_lab(*target_, 1, 1, metric_filters);
    return *target_lab_;
}

MetricReference metric_reference(const RgbImage& target, const PaletteRgb& palette) {
    return MetricReference(target, palette);
}

std::vector<float> pixel_errors(const MetricReference& reference, std::span<const uint8_t> picture) {
    // `filtered_lab` of the picture, its opponent planes looked up.
    const std::vector<Opponent> opponents = palette_opponents(reference.palette, picture);
    std::array<Plane, 3> planes;
    tbb::parallel_for(size_t(0), size_t(3), [&](size_t k) {
        planes[k] = filter_channel(opponents, width, height, k, 1, 1, metric_filters);
    });
    const std::vector<Lab>& target_lab = reference.target_lab();
    const size_t n = std::min(pixels, target_lab.size());
    std::vector<float> out(n);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& range) {
        opponent_errors_run(planes, opponent_inverse, target_lab.data(), range.begin(), range.end(), out.data());
    });
    return out;
}

uint8_t lowest_unused_color(uint16_t set, std::span<const uint8_t> colours) {
    for (uint8_t c = 0; c < 16; ++c)
        if ((set >> c & 1) && std::find(colours.begin(), colours.end(), c) == colours.end()) return c;
    for (uint8_t c = 0; c < 16; ++c)
        if (set >> c & 1) return c;
    return 0;
}

bool keep_sprite(const PlacedSprite& given, std::span<const float> base, std::span<const float> current) {
    const PlacedSprite s = clamped_sprite(given);
    const size_t x0 = size_t(std::max(s.x - 2, 0)), x1 = size_t(std::min(s.x + 26, int32_t(width)));
    const size_t y0 = size_t(std::max(s.y - 2, 0)), y1 = size_t(std::min(s.y + 23, int32_t(height)));
    double before = 0.0, after = 0.0;
    size_t count = 0;
    for (size_t y = y0; y < y1; ++y)
        for (size_t x = x0; x < x1; ++x) {
            const size_t p = y * width + x;
            if (p >= base.size() || p >= current.size()) continue;
            before += base[p];
            after += current[p];
            ++count;
        }
    if (count == 0) return false;
    return before / double(count) - paying_margin > after / double(count);
}

std::vector<PlacedSprite> keep_paying_sprites(std::span<const PlacedSprite> sprites,
                                              std::span<const float> base,
                                              std::span<const float> current) {
    std::vector<PlacedSprite> out;
    out.reserve(sprites.size());
    for (const PlacedSprite& s : sprites)
        if (s.pin || keep_sprite(s, base, current)) out.push_back(s);
    return out;
}

std::vector<PlacedSprite> fit_sprites_to_plan(std::span<const PlacedSprite> sprites) {
    std::vector<PlacedSprite> list(sprites.begin(), sprites.end());
    for (size_t round = 0; round < sprites.size(); ++round) {
        const MultiplexPlan plan = plan_multiplex(list);
        if (plan.ok) break;
        std::optional<size_t> drop;
        if (plan.blame && *plan.blame < list.size() && !list[*plan.blame].pin) drop = plan.blame;
        for (size_t i = list.size(); !drop && i-- > 0;)
            if (!list[i].pin) drop = i;
        if (!drop) break;
        list.erase(list.begin() + std::ptrdiff_t(*drop));
    }
    return list;
}

Result<KoalaSpritesSolution> solve_koala_sprites_with(const RgbImage& target, const Settings& settings,
                                                      const PaletteRgb& palette, uint16_t allowed,
                                                      KoalaSpritesStages& stages) {
    if (target.width != width || target.height != height)
        return std::unexpected(fmt::format("Koala + sprites converts 320 × 200 pictures, not {} × {}",
                                           target.width, target.height));
    const SpriteSettings sprite_settings = normalize_sprite_settings(settings.ks);
    const PaletteLab palette_lab = palette_to_lab(palette);
    const bool multicolor = settings.format != Format::hiresspr;
    const KoalaSpritesInput input{target,        settings,        palette, palette_lab,
                                  allowed == 0 ? uint16_t(0xFFFF) : allowed, sprite_settings,
                                  multicolor};

    const MetricReference reference = metric_reference(target, palette);
    FirstStep first = stages.first_step(input, reference);
    Placement placement;
    tbb::parallel_invoke(
        [&] {
            if (first.picture.pixels.empty()) first.picture = stages.first_picture(input);
        },
        [&] {
            const SpriteGains& gains = stages.sprite_gains(input);
            placement = stages.place_sprites(input, gains, first.d025, first.d026);
        });
    std::vector<PlacedSprite> sprites = std::move(placement.sprites);
    // Whether a sprite pays is weighed inside its window alone, and the
    // later passes weigh some of these sprites again. The windows and the
    // errors without sprites follow from the sprites' boxes, which the
    // layer's solve leaves where they are, so they are worked out beside it.
    Picture current;
    std::optional<SpriteWindowErrors> windows;
    std::vector<float> base;
    const std::vector<PlacedSprite> boxes = sprites;
    tbb::parallel_invoke([&] { current = stages.solve_with_sprites(input, sprites); },
                         [&] {
                             if (boxes.empty()) return;
                             windows.emplace(reference, boxes);
                             base = windows->errors(first.picture.pixels);
                         });

    if (windows) {
        for (size_t pass = 0; pass < most_paying_passes; ++pass) {
            const std::vector<float> now = windows->errors(current.pixels);
            std::vector<PlacedSprite> kept = keep_paying_sprites(sprites, base, now);
            if (kept.size() == sprites.size()) break;
            sprites = std::move(kept);
            current = stages.solve_with_sprites(input, sprites);
        }
    }
    for (size_t pass = 0; pass < most_fit_passes; ++pass) {
        std::vector<PlacedSprite> fitted = fit_sprites_to_plan(sprites);
        if (fitted.size() == sprites.size()) break;
        sprites = std::move(fitted);
        current = stages.solve_with_sprites(input, sprites);
    }

    KoalaSpritesResult out;
    out.plan = plan_multiplex(sprites);
    if (out.plan.ok) {
        // A viewer that can't be built or measured only leaves the figures out.
        if (auto viewer = stages.measuring_viewer(input, out.plan)) {
            const std::string note = raster_note(out.plan.handlers.size(), early_sprites(out.plan.handlers).any);
            if (auto usage = measure_usage(viewer->prg(), note)) out.usage = std::move(*usage);
        }
    }
    out.picture = std::move(current);
    out.sprites = std::move(sprites);
    out.rejected = std::move(placement.rejected);
    out.pin_ids.reserve(sprite_settings.pins.size());
    for (const SpritePin& pin : sprite_settings.pins) out.pin_ids.push_back(pin.id);
    out.palette_lab = palette_lab;
    out.multicolor = multicolor;
    out.background = first.background;
    if (multicolor && first.reserve && *first.reserve < 16) out.reserve = first.reserve;
    out.d025 = first.d025;
    out.d026 = first.d026;
    out.hires = settings.format == Format::hiresspr;
    return KoalaSpritesSolution(std::move(out));
}

}  // namespace zentaril
