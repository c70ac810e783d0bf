#include "core/picture/source_preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/convert/hex_color.h"
#include "core/convert/lanes.h"
#include "core/convert/resample.h"
#include "core/convert/rotate.h"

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

private:
    std::vector<float> table_;
};

// The rows of the source as the frame mirrors and turns it, laid over the
// matte, worked out from the decoded bytes whenever a row is asked for.
class TurnedRows {
public:
    TurnedRows(const DecodedPicture& picture, const FrameSettings& frame, const Turn& turn,
               const Rgb8& matte, const Rgb& fill)
        : picture_(picture), turn_(turn), composite_(matte), fill_(fill),
          flip_h_(frame.flip_h), flip_v_(frame.flip_v) {}

    // Pixels [x0, x1) of row y, three floats each.
    void row(size_t y, size_t x0, size_t x1, float* out) const {
        turned_row(picture_.width, picture_.height, turn_, fill_, y, x0, x1, out,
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
    // Pixel (x, y) of the mirrored source.
    void load(size_t x, size_t y, float* out) const {
        const size_t w = picture_.width;
        if (flip_h_) x = w - 1 - x;
        if (flip_v_) y = picture_.height - 1 - y;
        composite_(picture_.pixels.data() + (y * w + x) * 4, out);
    }

    const DecodedPicture& picture_;
    Turn turn_;
    Composite composite_;
    Rgb fill_;
    bool flip_h_;
    bool flip_v_;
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

// The turned picture resampled to w x h with the Lanczos kernel, first
// across (each turned row to w columns), then down; the columns of the
// turned rows a band reads are kept, and the rows two bands share are
// carried over rather than made again.
void shrink(const TurnedRows& turned, size_t full_w, size_t full_h, size_t w, size_t h,
            uint8_t* out) {
    const auto cols = resample_weights(full_w, 0.0, double(full_w), w, Filter::lanczos);
    const auto rows = resample_weights(full_h, 0.0, double(full_h), h, Filter::lanczos);
    const auto [col_begin, col_end] = inputs_read(cols, 0, w);
    if (col_begin == col_end) return;
    const size_t stride = w * 3;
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
        tbb::parallel_for(tbb::blocked_range<size_t>(first_new, hi), [&](const auto& range) {
            // One float more than the row, read by the last pixel's fourth lane.
            std::vector<float> values((col_end - col_begin) * 3 + 1);
            const uint8_t* previous = nullptr;  // the bytes of the row before, when it was made here
            for (size_t r = range.begin(); r != range.end(); ++r) {
                float* dst = mid.get() + (r - lo) * stride;
                // A row of the same bytes as the one before (a flat picture,
                // a canvas around a small frame) resamples to the same row.
                const uint8_t* bytes = turned.source_row(r);
                if (bytes && previous &&
                    std::memcmp(bytes, previous, turned.source_row_bytes()) == 0) {
                    std::copy(dst - stride, dst, dst);
                    continue;
                }
                previous = bytes;
                turned.row(r, col_begin, col_end, values.data());
                for (size_t j = 0; j < w; ++j) {
                    const SampleWeights& sw = cols[j];
                    if (sw.weights.empty()) {
                        std::fill(dst + 3 * j, dst + 3 * j + 3, 0.0f);
                        continue;
                    }
                    // Four lanes, of which the first three are the pixel's
                    // channels: each lane does the scalar sum's operations in
                    // its order, so it holds the same bits.
                    const float* in = values.data() + (sw.first - col_begin) * 3;
                    lanes::F4 sum = lanes::splat(0.0f);
                    for (size_t t = 0; t < sw.weights.size(); ++t)
                        sum += lanes::splat(sw.weights[t]) * lanes::load(in + 3 * t);
                    dst[3 * j] = sum[0], dst[3 * j + 1] = sum[1], dst[3 * j + 2] = sum[2];
                }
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

    const TurnedRows turned(picture, frame, turn, matte, fill);
    if (shrunk) {
        shrink(turned, preview.full_w, preview.full_h, preview.w, preview.h, preview.rgba.data());
        return preview;
    }
    const size_t w = preview.w;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, preview.h), [&](const auto& range) {
        std::vector<float> values(w * 3);
        for (size_t y = range.begin(); y != range.end(); ++y) {
            turned.row(y, 0, w, values.data());
            uint8_t* dst = preview.rgba.data() + y * w * 4;
            for (size_t x = 0; x < w; ++x)
                for (size_t c = 0; c < 3; ++c) dst[4 * x + c] = to_byte(values[3 * x + c]);
        }
    });
    return preview;
}

}  // namespace zentaril
