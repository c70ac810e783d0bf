#include "api/dither_commands.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fmt/core.h>

#include "api/command_helpers.h"
#include "core/convert/colour/colour.h"
#include "core/convert/dither/diffusion.h"
#include "core/convert/dither/diffusion_kernel.h"
#include "core/convert/metric/metric.h"
#include "core/convert/colour/nearest_colour.h"
#include "core/editing/dither_cells.h"
#include "core/editing/dither_core.h"
#include "core/settings/json_kinds.h"
#include "core/settings/settings_json.h"

namespace zentaril {

template <>
struct JsonRecord<zentaril_api::DitherPieceArgs> {
    static constexpr std::string_view name = "Args";
    static constexpr auto fields() {
        using R = zentaril_api::DitherPieceArgs;
        return std::tuple{json_field("w", &R::w, JsonNeed::required),
                          json_field("h", &R::h, JsonNeed::required),
                          json_field("method", &R::method, JsonNeed::required),
                          json_field("amount", &R::amount),
                          json_field("px", &R::px),
                          json_field("palette", &R::palette, JsonNeed::required),
                          json_field("allowed", &R::allowed, JsonNeed::required),
                          json_field("spread", &R::spread),
                          json_field("levels", &R::levels),
                          json_field("map", &R::map),
                          json_field("cells", &R::cells)};
    }
};

}  // namespace zentaril

