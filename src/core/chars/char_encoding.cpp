#include "core/chars/char_encoding.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace zentaril {
namespace {

using Counts = std::array<uint32_t, 16>;

Counts count_colours(std::span<const uint8_t> pixels) {
    Counts counts{};
    for (uint8_t p : pixels) ++counts[p & 15];
    return counts;
}

int64_t rgb_distance(const PaletteRgb& palette, uint8_t a, uint8_t b) {
    const Rgb8& p = palette[a & 15];
    const Rgb8& q = palette[b & 15];
    const int64_t dr = int64_t(p[0]) - q[0], dg = int64_t(p[1]) - q[1], db = int64_t(p[2]) - q[2];
    return dr * dr + dg * dg + db * db;
}

// The first slot of the four shared colours holding `colour`, if any.
std::optional<uint8_t> shared_slot(const CharsMode& mode, uint8_t colour) {
    for (uint8_t v = 0; v < 4; ++v)
        if (mode.shared[v] == colour) return v;
    return std::nullopt;
}

uint64_t bits_where(std::span<const uint8_t> pixels, auto&& is_set) {
    uint64_t pattern = 0;
    for (size_t i = 0; i < 64; ++i) {
        const size_t r = i / 8, c = i % 8;
        if (is_set(uint8_t(pixels[i] & 15))) pattern |= uint64_t(1) << (8 * r + 7 - c);
    }
    return pattern;
}

std::optional<CharCell> encode_hires(const CharsMode& mode, std::span<const uint8_t> pixels) {
    const Counts counts = count_colours(pixels);
    std::optional<uint8_t> other;
    for (uint8_t c = 0; c < 16; ++c) {
        if (counts[c] == 0 || c == mode.shared[0]) continue;
        if (other) return std::nullopt;
        other = c;
    }
    if (!other) return CharCell{};
    const uint8_t c = *other;
    return CharCell{bits_where(pixels, [c](uint8_t p) { return p == c; }), 0, c};
}

std::optional<CharCell> encode_multi(const CharsMode& mode, std::span<const uint8_t> pixels) {
    const Counts counts = count_colours(pixels);
    std::optional<uint8_t> other;
    for (uint8_t c = 0; c < 16; ++c) {
        if (counts[c] == 0 || c == mode.shared[0] || c == mode.shared[1] || c == mode.shared[2])
            continue;
        if (other) return std::nullopt;
        other = c;
    }
    if (other && *other >= 8) return std::nullopt;
    uint64_t pattern = 0;
    for (size_t i = 0; i < 32; ++i) {
        const size_t r = i / 4, c = i % 4;
        const uint8_t p = pixels[i] & 15;
        const uint64_t code = p == mode.shared[0] ? 0 : p == mode.shared[1] ? 1 : p == mode.shared[2] ? 2 : 3;
        pattern |= code << (8 * r + 6 - 2 * c);
    }
    return CharCell{pattern, 0, other};
}

std::optional<CharCell> encode_ecm(const CharsMode& mode, std::span<const uint8_t> pixels) {
    const Counts counts = count_colours(pixels);
    std::array<uint8_t, 16> present{};
    size_t n = 0;
    for (uint8_t c = 0; c < 16; ++c)
        if (counts[c] > 0) present[n++] = c;
    if (n == 0 || n > 2) return std::nullopt;
    if (n == 1) {
        const uint8_t o = present[0];
        if (const auto v = shared_slot(mode, o)) return CharCell{0, *v, std::nullopt};
        return CharCell{~uint64_t(0), 0, o};
    }
    const uint8_t o = present[0], p = present[1];
    const auto v = shared_slot(mode, o), u = shared_slot(mode, p);
    uint8_t back = 0, fore = 0, slot = 0;
    if (!u) {
        if (!v) return std::nullopt;
        back = o, fore = p, slot = *v;
    } else if (!v) {
        back = p, fore = o, slot = *u;
    } else {
        // Both could be the background: the colour with more pixels leaves
        // fewer bits set, and equal counts go to the lower slot.
        const bool o_back = counts[o] != counts[p] ? counts[o] > counts[p] : *v < *u;
        back = o_back ? o : p;
        fore = o_back ? p : o;
        slot = o_back ? *v : *u;
    }
    return CharCell{bits_where(pixels, [back](uint8_t q) { return q != back; }), slot, fore};
}

// The colour with the most pixels among those `keep` accepts; the lower
// colour on equal counts.
std::optional<uint8_t> most_frequent(const Counts& counts, auto&& keep) {
    std::optional<uint8_t> best;
    for (uint8_t c = 0; c < 16; ++c) {
        if (counts[c] == 0 || !keep(c)) continue;
        if (!best || counts[c] > counts[*best]) best = c;
    }
    return best;
}

struct CellKey {
    uint64_t pattern = 0;
    int16_t colour = -1;  // -1: no colour part
    uint8_t background = 0;
    friend bool operator==(const CellKey&, const CellKey&) = default;
};

struct CellKeyHash {
    size_t operator()(const CellKey& k) const {
        uint64_t h = k.pattern * 0x9E3779B97F4A7C15ull;
        h ^= (uint64_t(uint16_t(k.colour)) << 8 | k.background) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        return size_t(h);
    }
};

// Turns ECM cells inside out where the inverted glyph is in wider use, so
// that they share glyphs with other cells. The counts are taken once,
// before any cell changes, so the outcome doesn't depend on cell order
// beyond the fixed walk.
void invert_ecm_cells(const CharsMode& mode, std::vector<CharCell>& cells) {
    const bool per = mode.per_char;
    auto key_of = [per](const CharCell& c) {
        return CellKey{c.pattern, int16_t(per && c.pattern != 0 && c.color ? *c.color : -1),
                       uint8_t(per ? c.background : 0)};
    };
    std::vector<std::optional<uint8_t>> slot_of(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        const CharCell& c = cells[i];
        if (!c.color || c.pattern == 0 || c.pattern == ~uint64_t(0)) continue;
        const auto v = shared_slot(mode, *c.color);
        if (v && *c.color != mode.shared[c.background & 3]) slot_of[i] = v;
    }
    std::unordered_map<CellKey, size_t, CellKeyHash> all, plain;
    for (size_t i = 0; i < cells.size(); ++i) {
        const CellKey k = key_of(cells[i]);
        ++all[k];
        if (!slot_of[i]) ++plain[k];
    }
    auto count = [](const auto& map, const CellKey& k) {
        const auto it = map.find(k);
        return it == map.end() ? size_t(0) : it->second;
    };
    for (size_t i = 0; i < cells.size(); ++i) {
        if (!slot_of[i]) continue;
        CharCell& c = cells[i];
        const uint8_t v = *slot_of[i];
        const uint8_t old_back = mode.shared[c.background & 3];
        const CellKey inverted{~c.pattern, int16_t(per ? old_back : -1), uint8_t(per ? v : 0)};
        const CellKey own{c.pattern, int16_t(per ? *c.color : -1), uint8_t(per ? c.background : 0)};
        const size_t bi = count(plain, inverted), bo = count(plain, own);
        if (bi > bo || (bi == bo && count(all, inverted) > count(all, own))) {
            c.pattern = ~c.pattern;
            c.background = v;
            c.color = old_back;
        }
    }
}

}  // namespace

