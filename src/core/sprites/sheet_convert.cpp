#include "core/sprites/sheet_convert.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/hex_color.h"
#include "core/convert/colour/nearest_colour.h"
#include "core/convert/colour/resample.h"
#include "core/convert/target.h"
#include "core/convert/colour/tone.h"
#include "core/sprites/sheet_solution.h"
#include "core/sprites/sheet_sprite.h"

namespace zentaril {
namespace {

using sheet_sprite::sprite_h;
using sheet_sprite::sprite_w;
constexpr size_t auto_scale = 4, fixed_scale = 6;

Rgb matte_of(const ConvertJob& job) {
    const Rgb8 m = parse_hex_color(job.settings.frame.matte);
    return Rgb{float(m[0]), float(m[1]), float(m[2])};
}

// The source's alpha counts only when it holds both sides of one half:
// an alpha image all opaque (or all clear) says nothing about the shape.
bool alpha_splits(const ConvertJob& job) { return job.alpha && view_spans_half(job.alpha); }

RgbImage box_samples(const ConvertJob& job, const SourceView& image, size_t w, size_t h, const Rgb& fill,
                     const SheetSampler& sample) {
    return sample ? sample(image, w, h, fill) : resample(image, job.rect, w, h, Filter::box, fill, false);
}

RgbImage sampled_source(const ConvertJob& job, size_t w, size_t h, bool round, const SheetSampler& sample) {
    RgbImage image = box_samples(job, job.source, w, h, matte_of(job), sample);
    if (round)
        for (float& v : image.pixels) v = std::floor(v + 0.5f);
    return apply_tone(image, job.settings.tone);
}

RgbImage sampled_alpha(const ConvertJob& job, size_t w, size_t h, const SheetSampler& sample) {
    return box_samples(job, job.alpha, w, h, Rgb{0.0f, 0.0f, 0.0f}, sample);
}

bool all_matte(const ConvertJob& job) { return view_is_uniform(job.source, matte_of(job)); }

// The most frequent colour of the border pixels (ties to the lower colour)
// becomes transparent where it is connected to the border through pixels of
// its own colour, when it covers at least half of the border.
void clear_border_background(std::vector<uint8_t>& sheet, size_t w, size_t h) {
    std::vector<size_t> border;
    for (size_t y = 0; y < h; ++y) {
        if (y == 0 || y + 1 == h) {
            for (size_t x = 0; x < w; ++x) border.push_back(y * w + x);
        } else {
            border.push_back(y * w);
            if (w > 1) border.push_back(y * w + w - 1);
        }
    }
    std::array<size_t, 17> counts{};
    for (size_t i : border) ++counts[sheet[i]];
    uint8_t colour = 0;
    for (uint8_t c = 1; c < 16; ++c)
        if (counts[c] > counts[colour]) colour = c;
    if (2 * counts[colour] < border.size()) return;

    std::vector<size_t> stack;
    for (size_t i : border)
        if (sheet[i] == colour) {
            sheet[i] = sheet_transparent;
            stack.push_back(i);
        }
    while (!stack.empty()) {
        const size_t i = stack.back();
        stack.pop_back();
        const size_t x = i % w, y = i / w;
        const auto visit = [&](size_t j) {
            if (sheet[j] != colour) return;
            sheet[j] = sheet_transparent;
            stack.push_back(j);
        };
        if (x > 0) visit(i - 1);
        if (x + 1 < w) visit(i + 1);
        if (y > 0) visit(i - w);
        if (y + 1 < h) visit(i + w);
    }
}

}  // namespace

std::vector<uint8_t> nearest_allowed_colors(const RgbImage& image, const PaletteLab& palette,
                                            uint16_t allowed) {
    std::vector<uint8_t> out(image.pixel_count(), 0);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, out.size(), 4096),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t i = range.begin(); i != range.end(); ++i) {
                              const float* p = image.pixels.data() + 3 * i;
                              out[i] = allowed == 0
                                           ? 0
                                           : nearest_allowed(srgb_to_lab(p[0], p[1], p[2]),
                                                             allowed, palette);
                          }
                      });
    return out;
}

std::vector<uint8_t> nearest_role_indices(const RgbImage& image,
                                          const std::array<Lab, 4>& matches) {
    std::vector<uint8_t> out(image.pixel_count(), 0);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, out.size(), 4096),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t i = range.begin(); i != range.end(); ++i) {
                              const float* p = image.pixels.data() + 3 * i;
                              const Lab lab = srgb_to_lab(p[0], p[1], p[2]);
                              uint8_t best = 0;
                              float best_distance = lab_distance(lab, matches[0]);
                              for (uint8_t r = 1; r < 4; ++r) {
                                  const float d = lab_distance(lab, matches[r]);
                                  if (d < best_distance) {
                                      best = r;
                                      best_distance = d;
                                  }
                              }
                              out[i] = best;
                          }
                      });
    return out;
}

