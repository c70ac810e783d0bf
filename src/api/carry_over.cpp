#include "api/carry_over.h"

namespace zentaril_api {

CarryOver CarryOver::from_settings(const zentaril::Settings& s) {
    CarryOver c;
    c.format = s.format;
    c.w = s.w;
    c.h = s.h;
    c.dither = s.dither;
    c.palette = s.palette;
    c.custom_palette = s.custom_palette;
    c.tone = s.tone;
    c.allowed = s.allowed;
    c.cells = s.cells;
    c.ks_auto = s.ks.auto_;
    c.ks_kinds = s.ks.kinds;
    c.ks_d025 = s.ks.d025;
    c.ks_d026 = s.ks.d026;
    c.ks_blend = s.ks.blend;
    c.fli = s.fli;
    c.aspect = s.frame.aspect;
    c.sprites = s.sprites;
    return c;
}

void CarryOver::apply(const CarryOver& next, const CarryOver& old, zentaril::Settings& s) {
    if (s.format == old.format && s.w == old.w && s.h == old.h) {
        s.format = next.format;
        s.w = next.w;
        s.h = next.h;
    }
    if (s.dither == old.dither) s.dither = next.dither;
    if (s.palette == old.palette && s.custom_palette == old.custom_palette) {
        s.palette = next.palette;
        s.custom_palette = next.custom_palette;
    }
    if (s.tone == old.tone) s.tone = next.tone;
    if (s.allowed == old.allowed) s.allowed = next.allowed;
    if (s.cells == old.cells) s.cells = next.cells;
    if (s.ks.auto_ == old.ks_auto && s.ks.kinds == old.ks_kinds && s.ks.d025 == old.ks_d025 &&
        s.ks.d026 == old.ks_d026 && s.ks.blend == old.ks_blend) {
        s.ks.auto_ = next.ks_auto;
        s.ks.kinds = next.ks_kinds;
        s.ks.d025 = next.ks_d025;
        s.ks.d026 = next.ks_d026;
        s.ks.blend = next.ks_blend;
    }
    if (s.fli == old.fli) s.fli = next.fli;
    if (s.frame.aspect == old.aspect) s.frame.aspect = next.aspect;
    if (s.sprites == old.sprites) s.sprites = next.sprites;
}

}  // namespace zentaril_api