CharsetLimits charset_limits(uint8_t kind, const Chars& chars) {
    CharsetLimits out;
    out.max = kind == chars_ecm ? 64 : 256;
    out.reserved = size_t(std::min<uint64_t>(chars.reserved, out.max - 1));
    out.limit = chars.limit > out.reserved ? size_t(std::min<uint64_t>(chars.limit, out.max))
                                           : out.reserved + 1;
    return out;
}

std::optional<CharCell> encode_cell(const CharsMode& mode, std::span<const uint8_t> pixels) {
    if (pixels.size() != char_cell_pixels(mode.kind))
        throw std::logic_error("a character cell of the wrong number of pixels");
    switch (mode.kind) {
        case chars_multi: return encode_multi(mode, pixels);
        case chars_ecm: return encode_ecm(mode, pixels);
        default: return encode_hires(mode, pixels);
    }
}

std::vector<uint8_t> repair_cell(const CharsMode& mode, const PaletteRgb& palette,
                                 std::span<const uint8_t> pixels) {
    std::vector<uint8_t> out(pixels.begin(), pixels.end());
    const Counts counts = count_colours(pixels);
    const auto& s = mode.shared;
    if (mode.kind == chars_ecm) {
        int64_t best_cost = 0;
        uint8_t best_b = 0, best_c = 0;
        bool have = false;
        for (uint8_t b = 0; b < 4; ++b) {
            const uint8_t back = s[b];
            for (uint8_t c = 0; c < 16; ++c) {
                int64_t cost = 0;
                for (uint8_t j = 0; j < 16; ++j)
                    if (counts[j] > 0)
                        cost += int64_t(counts[j]) *
                                std::min(rgb_distance(palette, j, c), rgb_distance(palette, j, back));
                if (!have || cost < best_cost) best_cost = cost, best_b = b, best_c = c, have = true;
            }
        }
        const uint8_t back = s[best_b];
        for (uint8_t& p : out)
            p = rgb_distance(palette, p, best_c) < rgb_distance(palette, p, back) ? best_c : back;
        return out;
    }
    if (mode.kind == chars_multi) {
        auto f = most_frequent(counts, [&](uint8_t c) { return c != s[0] && c != s[1] && c != s[2]; });
        if (!f) return out;
        if (*f >= 8) {
            uint8_t near = 0;
            for (uint8_t c = 1; c < 8; ++c)
                if (rgb_distance(palette, *f, c) < rgb_distance(palette, *f, near)) near = c;
            f = near;
        }
        const std::array<uint8_t, 4> choices{s[0], s[1], s[2], *f};
        for (uint8_t& p : out) {
            uint8_t best = choices[0];
            int64_t best_d = rgb_distance(palette, p, best);
            for (size_t k = 1; k < 4; ++k) {
                const int64_t d = rgb_distance(palette, p, choices[k]);
                if (d < best_d) best_d = d, best = choices[k];
            }
            p = best;
        }
        return out;
    }
    const auto c = most_frequent(counts, [&](uint8_t k) { return k != s[0]; });
    if (!c) return out;
    for (uint8_t& p : out)
        p = rgb_distance(palette, p, *c) < rgb_distance(palette, p, s[0]) ? *c : s[0];
    return out;
}