namespace zentaril_api {
namespace {

using zentaril::RgbImage;

// The error-diffusion kernel of each method name of the tool. The tool's
// "sierralite" is the settings' "sierra" and its "sierra" their "sierra3".
std::optional<zentaril::DitherMethod> diffusion_method(std::string_view name) {
    using zentaril::DitherMethod;
    struct Name {
        std::string_view name;
        DitherMethod method;
    };
    static constexpr Name names[] = {
        {"floyd", DitherMethod::floyd},   {"atkinson", DitherMethod::atkinson},
        {"sierralite", DitherMethod::sierra}, {"jjn", DitherMethod::jjn},
        {"stucki", DitherMethod::stucki}, {"burkes", DitherMethod::burkes},
        {"sierra", DitherMethod::sierra3}, {"sierra2", DitherMethod::sierra2}};
    for (const Name& n : names)
        if (n.name == name) return n.method;
    return std::nullopt;
}

zentaril::ThresholdKind threshold_kind(const std::optional<std::string>& map) {
    using zentaril::ThresholdKind;
    if (map == "bayer2") return ThresholdKind::bayer2;
    if (map == "bayer4") return ThresholdKind::bayer4;
    if (map == "bayer8") return ThresholdKind::bayer8;
    if (map == "blue") return ThresholdKind::blue;
    return ThresholdKind::pairs;
}

// The product, or the largest count when it does not fit.
uint64_t saturating_product(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// The most working memory one piece may take, the decoders' budget: a piece
// larger than any picture the program opens is refused before it is built.
constexpr uint64_t dither_memory_limit = 512ull * 1024 * 1024;

// The working memory a piece of n pixels takes at its peak, in bytes: the
// colour floats and thresholds copied out of the body, the allowed-colour
// masks (two sets for ordered dithering with cells), the skip, result and
// scoring bytes, the diffusion's own buffers (its Lab copy, error rows and
// local colour bounds) and, when the cell rule applies, the cell cost table
// of 136 floats a pixel with its Lab copy of the piece.
uint64_t dither_working_memory(uint64_t n, bool with_cells) {
    constexpr uint64_t copied = 12 + 4;
    constexpr uint64_t masks = 2 * 2 + 1 + 3;
    constexpr uint64_t diffusion = 2 + 36 + 43;
    constexpr uint64_t cell_table = 136 * 4 + 12;
    return saturating_product(n, copied + masks + diffusion + (with_cells ? cell_table : 0));
}

}  // namespace

CommandResult dither_piece_command(const Json& args, std::span<const uint8_t> body) {
    auto read = zentaril::read_json_value<DitherPieceArgs>(args);
    if (!read) return std::unexpected(fmt::format("dither_piece: {}", read.error().message));
    const DitherPieceArgs& a = *read;
    const auto start = std::chrono::steady_clock::now();

    const bool ordered = a.method == "ordered";
    // The sizes come from the page; a product that would overflow must not
    // shrink into a small count that a short body passes.
    const uint64_t n = saturating_product(a.w, a.h);
    const uint64_t needed = saturating_product(n, ordered ? 17 : 13);
    if (n == 0 || body.size() < needed)
        return std::unexpected(fmt::format("dither_piece: {} bytes for {} x {} ({} needed)",
                                           body.size(), a.w, a.h, needed));
    const bool with_cells = a.cells && a.cells->cw != 0 && a.cells->ch != 0 &&
                            a.w % a.cells->cw == 0 && a.h % a.cells->ch == 0;
    if (const uint64_t working = dither_working_memory(n, with_cells); working > dither_memory_limit)
        return std::unexpected(fmt::format(
            "dither_piece: a piece of {} x {} is too large to dither: it needs {} MiB of working "
            "memory, more than the {} MiB allowed.",
            a.w, a.h, (working + (1 << 20) - 1) >> 20, dither_memory_limit >> 20));

    RgbImage image;
    image.width = size_t(a.w);
    image.height = size_t(a.h);
    image.pixels = f32_values(body.first(size_t(12 * n)));
    const std::span<const uint8_t> mask = body.subspan(size_t(12 * n), size_t(n));
    std::vector<float> thresholds;
    if (ordered) thresholds = f32_values(body.subspan(size_t(13 * n), size_t(4 * n)));

    zentaril::DitherPiece piece;
    piece.image = &image;
    piece.mask = mask;
    for (size_t c = 0; c < 16; ++c)
        piece.palette[c] = zentaril::srgb_to_lab(float(a.palette[c][0]), float(a.palette[c][1]),
                                                 float(a.palette[c][2]));
    piece.allowed = a.allowed == 0 ? uint16_t(0xFFFF) : a.allowed;
    piece.spread = a.spread ? (*a.spread > 0 ? *a.spread : 0.0f) : 0.15f;  // NaN gives 0
    const size_t px_w = std::max<uint64_t>(a.px.first, 1);
    const size_t px_h = std::max<uint64_t>(a.px.second, 1);
    if (with_cells) piece.cells = a.cells;
    const float strength = std::clamp(a.amount, 0.0f, 1.0f);

    std::vector<uint8_t> out;
    if (const auto method = diffusion_method(a.method)) {
        const std::vector<uint16_t> masks = zentaril::dither_cells(piece, zentaril::DitherContext::mix());
        std::vector<uint8_t> skip(static_cast<size_t>(n));
        for (size_t i = 0; i < skip.size(); ++i) skip[i] = mask[i] != 1;
        const zentaril::DiffusionKernel kernel =
            zentaril::diffusion_kernel(uint8_t(*method), px_w, px_h);
        const std::vector<uint16_t> local = zentaril::local_color_bounds(image, piece.palette, skip);
        out = zentaril::error_diffuse(image, piece.palette, masks, skip, kernel, strength, true, true,
                                      local)
                  .indices;
    } else if (ordered) {
        zentaril::ThresholdDither dither;
        dither.image = &image;
        dither.mask = mask;
        dither.thresholds = thresholds;
        dither.palette_rgb = a.palette;
        dither.palette = piece.palette;
        dither.kind = threshold_kind(a.map);
        dither.amount = a.amount;
        dither.spread = piece.spread;
        dither.levels = a.levels;
        const std::vector<uint16_t> masks1 = zentaril::dither_cells(piece, zentaril::DitherContext::mix());
        dither.allowed = masks1;
        out = zentaril::dither_core(dither);
        if (piece.cells) {
            const std::vector<uint16_t> masks2 =
                zentaril::dither_cells(piece, zentaril::DitherContext::edges());
            dither.allowed = masks2;
            std::vector<uint8_t> second = zentaril::dither_core(dither);
            // Both candidates are scored as whole pictures: the region's
            // pixels as dithered, every other pixel its nearest colour.
            std::vector<uint8_t> scored(static_cast<size_t>(n));
            auto score = [&](const std::vector<uint8_t>& candidate) {
                for (size_t i = 0; i < scored.size(); ++i)
                    scored[i] = mask[i] == 1 ? candidate[i]
                                             : zentaril::nearest_allowed(
                                                   zentaril::srgb_to_lab(image.pixels[3 * i],
                                                                         image.pixels[3 * i + 1],
                                                                         image.pixels[3 * i + 2]),
                                                   0xFFFF, piece.palette);
                return zentaril::score_indices(image, scored, a.palette, px_w, px_h);
            };
            if (score(out) > score(second)) out = std::move(second);
        }
    } else {
        const std::vector<uint16_t> masks = zentaril::dither_cells(piece, zentaril::DitherContext::none());
        out.resize(size_t(n));
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = zentaril::nearest_allowed(
                zentaril::srgb_to_lab(image.pixels[3 * i], image.pixels[3 * i + 1],
                                      image.pixels[3 * i + 2]),
                masks[i], piece.palette);
    }
    for (size_t i = 0; i < out.size(); ++i)
        if (mask[i] != 1) out[i] = 255;

    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    Reply reply;
    reply.json = Json{{"ms", ms}};
    reply.bytes = std::move(out);
    return reply;
}

}  // namespace zentaril_api
