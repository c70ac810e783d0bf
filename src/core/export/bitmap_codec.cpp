#include "core/export/bitmap_codec.h"

#include <tbb/parallel_for.h>

#include <array>
#include <stdexcept>

namespace zentaril {
namespace {

constexpr size_t cells = 1000;

int rgb_distance(const PaletteRgb& palette, uint8_t a, uint8_t b) {
    int sum = 0;
    for (int i = 0; i < 3; ++i) {
        const int d = int(palette[a][i]) - int(palette[b][i]);
        sum += d * d;
    }
    return sum;
}

// The colours 0-15 by count, highest first; equal counts keep the lower
// colour first.
std::array<uint8_t, 16> by_count(const std::array<int, 16>& counts) {
    std::array<uint8_t, 16> order{};
    for (uint8_t i = 0; i < 16; ++i) order[i] = i;
    // An insertion sort is stable and touches 16 entries.
    for (size_t i = 1; i < 16; ++i) {
        const uint8_t c = order[i];
        size_t j = i;
        while (j > 0 && counts[order[j - 1]] < counts[c]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = c;
    }
    return order;
}

}  // namespace

Picture hires_decode(std::span<const uint8_t> bitmap, std::span<const uint8_t> screen) {
    Picture out = Picture::filled(320, 200);
    for (size_t n = 0; n < cells; ++n) {
        const size_t r = n / 40, c = n % 40;
        const uint8_t one = screen[n] >> 4, zero = screen[n] & 0x0F;
        for (size_t y = 0; y < 8; ++y) {
            const uint8_t b = bitmap[n * 8 + y];
            uint8_t* row = out.pixels.data() + (r * 8 + y) * 320 + c * 8;
            for (size_t x = 0; x < 8; ++x) row[x] = (b >> (7 - x)) & 1 ? one : zero;
        }
    }
    return out;
}

Picture multicolor_decode(std::span<const uint8_t> bitmap, std::span<const uint8_t> screen,
                          std::span<const uint8_t> colour_ram, uint8_t background) {
    Picture out = Picture::filled(160, 200);
    for (size_t n = 0; n < cells; ++n) {
        const size_t r = n / 40, c = n % 40;
        const uint8_t colours[4] = {uint8_t(background & 0x0F), uint8_t(screen[n] >> 4),
                                    uint8_t(screen[n] & 0x0F), uint8_t(colour_ram[n] & 0x0F)};
        for (size_t y = 0; y < 8; ++y) {
            const uint8_t b = bitmap[n * 8 + y];
            uint8_t* row = out.pixels.data() + (r * 8 + y) * 160 + c * 4;
            for (size_t x = 0; x < 4; ++x) row[x] = colours[(b >> (6 - 2 * x)) & 3];
        }
    }
    return out;
}

HiresEncoding hires_encode(const Picture& picture, const PaletteRgb& palette) {
    if (picture.width != 320 || picture.height != 200 || picture.pixels.size() != 320 * 200)
        throw std::logic_error("a hires bitmap is 320 x 200");
    HiresEncoding out{std::vector<uint8_t>(hires_data_bytes, 0), Picture::filled(320, 200)};
    tbb::parallel_for(size_t(0), cells, [&](size_t n) {
        const size_t r = n / 40, c = n % 40;
        std::array<int, 16> counts{};
        for (size_t y = 0; y < 8; ++y) {
            const uint8_t* row = picture.pixels.data() + (r * 8 + y) * 320 + c * 8;
            for (size_t x = 0; x < 8; ++x) ++counts[row[x] & 0x0F];
        }
        const auto order = by_count(counts);
        const uint8_t zero = order[0];
        const uint8_t one = counts[order[1]] == 0 ? order[0] : order[1];
        for (size_t y = 0; y < 8; ++y) {
            const uint8_t* row = picture.pixels.data() + (r * 8 + y) * 320 + c * 8;
            uint8_t* shown = out.picture.pixels.data() + (r * 8 + y) * 320 + c * 8;
            uint8_t byte = 0;
            for (size_t x = 0; x < 8; ++x) {
                const uint8_t p = row[x] & 0x0F;
                bool bit;
                if (p == one)
                    bit = true;
                else if (p == zero)
                    bit = false;
                else
                    bit = rgb_distance(palette, p, one) < rgb_distance(palette, p, zero);
                byte = uint8_t(byte << 1 | (bit ? 1 : 0));
                shown[x] = bit ? one : zero;
            }
            out.data[n * 8 + y] = byte;
        }
        out.data[bitmap_bytes + n] = uint8_t(one << 4 | zero);
    });
    return out;
}

MulticolorEncoding multicolor_encode(const Picture& picture, std::optional<uint8_t> background,
                                     std::optional<uint8_t> reserve, const PaletteRgb& palette) {
    if (picture.width != 160 || picture.height != 200 || picture.pixels.size() != 160 * 200)
        throw std::logic_error("a multicolor bitmap is 160 x 200");
    uint8_t bg;
    if (background) {
        bg = *background & 0x0F;
    } else {
        std::array<int, 16> counts{};
        for (const uint8_t p : picture.pixels) ++counts[p & 0x0F];
        bg = by_count(counts)[0];
    }
    if (reserve) *reserve &= 0x0F;

    MulticolorEncoding out{std::vector<uint8_t>(multicolor_data_bytes, 0), Picture::filled(160, 200),
                           bg};
    tbb::parallel_for(size_t(0), cells, [&](size_t n) {
        const size_t r = n / 40, c = n % 40;
        std::array<int, 16> counts{};
        for (size_t y = 0; y < 8; ++y) {
            const uint8_t* row = picture.pixels.data() + (r * 8 + y) * 160 + c * 4;
            for (size_t x = 0; x < 4; ++x) ++counts[row[x] & 0x0F];
        }
        const bool has_reserve = reserve && counts[*reserve] > 0;
        counts[bg] = 0;
        if (reserve) counts[*reserve] = 0;
        const size_t wanted = reserve ? 2 : 3;
        const auto order = by_count(counts);
        std::array<uint8_t, 3> p{};
        size_t taken = 0;
        for (size_t i = 0; i < 16 && taken < wanted && counts[order[i]] > 0; ++i)
            p[taken++] = order[i];
        const uint8_t fill = taken == 0 ? bg : p[taken - 1];
        while (taken < wanted) p[taken++] = fill;
        if (reserve) p[2] = *reserve;

        // A reserve colour that the cell does not use stays in colour RAM
        // (every cell shares it) but is offered to none of its pixels.
        const uint8_t candidates[4] = {bg, p[0], p[1], p[2]};
        const size_t candidate_count = reserve && !has_reserve ? 3 : 4;
        for (size_t y = 0; y < 8; ++y) {
            const uint8_t* row = picture.pixels.data() + (r * 8 + y) * 160 + c * 4;
            uint8_t* shown = out.picture.pixels.data() + (r * 8 + y) * 160 + c * 4;
            uint8_t byte = 0;
            for (size_t x = 0; x < 4; ++x) {
                const uint8_t px = row[x] & 0x0F;
                size_t pick = candidate_count;
                for (size_t k = 0; k < candidate_count; ++k)
                    if (candidates[k] == px) {
                        pick = k;
                        break;
                    }
                if (pick == candidate_count) {
                    pick = 0;
                    int best = rgb_distance(palette, px, candidates[0]);
                    for (size_t k = 1; k < candidate_count; ++k) {
                        const int d = rgb_distance(palette, px, candidates[k]);
                        if (d < best) {
                            best = d;
                            pick = k;
                        }
                    }
                }
                byte = uint8_t(byte << 2 | pick);
                shown[x] = candidates[pick];
            }
            out.data[n * 8 + y] = byte;
        }
        out.data[bitmap_bytes + n] = uint8_t(p[0] << 4 | p[1]);
        out.data[bitmap_bytes + screen_bytes + n] = p[2];
    });
    out.data[multicolor_data_bytes - 1] = bg;
    return out;
}

MulticolorEncoding multicolor_encoding_from_data(std::vector<uint8_t> data) {
    if (data.size() != multicolor_data_bytes)
        throw std::logic_error("multicolor data is 10,001 bytes");
    const std::span<const uint8_t> d(data);
    const uint8_t bg = d[10000] & 0x0F;
    Picture picture =
        multicolor_decode(d.subspan(0, 8000), d.subspan(8000, 1000), d.subspan(9000, 1000), bg);
    return MulticolorEncoding{std::move(data), std::move(picture), bg};
}

}  // namespace zentaril
