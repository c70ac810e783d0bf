#include "core/flispr/fli_sprites_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/flispr/fli_sprites_geometry.h"
#include "core/flispr/fli_sprites_viewer.h"
#include "core/prg/sprite_usage.h"

namespace zentaril {

nlohmann::json fli_sprites_sprite_use(uint8_t kind) {
    const SpriteBands& bands = sprite_bands();
    std::vector<std::pair<int64_t, int64_t>> spans;
    size_t sprite0 = 0;
    for (const SpriteBand& band : bands) {
        spans.emplace_back(band.first_line, int64_t(fli_band_lines));
        if (band.sprite == 0) ++sprite0;
    }
    std::vector<std::string> roles{
        fmt::format("sprite 0: x 0-23, in front, covering the FLI bug ({} bands)", sprite0),
        fmt::format("sprites 1-6: double width, {}, for more colors ({} bands)",
                    kind ? "in front of the bitmap" : "behind the bitmap's foreground pixels", bands.size() - sprite0),
        fmt::format("every sprite multicolor and double height, used again every {} lines with its own color",
                    fli_band_lines)};
    return serialize_sprite_usage(sprite_usage(7, spans, 200, std::move(roles)));
}

ModeView fli_sprites_view(const FliSpritesSolution& solution, FliSpritesViewParts parts) {
    const Picture& picture = solution.picture();
    const size_t width = picture.width, count = picture.pixels.size();
    if (parts.shown.size() != count || parts.unshown.size() != count || parts.fli_layer.size() != count)
        throw std::logic_error("an FLI + sprites view of parts of the wrong size");
    const size_t cell_width = solution.kind ? 4 : 8;

    ModeView out;
    std::vector<uint8_t> seen(40 * 100, 0);
    uint64_t unshown = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!parts.unshown[i]) continue;
        ++unshown;
        const uint32_t column = uint32_t((i % width) / cell_width), pair = uint32_t(i / width / 2);
        if (!seen[size_t(pair) * 40 + column]++) out.cells.emplace_back(column, pair);
    }
    std::sort(out.cells.begin(), out.cells.end());

    static constexpr char digits[] = "0123456789abcdef";
    std::string bitmap(count, '0');
    for (size_t i = 0; i < count; ++i) bitmap[i] = digits[parts.fli_layer[i] & 0x0F];

    nlohmann::json bands = nlohmann::json::array();
    for (const SpriteBand& band : sprite_bands()) bands.push_back({band.sprite, band.first_line});
    nlohmann::json owns = nlohmann::json::array();
    for (const uint8_t c : solution.band_colors) owns.push_back(c);

    nlohmann::json report = nlohmann::json::object();
    report["bands"] = std::move(bands);
    report["bg"] = solution.background() ? nlohmann::json(*solution.background()) : nlohmann::json(nullptr);
    report["bitmap"] = std::move(bitmap);
    report["bytes"] = solution.kind ? fli_sprites_multicolor_bytes : fli_sprites_hires_bytes;
    report["frame_use"] = fli_sprites_kernel_once(solution.kind);
    report["kind"] = solution.kind ? "koala" : "hires";
    report["owns"] = std::move(owns);
    report["shared"] = {solution.d025, solution.d026};
    report["sprite_use"] = fli_sprites_sprite_use(solution.kind);
    report["unshown"] = unshown;
    out.report = std::move(report);
    out.picture = Picture{std::move(parts.shown), width, picture.height};
    return out;
}

}  // namespace zentaril
