#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/settings/enums.h"
#include "core/settings/settings.h"

namespace zentaril {

// The settings as a parsed JSON value: the form in which they reach the page
// and on which the presets store works. Objects keep their keys in byte
// order, so the order in which the writers add members never shows.
//
// Numbers keep their kind: unsigned fields become non-negative integers, a
// signed field a negative integer only when below zero, and every float a
// 64-bit float (a 32-bit float widened exactly, so 0.15f is carried as
// 0.15000000596046448). A float that is NaN or infinite becomes null: JSON
// has no number for it. None of these writers can fail.

// The whole settings object: 21 keys, or 20 while "clock_choice" is unset.
[[nodiscard]] nlohmann::json settings_to_value(const Settings& settings);

// Record writers: each adds one member under its fixed key to `object`,
// which must be a JSON object (a null value becomes one).
void tone_to_value(nlohmann::json& object, const Tone& tone);
void custom_palette_to_value(nlohmann::json& object, const std::optional<Palette>& palette);
void allowed_to_value(nlohmann::json& object, const std::array<bool, 16>& allowed);
void dither_to_value(nlohmann::json& object, const Dither& dither);
void edges_to_value(nlohmann::json& object, const Edges& edges);
void cells_to_value(nlohmann::json& object, const Cells& cells);
void mixed_to_value(nlohmann::json& object, const Mixed& mixed);
void ecm_to_value(nlohmann::json& object, const Ecm& ecm);
void ecm_mode_to_value(nlohmann::json& object, EcmMode mode);  // "mode" inside "ecm"
void chars_to_value(nlohmann::json& object, const Chars& chars);
void sprite_sheet_to_value(nlohmann::json& object, const SpriteSheet& sheet);  // "sprites"
void koala_sprites_to_value(nlohmann::json& object, const KoalaSprites& ks);   // "ks"
void pins_to_value(nlohmann::json& object, const std::vector<Pin>& pins);
void avoid_to_value(nlohmann::json& object, const std::vector<Avoid>& avoid);
void fli_to_value(nlohmann::json& object, const Fli& fli);
void scpu_to_value(nlohmann::json& object, const Scpu& scpu);
void quality_to_value(nlohmann::json& object, Quality quality);
void clock_to_value(nlohmann::json& object, Clock clock);
// Called only while the choice is set: an unset choice has no key at all.
void clock_choice_to_value(nlohmann::json& object, Clock clock);
void aspect_to_value(nlohmann::json& object, Aspect aspect);  // "aspect" inside "frame"
void filter_to_value(nlohmann::json& object, Filter filter);  // "filter" inside "frame"

// The raster-time figures of one video standard under `key` ("pal", "ntsc").
void usage_timing_to_value(nlohmann::json& object, std::string_view key, uint64_t frame,
                           uint64_t kernel, uint64_t left, uint64_t vic);

// Field writers: each adds one member under `key` (a key already present is
// replaced).
void bool_field_to_value(nlohmann::json& object, std::string_view key, bool value);
void string_field_to_value(nlohmann::json& object, std::string_view key, std::string_view value);
void u32_field_to_value(nlohmann::json& object, std::string_view key, uint32_t value);
void usize_field_to_value(nlohmann::json& object, std::string_view key, uint64_t value);
void i32_field_to_value(nlohmann::json& object, std::string_view key, int32_t value);
void f32_field_to_value(nlohmann::json& object, std::string_view key, float value);
void f64_field_to_value(nlohmann::json& object, std::string_view key, double value);
void opt_u8_field_to_value(nlohmann::json& object, std::string_view key,
                           std::optional<uint8_t> value);
void format_field_to_value(nlohmann::json& object, std::string_view key, Format format);
// Four 64-bit floats, each null when not finite; the array keeps its length.
void rect_field_to_value(nlohmann::json& object, std::string_view key,
                         const std::array<double, 4>& rect);
// "picture": four signed integers.
void picture_rect_to_value(nlohmann::json& object, const std::array<int32_t, 4>& rect);
// "clocks": the clocks in MHz, as unsigned integers in order.
void clocks_to_value(nlohmann::json& object, std::span<const uint32_t> clocks);
// "kind": a string.
void kind_field_to_value(nlohmann::json& object, std::string_view kind);

// Single values in the same number forms, for arrays and other builders.
[[nodiscard]] nlohmann::json f32_to_value(float value);
[[nodiscard]] nlohmann::json f64_to_value(double value);
[[nodiscard]] nlohmann::json i32_to_value(int32_t value);
[[nodiscard]] nlohmann::json opt_u8_to_value(std::optional<uint8_t> value);

}  // namespace zentaril
