#include "core/pipeline/convert.h"

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bitmapspr/koala_sprites_stages.h"
#include "core/chars/charset_logo.h"
#include "core/chars/chars_solver.h"
#include "core/convert/cells/cells.h"
#include "core/convert/colour/colour.h"
#include "core/convert/dither/dither.h"
#include "core/convert/colour/edge_mask.h"
#include "core/convert/frame.h"
#include "core/convert/colour/hex_color.h"
#include "core/convert/metric/metric.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/optimize/optimize.h"
#include "core/convert/colour/palette.h"
#include "core/convert/target.h"
#include "core/convert/colour/resample.h"
#include "core/fli/fli_solution.h"
#include "core/flispr/fli_sprites_solution.h"
#include "core/hires240/hires240_convert.h"
#include "core/interlace/interlace_solution.h"
#include "core/pipeline/cell_memo.h"
#include "core/pipeline/mixed_convert.h"
#include "core/sprites/sheet_convert.h"
#include "core/sprites/sheet_solution.h"
#include "core/scpu/scpu_solution.h"

namespace zentaril {
namespace {

// What the own path gives beside the settings, palette and frame.
struct OwnPicture {
    Picture picture;
    RgbImage target;
    std::optional<EdgeMask> edges;
    std::optional<uint8_t> background;
};

RgbImage palette_image(const std::vector<uint8_t>& indices, size_t w, size_t h,
                       const PaletteRgb& palette) {
    RgbImage image = RgbImage::filled(w, h);
    for (size_t i = 0; i < indices.size(); ++i) {
        assert(indices[i] < 16);
        const Rgb8& c = palette[indices[i] & 15];
        image.pixels[3 * i] = float(c[0]);
        image.pixels[3 * i + 1] = float(c[1]);
        image.pixels[3 * i + 2] = float(c[2]);
    }
    return image;
}

// The majority filter: every pixel already is a palette colour, the
// majority of its supersamples; cells only decide which of those colours a
// cell may keep. Nothing is dithered, protected or optimised here.
OwnPicture own_majority(const ConvertJob& job, const FormatInfo& info) {
    const Settings& s = job.settings;
    const size_t w = s.w, h = s.h;
    const MajorityRender majority = render_majority(job, w, h);
    OwnPicture out;
    out.target = palette_image(majority.indices, w, h, job.palette);
    if (info.cells.kind == CellRule::Kind::free || info.cells.kind == CellRule::Kind::background) {
        const std::vector<Lab> lab = colors_to_lab(out.target.pixels);
        const PixelMasks masks = pixel_masks(lab, w, h, job.lab, info.cells, s, job.allowed);
        out.picture = Picture{quantize_nearest(out.target, job.lab, masks.masks), w, h};
        out.background = masks.background;
    } else {
        out.picture = Picture{majority.indices, w, h};
    }
    return out;
}

// The frame resampled at w x h: from the source's memo where there is a
// source, so that a conversion of an unchanged frame does not filter the
// source again.
RgbImage frame_of(const ConvertJob& job, const RenderedSource* source, size_t w, size_t h,
                  const Rgb& matte) {
    return memo_frame(job, source, job.rect, w, h, matte);
}

OwnPicture own_resampled(const ConvertJob& job, const RenderedSource* source, const FormatInfo& info,
                         const Rgb& matte) {
    const Settings& s = job.settings;
    const size_t w = s.w, h = s.h;
    OwnPicture out;
    out.target = apply_tone_and_matte(job, frame_of(job, source, w, h, matte));
    assert(out.target.width == w && out.target.height == h);
    // Everything up to the quantiser follows from the target and settings a
    // step of the dither strength leaves alone: it comes from the source's
    // memo where the last conversion had the same.
    CellMemo* memo = source && source->cells ? source->cells.get() : nullptr;
    OwnParts parts(out.target, memo ? memo->last() : nullptr);
    out.edges = parts.edges(s.edges.protect, s.edges.grow);
    const CellQuantizeJob quantizer{job.allowed, w, h, out.target, job.lab, s.dither, out.edges,
                                    info.px_w, info.px_h};

    // An ordered dither over cells chosen for its mixes can lose to plain
    // cells chosen for crisp edges; both are tried and the metric decides.
    std::vector<DitherMethod> runs;
    const bool has_cells =
        info.cells.kind == CellRule::Kind::free || info.cells.kind == CellRule::Kind::background;
    if (has_cells) {
        runs.push_back(s.dither.method);
        if (is_ordered(s.dither.method)) runs.push_back(DitherMethod::none);
    }
    const size_t effort = s.quality == Quality::best ? 32 : 1;

    const PictureScorer* scorer = runs.size() > 1 ? &parts.scorer(info.px_w, info.px_h) : nullptr;
    const CellChoice* kept = nullptr;
    std::optional<float> kept_score;
    for (DitherMethod method : runs) {
        const std::optional<CellChoice>& cells = parts.cells(
            CellInputs{job.lab, info.cells, s, job.allowed, method, info.px_w, info.px_h, effort});
        if (!cells) continue;
        Picture picture{quantize_cells(quantizer, &*cells), w, h};
        if (scorer) {
            const float score = scorer->score(picture.pixels, job.palette);
            // The first run stands unless a later one is strictly better.
            if (kept_score && !(score < *kept_score)) continue;
            kept_score = score;
        }
        out.picture = std::move(picture);
        kept = &*cells;
    }
    if (!kept) {
        out.picture = Picture{quantize_cells(quantizer, nullptr), w, h};
        if (memo) memo->keep(std::move(parts));
        return out;
    }
    // At quality "best" the optimiser improves the kept picture and cells
    // against the metric: with a diffusion method by re-diffusing changed
    // cells, otherwise by re-rendering them pixel by pixel. It works on a
    // copy, so the memo's cells stay as they were chosen.
    if (s.quality == Quality::best) {
        CellChoice improved = *kept;
        const DitherSetup setup = dither_setup(s.dither, job.lab, info.px_w, info.px_h);
        if (setup.form == DitherSetup::Form::diffusion)
            (void)optimize_cells_diffused(out.target, out.picture, improved, s.dither, job.palette,
                                          job.lab, info.px_w, info.px_h, out.edges, 3);
        else
            (void)optimize_cells(out.target, out.picture, improved, setup, job.palette, job.lab,
                                 info.px_w, info.px_h, out.edges, 3);
        out.background = improved.background;
    } else {
        out.background = kept->background;
    }
    if (memo) memo->keep(std::move(parts));
    return out;
}

Rgb matte_floats(const Settings& s) {
    const Rgb8 m = parse_hex_color(s.frame.matte);
    return Rgb{float(m[0]), float(m[1]), float(m[2])};
}

Conversion solution_conversion(SharedSolution solution, RgbImage target) {
    assert(solution);
    Conversion out;
    out.picture = solution->picture();
    out.background = solution->background();
    out.target = std::move(target);
    out.solution = std::move(solution);
    return out;
}

// `prepare_target` at the settings' size, its frame from the source's memo.
RgbImage memo_target(const ConvertJob& job, const RenderedSource* source) {
    const Settings& s = job.settings;
    if (s.frame.filter == Filter::majority) return prepare_target(job, s.w, s.h);
    return apply_tone_and_matte(job, frame_of(job, source, s.w, s.h, matte_floats(s)));
}

}  // namespace

Conversion conversion_from_solution(const ConvertJob& job, SharedSolution solution) {
    return solution_conversion(std::move(solution), prepare_target(job, job.settings.w, job.settings.h));
}

Rect blank_source_rect(const Settings& s, const FormatInfo& info, size_t source_w,
                       size_t source_h) {
    const double sw = double(source_w), sh = double(source_h);
    if (s.frame.place) {
        const auto [x0, y0, x1, y1] = *s.frame.place;
        const double wf = double(s.w + info.band), hf = double(s.h);
        const double sx = sw / ((x1 - x0) * wf), sy = sh / ((y1 - y0) * hf);
        return Rect{(double(info.band) - x0 * wf) * sx, -y0 * hf * sy, (wf - x0 * wf) * sx,
                    (hf - y0 * hf) * sy};
    }
    const double fa = aspect_factor(s.frame.aspect) * sw / sh;
    const double sa = sw / sh;
    const bool wider = sa > fa;
    const bool by_height = s.frame.mode == FrameMode::fill ? wider : !wider;
    double rw = by_height ? fa * sh : sw;
    double rh = by_height ? sh : sw / fa;
    rw /= s.frame.zoom;
    rh /= s.frame.zoom;
    const double left = s.frame.pan[0] * (sw - rw), top = s.frame.pan[1] * (sh - rh);
    return Rect{left, top, left + rw, top + rh};
}

Result<Conversion> convert(const Settings& settings, const RenderedSource* source) {
    const Settings s = normalize_settings(settings);
    const FormatInfo& info = format_info(s.format);
    const PaletteRgb palette =
        choose_palette(s.palette, s.custom_palette ? &s.custom_palette->rgb : nullptr);
    const Rgb matte = matte_floats(s);

    // With no source picture open, the picture is the conversion of a frame
    // of plain matte colour.
    RgbImage blank;
    const size_t blank_w = size_t(s.w) * info.px_w, blank_h = size_t(s.h) * info.px_h;
    if (!source) blank = RgbImage::filled(blank_w, blank_h, matte[0], matte[1], matte[2]);
    const ConvertJob job{
        s,
        source ? source->color_view().view : SourceView(blank),
        palette,
        source ? source->alpha_view().view : SourceView(),
        source ? std::array<size_t, 2>{source->shrunk_w, source->shrunk_h}
               : std::array<size_t, 2>{blank_w, blank_h},
        source ? frame_to_source_rect(*source, s) : blank_source_rect(s, info, blank_w, blank_h),
        palette_to_lab(palette),
        allowed_mask(s.allowed),
    };

    Conversion out;
    switch (s.format) {
        case Format::hires:
        case Format::koala:
        case Format::hires16:
        case Format::chunky160:
        case Format::chunky80: {
            OwnPicture own = s.frame.filter == Filter::majority ? own_majority(job, info)
                                                                : own_resampled(job, source, info, matte);
            out.picture = std::move(own.picture);
            out.target = std::move(own.target);
            out.edges = std::move(own.edges);
            out.background = own.background;
            break;
        }
        case Format::ecm: {
            Result<EcmLogoSolution> solved = convert_charset_logo(job);
            if (!solved) return std::unexpected(std::move(solved.error()));
            // The view's target from the frame memo: a tone step resamples
            // nothing.
            out = solution_conversion(std::make_shared<const EcmLogoSolution>(std::move(*solved)),
                                      memo_target(job, source));
            break;
        }
        case Format::mixed:
        case Format::hires240: {
            std::optional<RgbImage> frame;
            if (s.format == Format::hires240 && s.frame.filter != Filter::majority)
                frame = frame_of(job, source, s.w, s.h, matte);
            PlainConversion plain = s.format == Format::mixed
                                        ? convert_mixed(job, matte, source)
                                        : convert_hires240(job, s.w, s.h, frame ? &*frame : nullptr);
            out.picture = Picture{std::move(plain.indices), plain.width, plain.height};
            out.target = std::move(plain.target);
            out.edges = std::move(plain.edge_mask);
            break;
        }
        case Format::hireschars:
        case Format::mcchars:
        case Format::ecmchars: {
            // One target, from the frame memo, for the solver and the view.
            RgbImage target = memo_target(job, source);
            Result<CharsSolution> solved = solve_chars(job, target);
            if (!solved) return std::unexpected(std::move(solved.error()));
            out = solution_conversion(std::make_shared<const CharsSolution>(std::move(*solved)),
                                      std::move(target));
            break;
        }
        case Format::afli:
        case Format::fli: {
            // One target, from the frame memo, for the solver and the view.
            RgbImage target = memo_target(job, source);
            Result<FliSolution> solved = convert_fli(job, target);
            if (!solved) return std::unexpected(std::move(solved.error()));
            out = solution_conversion(std::make_shared<const FliSolution>(std::move(*solved)),
                                      std::move(target));
            break;
        }
        case Format::hiresspr:
        case Format::koalaspr: {
            // One target, from the frame memo, for the solver and the view.
            RgbImage target = memo_target(job, source);
            Result<KoalaSpritesSolution> solved = solve_koala_sprites(target, s, job.palette, job.allowed);
            if (!solved) return std::unexpected(std::move(solved.error()));
            out = solution_conversion(std::make_shared<const KoalaSpritesSolution>(std::move(*solved)),
                                      std::move(target));
            break;
        }
        case Format::hiresfli:
        case Format::koalafli: {
            RgbImage target = memo_target(job, source);
            Result<FliSpritesSolution> solved = convert_fli_sprites(job, target);
            if (!solved) return std::unexpected(std::move(solved.error()));
            out = solution_conversion(std::make_shared<const FliSpritesSolution>(std::move(*solved)),
                                      std::move(target));
            break;
        }
        case Format::sprites: {
            // The samples come from the source's memo and the target from
            // its frame memo: a step of the tone resamples nothing.
            SheetSampler sample;
            if (source && source->cells)
                sample = [&](const SourceView& image, size_t sw, size_t sh, const Rgb& fill) {
                    for (const OwnedView& shared : {source->color_view(), source->alpha_view()})
                        if (shared.view && shared.view.identity() == image.identity())
                            return source->cells->box_samples(shared, job.rect, sw, sh, fill);
                    return resample(image, job.rect, sw, sh, Filter::box, fill, false);
                };
            Result<SheetSolution> solved = convert_sprite_sheet(job, sample);
            if (!solved) return std::unexpected(std::move(solved.error()));
            out = solution_conversion(std::make_shared<const SheetSolution>(std::move(*solved)),
                                      memo_target(job, source));
            break;
        }
        case Format::koalascpu: {
            RgbImage target = memo_target(job, source);
            ScpuSolution solved = convert_scpu(job, target);
            out = solution_conversion(std::make_shared<const ScpuSolution>(std::move(solved)),
                                      std::move(target));
            break;
        }
        case Format::drazlace:
        case Format::mci: {
            RgbImage target = memo_target(job, source);
            InterlaceSolution solved = convert_interlace(
                job, target, s.format == Format::drazlace ? InterlaceKind::drazlace : InterlaceKind::mci);
            out = solution_conversion(std::make_shared<const InterlaceSolution>(std::move(solved)),
                                      std::move(target));
            break;
        }
        default:
            // Every format has its case above; only a value outside the
            // enumeration (a fault of the caller) comes here, and it says
            // which format it names.
            return std::unexpected("the " + std::string(enum_id(s.format)) +
                                   " format isn't built yet");
    }

    out.settings = s;
    out.palette = palette;
    if (source) {
        out.crop = source_to_frame_rect(*source, job.rect);
        out.src_size = {source->box_w, source->box_h};
    } else {
        out.crop = job.rect;
        out.src_size = {blank_w, blank_h};
    }
    return out;
}

}  // namespace zentaril
