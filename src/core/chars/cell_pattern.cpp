#include "core/chars/cell_pattern.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <unordered_map>

namespace zentaril {
namespace {

constexpr uint64_t full_pattern = ~uint64_t(0);

Picture as_zero_one(const Picture& picture) {
    return letter_and_ink(picture.pixels, picture.width, picture.height);
}

std::vector<uint8_t> pattern_pixels(uint64_t pattern) {
    std::vector<uint8_t> px(64);
    for (size_t r = 0; r < 8; ++r)
        for (size_t k = 0; k < 8; ++k) px[r * 8 + k] = (pattern >> (8 * r + 7 - k)) & 1 ? 0 : 1;
    return px;
}

}  // namespace

uint64_t cell_pattern(const Picture& picture, size_t cx, size_t cy) {
    if (8 * cx + 8 > picture.width || 8 * cy + 8 > picture.height ||
        picture.pixels.size() < picture.width * picture.height)
        throw std::logic_error("a cell pattern outside the picture");
    uint64_t pattern = 0;
    for (size_t r = 0; r < 8; ++r) {
        const uint8_t* row = picture.pixels.data() + (8 * cy + r) * picture.width + 8 * cx;
        uint64_t byte = 0;
        for (size_t k = 0; k < 8; ++k) byte |= uint64_t(1 - (row[k] & 1)) << (7 - k);
        pattern |= byte << (8 * r);
    }
    return pattern;
}

void set_cell_pattern(Picture& picture, size_t cx, size_t cy, uint64_t pattern) {
    if (8 * cx + 8 > picture.width || 8 * cy + 8 > picture.height ||
        picture.pixels.size() < picture.width * picture.height)
        throw std::logic_error("a cell pattern outside the picture");
    for (size_t r = 0; r < 8; ++r) {
        uint8_t* row = picture.pixels.data() + (8 * cy + r) * picture.width + 8 * cx;
        for (size_t k = 0; k < 8; ++k) row[k] = (pattern >> (8 * r + 7 - k)) & 1 ? 0 : 1;
    }
}

Picture letter_and_ink(std::span<const uint8_t> pixels, size_t width, size_t height) {
    if (pixels.size() < width * height)
        throw std::logic_error("fewer pixels than the picture's size");
    Picture out{std::vector<uint8_t>(width * height), width, height};
    for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = pixels[i] != 0 ? 1 : 0;
    return out;
}

std::vector<uint64_t> cell_patterns(const Picture& picture) {
    const size_t cols = picture.width / 8, rows = picture.height / 8;
    std::vector<uint64_t> out(cols * rows);
    for (size_t i = 0; i < out.size(); ++i) out[i] = cell_pattern(picture, i % cols, i / cols);
    return out;
}

LogoGlyphTable logo_glyph_table(const Picture& picture) {
    LogoGlyphTable table;
    table.cols = picture.width / 8;
    table.rows = picture.height / 8;
    const std::vector<uint64_t> p = cell_patterns(picture);
    for (uint64_t v : p)
        if (v != 0 && v != full_pattern) table.patterns.push_back(v);
    std::sort(table.patterns.begin(), table.patterns.end());
    table.patterns.erase(std::unique(table.patterns.begin(), table.patterns.end()), table.patterns.end());
    table.counts.assign(table.patterns.size(), 0);
    table.cells.resize(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == full_pattern) {
            table.cells[i] = -2;
        } else if (p[i] == 0) {
            table.cells[i] = -1;
        } else {
            const auto at = std::lower_bound(table.patterns.begin(), table.patterns.end(), p[i]);
            const size_t index = size_t(at - table.patterns.begin());
            table.cells[i] = int32_t(index);
            ++table.counts[index];
        }
    }
    return table;
}

std::vector<std::pair<size_t, size_t>> lone_glyph_cells(const LogoGlyphTable& table) {
    std::vector<std::pair<size_t, size_t>> out;
    if (table.cols == 0) return out;
    for (size_t i = 0; i < table.cells.size(); ++i) {
        const int32_t k = table.cells[i];
        if (k >= 0 && table.counts[size_t(k)] == 1) out.emplace_back(i % table.cols, i / table.cols);
    }
    return out;
}

std::vector<PixelEdit> replace_cell_patterns(const Picture& picture,
                                             std::span<const std::pair<uint64_t, uint64_t>> pairs) {
    const Picture copy = as_zero_one(picture);
    std::unordered_map<uint64_t, uint64_t> into;
    for (const auto& [from, to] : pairs) into.try_emplace(from, to);
    std::vector<PixelEdit> edits;
    const size_t cols = copy.width / 8, rows = copy.height / 8;
    for (size_t i = 0; i < cols * rows; ++i) {
        const size_t cx = i % cols, cy = i / cols;
        const uint64_t p = cell_pattern(copy, cx, cy);
        const auto it = into.find(p);
        if (it == into.end()) continue;
        const uint64_t q = it->second;
        for (size_t r = 0; r < 8; ++r)
            for (size_t k = 0; k < 8; ++k) {
                const unsigned bit = unsigned(8 * r + 7 - k);
                if (((p ^ q) >> bit & 1) == 0) continue;
                edits.emplace_back((8 * cy + r) * copy.width + 8 * cx + k, (q >> bit & 1) ? 0 : 1);
            }
    }
    std::sort(edits.begin(), edits.end());
    return edits;
}

std::optional<CellSnap> snap_cell_glyph(const Picture& picture, size_t x, size_t y) {
    const Picture copy = as_zero_one(picture);
    const size_t cols = copy.width / 8, rows = copy.height / 8;
    const size_t cx = x / 8, cy = y / 8;
    if (cx >= cols || cy >= rows) return std::nullopt;
    const uint64_t t = cell_pattern(copy, cx, cy);

    std::vector<uint64_t> candidates{0, full_pattern};
    std::unordered_map<uint64_t, size_t> counts{{0, 0}, {full_pattern, 0}};
    for (size_t i = 0; i < cols * rows; ++i) {
        if (i == cy * cols + cx) continue;
        const uint64_t p = cell_pattern(copy, i % cols, i / cols);
        auto [it, fresh] = counts.try_emplace(p, 0);
        if (fresh) candidates.push_back(p);
        ++it->second;
    }
    CellSnap out;
    out.cx = cx;
    out.cy = cy;
    const auto own = counts.find(t);
    const size_t e = own == counts.end() ? 0 : own->second;
    if (t == 0 || t == full_pattern || e > 0) {
        out.px = pattern_pixels(t);
        out.like = e;
        return out;
    }
    uint64_t best = candidates.front();
    size_t best_distance = size_t(std::popcount(best ^ t)), best_count = counts.at(best);
    for (uint64_t c : candidates) {
        const size_t d = size_t(std::popcount(c ^ t)), n = counts.at(c);
        if (d < best_distance || (d == best_distance && n > best_count))
            best = c, best_distance = d, best_count = n;
    }
    out.px = pattern_pixels(best);
    out.changed = best_distance;
    out.like = best_count;
    return out;
}

}  // namespace zentaril
