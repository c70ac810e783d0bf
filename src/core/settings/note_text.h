#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/settings/enums.h"
#include "core/settings/json_writer.h"
#include "core/settings/settings.h"

namespace zentaril {

// The members of the note that an exported PNG carries, written with a
// compact writer (no whitespace at all): the same escapes and float
// notation as the project text, "blend" at 32 bits, null for a float that is
// not finite. Each writer puts a comma first unless its member is the
// object's first. None of them can fail.
//
// The note writer opens the object and writes "format" and "view" itself.
void usize_field_to_json_compact(JsonTextWriter& w, std::string_view key, uint64_t value);
void opt_u8_field_to_json_compact(JsonTextWriter& w, std::string_view key,
                                  std::optional<uint8_t> value);
void i32_field_to_json_compact(JsonTextWriter& w, std::string_view key, int32_t value);
void bool_field_to_json_compact(JsonTextWriter& w, std::string_view key, bool value);
void meta_palette_to_json(JsonTextWriter& w, const PaletteRgb& palette);  // "palette"
void meta_clock_to_json(JsonTextWriter& w, Clock clock);                 // "clock"
// "mixed", "chars", "sheet", "ks": null when absent, else the record.
void mixed_to_json_compact(JsonTextWriter& w, const std::optional<Mixed>& mixed);
void chars_to_json_compact(JsonTextWriter& w, const std::optional<Chars>& chars);
void sprite_sheet_to_json_compact(JsonTextWriter& w, const std::optional<SpriteSheet>& sheet);
void koala_sprites_to_json_compact(JsonTextWriter& w, const std::optional<KoalaSprites>& ks);
void avoid_to_json_compact(JsonTextWriter& w, const std::vector<Avoid>& avoid);
void end_object_compact(JsonTextWriter& w);

}  // namespace zentaril