std::optional<uint8_t> most_voted_color(const std::array<uint64_t, 16>& votes,
                                        std::span<const uint8_t> excluded) {
    std::optional<uint8_t> best;
    for (uint8_t c = 0; c < 16; ++c) {
        if (votes[c] == 0 || std::find(excluded.begin(), excluded.end(), c) != excluded.end())
            continue;
        if (!best || votes[c] > votes[*best]) best = c;
    }
    return best;
}

uint64_t role_coverage(std::span<const std::array<uint64_t, 16>> column_votes, size_t columns,
                       std::optional<uint8_t> first, std::optional<uint8_t> second,
                       std::span<const std::optional<uint8_t>> owns) {
    uint64_t sum = 0;
    for (size_t k = 0; k < columns && k < column_votes.size(); ++k) {
        if (first) sum += column_votes[k][*first];
        if (second) sum += column_votes[k][*second];
        if (k < owns.size() && owns[k]) sum += column_votes[k][*owns[k]];
    }
    return sum;
}

uint8_t pick_unused_color(uint16_t allowed, uint8_t preferred, std::vector<uint8_t>& used,
                          std::span<const uint8_t> avoid) {
    const auto free = [&](uint8_t c) {
        return std::find(used.begin(), used.end(), c) == used.end() &&
               std::find(avoid.begin(), avoid.end(), c) == avoid.end();
    };
    const uint16_t mask = allowed == 0 ? 0xFFFF : allowed;
    std::optional<uint8_t> pick;
    if (free(preferred)) pick = preferred;
    for (uint8_t c = 0; c < 16 && !pick; ++c)
        if ((mask >> c & 1) && free(c)) pick = c;
    for (uint8_t c = 0; c < 16 && !pick; ++c)
        if (free(c)) pick = c;
    const uint8_t out = pick.value_or(preferred);
    used.push_back(out);
    return out;
}

std::vector<uint8_t> collect_present_colors(std::span<const std::optional<uint8_t>> colors) {
    std::vector<uint8_t> out;
    for (const auto& c : colors)
        if (c) out.push_back(*c);
    return out;
}

std::vector<uint8_t> collect_present_colors(std::optional<uint8_t> a, std::optional<uint8_t> b) {
    const std::array<std::optional<uint8_t>, 2> pair{a, b};
    return collect_present_colors(pair);
}

AutoSheet convert_sprite_sheet_auto(const ConvertJob& job, const SheetRoles& given, const SheetSampler& sample) {
    const size_t w = job.settings.w, h = job.settings.h;
    const size_t sw = w * auto_scale, sh = h * auto_scale;
    std::vector<uint8_t> samples =
        nearest_allowed_colors(sampled_source(job, sw, sh, false, sample), job.lab, job.allowed);
    const bool alpha_mask = alpha_splits(job);
    if (alpha_mask) {
        const RgbImage alpha = sampled_alpha(job, sw, sh, sample);
        for (size_t i = 0; i < samples.size(); ++i)
            if (alpha.pixels[3 * i] < 127.5f) samples[i] = sheet_transparent;
    }

    // Each pixel the value most of its 16 samples have; scanning upwards
    // with a strict comparison gives ties to the lower colour, so
    // transparent (16) wins only with more samples than every colour.
    std::vector<uint8_t> sheet(w * h, 0);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            std::array<uint32_t, 17> counts{};
            for (size_t sy = 0; sy < auto_scale; ++sy)
                for (size_t sx = 0; sx < auto_scale; ++sx)
                    ++counts[samples[(y * auto_scale + sy) * sw + x * auto_scale + sx]];
            uint8_t best = 0;
            for (uint8_t v = 1; v < 17; ++v)
                if (counts[v] > counts[best]) best = v;
            sheet[y * w + x] = best;
        }
    if (!alpha_mask) clear_border_background(sheet, w, h);

    const size_t cols = std::clamp<size_t>((w + sprite_w - 1) / sprite_w, 1, 8);
    std::array<uint64_t, 16> votes{};
    std::vector<std::array<uint64_t, 16>> column_votes(cols);
    for (size_t i = 0; i < sheet.size(); ++i) {
        if (sheet[i] == sheet_transparent) continue;
        const size_t k = std::min<size_t>((i % w) / sprite_w, cols - 1);
        ++votes[sheet[i]];
        ++column_votes[k][sheet[i]];
    }

    std::optional<uint8_t> first = most_voted_color(votes, {});
    const std::vector<uint8_t> not_first = collect_present_colors(first, std::nullopt);

    // Set A chooses the own colours first, set B the second shared colour.
    std::vector<std::optional<uint8_t>> own_a(cols), own_b(cols);
    for (size_t k = 0; k < cols; ++k) own_a[k] = most_voted_color(column_votes[k], not_first);
    std::vector<uint8_t> excluded_a = not_first;
    for (uint8_t c : collect_present_colors(own_a)) excluded_a.push_back(c);
    const std::optional<uint8_t> second_a = most_voted_color(votes, excluded_a);
    const std::optional<uint8_t> second_b = most_voted_color(votes, not_first);
    const std::vector<uint8_t> excluded_b = collect_present_colors(first, second_b);
    for (size_t k = 0; k < cols; ++k) own_b[k] = most_voted_color(column_votes[k], excluded_b);
    const uint64_t score_a = role_coverage(column_votes, cols, first, second_a, own_a);
    const uint64_t score_b = role_coverage(column_votes, cols, first, second_b, own_b);
    const bool take_b = score_b > score_a;
    std::optional<uint8_t> second = take_b ? second_b : second_a;
    const std::vector<std::optional<uint8_t>>& owns = take_b ? own_b : own_a;

    std::vector<uint8_t> shared = collect_present_colors(first, second);
    const std::vector<uint8_t> taken = collect_present_colors(owns);
    if (!first) first = pick_unused_color(job.allowed, given.colors[1], shared, taken);
    if (!second) second = pick_unused_color(job.allowed, given.colors[3], shared, taken);
    uint8_t fill = 0;
    if (!taken.empty()) {
        fill = taken[0];
    } else {
        fill = pick_unused_color(job.allowed, given.colors[2], shared, {});
    }
    std::array<uint8_t, 8> own{};
    for (size_t k = 0; k < 8; ++k) own[k] = k < cols && owns[k] ? *owns[k] : fill;

    // The colour of role 0 must be none of the sheet's shown colours.
    const auto used = [&](uint8_t c) {
        return c == *first || c == *second || std::find(own.begin(), own.end(), c) != own.end();
    };
    uint8_t clear_colour = given.colors[0];
    if (used(clear_colour))
        for (uint8_t c = 0; c < 16; ++c)
            if (!used(c)) {
                clear_colour = c;
                break;
            }

    AutoSheet out;
    out.roles.owns = own;
    out.roles.colors = {clear_colour, *first, own[0], *second};
    out.roles.matches = {given.matches[0], job.palette[*first], job.palette[own[0]],
                         job.palette[*second]};
    out.roles.clear = given.clear;

    out.indices.assign(w * h, given.clear);
    for (size_t i = 0; i < sheet.size(); ++i) {
        if (sheet[i] == sheet_transparent) continue;
        const uint8_t o = own[std::min<size_t>((i % w) / sprite_w, 7)];
        const uint16_t three = uint16_t(1u << *first | 1u << o | 1u << *second);
        const uint8_t c = nearest_allowed(job.lab[sheet[i]], three, job.lab);
        out.indices[i] = c == *first ? 1 : c == o ? 2 : 3;
    }
    return out;
}

