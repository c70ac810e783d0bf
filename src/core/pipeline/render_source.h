#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/convert/conversion.h"
#include "core/convert/lanes/huge_pages.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/resample.h"
#include "core/convert/colour/rotate.h"
#include "core/convert/colour/source_view.h"
#include "core/pipeline/cell_memo.h"
#include "core/pipeline/frame_memo.h"
#include "core/pipeline/resample_key.h"
#include "core/picture/source.h"
#include "core/settings/settings.h"
#include "core/spare_pool.h"

namespace zentaril {

// The source picture rendered once for framing: composited over the matte,
// shrunk by a power of two when it is much larger than the frame needs,
// then mirrored and turned. Every conversion of the same source reads it.
// It carries two caches so that zooming, turning back and forth or changing
// unrelated settings re-render little or nothing.

// A shrunk composite of the source for one factor and matte, neither
// mirrored nor turned. Immutable once made.
struct ShrunkSource {
    SharedImage color;
    uint64_t factor = 1;
    SharedImage alpha;  // the alpha as grey, same size; null without transparency
    Rgb8 matte{};
};

// Rows of a rendered picture made on demand rather than kept as a whole
// float picture, and the picture's size.
class MadeRows : public RowSource {
public:
    [[nodiscard]] virtual size_t width() const = 0;
    [[nodiscard]] virtual size_t height() const = 0;
    // The bytes of what the rows keep of what they made; nothing for rows
    // made anew at every read.
    [[nodiscard]] virtual uint64_t kept_bytes() const { return 0; }

protected:
    MadeRows() = default;
    MadeRows(const MadeRows&) = default;
    MadeRows& operator=(const MadeRows&) = default;
};

// The source at its own size (factor 1) made on demand from the decoded
// bytes, a row segment at a time: composited over the matte (or its alpha
// as grey), mirrored and turned, each float exactly what the kept render
// (composite_over_background or alpha_to_rgb_f32, then rotate_source)
// holds. A conversion then holds only what it reads, never a float copy of
// the whole picture.
class DecodedRows final : public MadeRows {
public:
    // `alpha`: the alpha as grey rather than the colours over `matte`;
    // `fill` is where the turn leaves no source pixel.
    DecodedRows(std::shared_ptr<const DecodedPicture> picture, const Rgb8& matte, bool alpha,
                const FrameSettings& frame, const Rgb& fill);
    [[nodiscard]] size_t width() const override { return turn_.out_w; }
    [[nodiscard]] size_t height() const override { return turn_.out_h; }
    void read(size_t y, size_t x0, size_t x1, float* out) const override;

private:
    // Pixel (x, y) of the mirrored, unturned picture.
    void mirrored(size_t x, size_t y, float* out) const;

    std::shared_ptr<const DecodedPicture> picture_;
    float matte_[3];
    bool alpha_, flip_h_, flip_v_;
    Turn turn_;
    Rgb fill_;
};

// A kept picture (a shrunk composite or its alpha) mirrored and turned by
// quarter turns as each row segment is read, for a render beside a picture
// so large that a whole turned copy would pass the picture memory limit:
// every float is the one rotate_image moves to its place, and nothing is
// stored. Safe to read from any thread.
class MovedRows final : public MadeRows {
public:
    // `frame`'s turn is a whole number of quarter turns for the picture.
    MovedRows(SharedImage picture, const FrameSettings& frame);
    [[nodiscard]] size_t width() const override { return turn_.out_w; }
    [[nodiscard]] size_t height() const override { return turn_.out_h; }
    void read(size_t y, size_t x0, size_t x1, float* out) const override;

private:
    SharedImage picture_;
    bool flip_h_, flip_v_;
    Turn turn_;
};

// The general turn of a kept picture (a composite or its alpha, mirrored
// already), each row segment turned when it is read: a conversion whose
// frame reads a window of the turned picture turns only that window and
// the filter's reach around it. A row's first read is turned into the
// reader's scratch, where the reader finds it in its cache, and nothing is
// stored: the frame reads each row once, and storing a photograph's turn
// wrote tens of megabytes back to memory that no one read again. From a
// row's second read on, its segments are kept for the readers after, each
// column turned once more at most. Every float is the one rotate_image
// holds in its place, since a turned pixel follows from its place alone
// (turn_kept_row). Safe to read from any thread.
//
// The buffer of the kept rows is never cleared: a row is written before it
// is read, and most rows are never written, so a fresh buffer's pages are
// mapped only where a row is kept.
using TurnFloats = std::vector<float, UncheckedInit<float>>;
class KeptTurnRows final : public MadeRows {
public:
    // The turned floats go into `storage`'s memory where it has the room.
    KeptTurnRows(SharedImage picture, const Turn& turn, const Rgb& fill, TurnFloats storage);
    [[nodiscard]] size_t width() const override { return turn_.out_w; }
    [[nodiscard]] size_t height() const override { return turn_.out_h; }
    void read(size_t y, size_t x0, size_t x1, float* out) const override;
    [[nodiscard]] const float* segment(size_t y, size_t x0, size_t x1, float* scratch) const override;
    // The buffer of the kept rows, whole: its pages are taken as rows are
    // kept, and a spare buffer's may all be taken already.
    [[nodiscard]] uint64_t kept_bytes() const override { return uint64_t(turned_.capacity()) * sizeof(float); }
    // How many pixels the readers have asked for so far, each row's from
    // the leftmost to the rightmost column asked for.
    [[nodiscard]] size_t turned_pixels() const;
    // The memory of the turned floats, taken out for another turn: nothing
    // may be read after.
    [[nodiscard]] TurnFloats take_storage() { return std::move(turned_); }

private:
    // Row y's kept columns [begin, end), one run that only grows, and the
    // run from the first to the last column read [asked_begin, asked_end),
    // empty before the row's first read.
    struct Made {
        std::mutex mutex;
        size_t begin = 0, end = 0;
        size_t asked_begin = 0, asked_end = 0;
    };

