#include "core/scpu/scpu_data.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/convert/colour/colour.h"
#include "core/convert/lanes/parallel_rows.h"
#include "core/small_sort.h"

namespace zentaril {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

// The Lab distance of every pair of palette colours: every cost of the
// encoder is a lookup in it.
using Distances = std::array<std::array<float, 16>, 16>;

Distances distance_table(const PaletteRgb& palette) {
    std::array<Lab, 16> lab{};
    for (size_t c = 0; c < 16; ++c)
        lab[c] = srgb_to_lab(float(palette[c][0]), float(palette[c][1]), float(palette[c][2]));
    Distances d{};
    for (size_t a = 0; a < 16; ++a)
        for (size_t b = 0; b < 16; ++b) d[a][b] = std::sqrt(lab_distance(lab[a], lab[b]));
    return d;
}

// The cost of one line of a cell under [background, c1, c2, c3]: each pixel
// its distance to the nearest of the four, or of the cell's three at a
// pixel the background may not show on.
float scpu_line_cost(const Distances& d, const uint8_t* px, const std::array<uint8_t, 4>& colors,
                     bool barred) {
    float sum = 0.0f;
    for (size_t i = 0; i < 4; ++i) {
        const std::array<float, 16>& row = d[px[i]];
        float best = infinity;
        for (size_t k = (i == 3 && barred) ? 1 : 0; k < 4; ++k)
            if (row[colors[k]] < best) best = row[colors[k]];
        sum += best;
    }
    return sum;
}

// One cell fitted with one triple: its eight backgrounds (entry 0 the
// badline's), its cost and its colours.
struct ScpuCellFit {
    std::array<uint8_t, 8> backgrounds{};
    float cost = 0.0f;
    std::array<uint8_t, 3> colors{};
};

// Lines 1-7 of a cell under one triple do not depend on the badline
// background, so each triple's line choices are made once a row and reused
// by every badline trial. Each entry is written before it is read, so a
// thread's scratch leaves them uninitialised.
struct TripleLines {
    std::array<uint8_t, 8> backgrounds;
    std::array<float, 8> costs;
};

constexpr size_t max_candidates = 11;
constexpr size_t max_triples = 1 + 165;  // the stored triple, then C(11, 3)

// One cell of a row as the encoder tries it: its pixels and the triples it
// tries, in order.
struct RowCell {
    std::array<uint8_t, 32> px{};
    std::array<std::array<uint8_t, 3>, max_triples> triples{};
    size_t count = 0;  // triples to try, the stored one first
    bool full_search = false;
};

// What the encoder of one row works in, made once for each pool thread
// before the rows run (about 290 KB) and handed from row to row.
struct RowScratch {
    std::vector<RowCell> cells = std::vector<RowCell>(scpu_columns);
    std::unique_ptr<TripleLines[]> lines = std::make_unique_for_overwrite<TripleLines[]>(scpu_columns * max_triples);
    std::vector<uint8_t> made = std::vector<uint8_t>(scpu_columns * max_triples);
};

// The encoder's view of one cell row: the pixels, the stored choices, the
// triples each cell tries, in order, and their line choices once made.
class RowEncoder {
public:
    RowEncoder(std::span<const uint8_t> colors, const ScpuData& stored, const Distances& d,
               size_t row, bool c64c, RowScratch& scratch)
        : colors_(colors), stored_(stored), d_(d), row_(row), c64c_(c64c), cells_(scratch.cells.data()),
          lines_(scratch.lines.get()), made_(scratch.made.data()) {
        std::fill_n(made_, scpu_columns * max_triples, uint8_t(0));
        for (size_t j = 0; j < scpu_columns; ++j) prepare_cell(j);
    }

