#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/enums.h"
#include "core/settings/settings.h"

namespace zentaril {

// A C64 picture file as its reader gives it to the document: the picture's
// colours, what the file was read as, its format, and whatever settings the
// file fixes (palette, colours, clock, the mode's records).
struct OpenedPicture {
    std::vector<uint8_t> pixels;  // width x height colours 0-15
    size_t width = 0;
    size_t height = 0;
    std::string read_as;  // shown to the user, e.g. "Koala Painter"
    Format format = Format::koala;
    std::optional<PaletteRgb> palette;
    std::optional<uint8_t> background;  // the cells' background colour
    std::optional<uint8_t> reserve;     // the cells' reserved colour
    std::optional<uint8_t> border;      // the border colour the file holds
    std::optional<Clock> clock;
    std::optional<Mixed> mixed;
    std::optional<SpriteSheet> sprites;
    std::optional<KoalaSprites> ks;
    std::optional<Ecm> ecm;
    std::optional<Chars> chars;
    std::optional<std::string> note;  // what the reader tells the user about the file
    // The settings a PNG Zentaril exported was converted with: the opened
    // picture's settings start from them rather than from the defaults.
    std::optional<Settings> look;
};

// The record of a raw data file: the picture, its format and what it was
// read as, every optional field unset.
[[nodiscard]] OpenedPicture opened_data_record(Format format, std::vector<uint8_t> pixels,
                                               size_t width, size_t height, std::string read_as);

// The two parts of a file name the readers that go by name receive, both
// with ASCII letters lower-cased: the extension (after the last ".") and the
// name part (between the last two dots). The name is what follows the last
// "/" or "\\"; either part is empty when the name lacks its dots.
struct FileNameParts {
    std::string ext;
    std::string name_part;
};
[[nodiscard]] FileNameParts file_name_parts(std::string_view file_name);

}  // namespace zentaril