    SharedImage picture_;
    Turn turn_;
    Rgb fill_;
    // Written by the readers of rows read more than once, each column of a
    // row once, under its row's lock.
    mutable TurnFloats turned_;
    std::unique_ptr<Made[]> made_;
};

// The most bytes (colour and alpha together) the full-size floats of a
// source at factor 1 may take and still be kept; a larger source is read
// from its decoded bytes on demand.
inline constexpr uint64_t kept_source_limit = uint64_t(96) << 20;

// The float buffers of turned pictures no one holds any more, kept for the
// next turn of the same source: a Rotate step turns a picture of tens of
// megabytes, and in a buffer of the last step's it neither clears nor maps
// fresh memory. Quarter turns keep whole pictures in one pool, general
// turns their kept rows in another; at most two are kept in each (the
// colours and the alpha), and only while a rendering of the source lives.
// Safe to use from any thread.
using SpareFloats = SparePool<std::vector<float>, 2, &buffer_capacity<std::vector<float>>>;
using SpareTurnFloats = SparePool<TurnFloats, 2, &buffer_capacity<TurnFloats>>;

// A mirrored and turned render of a shrunk source.
struct RotatedSource {
    uint64_t shrunk_w = 0, shrunk_h = 0;
    SharedImage alpha;
    SharedImage color;
    std::shared_ptr<const MadeRows> alpha_rows, color_rows;  // made on demand instead
    double rotate = 0.0;
    uint64_t factor = 1;
    Rgb8 matte{};
    bool flip_h = false, flip_v = false, charset_logo = false;
};

// A shrunk composite and its alpha mirrored for a general turn, which
// turns the mirrored picture: the same at every angle, so a Rotate step
// with a mirror set takes it again rather than mirroring the whole picture
// into fresh memory.
struct MirroredSource {
    std::shared_ptr<const ShrunkSource> of;
    bool flip_h = false, flip_v = false;
    SharedImage color, alpha;
};

struct RenderedSource {
    // Shrunk composites of one matte colour, at most one a factor.
    std::vector<std::shared_ptr<const ShrunkSource>> shrunk;
    // The last general turn's mirrored composite, when it had a mirror.
    std::optional<MirroredSource> mirrored;
    // Renders of one angle, mirror pair, logo flag and matte, at most one a factor.
    std::vector<RotatedSource> rotated;

    // The render key: the angle (compared bit for bit), mirrors, logo flag,
    // matte and factor rendered.
    double rotate = 0.0;
    uint64_t factor = 1;
    Rgb8 matte{};
    bool flip_h = false, flip_v = false;
    bool charset_logo = false;  // the "ecm" charset logo turns over black

    SharedImage color;  // the rendered picture, sRGB 0-255
    SharedImage alpha;  // the alpha rendered the same way; null without transparency
    // Or the same made on demand (then `color` and `alpha` are null): for a
    // source at factor 1 too large to keep, from its decoded bytes; for any
    // other source by a general turn, turned as it is read.
    std::shared_ptr<const MadeRows> color_rows, alpha_rows;
    uint64_t shrunk_w = 0, shrunk_h = 0;  // before mirroring and turning
    uint64_t box_w = 0, box_h = 0;        // rotated size of the full source
    uint64_t source_w = 0, source_h = 0;  // the full-resolution source