CharCells encode_char_cells(const CharsMode& mode, const PaletteRgb& palette,
                            const Picture& picture) {
    if (picture.pixels.size() < picture.width * picture.height)
        throw std::logic_error("a picture with fewer pixels than its size");
    const size_t cw = char_cell_width(mode.kind);
    CharCells out;
    out.columns = picture.width / cw;
    out.rows = picture.height / 8;
    const size_t n = out.columns * out.rows;
    out.cells.resize(n);
    out.repaired.assign(n, false);
    std::array<uint8_t, 64> buffer{};
    const std::span<uint8_t> px(buffer.data(), cw * 8);
    for (size_t i = 0; i < n; ++i) {
        const size_t col = i % out.columns, row = i / out.columns;
        for (size_t y = 0; y < 8; ++y)
            for (size_t x = 0; x < cw; ++x)
                px[y * cw + x] = picture.pixels[(row * 8 + y) * picture.width + col * cw + x] & 15;
        if (auto cell = encode_cell(mode, px)) {
            out.cells[i] = *cell;
            continue;
        }
        const std::vector<uint8_t> fixed = repair_cell(mode, palette, px);
        out.cells[i] = encode_cell(mode, fixed).value_or(CharCell{});
        out.repaired[i] = true;
    }
    if (mode.kind == chars_ecm) invert_ecm_cells(mode, out.cells);
    return out;
}

}  // namespace zentaril
