#include "core/bitmapspr/sprite_settings.h"

#include <algorithm>
#include <cmath>

#include "core/bitmapspr/placed_sprite.h"
#include "core/convert/colour/normalize.h"

namespace zentaril {

SpriteSettings normalize_sprite_settings(const KoalaSprites& ks) {
    SpriteSettings out;
    std::vector<Pin> pins = ks.pins;
    assign_pin_ids(pins);
    const size_t kept = std::min(pins.size(), most_placed_sprites);
    out.pins.reserve(kept);
    for (size_t i = 0; i < kept; ++i) {
        const Pin& pin = pins[i];
        SpritePin p;
        p.x = clamp_sprite_x(pin.x);
        p.y = clamp_sprite_y(pin.y);
        p.id = pin.id;
        p.kind = pin.kind;
        if (pin.own && *pin.own < 16) p.own = *pin.own;
        out.pins.push_back(p);
    }
    out.avoid.reserve(ks.avoid.size());
    for (const Avoid& a : ks.avoid) out.avoid.push_back({clamp_sprite_x(a.x), clamp_sprite_y(a.y)});
    out.auto_ = uint32_t(std::min<uint64_t>(ks.auto_, most_placed_sprites));
    out.blend = std::isfinite(ks.blend) ? std::clamp(ks.blend, 0.0f, 1.0f) : 0.5f;
    if (ks.d025 && *ks.d025 < 16) out.d025 = *ks.d025;
    if (ks.d026 && *ks.d026 < 16 && ks.d026 != out.d025) out.d026 = *ks.d026;
    out.kinds = ks.kinds;
    return out;
}

}  // namespace zentaril
