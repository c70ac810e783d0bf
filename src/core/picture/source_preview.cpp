#include "core/picture/source_preview.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/convert/colour/hex_color.h"
#include "core/convert/lanes/lanes.h"
#include "core/convert/colour/resample.h"
#include "core/convert/colour/rotate.h"

namespace zentaril {
namespace {

// The colour of every pixel byte laid over the matte at every alpha, one
// table a channel. Each entry is the compositing sum itself, so a look-up
// holds the same bits as working the pixel out.
class Composite {
public:
    explicit Composite(const Rgb8& background) : table_(3 * 256 * 256) {
        const float bg[3] = {float(background[0]), float(background[1]), float(background[2])};
        for (int c = 0; c < 3; ++c)
            for (int a = 0; a < 256; ++a) {
                const float t = float(a) / 255.0f;
                for (int p = 0; p < 256; ++p)
                    table_[(size_t(c) * 256 + size_t(a)) * 256 + size_t(p)] =
                        bg[c] * (1.0f - t) + float(p) * t;
            }
    }
    void operator()(const uint8_t* rgba, float* out) const {
        const size_t a = rgba[3];
        for (size_t c = 0; c < 3; ++c) out[c] = table_[(c * 256 + a) * 256 + rgba[c]];
    }
    [[nodiscard]] float channel(const uint8_t* rgba, size_t c) const {
        return table_[(c * 256 + rgba[3]) * 256 + rgba[c]];
    }

private:
    std::vector<float> table_;
};

// A quarter turn's rows are columns of the source. Made one at a time,
// each pixel of such a row lies a whole source row from the one before,
// and in a picture of hundreds of megabytes every read missed the caches
// and the page tables; a run of rows made together reads each source row's
// pixels side by side.
constexpr size_t quarter_run = 16;

// The rows of the source as the frame mirrors and turns it, laid over the
// matte, worked out from the decoded bytes whenever a row is asked for.
class TurnedRows {
public:
    TurnedRows(const DecodedPicture& picture, const FrameSettings& frame, const Turn& turn,
               const Rgb8& matte, const Rgb& fill)
        : picture_(picture), turn_(turn), composite_(matte), fill_(fill),
          flip_h_(frame.flip_h), flip_v_(frame.flip_v) {}

    [[nodiscard]] size_t width() const { return turn_.out_w; }
    [[nodiscard]] size_t height() const { return turn_.out_h; }
    // How many rows `rows` makes together at best.
    [[nodiscard]] size_t run() const { return quarter() ? quarter_run : 1; }
    // Nothing is made ahead of the rows.
    void prepare(size_t, size_t, size_t, size_t) {}

    // Pixels [x0, x1) of rows [r0, r1), three floats each, row r at
    // out + (r - r0) * stride.
    void rows(size_t r0, size_t r1, size_t x0, size_t x1, float* out, size_t stride) const {
        if (quarter()) {
            quarter_rows(r0, r1, x0, x1, out, stride);
            return;
        }
        for (size_t r = r0; r < r1; ++r)
            turned_row(picture_.width, picture_.height, turn_, fill_, r, x0, x1, out + (r - r0) * stride,
                       [&](size_t col, size_t row, float* v) { load(col, row, v); });
    }

    // The decoded bytes that alone make row y, when the turn keeps rows
    // whole (none or a half turn, with or without mirrors); null otherwise.
    [[nodiscard]] const uint8_t* source_row(size_t y) const {
        if (turn_.general || turn_.quarters % 2 == 1) return nullptr;
        const bool upside_down = flip_v_ != (turn_.quarters == 2);
        const size_t sy = upside_down ? picture_.height - 1 - y : y;
        return picture_.pixels.data() + sy * size_t(picture_.width) * 4;
    }
    [[nodiscard]] size_t source_row_bytes() const { return size_t(picture_.width) * 4; }

private:
    [[nodiscard]] bool quarter() const { return !turn_.general && turn_.quarters % 2 == 1; }

    // Pixel (x, y) of the mirrored source.
    void load(size_t x, size_t y, float* out) const {
        const size_t w = picture_.width;
        if (flip_h_) x = w - 1 - x;
        if (flip_v_) y = picture_.height - 1 - y;
        composite_(picture_.pixels.data() + (y * w + x) * 4, out);
    }