    // The 40 cells under badline background b, and their summed cost.
    float fit_row_cells(uint8_t b, std::array<ScpuCellFit, scpu_columns>& out) {
        float total = 0.0f;
        for (size_t j = 0; j < scpu_columns; ++j) {
            out[j] = fit_cell(j, b);
            total += out[j].cost;
        }
        return total;
    }

private:
    void prepare_cell(size_t j) {
        RowCell& cell = cells_[j];
        for (size_t k = 0; k < 8; ++k)
            for (size_t i = 0; i < 4; ++i)
                cell.px[4 * k + i] = colors_[(8 * row_ + k) * scpu_width + 4 * j + i];
        const std::array<uint8_t, 3>& s = stored_.cells[row_ * scpu_columns + j];
        cell.triples[0] = {uint8_t(s[0] & 15), uint8_t(s[1] & 15), uint8_t(s[2] & 15)};
        cell.count = 1;

        // The colours that occur, the most frequent first, the lower colour
        // first among equals, at most 11.
        std::array<uint8_t, 16> counts{};
        for (uint8_t p : cell.px) ++counts[p];
        std::array<uint8_t, 16> c{};
        size_t n = 0;
        for (uint8_t col = 0; col < 16; ++col)
            if (counts[col]) c[n++] = col;
        small_stable_sort(c.begin(), c.begin() + long(n),
                          [&](uint8_t a, uint8_t b) { return counts[a] > counts[b]; });
        n = std::min(n, max_candidates);
        auto add = [&](uint8_t a, uint8_t b, uint8_t e) { cell.triples[cell.count++] = {a, b, e}; };
        cell.full_search = n >= 4;
        if (n >= 4) {
            for (size_t a = 0; a < n; ++a)
                for (size_t b = a + 1; b < n; ++b)
                    for (size_t e = b + 1; e < n; ++e) add(c[a], c[b], c[e]);
        } else if (n == 3) {
            add(c[0], c[1], c[2]);
        } else if (n == 2) {
            add(c[0], c[1], c[0]);
        } else if (n == 1) {
            add(c[0], c[0], c[0]);
        }
    }

    bool barred(size_t j, size_t k) const { return scpu_barred(4 * j + 3, 8 * row_ + k, c64c_); }

    const TripleLines& lines(size_t j, size_t t) {
        const size_t slot = j * max_triples + t;
        TripleLines& out = lines_[slot];
        if (made_[slot]) return out;
        const RowCell& cell = cells_[j];
        const std::array<uint8_t, 3>& tri = cell.triples[t];
        // Line 0 is the badline's, which `evaluate` fills in.
        out.backgrounds[0] = 0;
        out.costs[0] = 0.0f;
        for (size_t k = 1; k < 8; ++k) {
            const uint8_t* px = cell.px.data() + 4 * k;
            const bool bar = barred(j, k);
            uint8_t bg = uint8_t(stored_.backgrounds[(8 * row_ + k) * scpu_columns + j] & 15);
            float cost = scpu_line_cost(d_, px, {bg, tri[0], tri[1], tri[2]}, bar);
            if (cost > 0.0f)
                for (size_t i = 0; i < 4; ++i) {
                    const float trial = scpu_line_cost(d_, px, {px[i], tri[0], tri[1], tri[2]}, bar);
                    if (trial < cost) {
                        cost = trial;
                        bg = px[i];
                    }
                }
            out.backgrounds[k] = bg;
            out.costs[k] = cost;
        }
        made_[slot] = 1;
        return out;
    }

    ScpuCellFit evaluate(size_t j, size_t t, uint8_t b) {
        const RowCell& cell = cells_[j];
        const std::array<uint8_t, 3>& tri = cell.triples[t];
        const TripleLines& l = lines(j, t);
        ScpuCellFit fit;
        fit.colors = tri;
        fit.backgrounds = l.backgrounds;
        fit.backgrounds[0] = b;
        fit.cost = scpu_line_cost(d_, cell.px.data(), {b, tri[0], tri[1], tri[2]}, barred(j, 0));
        for (size_t k = 1; k < 8; ++k) fit.cost += l.costs[k];
        return fit;
    }

    // The stored triple, then (when it doesn't show the cell exactly) the
    // search, a triple replacing the best only when strictly cheaper.
    ScpuCellFit fit_cell(size_t j, uint8_t b) {
        ScpuCellFit best = evaluate(j, 0, b);
        const RowCell& cell = cells_[j];
        for (size_t t = 1; t < cell.count && best.cost != 0.0f; ++t) {
            ScpuCellFit trial = evaluate(j, t, b);
            if (trial.cost < best.cost) best = trial;
        }
        return best;
    }