std::vector<uint8_t> convert_sprite_sheet_fixed(const ConvertJob& job, const SheetRoles& roles,
                                                const SheetSampler& sample) {
    const size_t w = job.settings.w, h = job.settings.h;
    std::vector<uint8_t> out(w * h, 0);
    if (!job.alpha && all_matte(job)) return out;

    std::array<Lab, 4> matches{};
    for (size_t r = 0; r < 4; ++r)
        matches[r] = srgb_to_lab(float(roles.matches[r][0]), float(roles.matches[r][1]),
                                 float(roles.matches[r][2]));
    const size_t sw = w * fixed_scale, sh = h * fixed_scale;
    const std::vector<uint8_t> samples =
        nearest_role_indices(sampled_source(job, sw, sh, true, sample), matches);
    tbb::parallel_for(size_t(0), h, [&](size_t y) {
        std::array<uint8_t, 8 * sprite_w> uncovered{};
        std::vector<uint8_t> scratch;
        uint8_t* flags = uncovered.data();
        if (w > uncovered.size()) {
            scratch.resize(w);
            flags = scratch.data();
        }
        majority_blocks(y, w, samples.data(), nullptr, out.data() + y * w, flags);
    });

    if (alpha_splits(job)) {
        const RgbImage alpha = sampled_alpha(job, w, h, sample);
        for (size_t i = 0; i < out.size(); ++i)
            if (std::floor(alpha.pixels[3 * i] + 0.5f) < 128.0f) out[i] = roles.clear;
    }
    return out;
}

Result<SheetSolution> convert_sprite_sheet(const ConvertJob& job, const SheetSampler& sample) {
    const size_t w = job.settings.w, h = job.settings.h;
    // Only whole sprites: a part of a column or row would show in the view
    // yet have no place in the sprites' data.
    if (w < sprite_w || w % sprite_w != 0 || w / sprite_w > 8 || h < sprite_h ||
        h % sprite_h != 0 || h / sprite_h > 9)
        return std::unexpected(
            fmt::format("a sprite sheet is 1 to {} sprites across and 1 to {} down", 8, 9));
    SheetRoles roles = sheet_color_roles(job.settings.sprites);
    std::vector<uint8_t> indices;
    const bool automatic = job.settings.sprites.auto_ && (job.alpha || !all_matte(job));
    if (automatic) {
        AutoSheet chosen = convert_sprite_sheet_auto(job, roles, sample);
        roles = chosen.roles;
        indices = std::move(chosen.indices);
    } else {
        indices = convert_sprite_sheet_fixed(job, roles, sample);
    }
    return SheetSolution(sheet_roles_to_pixels(indices, w, h, roles), job.lab, automatic, roles);
}

}  // namespace zentaril