    // The pixels turned_row moves to rows [r0, r1): a quarter turn takes
    // pixel x of row r from the mirrored source's column r and row
    // h - 1 - x, three quarters from its column w - 1 - r and row x. The
    // pixels are read a block of columns x at a time, every row r of the
    // run for each block: the block's source rows give each row their
    // bytes side by side, held in the cache from the first row to the last.
    void quarter_rows(size_t r0, size_t r1, size_t x0, size_t x1, float* out, size_t stride) const {
        constexpr size_t block = 64;
        const size_t w = picture_.width, h = picture_.height;
        const bool one = turn_.quarters == 1;
        const uint8_t* from[block];
        for (size_t b0 = x0; b0 < x1; b0 += block) {
            const size_t n = std::min(block, x1 - b0);
            for (size_t i = 0; i < n; ++i) {
                const size_t my = one ? h - 1 - (b0 + i) : b0 + i;
                from[i] = picture_.pixels.data() + (flip_v_ ? h - 1 - my : my) * w * 4;
            }
            for (size_t r = r0; r < r1; ++r) {
                const size_t mx = one ? r : w - 1 - r;
                const size_t at = (flip_h_ ? w - 1 - mx : mx) * 4;
                float* dst = out + (r - r0) * stride + 3 * (b0 - x0);
                for (size_t i = 0; i < n; ++i) composite_(from[i] + at, dst + 3 * i);
            }
        }
    }

    const DecodedPicture& picture_;
    Turn turn_;
    Composite composite_;
    Rgb fill_;
    bool flip_h_;
    bool flip_v_;
};

// The turned rows a general turn of the averaged source makes together.
constexpr size_t turn_run = 16;

// The rows of a general turn of the source averaged down first: the
// mirrored source's blocks of k x k pixels (fewer at the right and bottom
// edges) laid over the matte and averaged, the sums in the order of the
// block's rows, make a picture of ceil(w / k) x ceil(h / k), and that
// picture is turned. A turn reads every pixel of its turned picture from
// sixteen taps, so turning the source itself took time in proportion to
// the source however small the preview; turned after averaging it takes
// time in proportion to the preview, and the source is only read once.
//
// Nothing of the averaged picture is kept whole: for each band of turned
// rows `prepare` makes just the part their taps reach, a slanted strip,
// each of its rows a run of columns.
class AveragedTurnRows {
public:
    AveragedTurnRows(const DecodedPicture& picture, const FrameSettings& frame, size_t k,
                     const Rgb8& matte, const Rgb& fill)
        : picture_(picture), k_(k), w_((picture.width + k - 1) / k), h_((picture.height + k - 1) / k),
          turn_(plan_turn(w_, h_, frame.rotate)), composite_(matte), fill_(fill),
          flip_h_(frame.flip_h), flip_v_(frame.flip_v), begin_(h_), end_(h_), at_(h_) {}

    [[nodiscard]] size_t width() const { return turn_.out_w; }
    [[nodiscard]] size_t height() const { return turn_.out_h; }
    [[nodiscard]] size_t averaged_width() const { return w_; }
    [[nodiscard]] size_t averaged_height() const { return h_; }
    [[nodiscard]] size_t run() const { return turn_run; }

    // Makes the part of the averaged picture that pixels [x0, x1) of the
    // turned rows [r0, r1) read, in place of what the band before made.
    void prepare(size_t r0, size_t r1, size_t x0, size_t x1) {
        std::fill(begin_.begin(), begin_.end(), size_t(0));
        std::fill(end_.begin(), end_.end(), size_t(0));
        if (r0 >= r1 || x0 >= x1) return;
        reach(r0, r1, x0, x1);
        size_t floats = 0;
        for (size_t y = 0; y < h_; ++y) {
            at_[y] = floats;
            floats += 3 * (end_[y] - begin_[y]);
        }
        // One float spare, read by the last pixel's fourth lane.
        if (made_.size() < floats + 1) made_.resize(floats + 1);
        tbb::parallel_for(tbb::blocked_range<size_t>(0, h_, 16), [&](const auto& range) {
            for (size_t y = range.begin(); y != range.end(); ++y) {
                const size_t b = begin_[y], e = end_[y];
                if (b >= e) continue;
                // Where the row's blocks are of the same bytes as the row
                // above's (a flat picture, a canvas round a small one), the
                // columns both make have the same means.
                const size_t from = y > range.begin() ? std::max(b, begin_[y - 1]) : e;
                const size_t to = y > range.begin() ? std::min(e, end_[y - 1]) : e;
                if (from < to && same_blocks_as_above(y, from, to)) {
                    std::copy_n(made_.data() + at_[y - 1] + 3 * (from - begin_[y - 1]), 3 * (to - from),
                                made_.data() + at_[y] + 3 * (from - b));
                    average(y, b, from);
                    average(y, to, e);
                } else {
                    average(y, b, e);
                }
            }
        });
    }

