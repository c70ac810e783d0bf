#include "core/settings/json_kinds.h"
#include "core/settings/settings_json.h"

namespace zentaril {

// The field tables of the settings records and of the records stored beside
// them: each record's keys, in the order its readers take an array's
// elements and its writers write the members, whether a key is required, and
// which members a writer leaves out while they hold none. The readers of all
// three sources, the text writer and the value writer all work from these.

static_assert(std::is_same_v<uint64_t, size_t>,
              "unsigned 64-bit fields are read as usize, which needs size_t to be 64 bits");

template <>
struct JsonRecord<FrameSettings> {
    static constexpr std::string_view name = "FrameSettings";
    static constexpr auto fields() {
        using R = FrameSettings;
        return std::tuple{json_field("mode", &R::mode),
                          json_field("zoom", &R::zoom),
                          json_field("pan", &R::pan),
                          // Written only while a placement is set.
                          json_field("place", &R::place, JsonNeed::defaulted, JsonWrite::when_set),
                          json_field("rotate", &R::rotate),
                          json_field("flip_h", &R::flip_h),
                          json_field("flip_v", &R::flip_v),
                          json_field("aspect", &R::aspect),
                          json_field("filter", &R::filter),
                          json_field("matte", &R::matte)};
    }
};

template <>
struct JsonRecord<Palette> {
    static constexpr std::string_view name = "Palette";
    static constexpr auto fields() {
        return std::tuple{json_field("rgb", &Palette::rgb, JsonNeed::required)};
    }
};

template <>
struct JsonRecord<Tone> {
    static constexpr std::string_view name = "Tone";
    static constexpr auto fields() {
        using R = Tone;
        return std::tuple{json_field("brightness", &R::brightness),
                          json_field("contrast", &R::contrast), json_field("gamma", &R::gamma),
                          json_field("saturation", &R::saturation), json_field("hue", &R::hue),
                          json_field("sharpen", &R::sharpen), json_field("black", &R::black)};
    }
};

template <>
struct JsonRecord<Dither> {
    static constexpr std::string_view name = "Dither";
    static constexpr auto fields() {
        using R = Dither;
        return std::tuple{json_field("method", &R::method), json_field("strength", &R::strength),
                          json_field("spread", &R::spread),
                          json_field("serpentine", &R::serpentine), json_field("wide", &R::wide)};
    }
};

template <>
struct JsonRecord<Edges> {
    static constexpr std::string_view name = "Edges";
    static constexpr auto fields() {
        return std::tuple{json_field("protect", &Edges::protect), json_field("grow", &Edges::grow)};
    }
};

template <>
struct JsonRecord<Cells> {
    static constexpr std::string_view name = "Cells";
    static constexpr auto fields() {
        return std::tuple{json_field("bg", &Cells::bg), json_field("reserve", &Cells::reserve)};
    }
};

template <>
struct JsonRecord<Mixed> {
    static constexpr std::string_view name = "Mixed";
    static constexpr auto fields() {
        return std::tuple{json_field("y0", &Mixed::y0), json_field("y1", &Mixed::y1),
                          json_field("chunky", &Mixed::chunky)};
    }
};

template <>
struct JsonRecord<Ecm> {
    static constexpr std::string_view name = "Ecm";
    static constexpr auto fields() {
        using R = Ecm;
        return std::tuple{json_field("shape", &R::shape),   json_field("cut", &R::cut),
                          json_field("limit", &R::limit),   json_field("reduce", &R::reduce),
                          json_field("clean", &R::clean),   json_field("mode", &R::mode),
                          json_field("reserved", &R::reserved)};
    }
};

template <>
struct JsonRecord<CharSet> {
    static constexpr std::string_view name = "CharSet";
    static constexpr auto fields() {
        using R = CharSet;
        return std::tuple{json_field("glyphs", &R::glyphs),
                          json_field("lower", &R::lower), json_field("reverse", &R::reverse),
                          json_field("omit", &R::omit)};
    }
};

template <>
struct JsonRecord<Chars> {
    static constexpr std::string_view name = "Chars";
    static constexpr auto fields() {
        using R = Chars;
        return std::tuple{json_field("colors", &R::colors), json_field("per_char", &R::per_char),
                          json_field("limit", &R::limit), json_field("reduce", &R::reduce),
                          json_field("reserved", &R::reserved),
                          // Written only while a set is given, so the projects
                          // and presets of generated sets stay as they were.
                          json_field("set", &R::set, JsonNeed::defaulted, JsonWrite::when_set)};
    }
};

template <>
struct JsonRecord<Fli> {
    static constexpr std::string_view name = "Fli";
    static constexpr auto fields() {
        return std::tuple{json_field("d025", &Fli::d025), json_field("d026", &Fli::d026)};
    }
};

template <>
struct JsonRecord<Scpu> {
    static constexpr std::string_view name = "Scpu";
    static constexpr auto fields() { return std::tuple{json_field("vic", &Scpu::vic)}; }
};

template <>
struct JsonRecord<Interlace> {
    static constexpr std::string_view name = "Interlace";
    static constexpr auto fields() { return std::tuple{json_field("flicker", &Interlace::flicker)}; }
};

template <>
struct JsonRecord<Pin> {
    static constexpr std::string_view name = "Pin";
    static constexpr auto fields() {
        using R = Pin;
        return std::tuple{json_field("x", &R::x, JsonNeed::required),
                          json_field("y", &R::y, JsonNeed::required), json_field("kind", &R::kind),
                          json_field("own", &R::own), json_field("id", &R::id)};
    }
};

template <>
struct JsonRecord<Avoid> {
    static constexpr std::string_view name = "Avoid";
    static constexpr auto fields() {
        return std::tuple{json_field("x", &Avoid::x, JsonNeed::required),
                          json_field("y", &Avoid::y, JsonNeed::required)};
    }
};

template <>
struct JsonRecord<KoalaSprites> {
    static constexpr std::string_view name = "KoalaSprites";
    static constexpr auto fields() {
        using R = KoalaSprites;
        return std::tuple{json_field("auto", &R::auto_),  json_field("kinds", &R::kinds),
                          json_field("d025", &R::d025),   json_field("d026", &R::d026),
                          json_field("blend", &R::blend), json_field("pins", &R::pins),
                          json_field("avoid", &R::avoid)};
    }
};

template <>
struct JsonRecord<SpriteSheet> {
    static constexpr std::string_view name = "SpriteSheet";
    static SpriteSheet defaults() { return default_sheet_settings(); }
    static constexpr auto fields() {
        using R = SpriteSheet;
        return std::tuple{json_field("colors", &R::colors), json_field("clear", &R::clear),
                          json_field("matches", &R::matches), json_field("owns", &R::owns),
                          json_field("auto", &R::auto_)};
    }
};

template <>
struct JsonRecord<Settings> {
    static constexpr std::string_view name = "Settings";
    static Settings defaults() { return default_settings(); }
    static constexpr auto fields() {
        using R = Settings;
        return std::tuple{json_field("format", &R::format),
                          json_field("w", &R::w),
                          json_field("h", &R::h),
                          json_field("frame", &R::frame),
                          json_field("tone", &R::tone),
                          json_field("palette", &R::palette),
                          json_field("custom_palette", &R::custom_palette),
                          json_field("allowed", &R::allowed),
                          json_field("dither", &R::dither),
                          json_field("edges", &R::edges),
                          json_field("cells", &R::cells),
                          json_field("mixed", &R::mixed),
                          json_field("ecm", &R::ecm),
                          json_field("chars", &R::chars),
                          json_field("sprites", &R::sprites),
                          json_field("ks", &R::ks),
                          json_field("fli", &R::fli),
                          json_field("scpu", &R::scpu),
                          json_field("interlace", &R::interlace),
                          json_field("quality", &R::quality),
                          json_field("clock", &R::clock),
                          // Written only while a choice is set, never as null.
                          json_field("clock_choice", &R::clock_choice, JsonNeed::defaulted,
                                     JsonWrite::when_set)};
    }
};

template <>
struct JsonRecord<ImportFile> {
    static constexpr std::string_view name = "ImportFile";
    static constexpr auto fields() {
        using R = ImportFile;
        return std::tuple{json_field("name", &R::name, JsonNeed::required),
                          json_field("read_as", &R::read_as, JsonNeed::required),
                          json_field("settings", &R::settings, JsonNeed::required),
                          json_field("picture", &R::picture, JsonNeed::required)};
    }
};

template <>
struct JsonRecord<SelectionFile> {
    static constexpr std::string_view name = "SelectionFile";
    static constexpr auto fields() {
        using R = SelectionFile;
        return std::tuple{json_field("name", &R::name, JsonNeed::required),
                          json_field("w", &R::w, JsonNeed::required),
                          json_field("h", &R::h, JsonNeed::required),
                          json_field("px", &R::px, JsonNeed::required),
                          json_field("mask", &R::mask, JsonNeed::required)};
    }
};

template <>
struct JsonRecord<Preset> {
    static constexpr std::string_view name = "Preset";
    static constexpr auto fields() {
        using R = Preset;
        return std::tuple{json_field("name", &R::name, JsonNeed::required),
                          json_field("groups", &R::groups, JsonNeed::required),
                          json_field("values", &R::values, JsonNeed::required)};
    }
};

// The dither tool's cell limits; named "struct Cells" in messages like the
// settings' own cells, which is the name the tool's callers know.
template <>
struct JsonRecord<DitherCells> {
    static constexpr std::string_view name = "Cells";
    static constexpr auto fields() {
        using R = DitherCells;
        return std::tuple{json_field("cw", &R::cw, JsonNeed::required),
                          json_field("ch", &R::ch, JsonNeed::required),
                          json_field("n", &R::n, JsonNeed::required),
                          json_field("free", &R::free, JsonNeed::required)};
    }
};

template const JsonKind& json_kind<FrameSettings>();
template const JsonKind& json_kind<Palette>();
template const JsonKind& json_kind<Tone>();
template const JsonKind& json_kind<Dither>();
template const JsonKind& json_kind<Edges>();
template const JsonKind& json_kind<Cells>();
template const JsonKind& json_kind<Mixed>();
template const JsonKind& json_kind<Ecm>();
template const JsonKind& json_kind<CharSet>();
template const JsonKind& json_kind<Chars>();
template const JsonKind& json_kind<Fli>();
template const JsonKind& json_kind<Scpu>();
template const JsonKind& json_kind<Interlace>();
template const JsonKind& json_kind<Pin>();
template const JsonKind& json_kind<Avoid>();
template const JsonKind& json_kind<KoalaSprites>();
template const JsonKind& json_kind<SpriteSheet>();
template const JsonKind& json_kind<Settings>();
template const JsonKind& json_kind<ImportFile>();
template const JsonKind& json_kind<SelectionFile>();
template const JsonKind& json_kind<Preset>();
template const JsonKind& json_kind<DitherCells>();

}  // namespace zentaril
