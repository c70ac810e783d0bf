#include "api/bitmap_sprite_commands.h"

#include <fmt/format.h>

#include "api/args.h"
#include "core/bitmapspr/multiplex_plan.h"
#include "core/document/clashes.h"

namespace zentaril_api {
namespace {

constexpr const char* not_bitmap_sprites = "not a Multicolor or Hires + sprites picture";

}  // namespace

CommandResult bitmap_only_command(App& app) {
    auto document = app.lock_document();
    auto conversion = document->converted();
    if (!conversion) return std::unexpected(std::move(conversion.error()));
    const auto* solution = zentaril::solution_cast<zentaril::KoalaSpritesSolution>((*conversion)->solution);
    if (!solution) return std::unexpected(not_bitmap_sprites);
    const zentaril::EditLayer& edits = document->edits();
    const zentaril::Picture& converted = (*conversion)->picture;
    const zentaril::Picture layer = zentaril::bitmap_layer_only(
        *solution, edits.has_edit() ? zentaril::apply_edits(edits.bytes, converted) : converted);
    Reply reply;
    reply.json = Json{{"w", layer.width}, {"h", layer.height}};
    reply.bytes = layer.pixels;
    return reply;
}

Json ks_check_reply(const zentaril::KoalaSpritesResult& solution, std::optional<uint64_t> k,
                    int32_t x, int32_t y) {
    using zentaril::PlacedSprite;
    const std::vector<PlacedSprite>& placed = solution.sprites;
    if (k && *k >= placed.size())
        return Json{{"ok", false}, {"why", "that sprite isn't there any more (the picture converted again)"}};
    // Without k the page points at the sprite's centre.
    const int32_t cx = zentaril::clamp_sprite_x(k ? int64_t(x) : int64_t(x) - 12);
    const int32_t cy = zentaril::clamp_sprite_y(k ? int64_t(y) : int64_t(y) - 10);

    std::vector<PlacedSprite> pinned;
    std::optional<size_t> moving;
    for (size_t i = 0; i < placed.size(); ++i) {
        if (!placed[i].pin) continue;
        if (k && i == *k) moving = pinned.size();
        pinned.push_back(placed[i]);
    }
    if (k && !moving) {
        moving = pinned.size();
        pinned.push_back(placed[*k]);
    }

    for (size_t i = 0; i < pinned.size(); ++i) {
        if (moving && i == *moving) continue;
        if (!zentaril::sprite_boxes_overlap(pinned[i].x, pinned[i].y, cx, cy)) continue;
        const size_t pin = *pinned[i].pin;
        const uint64_t id = pin < solution.pin_ids.size() ? solution.pin_ids[pin] : uint64_t(pin) + 1;
        return Json{{"ok", false}, {"x", cx}, {"y", cy},
                    {"why", fmt::format("it would overlap pinned sprite {} (sprites don't overlap: "
                                        "each pixel belongs to one)", id)}};
    }
    if (auto why = zentaril::check_sprite_position(pinned, moving.has_value(), moving.value_or(0), cx, cy))
        return Json{{"ok", false}, {"x", cx}, {"y", cy}, {"why", std::move(*why)}};
    size_t bumped = 0;
    for (const PlacedSprite& s : placed)
        if (!s.pin && zentaril::sprite_boxes_overlap(s.x, s.y, cx, cy)) ++bumped;
    return Json{{"ok", true}, {"x", cx}, {"y", cy}, {"bumped", bumped}};
}

CommandResult ks_check_command(App& app, const Json& args) {
    auto x = arg_i32(args, "x");
    if (!x) return std::unexpected(std::move(x.error()));
    auto y = arg_i32(args, "y");
    if (!y) return std::unexpected(std::move(y.error()));
    auto k = arg_opt_usize(args, "k");
    if (!k) return std::unexpected(std::move(k.error()));
    auto document = app.lock_document();
    auto conversion = document->converted();
    if (!conversion) return std::unexpected(std::move(conversion.error()));
    const auto* solution = zentaril::solution_cast<zentaril::KoalaSpritesSolution>((*conversion)->solution);
    if (!solution) return std::unexpected(not_bitmap_sprites);
    Reply reply;
    reply.json = ks_check_reply(solution->result(), *k, *x, *y);
    return reply;
}

}  // namespace zentaril_api