    std::span<const uint8_t> colors_;
    const ScpuData& stored_;
    const Distances& d_;
    size_t row_;
    bool c64c_;
    RowCell* cells_;
    TripleLines* lines_;
    uint8_t* made_;
};

// One cell row: the stored badline background, then, unless that shows the
// row exactly, every other colour of the badline, a trial replacing the
// best only when its total is strictly lower.
void scpu_encode_row(std::span<const uint8_t> colors, const ScpuData& stored, const Distances& d,
                     size_t row, bool c64c, std::array<ScpuCellFit, scpu_columns>& best, RowScratch& scratch) {
    RowEncoder encoder(colors, stored, d, row, c64c, scratch);
    const uint8_t b0 = uint8_t(stored.backgrounds[row * 8 * scpu_columns] & 15);
    float best_total = encoder.fit_row_cells(b0, best);
    if (!(best_total > 0.0f)) return;
    std::array<bool, 16> on_line{};
    for (size_t x = 0; x < scpu_width; ++x) on_line[colors[8 * row * scpu_width + x]] = true;
    std::array<ScpuCellFit, scpu_columns> trial;
    for (uint8_t c = 0; c < 16; ++c) {
        if (!on_line[c] || c == b0) continue;
        const float total = encoder.fit_row_cells(c, trial);
        if (total < best_total) {
            best_total = total;
            best = trial;
        }
    }
}

// The codes of one line: a cell colour whose distance to the pixel is
// strictly smaller than the one held wins, codes 1-3 first, so ties go to
// the lower code and the background only wins when strictly nearer.
void scpu_code_line(std::span<const uint8_t> colors, const ScpuData& data, const Distances& d,
                    size_t y, bool c64c, uint8_t* out) {
    for (size_t x = 0; x < scpu_width; ++x) {
        const std::array<uint8_t, 3>& cell = data.cells[(y / 8) * scpu_columns + x / 4];
        const std::array<float, 16>& row = d[colors[y * scpu_width + x]];
        uint8_t code = 1;
        float held = row[cell[0] & 15];
        for (uint8_t k = 2; k <= 3; ++k)
            if (row[cell[k - 1] & 15] < held) {
                held = row[cell[k - 1] & 15];
                code = k;
            }
        if (!scpu_barred(x, y, c64c) && row[data.backgrounds[y * scpu_columns + x / 4] & 15] < held)
            code = 0;
        out[x] = code;
    }
}

void scpu_render_line(const ScpuData& data, size_t y, uint8_t* out) {
    for (size_t x = 0; x < scpu_width; ++x) {
        const uint8_t code = data.codes[y * scpu_width + x] & 3;
        const std::array<uint8_t, 3>& cell = data.cells[(y / 8) * scpu_columns + x / 4];
        out[x] = code == 0 ? data.backgrounds[y * scpu_columns + x / 4] : cell[code - 1];
    }
}

void check_data(const ScpuData& data, bool codes) {
    if ((codes && data.codes.size() < scpu_pixels) || data.cells.size() < scpu_cells ||
        data.backgrounds.size() < scpu_backgrounds)
        throw std::logic_error("SuperCPU data shorter than a picture's");
}

}  // namespace

