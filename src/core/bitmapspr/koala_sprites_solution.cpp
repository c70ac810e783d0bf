#include "core/bitmapspr/koala_sprites_solution.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "core/bitmapspr/sprite_view.h"
#include "core/bitmapspr/sprite_viewer.h"

namespace zentaril {

std::optional<uint8_t> KoalaSpritesSolution::background() const {
    if (!result_.multicolor) return std::nullopt;
    return result_.background;
}

SpriteParts KoalaSpritesSolution::parts(const Picture& edited) const {
    const KoalaSpritesResult& r = result_;
    if (r.multicolor)
        return solve_koala_sprite_parts(edited, r.sprites, r.d025, r.d026, r.background, r.reserve,
                                        r.palette_lab);
    return solve_hires_sprite_parts(edited, r.sprites, r.d025, r.d026,
                                    palette_distances(r.palette_lab));
}

ModeView KoalaSpritesSolution::view(const Picture& edited) const {
    SpriteParts split = parts(edited);
    ModeView out;
    out.cells = unshown_cells(split.unshown);
    out.report = koala_sprites_report(*this, split.unshown);
    out.picture = std::move(split.shown);
    return out;
}

std::vector<uint8_t> KoalaSpritesSolution::layer_bytes(const SpriteParts& split) const {
    const KoalaSpritesResult& r = result_;
    if (const auto* hires = std::get_if<HiresLayer>(&split.layer))
        return encode_hires_layer(hires->bits, hires->cells);
    return encode_koala_layer(std::get<KoalaLayer>(split.layer).pixels, r.background, r.reserve,
                              r.palette_lab);
}

Result<std::vector<uint8_t>> KoalaSpritesSolution::c64_data(std::span<const uint8_t> edited) const {
    const KoalaSpritesResult& r = result_;
    const SpriteParts split = parts(picture_of(edited));
    std::vector<uint8_t> out = layer_bytes(split);
    encode_sprite_data(out, r.sprites, split.sprites, r.d025, r.d026, r.plan.hardware, r.hires);
    return out;
}

Result<Program> KoalaSpritesSolution::viewer_program(std::span<const uint8_t> edited) const {
    return viewer_program_playing(edited, nullptr);
}

Result<Program> KoalaSpritesSolution::viewer_program_playing(std::span<const uint8_t> edited,
                                                             const ViewerTune* tune) const {
    const KoalaSpritesResult& r = result_;
    if (!r.plan.ok) return std::unexpected(fmt::format("the sprites can't be shown: {}", r.plan.message));
    const SpriteParts split = parts(picture_of(edited));
    const std::vector<SpriteBlock> blocks = encode_sprite_blocks(r.sprites, split.sprites);
    const std::vector<uint8_t> layer = layer_bytes(split);
    return koala_sprites_viewer(std::holds_alternative<HiresLayer>(split.layer), layer, blocks,
                                r.plan.handlers, r.d025, r.d026, r.background, tune);
}

Picture KoalaSpritesSolution::picture_of(std::span<const uint8_t> edited) const {
    Picture p = result_.picture;
    std::copy_n(edited.begin(), std::min(edited.size(), p.pixels.size()), p.pixels.begin());
    return p;
}

Result<Program> koala_sprites_viewer(bool hires, std::span<const uint8_t> layer,
                                     std::span<const SpriteBlock> blocks,
                                     std::span<const RasterHandler> handlers, uint8_t d025,
                                     uint8_t d026, uint8_t background, const ViewerTune* tune) {
    const size_t need = hires ? hires_layer_bytes : koala_layer_bytes;
    if (layer.size() < need)
        throw std::logic_error("koala_sprites_viewer: the layer is shorter than its variant's bytes");
    SpriteViewerInput in;
    in.bitmap = layer.subspan(0, 8000);
    in.screen = layer.subspan(8000, 1000);
    if (!hires) in.colors = layer.subspan(9000, 1000);
    in.blocks = blocks;
    in.handlers = handlers;
    in.d025 = d025;
    in.d026 = d026;
    // Hires sprites stand behind the bitmap's set pixels; the Koala's in front.
    in.background = hires ? 0 : background;
    in.border = hires ? 0 : background;
    in.priority = hires ? 0xFF : 0x00;
    in.multicolor = !hires;
    in.pal_wake = true;
    in.tune = tune;
    return build_sprite_viewer(in);
}

Result<Program> measuring_sprite_viewer(const MultiplexPlan& plan, bool hires) {
    const std::vector<uint8_t> layer(hires ? hires_layer_bytes : koala_layer_bytes, 0);
    const std::vector<SpriteBlock> blocks(std::min(plan.hardware.size(), sprite_viewer_blocks_max),
                                          SpriteBlock{});
    return koala_sprites_viewer(hires, layer, blocks, plan.handlers, 0, 0, 0);
}

Picture bitmap_layer_only(const KoalaSpritesSolution& solution, const Picture& picture) {
    return layer_picture(solution.parts(picture));
}

}  // namespace zentaril
