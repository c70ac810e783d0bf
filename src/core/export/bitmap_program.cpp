#include "core/export/bitmap_program.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "core/convert/colour/format_info.h"
#include "core/export/bitmap_codec.h"
#include "core/export/raced_viewer.h"
#include "core/hires240/hires240_layout.h"
#include "core/mixed/mixed_blocks.h"
#include "core/bitmapspr/koala_sprites_solution.h"
#include "core/bitmapspr/sprite_viewer.h"
#include "core/chars/chars_solver.h"
#include "core/fli/fli_solution.h"
#include "core/fli/fli_viewer.h"
#include "core/flispr/fli_sprites_solution.h"
#include "core/flispr/fli_sprites_viewer.h"
#include "core/chars/logo_mode.h"
#include "core/interlace/interlace_solution.h"
#include "core/interlace/interlace_viewer.h"
#include "core/prg/logo_viewer.h"
#include "core/prg/sheet_viewer.h"
#include "core/sprites/sheet_solution.h"
#include "core/prg/bitmap_viewer.h"
#include "core/prg/chars_viewer.h"
#include "core/prg/raster_usage.h"

namespace zentaril {
namespace {

bool is_raced(Format f) {
    return f == Format::hires16 || f == Format::mixed || f == Format::chunky160 ||
           f == Format::chunky80 || f == Format::hires240;
}

// The raced viewer of the clock, with the line delays of the width it gets.
Result<Program> raced_program(bool at_64, const Picture& picture, const Mixed& layout) {
    const int64_t d = raced_line_delay(at_64, picture.width);
    return at_64 ? build_raced_viewer(picture, layout, d, d)
                 : build_raced_viewer_48(picture, layout, d, d);
}

// The settings' band within a picture of `height` lines, its ends moved
// down onto block boundaries where the chunky blocks around them need it.
Mixed raced_band(const Mixed& mixed, size_t height) {
    const uint64_t h = height;
    const uint64_t b = chunky_block_size(mixed.chunky).second;
    uint64_t start = std::min(mixed.y0, h);
    const uint64_t unclamped_end = std::max(mixed.y1, start);
    uint64_t end = std::min(unclamped_end, h);
    if (mixed.y0 < h) start -= start % b;
    if (unclamped_end < h) end = std::max(end - end % b, start);
    return Mixed{start, end, mixed.chunky};
}

Result<Program> raced_format_program(const Settings& s, const Picture& picture) {
    const bool at_64 = s.clock == Clock::mhz64;
    switch (s.format) {
        case Format::hires16: {
            // Always 64 MHz: its band is hires, 8 pixels a phi2 cycle.
            const Picture centred = center_raced_rows(picture);
            return raced_program(true, centred, Mixed{0, centred.height, ChunkySize::c2x2});
        }
        case Format::mixed: {
            const Mixed band = raced_band(s.mixed, picture.height);
            Picture snapped = picture;
            snap_picture_to_blocks(snapped, band);
            // At 48 MHz the band is Hires 240's: its fourth column of four
            // repeats the third.
            if (!at_64) pair_hires240_columns(snapped, size_t(band.y0), size_t(band.y1));
            return raced_program(at_64, snapped, band);
        }
        case Format::chunky160:
            return raced_program(at_64, scale_up(picture, 2, 1), Mixed{0, 0, ChunkySize::c2x1});
        case Format::chunky80:
            return raced_program(at_64, scale_up(picture, 4, 4), Mixed{0, 0, ChunkySize::c4x4});
        case Format::hires240: {
            // Always 48 MHz: its band is 6 pixels a phi2 cycle.
            auto [widened, layout] = widen_hires240(picture);
            return raced_program(false, widened, layout);
        }
        default: break;
    }
    throw std::logic_error("a raced program of a format that isn't raced");
}

}  // namespace

Result<Program> bitmap_family_program(const Conversion& conversion, const Picture& picture,
                                      const ViewerTune* tune) {
    const size_t cw = conversion.picture.width, ch = conversion.picture.height;
    if (picture.width != cw || picture.height != ch)
        return std::unexpected(fmt::format("the painted picture is {} × {}, the conversion {} × {}",
                                           picture.width, picture.height, cw, ch));
    const Settings& s = conversion.settings;
    switch (s.format) {
        case Format::hires: {
            const HiresEncoding e = hires_encode(picture, conversion.palette);
            const std::span<const uint8_t> d(e.data);
            return build_bitmap_viewer(d.subspan(0, 8000), d.subspan(8000, 1000), std::nullopt, 0,
                                       0, tune);
        }
        case Format::koala: {
            const std::optional<uint8_t> background =
                conversion.background ? conversion.background : s.cells.bg;
            const MulticolorEncoding e =
                multicolor_encode(picture, background, s.cells.reserve, conversion.palette);
            const std::span<const uint8_t> d(e.data);
            return build_bitmap_viewer(d.subspan(0, 8000), d.subspan(8000, 1000),
                                       d.subspan(9000, 1000), e.background, e.background, tune);
        }
        default: break;
    }
    if (is_raced(s.format)) return raced_format_program(s, picture);
    if (!conversion.solution)
        return std::unexpected(
            fmt::format("no viewer for the {} format", format_info(s.format).name));
    return conversion.solution->viewer_program(picture.pixels);
}

namespace {

// A format whose viewer plays a tune: the word its refusals call the
// viewer by, and the memory it keeps for the picture whatever the tune.
struct MusicViewer {
    Format format;
    const char* viewer;
    std::vector<KeptRange> kept;
    // The viewer's frame code calls the play where its kernel leaves time,
    // so it takes no tune at CIA speed.
    bool frame_call = false;
    // The time the play has is the span from its call to the viewer's next
    // interrupt, not all the frame's idle time.
    bool windowed = false;
};

std::vector<MusicViewer> music_viewers() {
    return {{Format::hires, "hires", bitmap_viewer_kept()},
            {Format::koala, "koala", bitmap_viewer_kept()},
            {Format::hireschars, "character", chars_viewer_kept(0)},
            {Format::mcchars, "character", chars_viewer_kept(1)},
            {Format::ecmchars, "character", chars_viewer_kept(2)},
            {Format::afli, "FLI", fli_viewer_kept(), true},
            {Format::fli, "FLI", fli_viewer_kept(), true},
            {Format::hiresfli, "FLI + sprites", fli_sprites_viewer_kept(), true},
            {Format::koalafli, "FLI + sprites", fli_sprites_viewer_kept(), true},
            {Format::hiresspr, "bitmap + sprites", sprite_viewer_kept(), true, true},
            {Format::koalaspr, "bitmap + sprites", sprite_viewer_kept(), true, true},
            // The logo's charset and the sheet's screens grow with the
            // picture: the table keeps the least, the viewer checks its own.
            {Format::ecm, "ECM logo", logo_viewer_kept(64)},
            {Format::sprites, "sprite sheet", sheet_viewer_kept(1)},
            {Format::drazlace, "interlace", interlace_viewer_kept()},
            {Format::mci, "interlace", interlace_viewer_kept()}};
}

bool is_interlace(Format f) { return f == Format::drazlace || f == Format::mci; }

std::string format_ids(const std::vector<Format>& formats) {
    std::string out;
    for (const Format f : formats) out += (out.empty() ? "" : ", ") + std::string(enum_id(f));
    return out;
}

// The viewer of `conversion` playing the tune, as it stands.
Result<Program> program_playing(const Conversion& conversion, const Picture& picture,
                                const ViewerTune& tune) {
    const Format f = conversion.settings.format;
    if (f == Format::hires || f == Format::koala)
        return bitmap_family_program(conversion, picture, &tune);
    if (const auto* fli = solution_cast<FliSolution>(conversion.solution))
        return fli->viewer_program_playing(picture.pixels, &tune);
    if (const auto* flispr = solution_cast<FliSpritesSolution>(conversion.solution))
        return flispr->viewer_program_playing(picture.pixels, &tune);
    if (const auto* ks = solution_cast<KoalaSpritesSolution>(conversion.solution))
        return ks->viewer_program_playing(picture.pixels, &tune);
    if (const auto* chars = solution_cast<CharsSolution>(conversion.solution))
        return chars->viewer_program_playing(picture.pixels, &tune);
    if (const auto* logo = solution_cast<EcmLogoSolution>(conversion.solution))
        return logo->viewer_program_playing(picture.pixels, &tune);
    if (const auto* sheet = solution_cast<SheetSolution>(conversion.solution))
        return sheet->viewer_program_playing(picture.pixels, &tune);
    if (const auto* lace = solution_cast<InterlaceSolution>(conversion.solution))
        return build_interlace_viewer(
            fit_interlace(lace->data, picture.pixels, palette_to_lab(lace->palette)).data, 0, &tune);
    throw std::logic_error("a music viewer without its solution");
}

}  // namespace

std::vector<Format> music_formats() {
    std::vector<Format> out;
    for (const MusicViewer& v : music_viewers()) out.push_back(v.format);
    return out;
}

namespace {

// The row of `format` in the music table, and the tune's room in its
// viewer's memory: fails with the export's sentence.
Result<MusicViewer> music_row(Format f, const ViewerTune& tune) {
    const auto viewers = music_viewers();
    const auto row = std::find_if(viewers.begin(), viewers.end(),
                                  [&](const MusicViewer& v) { return v.format == f; });
    if (row == viewers.end())
        return std::unexpected(fmt::format(
            "music in the {} viewer is not built yet; the formats whose viewers play a tune: {}",
            format_info(f).name, format_ids(music_formats())));
    if (row->frame_call && tune.cia) {
        std::vector<Format> cia;
        for (const MusicViewer& v : viewers)
            if (!v.frame_call) cia.push_back(v.format);
        return std::unexpected(tune_cia_refusal(row->viewer) +
                               "; the formats whose viewers play one: " + format_ids(cia));
    }
    if (auto room = check_tune_room(tune, row->kept, row->viewer); !room) {
        std::vector<Format> fitting;
        for (const MusicViewer& v : viewers)
            if (check_tune_room(tune, v.kept, v.viewer) && !(v.frame_call && tune.cia))
                fitting.push_back(v.format);
        return std::unexpected(
            room.error() + (fitting.empty() ? std::string("; no format's viewer has room for it")
                                            : "; formats that fit: " + format_ids(fitting)));
    }
    return *row;
}

}  // namespace

Result<std::array<uint64_t, 2>> music_left(const Conversion& conversion, const Picture& picture,
                                           const ViewerTune& tune) {
    const Format f = conversion.settings.format;
    if (is_interlace(f)) return interlace_tune_left();
    const auto viewers = music_viewers();
    const auto row = std::find_if(viewers.begin(), viewers.end(),
                                  [&](const MusicViewer& v) { return v.format == f; });
    if (row != viewers.end() && row->windowed) {
        auto stub = program_playing(conversion, picture, stub_tune(tune));
        if (!stub) return std::unexpected(std::move(stub.error()));
        auto window = sprite_viewer_tune_window(*stub);
        if (!window) return std::unexpected(std::move(window.error()));
        return std::array<uint64_t, 2>{window->pal, window->ntsc};
    }
    auto silent = build_format_program(conversion, picture);
    if (!silent) return std::unexpected(std::move(silent.error()));
    auto usage = measure_usage(silent->prg(), "");
    if (!usage) return std::unexpected(std::move(usage.error()));
    return std::array<uint64_t, 2>{usage->pal.left, usage->ntsc.left};
}

Result<void> music_check(Format f, const ViewerTune& tune, const TuneFit& fit) {
    auto row = music_row(f, tune);
    if (!row) return std::unexpected(std::move(row.error()));
    return check_tune_time(fit, tune.cia, row->viewer);
}

Result<Program> build_format_program(const Conversion& conversion, const Picture& picture,
                                     const ViewerTune* tune, TuneFit* fit) {
    const Format f = conversion.settings.format;
    if (tune) {
        auto row = music_row(f, *tune);
        if (!row) return std::unexpected(std::move(row.error()));
        // The tune's time is checked against what the viewer leaves without it.
        auto left = music_left(conversion, picture, *tune);
        if (!left) return std::unexpected(std::move(left.error()));
        auto fitted = fit_tune_time(*tune, row->viewer, (*left)[0], (*left)[1]);
        if (!fitted) return std::unexpected(std::move(fitted.error()));
        if (fit) *fit = *fitted;
        return program_playing(conversion, picture, *tune);
    }
    if (f == Format::hires || f == Format::koala || is_raced(f))
        return bitmap_family_program(conversion, picture);
    if (!conversion.solution) return std::unexpected("this format has no program");
    return conversion.solution->viewer_program(picture.pixels);
}

}  // namespace zentaril
