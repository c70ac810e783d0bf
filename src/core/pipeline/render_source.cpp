#include "core/pipeline/render_source.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <unordered_set>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/convert/colour/colour.h"
#include "core/convert/conversion.h"
#include "core/convert/colour/format_info.h"
#include "core/convert/frame.h"
#include "core/convert/lanes/huge_pages.h"
#include "core/convert/colour/hex_color.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "core/convert/colour/resample.h"
#include "core/convert/colour/rotate.h"
#include "core/convert/colour/srgb_lanes.h"
#include "core/convert/target.h"

namespace zentaril {
namespace {

bool same_angle(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

RgbImage sized(size_t w, size_t h) {
    RgbImage image;
    image.width = w;
    image.height = h;
    image.pixels = large_buffer<float>(w * h * 3);
    return image;
}

// An sRGB value on the 0-255 scale into linear light by the formula (for
// values that need not be whole numbers).
float decode(float v) { return srgb_unit_to_linear(v / 255.0f); }

// The source as the frame turns and mirrors it (as rotate_source makes it)
// when the turn is none or quarter turns, in a buffer from `spares`, where
// it goes back when the last holder lets go of the picture.
SharedImage turned(const SharedImage& source, const FrameSettings& frame, const Rgb& fill,
                   const std::shared_ptr<SpareFloats>& spares) {
    if (normalized_angle(frame.rotate) == 0.0 && !frame.flip_h && !frame.flip_v) return source;
    auto made = std::make_unique<RgbImage>(
        rotate_image(*source, frame.rotate, frame.flip_h, frame.flip_v, fill, spares->take_largest()));
    return SharedImage(made.release(), [to = std::weak_ptr(spares)](const RgbImage* image) {
        // The picture was made here, not const: its buffer may be moved out.
        const std::unique_ptr<RgbImage> owned(const_cast<RgbImage*>(image));
        if (const auto kept = to.lock()) kept->give(std::move(owned->pixels));
    });
}

// The same for the general turn of a source mirrored already (whole, as
// rotate_image mirrors it before the turn): rows turned as they are read,
// into a buffer from `spares` that goes back there with the rows.
std::shared_ptr<const MadeRows> turned_rows(SharedImage mirrored, const Turn& turn, const Rgb& fill,
                                            const std::shared_ptr<SpareTurnFloats>& spares) {
    auto made = std::make_unique<KeptTurnRows>(std::move(mirrored), turn, fill, spares->take_largest());
    return std::shared_ptr<const MadeRows>(made.release(), [to = std::weak_ptr(spares)](const MadeRows* rows) {
        // The rows were made here, not const: their buffer may be moved out.
        const std::unique_ptr<KeptTurnRows> owned(static_cast<KeptTurnRows*>(const_cast<MadeRows*>(rows)));
        if (const auto kept = to.lock()) kept->give(owned->take_storage());
    });
}

}  // namespace

uint64_t prescale_factor(const Settings& settings, uint64_t source_w, uint64_t source_h) {
    const Filter filter = settings.frame.filter;
    if (filter == Filter::nearest || filter == Filter::majority) return 1;
    if (settings.format == Format::ecm || settings.format == Format::sprites) return 1;
    if (settings.w == 0 || settings.h == 0) return 1;
    const FormatInfo& info = format_info(settings.format);
    const Rect r = source_rect(source_w, source_h, settings.w, settings.h, info.px_w, info.px_h,
                               info.band, settings.frame);
    const double across = (r.x1 - r.x0) / double(info.px_w * settings.w);
    const double down = (r.y1 - r.y0) / double(info.px_h * settings.h);
    const double m = std::isnan(across) ? down : std::isnan(down) ? across : std::min(across, down);
    if (!std::isfinite(m)) return 1;
    uint64_t k = 1;
    while (2 * k <= std::min(source_w, source_h) && m >= 4.0 * double(2 * k)) k *= 2;
    return k;
}

bool render_key_matches(const RenderedSource& rendered, const Settings& settings) {
    const Settings n = normalize_settings(settings);
    return same_angle(rendered.rotate, n.frame.rotate) && rendered.flip_h == n.frame.flip_h &&
           rendered.flip_v == n.frame.flip_v &&
           rendered.charset_logo == (n.format == Format::ecm) &&
           rendered.matte == parse_hex_color(n.frame.matte) &&
           rendered.factor == prescale_factor(n, rendered.source_w, rendered.source_h);
}

void shrink_color_rows(const DecodedPicture& source, uint64_t k, const Rgb8& matte, size_t y,
                       RgbImage& out) {
    const std::unique_ptr<SrgbEncodeMemo> encode = std::make_unique<SrgbEncodeMemo>();
    shrink_color_rows(source, k, matte, y, out, *encode);
}

void shrink_color_rows(const DecodedPicture& source, uint64_t k, const Rgb8& matte, size_t y,
                       RgbImage& out, SrgbEncodeMemo& encode) {
    // The table's floats as doubles, as the sums add them: converted once
    // here rather than at each addition.
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (size_t i = 0; i < 256; ++i) t[i] = double(srgb_to_linear_table()[i]);
        return t;
    }();
    const size_t sw = source.width, sh = source.height;
    const size_t y0 = y * k, y1 = std::min<size_t>(y0 + k, sh);
    const float m[3] = {float(matte[0]), float(matte[1]), float(matte[2])};
    float* dst = out.row(y);
    // A whole block's count is a power of two when the shrink is by a power
    // of two (as the frame's shrinks are), and then it divides as its
    // reciprocal multiplies: both give the rounding of the same exact
    // quotient, and a multiplication takes a fraction of a division's time.
    // Other counts (a part block at the edge, another shrink) divide.
    const uint64_t whole = std::has_single_bit(k * k) ? k * k : 0;
    const double whole_reciprocal = whole != 0 ? 1.0 / double(whole) : 0.0;
    for (size_t x = 0; x < out.width; ++x) {
        const size_t x0 = x * k, x1 = std::min<size_t>(x0 + k, sw);
        // Named sums, not an array of three: the compiler kept an array in
        // memory, each addition waiting on the store of the one before.
        double s0 = 0, s1 = 0, s2 = 0;
        const uint8_t* top = source.pixels.data() + (y0 * sw + x0) * 4;
        const uint8_t* bottom = top + sw * 4;
        if (k == 2 && x1 == x0 + 2 && y1 == y0 + 2 && (top[3] & top[7] & bottom[3] & bottom[7]) == 255) {
            // A whole opaque block of the shrink by two, the loop below
            // written out: its four additions in the loop's order.
            s0 = (((s0 + table[top[0]]) + table[top[4]]) + table[bottom[0]]) + table[bottom[4]];
            s1 = (((s1 + table[top[1]]) + table[top[5]]) + table[bottom[1]]) + table[bottom[5]];
            s2 = (((s2 + table[top[2]]) + table[top[6]]) + table[bottom[2]]) + table[bottom[6]];
            dst[3 * x] = float(s0 * whole_reciprocal);
            dst[3 * x + 1] = float(s1 * whole_reciprocal);
            dst[3 * x + 2] = float(s2 * whole_reciprocal);
            continue;
        }
        for (size_t sy = y0; sy < y1; ++sy) {
            const uint8_t* p = source.pixels.data() + (sy * sw + x0) * 4;
            for (size_t sx = x0; sx < x1; ++sx, p += 4) {
                if (p[3] == 255) {
                    s0 += table[p[0]];
                    s1 += table[p[1]];
                    s2 += table[p[2]];
                } else {
                    const float t = float(p[3]) / 255.0f;
                    s0 += srgb_unit_to_linear((m[0] * (1.0f - t) + float(p[0]) * t) / 255.0f);
                    s1 += srgb_unit_to_linear((m[1] * (1.0f - t) + float(p[1]) * t) / 255.0f);
                    s2 += srgb_unit_to_linear((m[2] * (1.0f - t) + float(p[2]) * t) / 255.0f);
                }
            }
        }
        const uint64_t n = (x1 - x0) * (y1 - y0);
        if (n == whole) {
            dst[3 * x] = float(s0 * whole_reciprocal);
            dst[3 * x + 1] = float(s1 * whole_reciprocal);
            dst[3 * x + 2] = float(s2 * whole_reciprocal);
        } else {
            const double count = double(n);
            dst[3 * x] = float(s0 / count);
            dst[3 * x + 1] = float(s1 / count);
            dst[3 * x + 2] = float(s2 / count);
        }
    }
    // The row's means in linear light back to sRGB, a row at a time so
    // that the powers can be worked out several at once.
    encode_linear_row(dst, 3 * out.width, dst, encode);
}

void shrink_alpha_rows(const DecodedPicture& source, uint64_t k, size_t y, RgbImage& out) {
    const size_t sw = source.width, sh = source.height;
    const size_t y0 = y * k, y1 = std::min<size_t>(y0 + k, sh);
    float* dst = out.row(y);
    for (size_t x = 0; x < out.width; ++x) {
        const size_t x0 = x * k, x1 = std::min<size_t>(x0 + k, sw);
        uint64_t sum = 0;
        for (size_t sy = y0; sy < y1; ++sy) {
            const uint8_t* p = source.pixels.data() + (sy * sw + x0) * 4 + 3;
            for (size_t sx = x0; sx < x1; ++sx, p += 4) sum += *p;
        }
        const float mean = float(double(sum) / double((x1 - x0) * (y1 - y0)));
        dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = mean;
    }
}

void reshrink_row(const ShrunkSource& cached, uint64_t r, uint64_t source_w, uint64_t source_h,
                  size_t y, RgbImage& color, RgbImage* alpha) {
    const RgbImage& in = *cached.color;
    const uint64_t d = cached.factor;
    const size_t f0 = y * r, f1 = std::min<size_t>((y + 1) * r, in.height);
    float* dst = color.row(y);
    float* adst = alpha ? alpha->row(y) : nullptr;
    for (size_t x = 0; x < color.width; ++x) {
        const size_t i0 = x * r, i1 = std::min<size_t>((x + 1) * r, in.width);
        double sum[3] = {0, 0, 0}, asum = 0, weight = 0;
        for (size_t f = f0; f < f1; ++f) {
            const double wy = double(std::min<uint64_t>(source_h, (f + 1) * d) - f * d);
            const float* p = in.row(f);
            const float* a = cached.alpha ? cached.alpha->row(f) : nullptr;
            for (size_t i = i0; i < i1; ++i) {
                const double w = double(std::min<uint64_t>(source_w, (i + 1) * d) - i * d) * wy;
                for (int c = 0; c < 3; ++c) sum[c] += w * decode(p[3 * i + c]);
                if (a) asum += w * a[3 * i];
                weight += w;
            }
        }
        for (int c = 0; c < 3; ++c) dst[3 * x + c] = linear_to_srgb255(float(sum[c] / weight));
        if (adst) adst[3 * x] = adst[3 * x + 1] = adst[3 * x + 2] = float(asum / weight);
    }
}

DecodedRows::DecodedRows(std::shared_ptr<const DecodedPicture> picture, const Rgb8& matte,
                         bool alpha, const FrameSettings& frame, const Rgb& fill)
    : picture_(std::move(picture)),
      matte_{float(matte[0]), float(matte[1]), float(matte[2])},
      alpha_(alpha),
      flip_h_(frame.flip_h),
      flip_v_(frame.flip_v),
      turn_(plan_turn(picture_->width, picture_->height, frame.rotate)),
      fill_(fill) {}

void DecodedRows::mirrored(size_t x, size_t y, float* out) const {
    const size_t w = picture_->width, h = picture_->height;
    const uint8_t* p =
        picture_->pixels.data() + ((flip_v_ ? h - 1 - y : y) * w + (flip_h_ ? w - 1 - x : x)) * 4;
    if (alpha_) {
        out[0] = out[1] = out[2] = float(p[3]);
        return;
    }
    // As composite_over_background has it.
    const float t = float(p[3]) / 255.0f;
    for (int c = 0; c < 3; ++c) out[c] = matte_[c] * (1.0f - t) + float(p[c]) * t;
}

void DecodedRows::read(size_t y, size_t x0, size_t x1, float* out) const {
    turned_row(picture_->width, picture_->height, turn_, fill_, y, x0, x1, out,
               [&](size_t col, size_t row, float* v) { mirrored(col, row, v); });
}

MovedRows::MovedRows(SharedImage picture, const FrameSettings& frame)
    : picture_(std::move(picture)),
      flip_h_(frame.flip_h),
      flip_v_(frame.flip_v),
      turn_(plan_turn(picture_->width, picture_->height, frame.rotate)) {}

void MovedRows::read(size_t y, size_t x0, size_t x1, float* out) const {
    const size_t w = picture_->width, h = picture_->height;
    // A quarter turn reaches every pixel; nothing is filled.
    turned_row(w, h, turn_, Rgb{0, 0, 0}, y, x0, x1, out, [&](size_t col, size_t row, float* v) {
        const float* p = picture_->row(flip_v_ ? h - 1 - row : row) + 3 * (flip_h_ ? w - 1 - col : col);
        v[0] = p[0], v[1] = p[1], v[2] = p[2];
    });
}

KeptTurnRows::KeptTurnRows(SharedImage picture, const Turn& turn, const Rgb& fill,
                           TurnFloats storage)
    : picture_(std::move(picture)), turn_(turn), fill_(fill), turned_(std::move(storage)),
      made_(std::make_unique<Made[]>(turn.out_h)) {
    // A buffer is grown and never cut, and neither a fresh one nor a grown
    // one is written here: only the rows read more than once are, so the
    // pages of the others are never touched (a fresh buffer's are never
    // even mapped).
    const size_t n = turn_.out_w * turn_.out_h * 3;
    if (turned_.capacity() < n) turned_ = large_buffer<float, UncheckedInit<float>>(n);
    else if (turned_.size() < n) turned_.resize(n);
}

const float* KeptTurnRows::segment(size_t y, size_t x0, size_t x1, float* scratch) const {
    float* const row = turned_.data() + y * turn_.out_w * 3;
    if (x0 >= x1) return row + 3 * x0;
    const auto turn = [&](size_t begin, size_t end, float* out) {
        turn_kept_row(picture_->pixels.data(), picture_->width, picture_->height, turn_, fill_, y,
                      begin, end, out);
    };
    Made& made = made_[y];
    std::unique_lock lock(made.mutex);
    if (made.asked_begin == made.asked_end) {
        // The row's first read: turned where the reader asks, not kept.
        made.asked_begin = x0, made.asked_end = x1;
        lock.unlock();
        turn(x0, x1, scratch);
        return scratch;
    }
    made.asked_begin = std::min(made.asked_begin, x0);
    made.asked_end = std::max(made.asked_end, x1);
    // The run kept so far grows to take in [x0, x1): only the columns it
    // lacks are turned, and a column once kept is never written again, so
    // what the pointer shows stays as it is after the lock is let go.
    const auto keep = [&](size_t begin, size_t end) { turn(begin, end, row + 3 * begin); };
    if (made.begin == made.end) {
        keep(x0, x1);
        made.begin = x0, made.end = x1;
    } else {
        if (x0 < made.begin) keep(x0, made.begin), made.begin = x0;
        if (x1 > made.end) keep(made.end, x1), made.end = x1;
    }
    return row + 3 * x0;
}

size_t KeptTurnRows::turned_pixels() const {
    size_t n = 0;
    for (size_t y = 0; y < turn_.out_h; ++y) {
        const std::lock_guard lock(made_[y].mutex);
        n += made_[y].asked_end - made_[y].asked_begin;
    }
    return n;
}

void KeptTurnRows::read(size_t y, size_t x0, size_t x1, float* out) const {
    const float* made = segment(y, x0, x1, out);
    if (made != out) std::copy(made, made + 3 * (x1 - x0), out);
}

OwnedView RenderedSource::color_view() const {
    if (color_rows) return OwnedView(color_rows, SourceView(*color_rows, color_rows->width(), color_rows->height()));
    return OwnedView(color);
}

OwnedView RenderedSource::alpha_view() const {
    if (alpha_rows) return OwnedView(alpha_rows, SourceView(*alpha_rows, alpha_rows->width(), alpha_rows->height()));
    return OwnedView(alpha);
}

size_t RenderedSource::width() const {
    return color_rows ? color_rows->width() : color ? color->width : 0;
}

size_t RenderedSource::height() const {
    return color_rows ? color_rows->height() : color ? color->height : 0;
}

namespace {

RenderedSource render(const DecodedPicture& source, const std::shared_ptr<const DecodedPicture>& owner,
                      const Settings& settings, std::optional<RenderedSource> previous,
                      uint64_t kept_limit, uint64_t room) {
    const Rgb8 matte = parse_hex_color(settings.frame.matte);
    const uint64_t k = prescale_factor(settings, source.width, source.height);
    const bool logo = settings.format == Format::ecm;
    const FrameSettings& frame = settings.frame;

    RenderedSource out;
    out.rotate = frame.rotate;
    out.factor = k;
    out.matte = matte;
    out.flip_h = frame.flip_h;
    out.flip_v = frame.flip_v;
    out.charset_logo = logo;
    out.source_w = source.width;
    out.source_h = source.height;
    std::tie(out.box_w, out.box_h) = rotated_size(source.width, source.height, frame.rotate);
    if (previous) {
        out.shrunk = std::move(previous->shrunk);
        out.mirrored = std::move(previous->mirrored);
        out.rotated = std::move(previous->rotated);
        out.spares = previous->spares;
        out.turn_spares = previous->turn_spares;
        // The last picture goes now, so that a turn below can take its buffer.
        previous.reset();
    }

    // Renders of another angle, mirror pair, logo flag or matte are of no
    // further use.
    std::erase_if(out.rotated, [&](const RotatedSource& r) {
        return !(same_angle(r.rotate, frame.rotate) && r.charset_logo == logo &&
                 r.flip_v == frame.flip_v && r.flip_h == frame.flip_h && r.matte == matte);
    });
    for (const RotatedSource& r : out.rotated) {
        if (r.factor != k) continue;
        out.color = r.color;
        out.alpha = r.alpha;
        out.color_rows = r.color_rows;
        out.alpha_rows = r.alpha_rows;
        out.shrunk_w = r.shrunk_w;
        out.shrunk_h = r.shrunk_h;
        return out;
    }

    // Composites of another matte are of no use, and once a factor of 2 or
    // more is needed the full-size composite is let go: it is the largest
    // picture and every larger factor derives from a shrunk one.
    std::erase_if(out.shrunk, [&](const std::shared_ptr<const ShrunkSource>& s) {
        return s->matte != matte || (k >= 2 && s->factor < 2);
    });
    if (out.mirrored && std::ranges::find(out.shrunk, out.mirrored->of) == out.shrunk.end())
        out.mirrored.reset();
    std::shared_ptr<const ShrunkSource> shrunk;
    for (const auto& s : out.shrunk)
        if (s->factor == k) shrunk = s;

    const Rgb fill = logo ? Rgb{0, 0, 0} : Rgb{float(matte[0]), float(matte[1]), float(matte[2])};
    const uint64_t floats_bytes = uint64_t(source.width) * source.height * 12 * (source.has_alpha ? 2 : 1);
    if (!shrunk && k == 1 && owner && floats_bytes > kept_limit) {
        out.color_rows = std::make_shared<const DecodedRows>(owner, matte, false, frame, fill);
        if (source.has_alpha)
            out.alpha_rows = std::make_shared<const DecodedRows>(owner, matte, true, frame, Rgb{0, 0, 0});
        out.shrunk_w = source.width;
        out.shrunk_h = source.height;
        RotatedSource made{out.shrunk_w, out.shrunk_h, nullptr, nullptr, out.alpha_rows,
                           out.color_rows, frame.rotate, k, matte, frame.flip_h, frame.flip_v, logo};
        out.rotated.push_back(std::move(made));
        return out;
    }

    if (!shrunk) {
        auto made = std::make_shared<ShrunkSource>();
        made->factor = k;
        made->matte = matte;
        const ShrunkSource* divisor = nullptr;
        for (const auto& s : out.shrunk)
            if (s->factor > 0 && s->factor < k && k % s->factor == 0 &&
                (!divisor || s->factor > divisor->factor))
                divisor = s.get();
        if (divisor) {
            const uint64_t r = k / divisor->factor;
            const RgbImage& in = *divisor->color;
            RgbImage color = sized(ceil_div(in.width, r), ceil_div(in.height, r));
            std::optional<RgbImage> alpha;
            if (divisor->alpha) alpha = sized(color.width, color.height);
            tbb::parallel_for(size_t(0), color.height, [&](size_t y) {
                reshrink_row(*divisor, r, source.width, source.height, y, color,
                             alpha ? &*alpha : nullptr);
            });
            made->color = std::make_shared<const RgbImage>(std::move(color));
            if (alpha) made->alpha = std::make_shared<const RgbImage>(std::move(*alpha));
        } else if (k == 1) {
            made->color = std::make_shared<const RgbImage>(composite_over_background(source, matte));
            if (source.has_alpha)
                made->alpha = std::make_shared<const RgbImage>(alpha_to_rgb_f32(source));
        } else {
            RgbImage color = sized(ceil_div(source.width, k), ceil_div(source.height, k));
            tbb::parallel_for(tbb::blocked_range<size_t>(0, color.height), [&](const auto& rows) {
                const std::unique_ptr<SrgbEncodeMemo> encode = std::make_unique<SrgbEncodeMemo>();
                for (size_t y = rows.begin(); y != rows.end(); ++y)
                    shrink_color_rows(source, k, matte, y, color, *encode);
            });
            if (source.has_alpha) {
                RgbImage alpha = sized(color.width, color.height);
                tbb::parallel_for(size_t(0), alpha.height,
                                  [&](size_t y) { shrink_alpha_rows(source, k, y, alpha); });
                made->alpha = std::make_shared<const RgbImage>(std::move(alpha));
            }
            made->color = std::make_shared<const RgbImage>(std::move(color));
        }
        shrunk = made;
        out.shrunk.push_back(shrunk);
    }

    // A general turn is made as the conversion reads it: its frame reads
    // a window of the turned picture, and a step of the angle turns only
    // that.
    const Turn turn = plan_turn(shrunk->color->width, shrunk->color->height, frame.rotate);
    const bool mirror = frame.flip_h || frame.flip_v;
    if (!(turn.general && mirror && out.mirrored && out.mirrored->of == shrunk &&
          out.mirrored->flip_h == frame.flip_h && out.mirrored->flip_v == frame.flip_v))
        out.mirrored.reset();
    if (turn.general && mirror && !out.mirrored) {
        MirroredSource& made = out.mirrored.emplace();
        made.of = shrunk, made.flip_h = frame.flip_h, made.flip_v = frame.flip_v;
        made.color = std::make_shared<const RgbImage>(rotate_image(*shrunk->color, 0.0, frame.flip_h, frame.flip_v, fill));
        if (shrunk->alpha)
            made.alpha = std::make_shared<const RgbImage>(
                rotate_image(*shrunk->alpha, 0.0, frame.flip_h, frame.flip_v, Rgb{0, 0, 0}));
    }
    if (turn.general) {
        out.color_rows = turned_rows(mirror ? out.mirrored->color : shrunk->color, turn, fill, out.turn_spares);
        if (shrunk->alpha)
            out.alpha_rows = turned_rows(mirror ? out.mirrored->alpha : shrunk->alpha, turn, Rgb{0, 0, 0},
                                         out.turn_spares);
    } else if ((normalized_angle(frame.rotate) != 0.0 || mirror) && shrunk_bytes(*shrunk) > room / 2) {
        // A turned copy takes as much as its composite, and the two would not
        // fit in the room together: the rows are moved as they are read.
        out.color_rows = std::make_shared<const MovedRows>(shrunk->color, frame);
        if (shrunk->alpha) out.alpha_rows = std::make_shared<const MovedRows>(shrunk->alpha, frame);
    } else {
        out.color = turned(shrunk->color, frame, fill, out.spares);
        if (shrunk->alpha) out.alpha = turned(shrunk->alpha, frame, Rgb{0, 0, 0}, out.spares);
    }
    out.shrunk_w = shrunk->color->width;
    out.shrunk_h = shrunk->color->height;
    out.rotated.push_back(RotatedSource{out.shrunk_w, out.shrunk_h, out.alpha, out.color,
                                        out.alpha_rows, out.color_rows, frame.rotate, k, matte,
                                        frame.flip_h, frame.flip_v, logo});
    return out;
}

}  // namespace

uint64_t shrunk_bytes(const ShrunkSource& shrunk) {
    const auto bytes = [](const SharedImage& image) -> uint64_t {
        return image ? uint64_t(image->pixels.capacity()) * sizeof(float) : 0;
    };
    return bytes(shrunk.color) + bytes(shrunk.alpha);
}

RenderingBytes rendering_bytes(const RenderedSource& rendered) {
    RenderingBytes bytes;
    std::unordered_set<const void*> counted;
    const auto image_bytes = [&](const SharedImage& image) -> uint64_t {
        if (!image || !counted.insert(image.get()).second) return 0;
        return uint64_t(image->pixels.capacity()) * sizeof(float);
    };
    const auto rows_bytes = [&](const std::shared_ptr<const MadeRows>& rows) -> uint64_t {
        if (!rows || !counted.insert(rows.get()).second) return 0;
        return rows->kept_bytes();
    };
    // The composites first: a render that neither mirrors nor turns shows
    // the composite itself, which is then no copy.
    for (const auto& shrunk : rendered.shrunk)
        bytes.shrunk += image_bytes(shrunk->color) + image_bytes(shrunk->alpha);
    if (rendered.mirrored)
        bytes.turned += image_bytes(rendered.mirrored->color) + image_bytes(rendered.mirrored->alpha);
    for (const RotatedSource& r : rendered.rotated)
        bytes.turned += image_bytes(r.color) + image_bytes(r.alpha) + rows_bytes(r.color_rows) + rows_bytes(r.alpha_rows);
    bytes.turned += image_bytes(rendered.color) + image_bytes(rendered.alpha) + rows_bytes(rendered.color_rows) +
                    rows_bytes(rendered.alpha_rows);
    if (rendered.spares) bytes.turned += uint64_t(rendered.spares->held()) * sizeof(float);
    if (rendered.turn_spares) bytes.turned += uint64_t(rendered.turn_spares->held()) * sizeof(float);
    return bytes;
}

RenderedSource render_source(std::shared_ptr<const DecodedPicture> source, const Settings& settings,
                             std::optional<RenderedSource> previous, uint64_t kept_limit,
                             uint64_t room) {
    const DecodedPicture& picture = *source;
    return render(picture, source, settings, std::move(previous), kept_limit, room);
}

RenderedSource render_source(const DecodedPicture& source, const Settings& settings,
                             std::optional<RenderedSource> previous) {
    return render(source, nullptr, settings, std::move(previous), 0, UINT64_MAX);
}

namespace {

// Where the content's centre sits in the rendered picture relative to plain
// division by the factor: the last shrunk column and row stand for more
// source pixels than there are, and the mirrors and the turn carry that
// overhang along.
std::array<double, 2> shrink_offset(const RenderedSource& rendered) {
    const double k = double(rendered.factor);
    double dx = double(rendered.source_w) - k * double(rendered.shrunk_w);
    double dy = double(rendered.source_h) - k * double(rendered.shrunk_h);
    if (rendered.flip_h) dx = -dx;
    if (rendered.flip_v) dy = -dy;
    const double ex = dx / 2.0, ey = dy / 2.0;
    const double t = normalized_angle(rendered.rotate) * std::numbers::pi / 180.0;
    const double rx = ex * std::cos(t) - ey * std::sin(t);
    const double ry = ex * std::sin(t) + ey * std::cos(t);
    const double cw = double(rendered.width());
    const double ch = double(rendered.height());
    return {cw / 2.0 + (rx - double(rendered.box_w) / 2.0) / k,
            ch / 2.0 + (ry - double(rendered.box_h) / 2.0) / k};
}

}  // namespace

Rect frame_to_source_rect(const RenderedSource& rendered, const Settings& settings) {
    const FormatInfo& info = format_info(settings.format);
    const Rect r = source_rect(rendered.source_w, rendered.source_h, settings.w, settings.h,
                               info.px_w, info.px_h, info.band, settings.frame);
    if (rendered.factor == 1) return r;
    const double k = double(rendered.factor);
    const auto [ox, oy] = shrink_offset(rendered);
    return Rect{r.x0 / k + ox, r.y0 / k + oy, r.x1 / k + ox, r.y1 / k + oy};
}

Rect source_to_frame_rect(const RenderedSource& rendered, const Rect& rect) {
    if (rendered.factor == 1) return rect;
    const double k = double(rendered.factor);
    const auto [ox, oy] = shrink_offset(rendered);
    return Rect{(rect.x0 - ox) * k, (rect.y0 - oy) * k, (rect.x1 - ox) * k, (rect.y1 - oy) * k};
}

RgbImage memo_frame(const ConvertJob& job, const RenderedSource* source, const Rect& rect, size_t w,
                    size_t h, const Rgb& matte) {
    const Filter filter = job.settings.frame.filter;
    if (source && source->frames && (source->color || source->color_rows))
        return source->frames->resampled(source->color_view(), rect, w, h, filter, matte);
    return resample_frame(job.source, rect, w, h, filter, matte);
}

std::vector<uint8_t> preview_target(const RenderedSource& rendered, const Settings& settings) {
    const Settings n = normalize_settings(settings);
    const PaletteRgb palette =
        choose_palette(n.palette, n.custom_palette ? &n.custom_palette->rgb : nullptr);
    static const RgbImage empty;
    const OwnedView color = rendered.color_view();
    const ConvertJob job{
        .settings = n,
        .source = color.view ? color.view : SourceView(empty),
        .palette = palette,
        .alpha = rendered.alpha_view().view,
        .source_size = {size_t(rendered.shrunk_w), size_t(rendered.shrunk_h)},
        .rect = frame_to_source_rect(rendered, n),
        .lab = palette_to_lab(palette),
        .allowed = allowed_mask(n.allowed),
    };
    return uncovered_mask(job, n.w, n.h);
}

}  // namespace zentaril
