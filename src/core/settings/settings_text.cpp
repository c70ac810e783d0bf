#include "core/settings/settings_text.h"

namespace zentaril {

namespace {

void id_field(JsonTextWriter& w, std::string_view key, std::string_view id) {
    w.key(key);
    w.string_value(id);
}

void opt_u8_value(JsonTextWriter& w, std::optional<uint8_t> value) {
    if (value)
        w.uint_value(*value);
    else
        w.null_value();
}

}  // namespace

void usize_field_to_json(JsonTextWriter& w, std::string_view key, uint64_t value) {
    w.key(key);
    w.uint_value(value);
}

void u32_field_to_json(JsonTextWriter& w, std::string_view key, uint32_t value) {
    w.key(key);
    w.uint_value(value);
}

void i32_field_to_json(JsonTextWriter& w, std::string_view key, int32_t value) {
    w.key(key);
    w.int_value(value);
}

void bool_field_to_json(JsonTextWriter& w, std::string_view key, bool value) {
    w.key(key);
    w.bool_value(value);
}

void opt_u8_field_to_json(JsonTextWriter& w, std::string_view key, std::optional<uint8_t> value) {
    w.key(key);
    opt_u8_value(w, value);
}

void f32_field_to_json(JsonTextWriter& w, std::string_view key, float value) {
    w.key(key);
    w.f32_value(value);
}

void f64_field_to_json(JsonTextWriter& w, std::string_view key, double value) {
    w.key(key);
    w.f64_value(value);
}

void string_field_to_json(JsonTextWriter& w, std::string_view key, std::string_view value) {
    w.key(key);
    w.string_value(value);
}

void opt_string_field_to_json(JsonTextWriter& w, std::string_view key,
                              const std::optional<std::string>& value) {
    w.key(key);
    if (value)
        w.string_value(*value);
    else
        w.null_value();
}

void tone_to_json(JsonTextWriter& w, const Tone& tone) {
    w.key("tone");
    w.begin_object();
    f32_field_to_json(w, "brightness", tone.brightness);
    f32_field_to_json(w, "contrast", tone.contrast);
    f32_field_to_json(w, "gamma", tone.gamma);
    f32_field_to_json(w, "saturation", tone.saturation);
    f32_field_to_json(w, "hue", tone.hue);
    f32_field_to_json(w, "sharpen", tone.sharpen);
    f32_field_to_json(w, "black", tone.black);
    w.end_object();
}

void custom_palette_to_json(JsonTextWriter& w, const std::optional<Palette>& palette) {
    w.key("custom_palette");
    if (!palette) {
        w.null_value();
        return;
    }
    w.begin_object();
    w.key("rgb");
    w.begin_array();
    for (const Rgb8& c : palette->rgb) {
        w.begin_array();
        for (uint8_t component : c) w.uint_value(component);
        w.end_array();
    }
    w.end_array();
    w.end_object();
}

void allowed_to_json(JsonTextWriter& w, const std::array<bool, 16>& allowed) {
    w.key("allowed");
    w.begin_array();
    for (bool a : allowed) w.bool_value(a);
    w.end_array();
}

void dither_to_json(JsonTextWriter& w, const Dither& dither) {
    w.key("dither");
    w.begin_object();
    id_field(w, "method", enum_id(dither.method));
    f32_field_to_json(w, "strength", dither.strength);
    f32_field_to_json(w, "spread", dither.spread);
    bool_field_to_json(w, "serpentine", dither.serpentine);
    id_field(w, "wide", enum_id(dither.wide));
    w.end_object();
}

void edges_to_json(JsonTextWriter& w, const Edges& edges) {
    w.key("edges");
    w.begin_object();
    f32_field_to_json(w, "protect", edges.protect);
    u32_field_to_json(w, "grow", edges.grow);
    w.end_object();
}

void cells_to_json(JsonTextWriter& w, const Cells& cells) {
    w.key("cells");
    w.begin_object();
    opt_u8_field_to_json(w, "bg", cells.bg);
    opt_u8_field_to_json(w, "reserve", cells.reserve);
    w.end_object();
}

void mixed_to_json(JsonTextWriter& w, const Mixed& mixed) {
    w.key("mixed");
    w.begin_object();
    usize_field_to_json(w, "y0", mixed.y0);
    usize_field_to_json(w, "y1", mixed.y1);
    id_field(w, "chunky", enum_id(mixed.chunky));
    w.end_object();
}

void ecm_mode_to_json(JsonTextWriter& w, EcmMode mode) { id_field(w, "mode", enum_id(mode)); }

void ecm_to_json(JsonTextWriter& w, const Ecm& ecm) {
    w.key("ecm");
    w.begin_object();
    id_field(w, "shape", enum_id(ecm.shape));
    f32_field_to_json(w, "cut", ecm.cut);
    usize_field_to_json(w, "limit", ecm.limit);
    bool_field_to_json(w, "reduce", ecm.reduce);
    bool_field_to_json(w, "clean", ecm.clean);
    ecm_mode_to_json(w, ecm.mode);
    usize_field_to_json(w, "reserved", ecm.reserved);
    w.end_object();
}

void chars_to_json(JsonTextWriter& w, const Chars& chars) {
    w.key("chars");
    w.begin_object();
    w.key("colors");
    w.begin_array();
    for (const auto& c : chars.colors) opt_u8_value(w, c);
    w.end_array();
    bool_field_to_json(w, "per_char", chars.per_char);
    usize_field_to_json(w, "limit", chars.limit);
    bool_field_to_json(w, "reduce", chars.reduce);
    usize_field_to_json(w, "reserved", chars.reserved);
    w.end_object();
}

void write_sprite_sheet_json(JsonTextWriter& w, const SpriteSheet& sheet) {
    w.begin_object();
    w.key("colors");
    w.begin_array();
    for (uint8_t c : sheet.colors) w.uint_value(c);
    w.end_array();
    usize_field_to_json(w, "clear", sheet.clear);
    w.key("matches");
    w.begin_array();
    for (const std::string& m : sheet.matches) w.string_value(m);
    w.end_array();
    w.key("owns");
    w.begin_array();
    for (uint8_t c : sheet.owns) w.uint_value(c);
    w.end_array();
    bool_field_to_json(w, "auto", sheet.auto_);
    w.end_object();
}

void sprite_sheet_to_json(JsonTextWriter& w, const SpriteSheet& sheet) {
    w.key("sprites");
    write_sprite_sheet_json(w, sheet);
}

void pins_to_json(JsonTextWriter& w, const std::vector<Pin>& pins) {
    w.key("pins");
    w.begin_array();
    for (const Pin& pin : pins) {
        w.begin_object();
        i32_field_to_json(w, "x", pin.x);
        i32_field_to_json(w, "y", pin.y);
        id_field(w, "kind", enum_id(pin.kind));
        opt_u8_field_to_json(w, "own", pin.own);
        u32_field_to_json(w, "id", pin.id);
        w.end_object();
    }
    w.end_array();
}

void avoid_to_json(JsonTextWriter& w, const std::vector<Avoid>& avoid) {
    w.key("avoid");
    w.begin_array();
    for (const Avoid& box : avoid) {
        w.begin_object();
        i32_field_to_json(w, "x", box.x);
        i32_field_to_json(w, "y", box.y);
        w.end_object();
    }
    w.end_array();
}

void koala_sprites_to_json(JsonTextWriter& w, const KoalaSprites& ks) {
    w.key("ks");
    w.begin_object();
    usize_field_to_json(w, "auto", ks.auto_);
    id_field(w, "kinds", enum_id(ks.kinds));
    opt_u8_field_to_json(w, "d025", ks.d025);
    opt_u8_field_to_json(w, "d026", ks.d026);
    f32_field_to_json(w, "blend", ks.blend);
    pins_to_json(w, ks.pins);
    avoid_to_json(w, ks.avoid);
    w.end_object();
}

void fli_to_json(JsonTextWriter& w, const Fli& fli) {
    w.key("fli");
    w.begin_object();
    opt_u8_field_to_json(w, "d025", fli.d025);
    opt_u8_field_to_json(w, "d026", fli.d026);
    w.end_object();
}

void scpu_to_json(JsonTextWriter& w, const Scpu& scpu) {
    w.key("scpu");
    w.begin_object();
    id_field(w, "vic", enum_id(scpu.vic));
    w.end_object();
}

void aspect_to_json(JsonTextWriter& w, Aspect aspect) { id_field(w, "aspect", enum_id(aspect)); }

void filter_to_json(JsonTextWriter& w, Filter filter) { id_field(w, "filter", enum_id(filter)); }

void quality_to_json(JsonTextWriter& w, Quality quality) {
    id_field(w, "quality", enum_id(quality));
}

void clock_to_json(JsonTextWriter& w, Clock clock) { id_field(w, "clock", enum_id(clock)); }

void clock_choice_to_json(JsonTextWriter& w, Clock clock) {
    id_field(w, "clock_choice", enum_id(clock));
}

void write_settings_json(JsonTextWriter& w, const Settings& s) {
    w.begin_object();
    id_field(w, "format", enum_id(s.format));
    usize_field_to_json(w, "w", s.w);
    usize_field_to_json(w, "h", s.h);

    w.key("frame");
    w.begin_object();
    id_field(w, "mode", enum_id(s.frame.mode));
    f64_field_to_json(w, "zoom", s.frame.zoom);
    w.key("pan");
    w.begin_array();
    for (double v : s.frame.pan) w.f64_value(v);
    w.end_array();
    if (s.frame.place) {
        w.key("place");
        w.begin_array();
        for (double v : *s.frame.place) w.f64_value(v);
        w.end_array();
    }
    f64_field_to_json(w, "rotate", s.frame.rotate);
    bool_field_to_json(w, "flip_h", s.frame.flip_h);
    bool_field_to_json(w, "flip_v", s.frame.flip_v);
    aspect_to_json(w, s.frame.aspect);
    filter_to_json(w, s.frame.filter);
    string_field_to_json(w, "matte", s.frame.matte);
    w.end_object();

    tone_to_json(w, s.tone);
    string_field_to_json(w, "palette", s.palette);
    custom_palette_to_json(w, s.custom_palette);
    allowed_to_json(w, s.allowed);
    dither_to_json(w, s.dither);
    edges_to_json(w, s.edges);
    cells_to_json(w, s.cells);
    mixed_to_json(w, s.mixed);
    ecm_to_json(w, s.ecm);
    chars_to_json(w, s.chars);
    sprite_sheet_to_json(w, s.sprites);
    koala_sprites_to_json(w, s.ks);
    fli_to_json(w, s.fli);
    scpu_to_json(w, s.scpu);
    quality_to_json(w, s.quality);
    clock_to_json(w, s.clock);
    if (s.clock_choice) clock_choice_to_json(w, *s.clock_choice);
    w.end_object();
}

void settings_to_json(JsonTextWriter& w, const Settings& settings) {
    w.key("settings");
    write_settings_json(w, settings);
}

void imported_to_json(JsonTextWriter& w, const std::optional<ImportFile>& imported) {
    w.key("imported");
    if (!imported) {
        w.null_value();
        return;
    }
    w.begin_object();
    string_field_to_json(w, "name", imported->name);
    string_field_to_json(w, "read_as", imported->read_as);
    settings_to_json(w, imported->settings);
    string_field_to_json(w, "picture", imported->picture);
    w.end_object();
}

void selections_to_json(JsonTextWriter& w, std::span<const SelectionFile> selections) {
    w.key("selections");
    w.begin_array();
    for (const SelectionFile& sel : selections) {
        w.begin_object();
        string_field_to_json(w, "name", sel.name);
        usize_field_to_json(w, "w", sel.w);
        usize_field_to_json(w, "h", sel.h);
        w.key("px");
        w.begin_array();
        w.uint_value(sel.px.first);
        w.uint_value(sel.px.second);
        w.end_array();
        string_field_to_json(w, "mask", sel.mask);
        w.end_object();
    }
    w.end_array();
}

void painted_to_json(JsonTextWriter& w, Quality painted) {
    id_field(w, "painted", enum_id(painted));
}

void recovery_to_json(JsonTextWriter& w, const std::optional<nlohmann::json>& recovery) {
    w.key("recovery");
    if (recovery)
        w.json_value(*recovery);
    else
        w.null_value();
}

}  // namespace zentaril