    // Rows [r0, r1) (at most `run`), a stretch of columns at a time for
    // all of them: the rows next to one another read mostly the same
    // averaged pixels, which one stretch of them keeps in the cache, while
    // a whole row's taps reach more than it holds.
    void rows(size_t r0, size_t r1, size_t x0, size_t x1, float* out, size_t stride) const {
        constexpr size_t stretch = 256;
        for (size_t s0 = x0; s0 < x1; s0 += stretch)
            for (size_t r = r0; r < r1; ++r)
                turn_stretch(r, s0, std::min(x1, s0 + stretch), out + (r - r0) * stride + 3 * (s0 - x0));
    }

    [[nodiscard]] const uint8_t* source_row(size_t) const { return nullptr; }
    [[nodiscard]] size_t source_row_bytes() const { return 0; }

private:
    // Pixels [x0, x1) of turned row r, each as turn_row makes it, its three
    // channels side by side in four lanes (each lane the operations of
    // turn_row's sum for its channel, in its order, so it holds the same
    // bits); a tap's fourth float is the next pixel's first or, past a
    // row's last pixel, the one float made_ keeps spare.
    void turn_stretch(size_t r, size_t x0, size_t x1, float* dst) const {
        using lanes::F4;
        const TurnRowPlan plan(w_, h_, turn_, r);
        TurnTaps t;
        for (size_t x = x0; x < x1; ++x, dst += 3) {
            if (!plan.taps(x, t)) {
                std::copy(fill_.begin(), fill_.end(), dst);
                continue;
            }
            float wx[4], wy[4];
            turn_weights(t.fx, wx);
            turn_weights(t.fy, wy);
            F4 sum = lanes::splat(0.0f);
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                const auto y = size_t(t.rows[j]);
                assert(size_t(t.cols[0]) >= begin_[y] && size_t(t.cols[3]) < end_[y]);
                // Where the row's column 0 would be, as an index that wraps
                // round to a real one once a column is added.
                const size_t row = at_[y] - 3 * begin_[y];
                F4 part = lanes::splat(0.0f);
#pragma GCC unroll 4
                for (int i = 0; i < 4; ++i)
                    part += lanes::splat(wx[i]) * lanes::load(made_.data() + (row + 3 * size_t(t.cols[i])));
                sum += lanes::splat(wy[j]) * part;
            }
            dst[0] = std::clamp(sum[0], 0.0f, 255.0f);
            dst[1] = std::clamp(sum[1], 0.0f, 255.0f);
            dst[2] = std::clamp(sum[2], 0.0f, 255.0f);
        }
    }

    struct Point {
        double x, y;
    };

    // Where the turn reads output pixel (x, y) in the averaged picture, in
    // its pixel indices, as TurnRowPlan works it out.
    [[nodiscard]] Point source_of(size_t x, size_t y) const {
        const double dx = double(x) + 0.5 - double(turn_.out_w) / 2.0;
        const double dy = double(y) + 0.5 - double(turn_.out_h) / 2.0;
        return {double(w_) / 2.0 + turn_.cosine * dx + turn_.sine * dy - 0.5,
                double(h_) / 2.0 + turn_.cosine * dy - turn_.sine * dx - 0.5};
    }

