#include "core/bitmapspr/koala_sprites_solution.h"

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
    for (uint32_t cell = 0; cell < 1000; ++cell) {
        const uint32_t cx = cell % 40, cy = cell / 40;
        bool differs = false;
        for (size_t r = 0; r < 8 && !differs; ++r)
            for (size_t c = 0; c < 8 && !differs; ++c)
                differs = split.unshown[(8 * cy + r) * 320 + 8 * cx + c] != 0;
        if (differs) out.cells.emplace_back(cx, cy);
    }
    out.picture = std::move(split.shown);
    // Until the report is built it says so, and the page keeps no cell rule.
    out.report = nlohmann::json::object();
    out.report["unbuilt"] = std::string("the view of the ") + (result_.multicolor ? "koalaspr" : "hiresspr") +
                            " format isn't built yet";
    return out;
}

Result<std::vector<uint8_t>> KoalaSpritesSolution::c64_data(std::span<const uint8_t>) const {
    return std::unexpected(std::string("the ") + (result_.multicolor ? "koalaspr" : "hiresspr") +
                           " format's C64 data isn't built yet");
}

Result<Program> KoalaSpritesSolution::viewer_program(std::span<const uint8_t>) const {
    return std::unexpected(std::string("the ") + (result_.multicolor ? "koalaspr" : "hiresspr") +
                           " format's viewer isn't built yet");
}

Picture bitmap_layer_only(const KoalaSpritesSolution& solution, const Picture& picture) {
    return layer_picture(solution.parts(picture));
}

}  // namespace zentaril
