#include "core/settings/settings_value.h"

#include <cmath>
#include <string>

#include "core/settings/json_builders.h"

namespace zentaril {

using nlohmann::json;

namespace {

json& member(json& object, std::string_view key) { return object[std::string(key)]; }

json id_value(std::string_view id) { return std::string(id); }

}  // namespace

json f64_to_value(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

// Widening a float to a double is exact, so the value carries the 32-bit
// number itself, not the decimal it was typed as.
json f32_to_value(float value) { return f64_to_value(static_cast<double>(value)); }

json i32_to_value(int32_t value) {
    if (value < 0) return static_cast<int64_t>(value);
    return static_cast<uint64_t>(value);
}

json opt_u8_to_value(std::optional<uint8_t> value) {
    if (!value) return nullptr;
    return uint64_t{*value};
}

void bool_field_to_value(json& object, std::string_view key, bool value) {
    member(object, key) = value;
}

void string_field_to_value(json& object, std::string_view key, std::string_view value) {
    member(object, key) = std::string(value);
}

void u32_field_to_value(json& object, std::string_view key, uint32_t value) {
    member(object, key) = uint64_t{value};
}

void usize_field_to_value(json& object, std::string_view key, uint64_t value) {
    member(object, key) = value;
}

void i32_field_to_value(json& object, std::string_view key, int32_t value) {
    member(object, key) = i32_to_value(value);
}

void f32_field_to_value(json& object, std::string_view key, float value) {
    member(object, key) = f32_to_value(value);
}

void f64_field_to_value(json& object, std::string_view key, double value) {
    member(object, key) = f64_to_value(value);
}

void opt_u8_field_to_value(json& object, std::string_view key, std::optional<uint8_t> value) {
    member(object, key) = opt_u8_to_value(value);
}

void format_field_to_value(json& object, std::string_view key, Format format) {
    member(object, key) = id_value(enum_id(format));
}

void rect_field_to_value(json& object, std::string_view key, const std::array<double, 4>& rect) {
    json list = json::array();
    for (double v : rect) list.push_back(f64_to_value(v));
    member(object, key) = std::move(list);
}

void picture_rect_to_value(json& object, const std::array<int32_t, 4>& rect) {
    json list = json::array();
    for (int32_t v : rect) list.push_back(i32_to_value(v));
    object["picture"] = std::move(list);
}

void clocks_to_value(json& object, std::span<const uint32_t> clocks) {
    json list = json::array();
    for (uint32_t c : clocks) list.push_back(uint64_t{c});
    object["clocks"] = std::move(list);
}

void kind_field_to_value(json& object, std::string_view kind) {
    object["kind"] = std::string(kind);
}

void tone_to_value(json& object, const Tone& tone) {
    json t = json::object();
    f32_field_to_value(t, "brightness", tone.brightness);
    f32_field_to_value(t, "contrast", tone.contrast);
    f32_field_to_value(t, "gamma", tone.gamma);
    f32_field_to_value(t, "saturation", tone.saturation);
    f32_field_to_value(t, "hue", tone.hue);
    f32_field_to_value(t, "sharpen", tone.sharpen);
    f32_field_to_value(t, "black", tone.black);
    object["tone"] = std::move(t);
}

void custom_palette_to_value(json& object, const std::optional<Palette>& palette) {
    if (!palette) {
        object["custom_palette"] = nullptr;
        return;
    }
    json p = json::object();
    p["rgb"] = json_palette(palette->rgb);
    object["custom_palette"] = std::move(p);
}

void allowed_to_value(json& object, const std::array<bool, 16>& allowed) {
    json list = json::array();
    for (bool a : allowed) list.push_back(a);
    object["allowed"] = std::move(list);
}

void dither_to_value(json& object, const Dither& dither) {
    json d = json::object();
    d["method"] = dither_method_name(dither.method);
    f32_field_to_value(d, "strength", dither.strength);
    f32_field_to_value(d, "spread", dither.spread);
    bool_field_to_value(d, "serpentine", dither.serpentine);
    d["wide"] = id_value(enum_id(dither.wide));
    object["dither"] = std::move(d);
}

void edges_to_value(json& object, const Edges& edges) {
    json e = json::object();
    f32_field_to_value(e, "protect", edges.protect);
    u32_field_to_value(e, "grow", edges.grow);
    object["edges"] = std::move(e);
}

void cells_to_value(json& object, const Cells& cells) {
    json c = json::object();
    opt_u8_field_to_value(c, "bg", cells.bg);
    opt_u8_field_to_value(c, "reserve", cells.reserve);
    object["cells"] = std::move(c);
}

void mixed_to_value(json& object, const Mixed& mixed) {
    json m = json::object();
    usize_field_to_value(m, "y0", mixed.y0);
    usize_field_to_value(m, "y1", mixed.y1);
    m["chunky"] = id_value(enum_id(mixed.chunky));
    object["mixed"] = std::move(m);
}

void ecm_mode_to_value(json& object, EcmMode mode) { object["mode"] = id_value(enum_id(mode)); }

void ecm_to_value(json& object, const Ecm& ecm) {
    json e = json::object();
    e["shape"] = id_value(enum_id(ecm.shape));
    f32_field_to_value(e, "cut", ecm.cut);
    usize_field_to_value(e, "limit", ecm.limit);
    bool_field_to_value(e, "reduce", ecm.reduce);
    bool_field_to_value(e, "clean", ecm.clean);
    ecm_mode_to_value(e, ecm.mode);
    usize_field_to_value(e, "reserved", ecm.reserved);
    object["ecm"] = std::move(e);
}

void chars_to_value(json& object, const Chars& chars) {
    json c = json::object();
    json colours = json::array();
    for (const auto& colour : chars.colors) colours.push_back(opt_u8_to_value(colour));
    c["colors"] = std::move(colours);
    bool_field_to_value(c, "per_char", chars.per_char);
    usize_field_to_value(c, "limit", chars.limit);
    bool_field_to_value(c, "reduce", chars.reduce);
    usize_field_to_value(c, "reserved", chars.reserved);
    object["chars"] = std::move(c);
}

void sprite_sheet_to_value(json& object, const SpriteSheet& sheet) {
    json s = json::object();
    s["colors"] = json_bytes(sheet.colors);
    s["clear"] = uint64_t{sheet.clear};
    json matches = json::array();
    for (const std::string& m : sheet.matches) matches.push_back(m);
    s["matches"] = std::move(matches);
    s["owns"] = json_bytes(sheet.owns);
    bool_field_to_value(s, "auto", sheet.auto_);
    object["sprites"] = std::move(s);
}

void pins_to_value(json& object, const std::vector<Pin>& pins) {
    json list = json::array();
    for (const Pin& pin : pins) {
        json p = json::object();
        i32_field_to_value(p, "x", pin.x);
        i32_field_to_value(p, "y", pin.y);
        p["kind"] = id_value(enum_id(pin.kind));
        opt_u8_field_to_value(p, "own", pin.own);
        u32_field_to_value(p, "id", pin.id);
        list.push_back(std::move(p));
    }
    object["pins"] = std::move(list);
}

void avoid_to_value(json& object, const std::vector<Avoid>& avoid) {
    json list = json::array();
    for (const Avoid& box : avoid) {
        json a = json::object();
        i32_field_to_value(a, "x", box.x);
        i32_field_to_value(a, "y", box.y);
        list.push_back(std::move(a));
    }
    object["avoid"] = std::move(list);
}

void koala_sprites_to_value(json& object, const KoalaSprites& ks) {
    json k = json::object();
    usize_field_to_value(k, "auto", ks.auto_);
    k["kinds"] = id_value(enum_id(ks.kinds));
    opt_u8_field_to_value(k, "d025", ks.d025);
    opt_u8_field_to_value(k, "d026", ks.d026);
    f32_field_to_value(k, "blend", ks.blend);
    pins_to_value(k, ks.pins);
    avoid_to_value(k, ks.avoid);
    object["ks"] = std::move(k);
}

void fli_to_value(json& object, const Fli& fli) {
    json f = json::object();
    opt_u8_field_to_value(f, "d025", fli.d025);
    opt_u8_field_to_value(f, "d026", fli.d026);
    object["fli"] = std::move(f);
}

void scpu_to_value(json& object, const Scpu& scpu) {
    json s = json::object();
    s["vic"] = id_value(enum_id(scpu.vic));
    object["scpu"] = std::move(s);
}

void quality_to_value(json& object, Quality quality) {
    object["quality"] = id_value(enum_id(quality));
}

void clock_to_value(json& object, Clock clock) { object["clock"] = id_value(enum_id(clock)); }

void clock_choice_to_value(json& object, Clock clock) {
    object["clock_choice"] = id_value(enum_id(clock));
}

void aspect_to_value(json& object, Aspect aspect) { object["aspect"] = id_value(enum_id(aspect)); }

void filter_to_value(json& object, Filter filter) { object["filter"] = id_value(enum_id(filter)); }

void usage_timing_to_value(json& object, std::string_view key, uint64_t frame, uint64_t kernel,
                           uint64_t left, uint64_t vic) {
    json t = json::object();
    t["frame"] = frame;
    t["kernel"] = kernel;
    t["left"] = left;
    t["vic"] = vic;
    member(object, key) = std::move(t);
}

json settings_to_value(const Settings& s) {
    json object = json::object();
    format_field_to_value(object, "format", s.format);
    usize_field_to_value(object, "w", s.w);
    usize_field_to_value(object, "h", s.h);

    json frame = json::object();
    frame["mode"] = id_value(enum_id(s.frame.mode));
    f64_field_to_value(frame, "zoom", s.frame.zoom);
    frame["pan"] = json::array({f64_to_value(s.frame.pan[0]), f64_to_value(s.frame.pan[1])});
    if (s.frame.place) rect_field_to_value(frame, "place", *s.frame.place);
    f64_field_to_value(frame, "rotate", s.frame.rotate);
    bool_field_to_value(frame, "flip_h", s.frame.flip_h);
    bool_field_to_value(frame, "flip_v", s.frame.flip_v);
    aspect_to_value(frame, s.frame.aspect);
    filter_to_value(frame, s.frame.filter);
    string_field_to_value(frame, "matte", s.frame.matte);
    object["frame"] = std::move(frame);

    tone_to_value(object, s.tone);
    string_field_to_value(object, "palette", s.palette);
    custom_palette_to_value(object, s.custom_palette);
    allowed_to_value(object, s.allowed);
    dither_to_value(object, s.dither);
    edges_to_value(object, s.edges);
    cells_to_value(object, s.cells);
    mixed_to_value(object, s.mixed);
    ecm_to_value(object, s.ecm);
    chars_to_value(object, s.chars);
    sprite_sheet_to_value(object, s.sprites);
    koala_sprites_to_value(object, s.ks);
    fli_to_value(object, s.fli);
    scpu_to_value(object, s.scpu);
    quality_to_value(object, s.quality);
    clock_to_value(object, s.clock);
    if (s.clock_choice) clock_choice_to_value(object, *s.clock_choice);
    return object;
}

}  // namespace zentaril
