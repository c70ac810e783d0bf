#include "core/chars/charset_data.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "core/chars/cell_display.h"

namespace zentaril {
namespace {

struct GlyphKeyHash {
    size_t operator()(const GlyphKey& k) const {
        const uint64_t part = k.part ? uint64_t(*k.part) + 1 : 0;
        return size_t((k.pattern ^ (part << 56 | part)) * 0x9E3779B97F4A7C15ull);
    }
};

}  // namespace

CharsetMap build_charset_map(const CharsMode& mode, std::span<const CharCell> cells) {
    CharsetMap out;
    out.glyphs.push_back(GlyphKey{});
    out.counts.push_back(0);
    out.map.resize(cells.size());
    std::unordered_map<GlyphKey, size_t, GlyphKeyHash> index{{GlyphKey{}, 0}};
    // ECM with per-character colours: the k-th colour of a pattern under one
    // background shares a glyph with the k-th colour under the others, since
    // their screen codes differ only in the background bits.
    std::unordered_map<uint64_t, std::array<std::vector<uint8_t>, 4>> met;
    for (size_t i = 0; i < cells.size(); ++i) {
        const CharCell& c = cells[i];
        GlyphKey key{c.pattern, std::nullopt};
        if (mode.per_char && mode.kind == chars_ecm) {
            if (c.color && c.pattern != 0) {
                std::vector<uint8_t>& list = met[c.pattern][c.background & 3];
                auto at = std::find(list.begin(), list.end(), *c.color);
                if (at == list.end()) at = list.insert(list.end(), *c.color);
                key.part = uint8_t(at - list.begin());
            }
        } else if (mode.per_char && shows_own_color(mode.kind, c.pattern)) {
            key.part = c.color;
        }
        auto [it, fresh] = index.try_emplace(key, out.glyphs.size());
        if (fresh) {
            out.glyphs.push_back(key);
            out.counts.push_back(0);
        }
        ++out.counts[it->second];
        out.map[i] = it->second;
    }
    return out;
}

size_t charset_total(const CharsetLimits& limits, const CharsetMap& map) {
    return limits.reserved + map.glyphs.size();
}

Result<std::vector<uint8_t>> encode_chars_data(const CharsMode& mode, const CharsetLimits& limits,
                                               std::span<const CharCell> cells, uint8_t fallback) {
    const CharsetMap map = build_charset_map(mode, cells);
    const size_t total = charset_total(limits, map);
    if (total > limits.max)
        return std::unexpected(fmt::format("the picture needs {} characters: {} more than {} charset holds",
                                           total, total - limits.max,
                                           mode.kind == chars_ecm ? "an ECM" : "a"));
    const size_t n = cells.size();
    std::vector<uint8_t> out(limits.max * 8 + 2 * n + 4, 0);
    for (size_t j = 0; j < map.glyphs.size(); ++j)
        for (size_t b = 0; b < 8; ++b)
            out[(limits.reserved + j) * 8 + b] = uint8_t(map.glyphs[j].pattern >> (8 * b));
    uint8_t* screen = out.data() + limits.max * 8;
    uint8_t* colours = screen + n;
    for (size_t i = 0; i < n; ++i) {
        const CharCell& c = cells[i];
        uint8_t code = uint8_t(limits.reserved + map.map[i]);
        if (mode.kind == chars_ecm) code = uint8_t(code | (c.background & 3) << 6);
        screen[i] = code;
        const uint8_t own = c.color ? *c.color : shows_own_color(mode.kind, c.pattern) ? fallback : 0;
        colours[i] = mode.kind == chars_multi ? uint8_t((own & 7) | 8) : uint8_t(own & 15);
    }
    std::copy(mode.shared.begin(), mode.shared.end(), colours + n);
    return out;
}

std::optional<std::vector<uint8_t>> per_char_colors(uint8_t kind, std::span<const CharCell> cells,
                                                    std::span<const uint8_t> screen,
                                                    uint8_t fallback) {
    size_t size = 256;
    if (kind != chars_ecm) {
        size = 1;
        for (uint8_t b : screen) size = std::max(size, size_t(b) + 1);
    }
    auto reduce = [kind](uint8_t c) { return kind == chars_multi ? uint8_t((c & 7) | 8) : uint8_t(c & 15); };
    std::vector<std::optional<uint8_t>> table(size);
    for (size_t i = 0; i < cells.size() && i < screen.size(); ++i) {
        const CharCell& c = cells[i];
        if (!shows_own_color(kind, c.pattern)) continue;
        const uint8_t colour = reduce(c.color.value_or(fallback));
        std::optional<uint8_t>& entry = table[screen[i]];
        if (entry && *entry != colour) return std::nullopt;
        entry = colour;
    }
    std::vector<uint8_t> out(size);
    for (size_t k = 0; k < size; ++k) out[k] = table[k].value_or(reduce(fallback));
    return out;
}

std::vector<CellPlace> lone_char_cells(const CharsetMap& map, size_t columns) {
    std::vector<CellPlace> out;
    if (columns == 0) return out;
    for (size_t i = 0; i < map.map.size(); ++i) {
        const size_t g = map.map[i];
        if (g != 0 && map.counts[g] == 1) out.emplace_back(i % columns, i / columns);
    }
    return out;
}

std::vector<CellPlace> over_limit_cells(const CharsetMap& map, const CharsetLimits& limits,
                                        size_t columns, const std::vector<bool>& changed) {
    std::vector<CellPlace> out;
    const size_t total = charset_total(limits, map);
    if (total <= limits.max || columns == 0) return out;
    const size_t excess = total - limits.max;
    std::vector<bool> touched(map.glyphs.size(), false);
    for (size_t i = 0; i < map.map.size() && i < changed.size(); ++i)
        if (changed[i]) touched[map.map[i]] = true;
    std::vector<size_t> order(map.glyphs.size() - 1);
    std::iota(order.begin(), order.end(), size_t(1));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (map.counts[a] != map.counts[b]) return map.counts[a] < map.counts[b];
        if (touched[a] != touched[b]) return bool(touched[a]);
        return a > b;
    });
    std::vector<bool> over(map.glyphs.size(), false);
    for (size_t k = 0; k < excess && k < order.size(); ++k) over[order[k]] = true;
    for (size_t i = 0; i < map.map.size(); ++i)
        if (over[map.map[i]]) out.emplace_back(i % columns, i / columns);
    return out;
}

}  // namespace zentaril
