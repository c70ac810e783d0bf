#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/dither/diffusion_kernel.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/linear_light.h"
#include "core/convert/colour/palette.h"

namespace zentaril {

// The Lab range of the colours a mask allows, channel by channel. Always
// taken from the Lab palette, whatever space the error is carried in.
struct ColorBounds {
    float l_min, l_max, a_min, a_max, b_min, b_max;
};

// The bounds of the colours of `mask`; the mask must allow at least one.
[[nodiscard]] ColorBounds color_bounds(uint16_t mask, const PaletteLab& palette);

// The palette in the space the error is carried in: linear light (each Lab
// colour back to sRGB and decoded) or Lab itself.
struct DiffusionContext {
    PaletteLab lab_palette{};
    std::array<Rgb, 16> working_palette{};
    bool linear = false;
};
[[nodiscard]] DiffusionContext diffusion_context(const PaletteLab& palette, bool linear);

// A pixel's colour and the two errors it leaves, in the working space: the
// box error is measured from the wanted colour clamped into the mask's colour
// range, the relaxed error from a looser clamp that lets a pixel inside that
// range pass on more of a strong pull.
struct DiffusionPick {
    uint8_t index = 0;
    Rgb box_error{};
    Rgb relaxed_error{};
};

// Each channel clamped into the bounds.
[[nodiscard]] Lab clamp_to_bounds(const ColorBounds& bounds, const Lab& colour);
// Luminance clamped to the bounds' range widened by that range on each side,
// a and b to theirs widened by half on each side.
[[nodiscard]] Lab clamp_relaxed(const ColorBounds& bounds, const Lab& colour);

// Chooses the colour of one pixel from the wanted colour (the pixel's own
// plus the error it received) in the working space. With a non-zero jitter
// value and both of the pixel's two nearest colours in `pair_mask`, the
// choice between the two nearest follows the position along their segment
// shifted by the jitter, as long as that does not jump far in luminance.
[[nodiscard]] DiffusionPick diffusion_pick(const DiffusionContext& context, const Rgb& wanted,
                                           const ColorBounds& bounds, uint16_t mask,
                                           const PaletteLab& palette, float jitter,
                                           uint16_t pair_mask, const Rgb& source);

// The lightness `diffusion_pick` measures the source colour by: the L* of
// a linear-light source, or the L channel of a Lab one.
[[nodiscard]] float diffusion_source_lightness(const DiffusionContext& context, const Rgb& source);

// `diffusion_pick` for a caller that knows the source's lightness already
// (`diffusion_source_lightness` of the source) and, with `want_relaxed`
// false, never passes the relaxed error on: it is left equal to the box
// error then. Every other bit is `diffusion_pick`'s.
[[nodiscard]] DiffusionPick diffusion_pick_lit(const DiffusionContext& context, const Rgb& wanted,
                                               const ColorBounds& bounds, uint16_t mask,
                                               const PaletteLab& palette, float jitter,
                                               uint16_t pair_mask, float source_l,
                                               bool want_relaxed);

// Eight picks of one pixel side by side: lane k under its own wanted
// colour (working space), bounds, mask and pair mask; the jitter and the
// source's lightness are the pixel's. The caller fills the inputs and reads
// the outputs back.
struct PickLanes {
    float wanted[3][8];
    float bounds[6][8];  // l_min, l_max, a_min, a_max, b_min, b_max
    uint16_t mask[8];
    uint16_t pair_mask[8];
    uint8_t index[8];
    float box_error[3][8];
    float relaxed_error[3][8];
};

// Every lane's pick: the bits `diffusion_pick_lit` gives for that lane's
// inputs. Every lane's mask must allow at least one colour.
void diffusion_pick_lanes(const DiffusionContext& context, const PaletteLab& palette, float jitter,
                          float source_l, bool want_relaxed, PickLanes& lanes);

// For each of eight masks, the bits of the nearest colour of the mask to
// `lab` and of the nearest without it when the mask has another colour
// (the jitter's pair). A lane whose mask is 0 gets 0.
void nearest_pairs_lanes(const Lab& lab, const uint16_t* masks, const PaletteLab& palette,
                         uint16_t* pairs);


// Flat-area colour masks: for a pixel whose 9 x 9 neighbourhood varies by
// less than 1.0 in each Lab channel, the palette colours within 2.3 of the
// pixel's colour; 0 for every other pixel. Pixels whose `ignore` byte is 1
// are left out of every window (`ignore` may be empty). The last two results
// are kept and handed out again for the very same pixels, palette and ignore
// bytes; safe to call from any thread.
[[nodiscard]] std::vector<uint16_t> local_color_bounds(const RgbImage& image,
                                                       const PaletteLab& palette,
                                                       std::span<const uint8_t> ignore);

// The colour numbers and the final working colours (three floats a pixel) of
// an error diffusion.
struct DiffusionResult {
    std::vector<uint8_t> indices;
    std::vector<float> working;
};

// Error diffusion under per-pixel colour masks, row by row (odd rows right to
// left with mirrored taps when `serpentine`), the error carried in linear
// light or in Lab. `masks` (one a pixel, or empty for all colours) bound each
// pixel's colours; a pixel with a non-zero `no_diffusion` byte (may be empty)
// neither sends nor receives error; `near` (one a pixel) narrows a mask of 3
// or more colours to the colours of a flat area. A pixel whose mask allows no
// colour gets colour 0 and passes nothing on. The scan is sequential (the
// work each pixel does not owe to its neighbours' error is done beforehand
// in parallel) and shares nothing but read-only tables, so several pictures
// may be diffused at once.
[[nodiscard]] DiffusionResult error_diffuse(const RgbImage& image, const PaletteLab& palette,
                                            std::span<const uint16_t> masks,
                                            std::span<const uint8_t> no_diffusion,
                                            const DiffusionKernel& kernel, float strength,
                                            bool serpentine, bool linear,
                                            std::span<const uint16_t> near);


// The same, with the flat-area masks computed here: only when some pixel may
// take 3 or more colours, since narrowing never applies otherwise.
[[nodiscard]] DiffusionResult error_diffuse_masked(const RgbImage& image,
                                                   const PaletteLab& palette,
                                                   std::span<const uint16_t> masks,
                                                   std::span<const uint8_t> no_diffusion,
                                                   const DiffusionKernel& kernel, float strength,
                                                   bool serpentine, bool linear);

}  // namespace zentaril
