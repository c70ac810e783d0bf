#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/chars/logo_mode.h"
#include "core/convert/conversion.h"
#include "core/convert/colour/image.h"
#include "core/result.h"
#include "core/settings/settings.h"

namespace zentaril {

// The charset logo ("ecm"): every pixel of the picture becomes letter or
// ink, decided by the source's alpha or by its luminance against the matte,
// and its 8 x 8 cells become the glyphs of one charset. The source comes
// unshrunk, so everything done at the source's own resolution keeps one
// value a pixel at most.

// How much each pixel of the frame's bounding box is letter, 0 to 255 (a
// whole number), one float a pixel row by row, with the frame rectangle
// moved to the grid's origin. The buffer is left unset when it is made, so
// that the rows filling it in parallel are the first to touch its pages.
struct LetterWeights {
    std::unique_ptr<float[]> values;
    size_t cols = 0;
    size_t rows = 0;
    Rect rect;

    [[nodiscard]] std::span<const float> weights() const { return {values.get(), cols * rows}; }
};

// The thresholded, cleaned and fitted logo (w x h, 1 letter / 0 ink), a flag
// a cell (1 where the fit replaced its pattern) and the shape it used.
struct LogoMask {
    Picture picture;
    std::vector<uint8_t> changed;
    EcmShape shape = EcmShape::dark;
};

// The result of fitting a logo's patterns into a budget: a flag a cell, the
// rewritten picture (none when nothing had to change) and how many patterns
// were merged away.
struct GlyphFit {
    std::vector<uint8_t> changed;
    std::optional<Picture> picture;
    size_t merged = 0;
};

// The luminance 0-255 of an sRGB triple, in 32-bit floats.
[[nodiscard]] float logo_luminance(float r, float g, float b);

// Converts the job's unshrunk source into a charset logo. Fails only for a
// size below one cell.
[[nodiscard]] Result<EcmLogoSolution> convert_charset_logo(const ConvertJob& job);

// The steps of the conversion, in their order.
[[nodiscard]] LogoMask fit_charset_logo(const ConvertJob& job, const Ecm& ecm,
                                        const LogoLimits& limits);
// Row `y` of the mask of the black corners a rotation leaves (one byte a
// source pixel, 1 outside the picture): the row is cleared, then the
// exact-black runs touching its two ends are marked. `scratch` holds a row
// of the source's floats where the view makes its rows.
void mark_rotation_corners(const SourceView& source, size_t y, std::span<uint8_t> outside,
                           float* scratch = nullptr);
// The whole mask, its rows in parallel.
[[nodiscard]] std::unique_ptr<uint8_t[]> rotation_corner_mask(const SourceView& source);
// The shape that decides letters: the given one, or for auto alpha when the
// alpha straddles 128, else dark on a light border and light on a dark one.
// `outside` is the rotation-corner mask, or null when there is none.
[[nodiscard]] EcmShape resolve_logo_shape(const ConvertJob& job, EcmShape shape,
                                          const uint8_t* outside);

// The letter weights of the frame's bounding box in the source, a row at a
// time: how much each pixel is letter, 0 to 255, a whole number.
class LetterRows {
public:
    LetterRows(const ConvertJob& job, EcmShape shape, const uint8_t* outside);
    [[nodiscard]] size_t cols() const { return cols_; }
    [[nodiscard]] size_t rows() const { return rows_; }
    // The frame rectangle moved to the box's origin.
    [[nodiscard]] const Rect& rect() const { return rect_; }
    // The floats of scratch space `row` needs.
    [[nodiscard]] size_t scratch_floats() const { return 6 * cols_; }
    // Row `row` of the weights into `dst` (cols floats).
    void row(size_t row, float* dst, float* scratch) const;

private:
    const ConvertJob& job_;
    EcmShape shape_;
    const uint8_t* outside_;
    size_t xs_ = 0, ys_ = 0, cols_ = 0, rows_ = 0;
    Rect rect_;
    float matte_ = 0.0f;  // the matte's luminance over 255
};

// All the letter weights at once.
[[nodiscard]] LetterWeights logo_letter_weights(const ConvertJob& job, EcmShape shape,
                                                const uint8_t* outside);
// The weights box-filtered to w x h, across then down, each pass rounded to
// whole numbers.
[[nodiscard]] std::vector<float> resample_letter_weights(const LetterWeights& weights, size_t w,
                                                         size_t h);
// The same made a row of weights at a time, never holding them all: what
// the conversion uses.
[[nodiscard]] std::vector<float> filtered_letter_weights(const ConvertJob& job, EcmShape shape,
                                                         const uint8_t* outside, size_t w, size_t h);
// Flips every pixel whose four neighbours all differ from it (edge pixels
// never: a neighbour outside counts as the pixel itself).
[[nodiscard]] Picture clean_logo_mask(const Picture& picture);
// Merges the cheapest patterns into their nearest until `target` are left.
[[nodiscard]] GlyphFit fit_logo_glyphs(const Picture& picture, size_t target);

}  // namespace zentaril