ScpuEncoding encode_scpu(std::span<const uint8_t> pixels, const ScpuData& stored,
                         const PaletteRgb& palette, VicModel vic) {
    if (pixels.size() != scpu_pixels)
        throw std::logic_error("a SuperCPU picture of other than 160 x 200 pixels");
    check_data(stored, false);
    const bool c64c = vic == VicModel::c64c;
    const Distances d = distance_table(palette);
    std::vector<uint8_t> colors(scpu_pixels);
    for (size_t i = 0; i < scpu_pixels; ++i) colors[i] = pixels[i] & 15;

    std::vector<std::array<ScpuCellFit, scpu_columns>> rows(scpu_rows);
    PerThread<RowScratch> scratch([] { return RowScratch{}; });
    tbb::parallel_for(size_t(0), scpu_rows,
                      [&](size_t r) { scpu_encode_row(colors, stored, d, r, c64c, rows[r], scratch.local()); });

    ScpuEncoding out;
    ScpuData& data = out.data;
    data.cells.assign(scpu_cells, {0, 0, 0});
    data.backgrounds.assign(scpu_backgrounds, 0);
    data.codes.assign(scpu_pixels, 0);
    for (size_t r = 0; r < scpu_rows; ++r)
        for (size_t j = 0; j < scpu_columns; ++j) {
            const ScpuCellFit& fit = rows[r][j];
            data.cells[r * scpu_columns + j] = fit.colors;
            for (size_t k = 0; k < 8; ++k) data.backgrounds[(8 * r + k) * scpu_columns + j] = fit.backgrounds[k];
        }
    tbb::parallel_for(size_t(0), scpu_height, [&](size_t y) {
        scpu_code_line(colors, data, d, y, c64c, data.codes.data() + y * scpu_width);
    });
    out.shown = render_scpu(data);
    out.differs.resize(scpu_pixels);
    for (size_t i = 0; i < scpu_pixels; ++i) out.differs[i] = out.shown[i] != colors[i] ? 1 : 0;
    return out;
}

std::vector<uint8_t> render_scpu(const ScpuData& data) {
    check_data(data, true);
    std::vector<uint8_t> out(scpu_pixels);
    tbb::parallel_for(size_t(0), scpu_height,
                      [&](size_t y) { scpu_render_line(data, y, out.data() + y * scpu_width); });
    return out;
}

std::vector<uint8_t> scpu_data_bytes(const ScpuData& data) {
    check_data(data, true);
    std::vector<uint8_t> out(scpu_data_size, 0);
    for (size_t i = 0; i < scpu_cells; ++i) {
        const size_t row = i / scpu_columns, column = i % scpu_columns;
        for (size_t k = 0; k < 8; ++k) {
            const uint8_t* codes = data.codes.data() + (8 * row + k) * scpu_width + 4 * column;
            out[8 * i + k] = uint8_t((codes[0] & 3) << 6 | (codes[1] & 3) << 4 | (codes[2] & 3) << 2 |
                                     (codes[3] & 3));
        }
        const std::array<uint8_t, 3>& cell = data.cells[i];
        out[8000 + i] = uint8_t(cell[0] << 4 | (cell[1] & 15));
        out[9000 + i] = uint8_t(cell[2] & 15);
    }
    for (size_t j = 0; j < scpu_backgrounds; ++j) out[10000 + j] = data.backgrounds[j] & 15;
    return out;
}

Result<ScpuData> decode_scpu_data(std::span<const uint8_t> bytes) {
    if (bytes.size() != scpu_data_size)
        return std::unexpected(
            fmt::format("SuperCPU multicolor data is {} bytes, not {}", scpu_data_size, bytes.size()));
    ScpuData data;
    data.codes.resize(scpu_pixels);
    data.cells.resize(scpu_cells);
    data.backgrounds.resize(scpu_backgrounds);
    for (size_t i = 0; i < scpu_cells; ++i) {
        const size_t row = i / scpu_columns, column = i % scpu_columns;
        for (size_t k = 0; k < 8; ++k) {
            const uint8_t b = bytes[8 * i + k];
            uint8_t* codes = data.codes.data() + (8 * row + k) * scpu_width + 4 * column;
            for (size_t p = 0; p < 4; ++p) codes[p] = uint8_t(b >> (6 - 2 * p) & 3);
        }
        data.cells[i] = {uint8_t(bytes[8000 + i] >> 4), uint8_t(bytes[8000 + i] & 15),
                         uint8_t(bytes[9000 + i] & 15)};
    }
    for (size_t j = 0; j < scpu_backgrounds; ++j) data.backgrounds[j] = bytes[10000 + j] & 15;
    for (size_t r = 0; r < scpu_rows; ++r)
        std::fill_n(data.backgrounds.begin() + long(r * 320), scpu_columns, data.backgrounds[r * 320]);
    return data;
}

}  // namespace zentaril