    // The columns [begin_, end_) of each averaged row that the taps of the
    // output pixels [x0, x1) of rows [r0, r1) read. The pixels lie in a
    // parallelogram; a pixel at (sx, sy) reads rows floor(sy) - 1 to
    // floor(sy) + 2 and the columns alike, clamped to the picture, and
    // reads nothing outside [-0.5, w - 0.5] x [-0.5, h - 0.5]. So row y is
    // read by the pixels with sy in [y - 2, y + 2), the first row's
    // interval reaching down to -0.5 and the last one's up to h - 0.5, and
    // its columns follow from the parallelogram's part between those two
    // lines. A hair of room round every bound stands for the rounding of
    // the pixels' own positions.
    void reach(size_t r0, size_t r1, size_t x0, size_t x1) {
        const Point corners[4] = {source_of(x0, r0), source_of(x1 - 1, r0), source_of(x1 - 1, r1 - 1),
                                  source_of(x0, r1 - 1)};
        double lowest = corners[0].y, highest = corners[0].y;
        for (const Point& p : corners) lowest = std::min(lowest, p.y), highest = std::max(highest, p.y);
        constexpr double hair = 1.0 / 64.0;
        const double W = double(w_), H = double(h_);
        if (highest < -0.5 - hair || lowest > H - 0.5 + hair) return;
        const auto last = ptrdiff_t(h_) - 1;
        const ptrdiff_t first_row = std::clamp<ptrdiff_t>(ptrdiff_t(std::floor(lowest)) - 2, 0, last);
        const ptrdiff_t last_row = std::clamp<ptrdiff_t>(ptrdiff_t(std::floor(highest)) + 2, 0, last);
        for (ptrdiff_t y = first_row; y <= last_row; ++y) {
            const double lo = (y == 0 ? -0.5 : double(y) - 2.0) - hair;
            const double hi = (y == last ? H - 0.5 : double(y) + 2.0) + hair;
            double left = INFINITY, right = -INFINITY;
            for (int i = 0; i < 4; ++i) {
                const Point& p = corners[i];
                const Point& q = corners[(i + 1) % 4];
                if (p.y >= lo && p.y <= hi) left = std::min(left, p.x), right = std::max(right, p.x);
                if (p.y == q.y) continue;
                for (const double line : {lo, hi})
                    if ((line - p.y) * (line - q.y) <= 0.0) {
                        const double x = p.x + (q.x - p.x) * (line - p.y) / (q.y - p.y);
                        left = std::min(left, x), right = std::max(right, x);
                    }
            }
            left = std::max(left, -0.5 - hair);
            right = std::min(right, W - 0.5 + hair);
            if (!(left <= right)) continue;
            const auto last_col = ptrdiff_t(w_) - 1;
            const ptrdiff_t b = std::clamp<ptrdiff_t>(ptrdiff_t(std::floor(left)) - 2, 0, last_col);
            const ptrdiff_t e = std::clamp<ptrdiff_t>(ptrdiff_t(std::floor(right)) + 3, 0, last_col);
            begin_[size_t(y)] = size_t(b);
            end_[size_t(y)] = size_t(e) + 1;
        }
    }

    // The decoded bytes of row y of the mirrored source (mirrored left to
    // right only when they are read).
    [[nodiscard]] const uint8_t* mirrored_row(size_t y) const {
        const size_t h = picture_.height;
        return picture_.pixels.data() + (flip_v_ ? h - 1 - y : y) * size_t(picture_.width) * 4;
    }

    // Whether the blocks of columns [i0, i1) of averaged row y (y > 0) are
    // whole and of the same bytes as those of the row above.
    [[nodiscard]] bool same_blocks_as_above(size_t y, size_t i0, size_t i1) const {
        const size_t w = picture_.width;
        if ((y + 1) * k_ > picture_.height) return false;
        const size_t x0 = i0 * k_, x1 = std::min(i1 * k_, w);
        const size_t first = flip_h_ ? w - x1 : x0;
        for (size_t my = y * k_; my < (y + 1) * k_; ++my)
            if (std::memcmp(mirrored_row(my) + first * 4, mirrored_row(my - k_) + first * 4, (x1 - x0) * 4) != 0)
                return false;
        return true;
    }

