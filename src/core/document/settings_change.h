#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace zentaril {

// What a change of settings did to the hand work, for the note the user
// reads. A change that left the geometry alone reports nothing.
struct SettingsChangeReport {
    // The hand edits followed the framed source to the new size, and there
    // was at least one.
    bool scaled = false;
    uint64_t edited_before = 0;  // edited pixels before; meaningful only when scaled
    uint64_t edited_after = 0;   // edited pixels after; meaningful only when scaled
    // The imported picture's name, when there is one with a name: its
    // pixels are what the hand edits hold.
    std::optional<std::string> imported_name;
    uint64_t edits_outside = 0;   // old edits that no new pixel covers
    uint64_t sketch_outside = 0;  // old visible sketch pixels that no new pixel covers

    friend bool operator==(const SettingsChangeReport&, const SettingsChangeReport&) = default;
};

// The note that tells the user what became of the hand edits and the sketch,
// or nothing when there is nothing to tell.
[[nodiscard]] std::optional<std::string> edits_scaled_note(const SettingsChangeReport& report);

}  // namespace zentaril
