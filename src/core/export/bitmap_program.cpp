#include "core/export/bitmap_program.h"

#include <fmt/format.h>

#include "core/convert/format_info.h"
#include "core/export/bitmap_codec.h"
#include "core/prg/bitmap_viewer.h"

namespace zentaril {
namespace {

bool is_raced(Format f) {
    return f == Format::hires16 || f == Format::mixed || f == Format::chunky160 ||
           f == Format::chunky80 || f == Format::hires240;
}

}  // namespace

Result<Program> bitmap_family_program(const Conversion& conversion, const Picture& picture) {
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
                                       0);
        }
        case Format::koala: {
            const std::optional<uint8_t> background =
                conversion.background ? conversion.background : s.cells.bg;
            const MulticolorEncoding e =
                multicolor_encode(picture, background, s.cells.reserve, conversion.palette);
            const std::span<const uint8_t> d(e.data);
            return build_bitmap_viewer(d.subspan(0, 8000), d.subspan(8000, 1000),
                                       d.subspan(9000, 1000), e.background, e.background);
        }
        default: break;
    }
    if (is_raced(s.format))
        // The raced viewers arrive with the turbo formats' programs.
        return std::unexpected(
            fmt::format("the C64 program of the {} format isn't built yet", enum_id(s.format)));
    if (!conversion.solution)
        return std::unexpected(
            fmt::format("no viewer for the {} format", format_info(s.format).name));
    return conversion.solution->viewer_program(picture.pixels);
}

Result<Program> build_format_program(const Conversion& conversion, const Picture& picture) {
    const Format f = conversion.settings.format;
    if (f == Format::hires || f == Format::koala || is_raced(f))
        return bitmap_family_program(conversion, picture);
    if (!conversion.solution) return std::unexpected("this format has no program");
    return conversion.solution->viewer_program(picture.pixels);
}

}  // namespace zentaril