    // Columns [i0, i1) of averaged row y, into their place in made_: each
    // block's sums in named scalars, the block's rows one after the other.
    void average(size_t y, size_t i0, size_t i1) {
        const size_t w = picture_.width;
        const size_t y0 = y * k_, y1 = std::min(y0 + k_, size_t(picture_.height));
        float* mean = made_.data() + at_[y] + 3 * (i0 - begin_[y]);
        for (size_t i = i0; i < i1; ++i, mean += 3) {
            const size_t mx0 = i * k_, mx1 = std::min(mx0 + k_, w);
            float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;
            for (size_t my = y0; my < y1; ++my) {
                const uint8_t* row = mirrored_row(my);
                for (size_t mx = mx0; mx < mx1; ++mx) {
                    // The channels as values, not through an array: the
                    // sums waited on the array's stores.
                    const uint8_t* p = row + (flip_h_ ? w - 1 - mx : mx) * 4;
                    s0 += composite_.channel(p, 0);
                    s1 += composite_.channel(p, 1);
                    s2 += composite_.channel(p, 2);
                }
            }
            const auto count = float((mx1 - mx0) * (y1 - y0));
            mean[0] = s0 / count, mean[1] = s1 / count, mean[2] = s2 / count;
        }
    }

    const DecodedPicture& picture_;
    size_t k_, w_, h_;
    Turn turn_;
    Composite composite_;
    Rgb fill_;
    bool flip_h_, flip_v_;
    // Of each averaged row, the columns [begin_, end_) made for the band,
    // and where the first of them starts in made_.
    std::vector<size_t> begin_, end_, at_;
    std::vector<float> made_;
};

// A channel value clamped to 0-255 and cut to its whole part.
uint8_t to_byte(float v) { return uint8_t(std::clamp(v, 0.0f, 255.0f)); }

float clamp_keep_nan(float v, float lo, float hi) {
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return v;
}

// A shrunk side: the nearest whole number, halves away from zero, at least 1.
size_t scaled_side(size_t side, double scale) {
    return std::max<size_t>(1, size_t(std::llround(double(side) * scale)));
}

// The rows of the turned picture that some list of weights reads, [begin, end).
std::pair<size_t, size_t> inputs_read(const std::vector<SampleWeights>& lists, size_t from,
                                      size_t to) {
    size_t begin = SIZE_MAX, end = 0;
    for (size_t i = from; i < to; ++i)
        if (!lists[i].weights.empty()) {
            begin = std::min(begin, lists[i].first);
            end = std::max(end, lists[i].first + lists[i].weights.size());
        }
    return begin < end ? std::pair{begin, end} : std::pair<size_t, size_t>{0, 0};
}

// The output rows taken a band at a time: enough for the pool to share out,
// few enough that the band of turned rows they read stays small.
constexpr size_t band_rows = 64;

// The turned picture's rectangle `rect` resampled to w x h with the
// Lanczos kernel, first across (each turned row to w columns), then down;
// the columns of the turned rows a band reads are kept, and the rows two
// bands share are carried over rather than made again. `Rows` is
// TurnedRows or AveragedTurnRows.
template <typename Rows>
void shrink(Rows& turned, const Rect& rect, size_t w, size_t h, uint8_t* out) {
    const auto cols = resample_weights(turned.width(), rect.x0, rect.x1, w, Filter::lanczos);
    const auto rows = resample_weights(turned.height(), rect.y0, rect.y1, h, Filter::lanczos);
    const auto [col_begin, col_end] = inputs_read(cols, 0, w);
    if (col_begin == col_end) return;
    const size_t stride = w * 3;
    const size_t span = (col_end - col_begin) * 3;
    const size_t run = turned.run();
    size_t most_rows = 0;
    for (size_t i0 = 0; i0 < h; i0 += band_rows) {
        const auto [lo, hi] = inputs_read(rows, i0, std::min(h, i0 + band_rows));
        most_rows = std::max(most_rows, hi - lo);
    }
    const auto mid = std::make_unique_for_overwrite<float[]>(most_rows * stride);

    size_t held_lo = 0, held_hi = 0;  // the turned rows `mid` holds
    for (size_t i0 = 0; i0 < h; i0 += band_rows) {
        const size_t i1 = std::min(h, i0 + band_rows);
        const auto [lo, hi] = inputs_read(rows, i0, i1);
        if (lo == hi) continue;
        size_t first_new = lo;
        if (lo >= held_lo && lo < held_hi) {
            std::memmove(mid.get(), mid.get() + (lo - held_lo) * stride,
                         (held_hi - lo) * stride * sizeof(float));
            first_new = held_hi;
        }
        held_lo = lo;
        held_hi = hi;
        turned.prepare(first_new, hi, col_begin, col_end);
        const Rows& made = turned;
        tbb::parallel_for(tbb::blocked_range<size_t>(first_new, hi, run), [&](const auto& range) {
            // One float more than the rows, read by the last pixel's fourth lane.
            std::vector<float> values(std::min(run, range.size()) * span + 1);
            const uint8_t* previous = nullptr;  // the bytes of the row before, when it was made here
            for (size_t r = range.begin(); r != range.end();) {
                const size_t n = std::min(run, range.end() - r);
                float* dst = mid.get() + (r - lo) * stride;
                // A row of the same bytes as the one before (a flat picture,
                // a canvas around a small frame) resamples to the same row.
                const uint8_t* bytes = n == 1 ? made.source_row(r) : nullptr;
                if (bytes && previous && std::memcmp(bytes, previous, made.source_row_bytes()) == 0) {
                    std::copy(dst - stride, dst, dst);
                    ++r;
                    continue;
                }
                previous = bytes;
                made.rows(r, r + n, col_begin, col_end, values.data(), span);
                for (size_t m = 0; m < n; ++m, dst += stride) {
                    // A row of the same floats as the one before it (a
                    // quarter turn of a flat picture) resamples alike.
                    if (m > 0 && std::memcmp(values.data() + m * span, values.data() + (m - 1) * span,
                                             span * sizeof(float)) == 0) {
                        std::copy(dst - stride, dst, dst);
                        continue;
                    }
                    for (size_t j = 0; j < w; ++j) {
                        const SampleWeights& sw = cols[j];
                        if (sw.weights.empty()) {
                            std::fill(dst + 3 * j, dst + 3 * j + 3, 0.0f);
                            continue;
                        }
                        // Four lanes, of which the first three are the pixel's
                        // channels: each lane does the scalar sum's operations in
                        // its order, so it holds the same bits.
                        const float* in = values.data() + m * span + (sw.first - col_begin) * 3;
                        lanes::F4 sum = lanes::splat(0.0f);
                        for (size_t t = 0; t < sw.weights.size(); ++t)
                            sum += lanes::splat(sw.weights[t]) * lanes::load(in + 3 * t);
                        dst[3 * j] = sum[0], dst[3 * j + 1] = sum[1], dst[3 * j + 2] = sum[2];
                    }
                }
                r += n;
            }
        });
        tbb::parallel_for(tbb::blocked_range<size_t>(i0, i1), [&](const auto& range) {
            std::vector<float> acc(stride);
            for (size_t i = range.begin(); i != range.end(); ++i) {
                const SampleWeights& sw = rows[i];
                if (sw.weights.empty()) continue;
                std::fill(acc.begin(), acc.end(), 0.0f);
                for (size_t t = 0; t < sw.weights.size(); ++t) {
                    const float weight = sw.weights[t];
                    const float* in = mid.get() + (sw.first + t - lo) * stride;
                    for (size_t k = 0; k < stride; ++k) acc[k] += weight * in[k];
                }
                uint8_t* dst = out + i * w * 4;
                for (size_t j = 0; j < w; ++j) {
                    if (cols[j].weights.empty()) continue;
                    for (size_t c = 0; c < 3; ++c)
                        dst[4 * j + c] = to_byte(clamp_keep_nan(acc[3 * j + c], 0.0f, 255.0f));
                }
            }
        });
    }
}

// The whole factor a general turn's source is averaged down by before it
// is turned: the largest that leaves the turned picture at least 1.2 times
// the preview's longest side, so that the Lanczos kernel still does the
// last of the shrinking; 1 (no averaging) for a preview more than 5/12 of
// the turned picture's side.
size_t averaging_factor(size_t full_side, size_t preview_side) {
    return std::max<size_t>(1, 5 * full_side / (6 * std::max<size_t>(1, preview_side)));
}

// The full turned picture's rectangle (0, 0, W, H) in the turn of the
// averaged picture. Both turns are about their pictures' centres and the
// averaged picture is the source at 1 / k, so the one rectangle is the
// other shrunk by k and moved by the turned difference between the two
// centres (the averaged picture's last block may be a part block).
Rect averaged_rect(const AveragedTurnRows& turned, const Turn& full, size_t w, size_t h, size_t k) {
    const double kk = double(k);
    const double dx = double(w) / (2.0 * kk) - double(turned.averaged_width()) / 2.0;
    const double dy = double(h) / (2.0 * kk) - double(turned.averaged_height()) / 2.0;
    const double x0 = double(turned.width()) / 2.0 - double(full.out_w) / (2.0 * kk) +
                      (full.cosine * dx - full.sine * dy);
    const double y0 = double(turned.height()) / 2.0 - double(full.out_h) / (2.0 * kk) +
                      (full.sine * dx + full.cosine * dy);
    return Rect{x0, y0, x0 + double(full.out_w) / kk, y0 + double(full.out_h) / kk};
}

}  // namespace