    // The last frame resampled from `color`, for the next conversion of the
    // same frame.
    std::shared_ptr<FrameMemo> frames = std::make_shared<FrameMemo>();
    // Where the turned pictures' buffers go back when they are let go, for
    // the next rendering's turn.
    std::shared_ptr<SpareFloats> spares = std::make_shared<SpareFloats>();
    std::shared_ptr<SpareTurnFloats> turn_spares = std::make_shared<SpareTurnFloats>();
    // The parts of the last hires, multicolor or turbo conversion from it
    // that do not follow from the dither strength, for the next step of a
    // slider.
    std::shared_ptr<CellMemo> cells = std::make_shared<CellMemo>();

    // The rendered picture and its alpha as the conversion reads them,
    // kept or made on demand; the alpha's view is empty without
    // transparency.
    [[nodiscard]] OwnedView color_view() const;
    [[nodiscard]] OwnedView alpha_view() const;
    // The rendered picture's size (after mirroring and turning).
    [[nodiscard]] size_t width() const;
    [[nodiscard]] size_t height() const;
};

// The bytes a rendering keeps beside the source it renders: its shrunk
// composites, and the rest (the mirrored and turned copies, the rows a turn
// keeps and the spare buffers of its turns), each buffer counted once.
struct RenderingBytes {
    uint64_t shrunk = 0;
    uint64_t turned = 0;
};
[[nodiscard]] RenderingBytes rendering_bytes(const RenderedSource& rendered);
// The bytes of one shrunk composite, its colours and its alpha.
[[nodiscard]] uint64_t shrunk_bytes(const ShrunkSource& shrunk);

// Renders the source for the (normalised) settings, reusing what the
// previous rendering's caches hold and inheriting them. A source at factor 1
// whose floats would take more than `kept_limit` bytes is made on demand
// from `source`, which the rendering then holds.
// `room` is what the composite and its turned copy may take together beside
// the source: a mirror or quarter turn whose copy doesn't fit beside its
// composite is made as it is read (MovedRows) rather than kept whole.
[[nodiscard]] RenderedSource render_source(std::shared_ptr<const DecodedPicture> source,
                                           const Settings& settings,
                                           std::optional<RenderedSource> previous,
                                           uint64_t kept_limit = kept_source_limit,
                                           uint64_t room = UINT64_MAX);
// The same for a picture the rendering does not hold: every render is kept.
[[nodiscard]] RenderedSource render_source(const DecodedPicture& source, const Settings& settings,
                                           std::optional<RenderedSource> previous);

// Whether the rendering still serves the settings (not yet normalised).
[[nodiscard]] bool render_key_matches(const RenderedSource& rendered, const Settings& settings);

// The power-of-two shrink (at least 1) that leaves the frame at least 4 and
// fewer than 8 source pixels a hires pixel and a raster line.
[[nodiscard]] uint64_t prescale_factor(const Settings& settings, uint64_t source_w,
                                       uint64_t source_h);

// The part of the rendered picture the frame shows, in its own pixels.
[[nodiscard]] Rect frame_to_source_rect(const RenderedSource& rendered, const Settings& settings);

// A rectangle of the rendered picture back in rotated source space.
[[nodiscard]] Rect source_to_frame_rect(const RenderedSource& rendered, const Rect& rect);

// `resample_frame(job.source, rect, w, h, job's filter, matte)`, from the
// source's frame memo when `source` (the rendering `job.source` is the
// picture of) is given.
[[nodiscard]] RgbImage memo_frame(const ConvertJob& job, const RenderedSource* source, const Rect& rect,
                                  size_t w, size_t h, const Rgb& matte);

// One byte a target pixel (w x h of the normalised settings): 1 where the
// framed source leaves the pixel uncovered and it shows the matte.
[[nodiscard]] std::vector<uint8_t> preview_target(const RenderedSource& rendered,
                                                  const Settings& settings);

// The row jobs of the shrink. Output row `y` of a picture shrunk by `k`
// from the source: colours averaged in linear light (the matte mixed in
// under transparent pixels), or the plain mean of the alpha bytes.
void shrink_color_rows(const DecodedPicture& source, uint64_t k, const Rgb8& matte, size_t y,
                       RgbImage& out);
// The same with the row job's own memo of the sRGB encoding.
void shrink_color_rows(const DecodedPicture& source, uint64_t k, const Rgb8& matte, size_t y,
                       RgbImage& out, SrgbEncodeMemo& encode);
void shrink_alpha_rows(const DecodedPicture& source, uint64_t k, size_t y, RgbImage& out);
// Output row `y` of a cached picture of factor d reduced by r = k / d, each
// cached pixel weighed by the full-resolution pixels behind it, so that the
// result equals shrinking the source by k directly.
void reshrink_row(const ShrunkSource& cached, uint64_t r, uint64_t source_w, uint64_t source_h,
                  size_t y, RgbImage& color, RgbImage* alpha);

}  // namespace zentaril
