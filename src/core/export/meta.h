#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/convert/colour/palette.h"
#include "core/settings/enums.h"
#include "core/settings/settings.h"

namespace zentaril {

// The note an exported PNG carries, so that the program can open its own PNG
// back as exactly the picture that was exported. The members are in the
// order of the keys of its JSON text.
struct Meta {
    Format format = Format::koala;
    uint64_t w = 0;
    uint64_t h = 0;
    std::optional<uint8_t> bg;
    std::string view;  // "native" or "screen"
    PaletteRgb palette{};
    std::optional<Mixed> mixed;
    std::optional<Clock> clock;
    std::optional<KoalaSprites> ks;
    std::optional<SpriteSheet> sheet;
    std::optional<uint8_t> reserve;
    std::optional<Chars> chars;

    bool operator==(const Meta&) const = default;
};

// The keyword of the text chunk beside the note that holds the whole
// settings the picture was converted with, as JSON.
inline constexpr std::string_view png_look_keyword = "Zentaril-settings";

// The note as compact JSON: format, w, h, bg, view, palette and mixed always
// (bg and mixed as null when unset), then clock, ks, sheet, reserve and chars
// only when set.
[[nodiscard]] std::string meta_json_text(const Meta& meta);

}  // namespace zentaril
