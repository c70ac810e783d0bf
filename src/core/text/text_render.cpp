#include "core/text/text_render.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "core/naming/user_names.h"
#include "core/text/builtin_fonts.h"
#include "core/text/coverage_raster.h"
#include "core/text/system_font.h"
#include "core/text/text_lines.h"

namespace zentaril {
namespace {

TextCoverage blank_coverage() { return TextCoverage{{0}, 1, 1}; }

std::string result_too_big(uint64_t w, uint64_t h) {
    return fmt::format("That text is {} \xC3\x97 {} pixels: too big (a smaller size or shorter text).",
                       w, h);
}

// Widens the canvas by one pixel, each pixel also lending its coverage to
// its right neighbour.
CoverageCanvas embolden(const CoverageCanvas& in) {
    CoverageCanvas out;
    out.w = in.w + 1;
    out.h = in.h;
    out.pixels.assign(out.w * out.h, 0);
    for (size_t y = 0; y < in.h; ++y) {
        const uint8_t* src = in.pixels.data() + y * in.w;
        uint8_t* dst = out.pixels.data() + y * out.w;
        for (size_t x = 0; x < in.w; ++x) {
            dst[x] = std::max(dst[x], src[x]);
            dst[x + 1] = std::max(dst[x + 1], src[x]);
        }
    }
    return out;
}

// The smallest box holding every non-zero pixel, or none.
std::optional<PixelBox> ink_box(const CoverageCanvas& canvas) {
    std::optional<PixelBox> box;
    for (size_t y = 0; y < canvas.h; ++y) {
        const uint8_t* row = canvas.pixels.data() + y * canvas.w;
        const uint8_t* first = std::find_if(row, row + canvas.w, [](uint8_t v) { return v != 0; });
        if (first == row + canvas.w) continue;
        const uint8_t* last = std::find_if(std::make_reverse_iterator(row + canvas.w),
                                           std::make_reverse_iterator(row),
                                           [](uint8_t v) { return v != 0; })
                                  .base();
        const auto left = int64_t(first - row), right = int64_t(last - row);
        if (!box) box = PixelBox{left, int64_t(y), right, int64_t(y)};
        box->left = std::min(box->left, left);
        box->right = std::max(box->right, right);
        box->bottom = int64_t(y) + 1;
    }
    return box;
}

Result<TextCoverage> crop(const CoverageCanvas& canvas) {
    const std::optional<PixelBox> box = ink_box(canvas);
    if (!box) return blank_coverage();
    if (box->width() * box->height() > text_result_limit)
        return std::unexpected(result_too_big(box->width(), box->height()));
    TextCoverage out;
    out.w = uint32_t(box->width());
    out.h = uint32_t(box->height());
    out.coverage.resize(size_t(out.w) * out.h);
    for (uint32_t y = 0; y < out.h; ++y)
        std::copy_n(canvas.pixels.data() + size_t(box->top + y) * canvas.w + size_t(box->left), out.w,
                    out.coverage.data() + size_t(y) * out.w);
    return out;
}

// Built-in fonts have no limit before drawing, yet their canvas can be
// vast and almost empty (hundreds of short lines at the largest size), so
// only the ink's box is drawn: the same pixels the whole canvas would give
// after cropping, within the size of the result limit.
Result<TextCoverage> render_builtin(BuiltinFont font, const std::vector<std::u32string>& lines,
                                    const TextRequest& request) {
    const std::optional<PixelBox> box =
        builtin_ink_box(font, lines, request.size, request.spacing);
    if (!box) return blank_coverage();
    const uint64_t width = box->width() + (request.bold ? 1 : 0);
    if (width * box->height() > text_result_limit)
        return std::unexpected(result_too_big(width, box->height()));
    CoverageCanvas canvas = draw_builtin(font, lines, request.size, request.spacing, *box);
    if (request.bold) canvas = embolden(canvas);
    return crop(canvas);
}

// A float rounded up to a whole count; negative and NaN give 0, too large
// values the largest count.
uint64_t ceil_count(double value) {
    if (!(value > 0)) return 0;
    const double up = std::ceil(value);
    return up >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : uint64_t(up);
}

// The scratch space of one render, sized by its largest glyph and reused
// for every glyph after it.
struct GlyphScratch {
    CurveCollector collector;
    CoverageRaster raster;
};

void draw_glyph(LoadedFont& font, uint32_t glyph, float x, float y, float hf, float vf,
                CoverageCanvas& canvas, GlyphScratch& scratch) {
    GlyphBox box;
    if (!font.outline(glyph, scratch.collector, box)) return;
    if (!(box.x_min < box.x_max && box.y_min < box.y_max)) return;
    const double xt = std::trunc(x), xf = x - xt;
    const double yt = std::trunc(y), yf = y - yt;
    const double left = xt + std::floor(xf + box.x_min * hf);
    const double top = yt + std::floor(yf - box.y_max * vf);
    const double right = xt + std::ceil(xf + box.x_max * hf);
    const double bottom = yt + std::ceil(yf - box.y_min * vf);
    // Only the part of the glyph's box inside the canvas is rasterised: a
    // damaged font's huge box then costs no more than the canvas.
    const double clip_left = std::max(left, 0.0), clip_top = std::max(top, 0.0);
    const double clip_right = std::min(right, double(canvas.w));
    const double clip_bottom = std::min(bottom, double(canvas.h));
    if (!(clip_left < clip_right && clip_top < clip_bottom)) return;
    const auto w = size_t(clip_right - clip_left), h = size_t(clip_bottom - clip_top);
    const float dx = float(x - clip_left), dy = float(y - clip_top);
    CoverageRaster& raster = scratch.raster;
    raster.reset(w, h);
    auto px = [&](const OutlinePoint& p) { return p.x * hf + dx; };
    auto py = [&](const OutlinePoint& p) { return -p.y * vf + dy; };
    for (const OutlineSegment& segment : scratch.collector.segments()) {
        if (const auto* line = std::get_if<Line>(&segment)) {
            raster.line(px(line->start), py(line->start), px(line->end), py(line->end));
        } else if (const auto* quad = std::get_if<Quad>(&segment)) {
            raster.quad(px(quad->start), py(quad->start), px(quad->control), py(quad->control),
                        px(quad->end), py(quad->end));
        } else {
            const auto& cubic = std::get<Cubic>(segment);
            raster.cubic(px(cubic.start), py(cubic.start), px(cubic.control1), py(cubic.control1),
                         px(cubic.control2), py(cubic.control2), px(cubic.end), py(cubic.end));
        }
    }
    const auto origin_x = size_t(clip_left), origin_y = size_t(clip_top);
    raster.for_each_coverage([&](size_t cx, size_t cy, float c) {
        const auto v = uint8_t(std::clamp<long>(std::lround(c * 255.0f), 0, 255));
        uint8_t& pixel = canvas.pixels[(origin_y + cy) * canvas.w + origin_x + cx];
        pixel = std::max(pixel, v);
    });
}

Result<TextCoverage> render_system(const std::vector<std::u32string>& lines,
                                   const TextRequest& request) {
    auto loaded = system_font(request.font);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    LoadedFont& font = **loaded;
    const auto lock = font.lock();

    const float size = float(request.size);
    const float asc = font.ascender(), desc = font.descender(), upem = font.units_per_em();
    const float extent = size * (asc - desc) / upem;
    const float sx = extent / float(request.pixel_w), sy = extent / float(request.pixel_h);
    const float hf = size / (upem * float(request.pixel_w));
    const float vf = size / (upem * float(request.pixel_h));
    const int64_t pitch =
        std::max<int64_t>(int64_t(std::ceil(asc * vf - desc * vf + font.line_gap() * vf)), 1);
    const float margin = std::max(sx, sy) / 4 + 2;
    const float spacing = float(request.spacing);

    // One glyph a character, looked up once for measuring and drawing.
    std::vector<uint32_t> glyphs;
    size_t characters = 0;
    for (const std::u32string& line : lines) characters += line.size();
    glyphs.reserve(characters);
    float widest = 0;
    for (const std::u32string& line : lines) {
        float width = 0;
        for (size_t c = 0; c < line.size(); ++c) {
            const uint32_t g = font.glyph(line[c]);
            if (c > 0) width += font.kerning(glyphs.back(), g) * hf;
            width += font.advance(g) * hf + spacing;
            glyphs.push_back(g);
        }
        widest = std::max(widest, width);
    }

    const uint64_t canvas_w = ceil_count(double(widest) + 2.0 * margin);
    const uint64_t canvas_h = ceil_count(double(lines.size()) * double(pitch) + 2.0 * margin);
    if (canvas_w > text_canvas_limit || canvas_h > text_canvas_limit ||
        (canvas_w + 2) * (canvas_h + 2) > text_canvas_limit)
        return std::unexpected("That text is too big: a smaller size or shorter text.");
    CoverageCanvas canvas;
    canvas.w = size_t(canvas_w + 2);
    canvas.h = size_t(canvas_h + 2);
    canvas.pixels.assign(canvas.w * canvas.h, 0);

    GlyphScratch scratch;
    size_t next_glyph = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        float x = margin;
        const float y = float(int64_t(i) * pitch) + margin + asc * vf;
        for (size_t c = 0; c < lines[i].size(); ++c) {
            const uint32_t g = glyphs[next_glyph++];
            if (c > 0) x += font.kerning(glyphs[next_glyph - 2], g) * hf;
            draw_glyph(font, g, x, y, hf, vf, canvas, scratch);
            x += font.advance(g) * hf + spacing;
        }
    }
    if (request.bold) canvas = embolden(canvas);
    return crop(canvas);
}

}  // namespace

Result<TextCoverage> render_text(const TextRequest& request) {
    if (trim_white_space(request.text).empty()) return blank_coverage();
    const std::vector<std::u32string> lines = split_text_lines(request.text);
    if (const std::optional<BuiltinFont> builtin = builtin_font(request.font))
        return render_builtin(*builtin, lines, request);
    return render_system(lines, request);
}

}  // namespace zentaril