CoreResult<SourcePreview> make_source_preview(const DecodedPicture& picture,
                                              const FrameSettings& frame, uint32_t max) {
    const Rgb8 matte = parse_hex_color(frame.matte);
    const Rgb fill{float(matte[0]), float(matte[1]), float(matte[2])};
    const Turn turn = plan_turn(picture.width, picture.height, frame.rotate);
    SourcePreview preview;
    preview.full_w = turn.out_w;
    preview.full_h = turn.out_h;
    const double scale =
        std::min(1.0, double(max) / double(std::max(preview.full_w, preview.full_h)));
    const bool shrunk = scale < 1.0;
    preview.w = shrunk ? scaled_side(preview.full_w, scale) : preview.full_w;
    preview.h = shrunk ? scaled_side(preview.full_h, scale) : preview.full_h;
    if (preview.w != 0 && preview.h > picture_memory_limit / 4 / preview.w)
        return std::unexpected(CoreError::message(
            "A preview of " + std::to_string(preview.w) + " x " + std::to_string(preview.h) +
            " pixels would take more memory than a picture may: ask for a smaller one."));

    // Every pixel starts as the matte colour, which a pixel that no source
    // pixel reaches keeps.
    preview.rgba.resize(preview.w * preview.h * 4);
    const uint8_t background[4] = {to_byte(fill[0]), to_byte(fill[1]), to_byte(fill[2]), 255};
    for (size_t i = 0; i < preview.rgba.size(); i += 4)
        std::memcpy(preview.rgba.data() + i, background, 4);

    const size_t k = turn.general && shrunk
                         ? averaging_factor(std::max(preview.full_w, preview.full_h),
                                            std::max(preview.w, preview.h))
                         : 1;
    if (k > 1) {
        AveragedTurnRows turned(picture, frame, k, matte, fill);
        const Rect rect = averaged_rect(turned, turn, picture.width, picture.height, k);
        shrink(turned, rect, preview.w, preview.h, preview.rgba.data());
        return preview;
    }
    TurnedRows turned(picture, frame, turn, matte, fill);
    if (shrunk) {
        const Rect whole{0.0, 0.0, double(preview.full_w), double(preview.full_h)};
        shrink(turned, whole, preview.w, preview.h, preview.rgba.data());
        return preview;
    }
    const size_t w = preview.w;
    const size_t run = turned.run();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, preview.h, run), [&](const auto& range) {
        std::vector<float> values(std::min(run, range.size()) * w * 3);
        for (size_t y = range.begin(); y < range.end(); y += run) {
            const size_t n = std::min(run, range.end() - y);
            turned.rows(y, y + n, 0, w, values.data(), w * 3);
            uint8_t* dst = preview.rgba.data() + y * w * 4;
            for (size_t x = 0; x < n * w; ++x)
                for (size_t c = 0; c < 3; ++c) dst[4 * x + c] = to_byte(values[3 * x + c]);
        }
    });
    return preview;
}

}  // namespace zentaril
