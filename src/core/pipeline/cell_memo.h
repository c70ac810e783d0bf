#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/cells/cells.h"
#include "core/convert/colour/colour.h"
#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/format_info.h"
#include "core/convert/colour/image.h"
#include "core/convert/metric/metric.h"
#include "core/convert/colour/palette.h"
#include "core/pipeline/resample_key.h"
#include "core/settings/settings.h"

namespace zentaril {

// The parts of a hires, multicolor or turbo conversion that follow from its
// target and a few settings but not from how strongly the pixels are
// dithered: the target in Lab, the edge mask, the scorer that judges an
// ordered dither's two runs, and the cell choice of every run. While the
// dither strength is dragged the target stays the same to the bit, and
// choosing every cell's colours again is most of a step's work; the parts
// of the last conversion are kept so that the next one takes them again.
//
// A part is taken again only when every input it was made from is the same
// bit for bit: the target's floats, and for the cells also the palette, the
// cell rule, the allowed colours, the method of the run, the pixel shape,
// the effort and the settings. Of the settings only the strength and the
// edge protection are left out of the cells' key, because the cell choice
// never reads them; every other field must be equal, and the spread, which
// weighs the prices, must have the same bits.

// What the cell choice of one run is made from besides the target.
struct CellInputs {
    const PaletteLab& palette;
    const CellRule& rule;
    const Settings& settings;
    uint16_t allowed;
    DitherMethod method;
    size_t px_w;
    size_t px_h;
    size_t effort;
};

// The parts of one target. A conversion starts a new one from the last
// conversion's parts, asks for the parts it needs (each computed on first
// need, or shared with the last parts where its inputs match) and hands it
// to the memo when it is done; once kept it is never changed again, so
// other conversions may read it at the same time.
class OwnParts {
public:
    // The parts of `target` (w x h, the settings' size). `last` may be
    // null; its parts are shared only when its target is bit for bit this
    // one.
    OwnParts(const RgbImage& target, std::shared_ptr<const OwnParts> last);

    [[nodiscard]] const RgbImage& target() const { return *target_; }

    // `colors_to_lab(target.pixels)`.
    [[nodiscard]] std::span<const Lab> lab();

    // `edge_mask(target, protect, grow)`.
    [[nodiscard]] const std::optional<EdgeMask>& edges(float protect, uint32_t grow);

    // `PictureScorer(target, px_w, px_h)`.
    [[nodiscard]] const PictureScorer& scorer(size_t px_w, size_t px_h);

    // `solve_cells` of the target's Lab under `inputs`.
    [[nodiscard]] const std::optional<CellChoice>& cells(const CellInputs& inputs);

    // How many cell choices were computed here rather than shared with the
    // last parts: for the tests of the memo.
    [[nodiscard]] size_t cells_solved() const { return cells_solved_; }

private:
    friend class CellMemo;

    struct EdgesPart {
        float protect;
        uint32_t grow;
        std::shared_ptr<const std::optional<EdgeMask>> mask;
    };
    struct ScorerPart {
        size_t px_w, px_h;
        std::shared_ptr<const PictureScorer> scorer;
    };
    // The key of a cell choice holds copies of its inputs.
    struct CellsPart {
        PaletteLab palette;
        CellRule rule;
        Settings settings;  // strength and edges at their defaults
        uint16_t allowed;
        DitherMethod method;
        size_t px_w, px_h, effort;
        std::shared_ptr<const std::optional<CellChoice>> cells;
    };
    [[nodiscard]] static bool same_inputs(const CellsPart& part, const CellInputs& inputs,
                                          const Settings& keyed);

    std::shared_ptr<const RgbImage> target_;
    // The last parts, only when their target is this one.
    std::shared_ptr<const OwnParts> last_;
    std::shared_ptr<const std::vector<Lab>> lab_;
    std::vector<EdgesPart> edges_;
    std::vector<ScorerPart> scorers_;
    std::vector<CellsPart> cells_;
    size_t cells_solved_ = 0;
};

// The parts of the last conversion of one rendered source.
class CellMemo {
public:
    // The parts kept last, or null.
    [[nodiscard]] std::shared_ptr<const OwnParts> last() const;
    // Keeps `parts` in place of the last ones. Their own link to the parts
    // before them is let go, so the memo never holds more than one
    // target's parts; the cell choices of the parts before that are of the
    // same target and were not asked for again stay with them, up to four
    // choices in all.
    void keep(OwnParts parts);
    // Forgets the parts kept, as if no conversion had been made.
    void clear();

    // `resample(image.view, rect, w, h, Filter::box, fill, false)`: the
    // samples a sprite sheet reads, taken again while the image (the very
    // one, still alive) and every argument are the same bit for bit, as
    // they are over a drag of a tone slider.
    [[nodiscard]] RgbImage box_samples(const OwnedView& image, const Rect& rect, size_t w, size_t h,
                                       const Rgb& fill);

private:
    struct Samples {
        ResampleKey key;
        RgbImage samples;
    };
    // The most samples kept: a sheet's colours and its alpha.
    static constexpr size_t most_samples = 2;

    mutable std::mutex mutex_;
    std::shared_ptr<const OwnParts> last_;
    std::vector<Samples> samples_;  // the latest first
};

}  // namespace zentaril
