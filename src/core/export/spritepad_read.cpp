#include "core/export/spritepad_read.h"

#include <algorithm>
#include <cstring>

#include <fmt/core.h>


namespace zentaril {
namespace {

// Where a layout keeps its sprite count, colours and first sprite.
struct SpritePadLayout {
    size_t count = 0;
    size_t colors = 0;  // background, $D025, $D026 from here on
    size_t first = 0;
};

}  // namespace

Result<SpritePadSprites> check_spritepad_header(std::span<const uint8_t> bytes) {
    const std::string too_short = "This SpritePad file is too short for its header.";
    SpritePadLayout layout;
    if (bytes.size() < 3 || std::memcmp(bytes.data(), "SPD", 3) != 0) {
        // SpritePad 1.8 wrote the three colours and the sprites alone. The
        // opener sends only files of at least one sprite here; a shorter one
        // has no sprite.
        if (bytes.size() < 3) return std::unexpected(too_short);
        layout = {(bytes.size() - 3) / 64, 0, 3};
    } else {
        if (bytes.size() < 9) return std::unexpected(too_short);
        const uint8_t version = bytes[3];
        if (version == 1 || version == 2) {
            layout = {size_t(bytes[4]) + 1, 6, 9};
        } else if (version >= 3 && version <= 5) {
            if (bytes.size() < 20) return std::unexpected(too_short);
            layout = {size_t(bytes[5]) | size_t(bytes[6]) << 8, 13, version == 3 ? size_t(16) : size_t(20)};
        } else {
            return std::unexpected(fmt::format(
                "This is a SpritePad file of version {}: Zentaril reads versions 1 to 5 and SpritePad "
                "1.8's.",
                version));
        }
    }
    // The count is at most 65,535, so the room it needs can't overflow; it
    // is checked against the file before anything is copied.
    if (layout.first + 64 * layout.count > bytes.size())
        return std::unexpected(fmt::format(
            "This SpritePad file says it has {} sprites but is too short for them.", layout.count));
    if (layout.count == 0)
        return std::unexpected("This SpritePad file says it has no sprites: there is nothing to open.");

    SpritePadSprites out;
    out.background = bytes[layout.colors] & 15;
    out.d025 = bytes[layout.colors + 1] & 15;
    out.d026 = bytes[layout.colors + 2] & 15;
    out.sprites.resize(layout.count);
    for (size_t i = 0; i < layout.count; ++i)
        std::copy_n(bytes.begin() + long(layout.first + 64 * i), 64, out.sprites[i].begin());
    return out;
}

Result<OpenedPicture> read_spritepad_file(std::span<const uint8_t> bytes, std::string_view name_part) {
    auto file = check_spritepad_header(bytes);
    if (!file) return std::unexpected(std::move(file.error()));
    auto built = build_sprite_sheet(file->sprites, file->background, file->d025, file->d026, name_part,
                                    "SpritePad");
    if (!built) return std::unexpected(std::move(built.error()));
    const size_t n = file->sprites.size();
    if (!sheet_grid(name_part) && n >= 9 && n % 8 != 0)
        built->notes.push_back(fmt::format(
            "SpritePad files don't keep a sheet's width: read as {} across.",
            std::max<size_t>(built->opened.width / 12, 1)));
    built->opened.note = join_notes(built->notes);
    return std::move(built->opened);
}

}  // namespace zentaril
