#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/enums.h"
#include "core/settings/palette_types.h"

namespace zentaril {

// The conversion settings of one picture and the records inside them. Every
// record is a plain value: it owns its texts and lists, and a copy copies
// everything. Fields are declared in the order of the records' JSON array
// form and of their keys in written text; each field is named after its JSON
// key. The member initialisers are the defaults that a key missing from a
// stored record takes, so a value-initialised record is its default record.
//
// The readers store every value that fits a field's type; bringing values
// into range for a format is the conversion core's normalisation, not theirs.
// Two keys are C++ keywords: "auto" is held by the field `auto_`.

// How the source picture is placed into the frame of the C64 picture.
struct FrameSettings {
    FrameMode mode = FrameMode::fill;
    double zoom = 1.0;
    std::array<double, 2> pan{0.5, 0.5};                // x, y
    std::optional<std::array<double, 4>> place;          // left, top, right, bottom
    double rotate = 0.0;                                 // degrees
    bool flip_h = false;
    bool flip_v = false;
    Aspect aspect = Aspect::square;
    Filter filter = Filter::lanczos;
    std::string matte = "#000000";

    bool operator==(const FrameSettings&) const = default;
};

// Tone adjustments of the framed source; the defaults leave it unchanged.
struct Tone {
    float brightness = 0.0f;
    float contrast = 1.0f;
    float gamma = 1.0f;
    float saturation = 1.0f;
    float hue = 0.0f;
    float sharpen = 0.0f;
    float black = 0.0f;

    bool operator==(const Tone&) const = default;
};

struct Dither {
    DitherMethod method = DitherMethod::pair2;
    float strength = 1.0f;
    float spread = 0.15f;
    bool serpentine = true;
    WidePattern wide = WidePattern::diagonal;

    bool operator==(const Dither&) const = default;
};

struct Edges {
    float protect = 0.0f;
    uint32_t grow = 0;

    bool operator==(const Edges&) const = default;
};

// Colours fixed for every cell; none lets the conversion choose.
struct Cells {
    std::optional<uint8_t> bg;
    std::optional<uint8_t> reserve;

    bool operator==(const Cells&) const = default;
};

// Format "mixed": the hires band is lines y0 to y1 - 1, chunky blocks elsewhere.
struct Mixed {
    uint64_t y0 = 64;
    uint64_t y1 = 128;
    ChunkySize chunky = ChunkySize::c2x2;

    bool operator==(const Mixed&) const = default;
};

// Format "ecm", the charset logo.
struct Ecm {
    EcmShape shape = EcmShape::automatic;
    float cut = 0.5f;
    uint64_t limit = 64;
    bool reduce = true;
    bool clean = true;
    EcmMode mode = EcmMode::ecm;
    uint64_t reserved = 0;

    bool operator==(const Ecm&) const = default;
};

// A character set the character formats take as it stands instead of making
// their own: `glyphs` is the set as base64 (a character ROM's 4,096 bytes,
// or 2,048 or 1,024 bytes of a set of 256 or 128 glyphs); `lower` picks the
// ROM's lower/upper case half at $D800 instead of the upper case/graphics
// half at $D000; `reverse` lets the picture use the reversed glyphs (codes
// 128-255); `omit` lists screen codes and ranges ("1-26,65-90") the picture
// leaves out.
struct CharSet {
    std::string glyphs;
    bool lower = false;
    bool reverse = true;
    std::string omit;

    bool operator==(const CharSet&) const = default;
};

// The character formats: entry 0 of `colors` is $D021, entries 1 to 3 are
// $D022 to $D024; none lets the converter choose. With a `set` the picture
// is drawn from that set's glyphs alone.
struct Chars {
    std::array<std::optional<uint8_t>, 4> colors{};
    bool per_char = false;
    uint64_t limit = 256;
    bool reduce = true;
    uint64_t reserved = 0;
    std::optional<CharSet> set;

    bool operator==(const Chars&) const = default;
};

// Formats "hiresfli" and "koalafli": the two colours all sprites share.
struct Fli {
    std::optional<uint8_t> d025;
    std::optional<uint8_t> d026;

    bool operator==(const Fli&) const = default;
};

// Format "koalascpu": the VIC-II the picture is made for.
struct Scpu {
    VicModel vic = VicModel::c64;

    bool operator==(const Scpu&) const = default;
};

// Formats "drazlace" and "mci": the most the L* of a pixel's two colours
// may differ (a pair further apart flickers); 100 lets every pair mix.
struct Interlace {
    float flicker = 25.0f;

    bool operator==(const Interlace&) const = default;
};

// A sprite the user has pinned on a bitmap-with-sprites picture. `x` and `y`
// are required in JSON; the zero initialisers only make the record whole.
struct Pin {
    int32_t x = 0;
    int32_t y = 0;
    PinKind kind = PinKind::automatic;
    std::optional<uint8_t> own;
    uint32_t id = 0;  // 0: no id yet

    bool operator==(const Pin&) const = default;
};

// A keep-out box of one sprite's size (24 x 21) with its top left at (x, y).
struct Avoid {
    int32_t x = 0;
    int32_t y = 0;

    bool operator==(const Avoid&) const = default;
};

// Formats "hiresspr" and "koalaspr".
struct KoalaSprites {
    uint64_t auto_ = 64;  // key "auto": the most sprites placed besides the pins
    SpriteKinds kinds = SpriteKinds::both;
    std::optional<uint8_t> d025;
    std::optional<uint8_t> d026;
    float blend = 0.5f;
    std::vector<Pin> pins;
    std::vector<Avoid> avoid;

    bool operator==(const KoalaSprites&) const = default;
};

// Format "sprites", the multicolor sprite sheet. The four roles are the
// two-bit pixel values %00 (transparent), %01 ($D025), %10 (own), %11 ($D026).
struct SpriteSheet {
    std::array<uint8_t, 4> colors{4, 0, 12, 1};
    uint8_t clear = 0;
    std::array<std::string, 4> matches{"#ff00ff", "#000000", "#808080", "#ffffff"};
    std::vector<uint8_t> owns = std::vector<uint8_t>(8, 12);  // one a sprite column
    bool auto_ = true;  // key "auto": the conversion chooses the colours itself

    bool operator==(const SpriteSheet&) const = default;
};

// The complete conversion settings of one picture.
struct Settings {
    Format format = Format::koala;
    uint64_t w = 160;
    uint64_t h = 200;
    FrameSettings frame;
    Tone tone;
    std::string palette = "colodore";
    std::optional<Palette> custom_palette;
    std::array<bool, 16> allowed{true, true, true, true, true, true, true, true,
                                 true, true, true, true, true, true, true, true};
    Dither dither;
    Edges edges;
    Cells cells;
    Mixed mixed;
    Ecm ecm;
    Chars chars;
    SpriteSheet sprites;
    KoalaSprites ks;
    Fli fli;
    Scpu scpu;
    Interlace interlace;
    Quality quality = Quality::fast;
    Clock clock = Clock::mhz64;
    std::optional<Clock> clock_choice;

    bool operator==(const Settings&) const = default;
};

// The default settings: format "koala", 160 x 200, palette "colodore", and
// every nested record at its own defaults. Cannot fail.
[[nodiscard]] Settings default_settings();

// The default sprite sheet: colours 4, 0, 12, 1, clear role 0, the match
// texts magenta, black, grey and white, eight columns of own colour 12, and
// the colours chosen by the conversion.
[[nodiscard]] SpriteSheet default_sheet_settings();

}  // namespace zentaril
