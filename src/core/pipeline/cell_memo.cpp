#include "core/pipeline/cell_memo.h"

#include <cstring>
#include <utility>

#include "core/convert/colour/resample.h"

namespace zentaril {
namespace {

// Floats compared by their bits, so that nothing a computation might tell
// apart (a signed zero, one NaN from another) is taken as the same.
bool same_bits(std::span<const float> a, std::span<const float> b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_image(const RgbImage& a, const RgbImage& b) {
    return a.width == b.width && a.height == b.height && same_bits(a.pixels, b.pixels);
}

// The settings as the key of a cell choice holds them: the strength and the
// edge protection, which the cell choice never reads, at their defaults, so
// that a step of either finds the cells of the step before.
Settings cells_key(const Settings& settings) {
    Settings keyed = settings;
    keyed.dither.strength = Dither{}.strength;
    keyed.edges = Edges{};
    return keyed;
}

// The most cell choices of one target the memo keeps: the method's and the
// plain run of an ordered method, at the two efforts.
constexpr size_t kept_cell_choices = 4;

}  // namespace

OwnParts::OwnParts(const RgbImage& target, std::shared_ptr<const OwnParts> last) {
    if (last && same_image(*last->target_, target)) {
        target_ = last->target_;
        lab_ = last->lab_;
        last_ = std::move(last);
    } else {
        target_ = std::make_shared<const RgbImage>(target);
    }
}

std::span<const Lab> OwnParts::lab() {
    if (!lab_) lab_ = std::make_shared<const std::vector<Lab>>(colors_to_lab(target_->pixels));
    return *lab_;
}

const std::optional<EdgeMask>& OwnParts::edges(float protect, uint32_t grow) {
    for (const EdgesPart& part : edges_)
        if (same_bits(part.protect, protect) && part.grow == grow) return *part.mask;
    std::shared_ptr<const std::optional<EdgeMask>> mask;
    if (last_)
        for (const EdgesPart& part : last_->edges_)
            if (same_bits(part.protect, protect) && part.grow == grow) mask = part.mask;
    if (!mask)
        mask = std::make_shared<const std::optional<EdgeMask>>(edge_mask(*target_, protect, grow));
    edges_.push_back(EdgesPart{protect, grow, std::move(mask)});
    return *edges_.back().mask;
}

const PictureScorer& OwnParts::scorer(size_t px_w, size_t px_h) {
    for (const ScorerPart& part : scorers_)
        if (part.px_w == px_w && part.px_h == px_h) return *part.scorer;
    std::shared_ptr<const PictureScorer> scorer;
    if (last_)
        for (const ScorerPart& part : last_->scorers_)
            if (part.px_w == px_w && part.px_h == px_h) scorer = part.scorer;
    if (!scorer) scorer = std::make_shared<const PictureScorer>(*target_, px_w, px_h);
    scorers_.push_back(ScorerPart{px_w, px_h, std::move(scorer)});
    return *scorers_.back().scorer;
}

bool OwnParts::same_inputs(const CellsPart& part, const CellInputs& inputs,
                           const Settings& keyed) {
    // The palette by its bytes: Lab is three floats with nothing between.
    static_assert(sizeof(PaletteLab) == 16 * 3 * sizeof(float));
    return part.method == inputs.method && part.allowed == inputs.allowed &&
           part.px_w == inputs.px_w && part.px_h == inputs.px_h && part.effort == inputs.effort &&
           part.rule.kind == inputs.rule.kind && part.rule.cw == inputs.rule.cw &&
           part.rule.ch == inputs.rule.ch && part.rule.colors == inputs.rule.colors &&
           std::memcmp(part.palette.data(), inputs.palette.data(), sizeof(PaletteLab)) == 0 &&
           same_bits(part.settings.dither.spread, keyed.dither.spread) && part.settings == keyed;
}

const std::optional<CellChoice>& OwnParts::cells(const CellInputs& inputs) {
    const Settings keyed = cells_key(inputs.settings);
    for (const CellsPart& part : cells_)
        if (same_inputs(part, inputs, keyed)) return *part.cells;
    std::shared_ptr<const std::optional<CellChoice>> cells;
    if (last_)
        for (const CellsPart& part : last_->cells_)
            if (same_inputs(part, inputs, keyed)) cells = part.cells;
    if (!cells) {
        cells = std::make_shared<const std::optional<CellChoice>>(
            solve_cells(lab(), target_->width, target_->height, inputs.palette, inputs.rule,
                        inputs.settings, inputs.allowed, inputs.method, inputs.px_w, inputs.px_h,
                        inputs.effort));
        ++cells_solved_;
    }
    cells_.push_back(CellsPart{inputs.palette, inputs.rule, keyed, inputs.allowed, inputs.method,
                               inputs.px_w, inputs.px_h, inputs.effort, std::move(cells)});
    return *cells_.back().cells;
}

std::shared_ptr<const OwnParts> CellMemo::last() const {
    std::lock_guard lock(mutex_);
    return last_;
}

void CellMemo::keep(OwnParts parts) {
    // The last parts' other cell choices of the same target come along, a
    // few of them: a refinement at quality "best" between two steps of a
    // slider at "fast" then leaves the fast cells to be taken again.
    if (parts.last_) {
        const auto& before = parts.last_->cells_;
        const size_t own = parts.cells_.size();
        for (const auto& part : before) {
            if (parts.cells_.size() >= kept_cell_choices) break;
            bool asked = false;
            for (size_t i = 0; i < own && !asked; ++i)
                asked = parts.cells_[i].cells == part.cells;
            if (!asked) parts.cells_.push_back(part);
        }
    }
    parts.last_.reset();
    auto kept = std::make_shared<const OwnParts>(std::move(parts));
    // The parts let go are freed outside the lock.
    std::shared_ptr<const OwnParts> old;
    std::lock_guard lock(mutex_);
    old = std::exchange(last_, std::move(kept));
}

void CellMemo::clear() {
    std::shared_ptr<const OwnParts> old;
    std::vector<Samples> old_samples;
    std::lock_guard lock(mutex_);
    old = std::exchange(last_, nullptr);
    old_samples = std::exchange(samples_, {});
}

RgbImage CellMemo::box_samples(const OwnedView& image, const Rect& rect, size_t w, size_t h,
                               const Rgb& fill) {
    const ResampleKey key = ResampleKey::of(image, rect, w, h, Filter::box, fill);
    {
        std::lock_guard lock(mutex_);
        for (const Samples& kept : samples_)
            if (kept.key.matches(key)) return kept.samples;
    }
    RgbImage samples = resample(image.view, rect, w, h, Filter::box, fill, false);
    std::lock_guard lock(mutex_);
    std::erase_if(samples_, [](const Samples& kept) { return kept.key.expired(); });
    samples_.insert(samples_.begin(), Samples{key, samples});
    if (samples_.size() > most_samples) samples_.pop_back();
    return samples;
}

}  // namespace zentaril
