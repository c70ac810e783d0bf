#pragma once
// The command line of zentaril-convert: what to convert, the settings laid
// over each picture's own, the exports to write and how the batch runs.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zentaril_app {

// One "--set KEY=VALUE": the key's path in the settings' JSON form and the
// value, read as JSON or else taken as text.
struct SettingChange {
    std::string key;
    std::vector<std::string> path;
    nlohmann::json value;
};

struct ConvertOptions {
    std::vector<std::filesystem::path> files;
    std::optional<std::string> preset;
    std::optional<std::filesystem::path> settings_file;
    // A character ROM image, set file or picture of glyphs: the fixed set of
    // the character formats, as chars.set.glyphs before every --set.
    std::optional<std::filesystem::path> charset;
    std::optional<std::string> format;
    std::optional<std::string> quality;  // "auto", "fast" or "best"
    std::optional<std::string> palette;
    std::vector<SettingChange> changes;
    std::vector<std::string> targets;  // "prg" when none is given and no --disk
    std::optional<std::filesystem::path> out;
    // --disk FILE.d64: every picture's program on one disk image, in order.
    std::optional<std::filesystem::path> disk;
    // The Export dialog's options: its scale and assembler unless given; the
    // pixel shape follows the picture's framing as the dialog's does.
    uint64_t scale = 3;
    std::optional<std::string> aspect;
    std::optional<uint8_t> border;
    std::string asm_syntax = "kickass";
    // --pack / --no-pack: the prg export packed (the default) or not.
    std::optional<bool> pack;
    // The tune the viewer programs play, and its song (none: the file's own).
    std::optional<std::filesystem::path> sid;
    std::optional<uint16_t> song;
    bool force = false;
    size_t jobs = 0;  // 0: every core the process may use
    bool quiet = false;
    bool json = false;
    bool help = false;
    bool version = false;
    // --list formats|targets|presets: the list alone, nothing converted.
    std::optional<std::string> list;
    // Each picture's settings printed as JSON, nothing converted.
    bool print_settings = false;
    // Each picture converted and its files named, nothing written.
    bool dry_run = false;
    // A picture whose exports are all there and newer than it is skipped.
    bool newer = false;
    // --files-from FILE ("-": standard input): more FILEs, one a line.
    std::optional<std::filesystem::path> files_from;
};

// A command line that can't be run: the sentence for standard error, which
// ends the program with status 2.
struct UsageError {
    std::string text;
};

// Reads the arguments after the program's name. Checks what needs no
// picture: the option names and their values' forms, the format, quality,
// palette, assembler and pixel-shape ids, and the shape of each --set.
[[nodiscard]] std::expected<ConvertOptions, UsageError> read_convert_options(
    const std::vector<std::string>& args);

// A value from outside as a sentence quotes it: whole when short, else its
// first characters and its length, so that a hostile string of megabytes is
// never repeated in a sentence or a JSON line.
[[nodiscard]] std::string quoted_piece(std::string_view text);

// Whether the name is one --palette takes.
[[nodiscard]] bool is_palette_id(std::string_view name);

// The text of --help, with examples.
[[nodiscard]] std::string convert_help_text();

// The short reminder printed after a usage error.
inline constexpr const char* convert_usage_line =
    "usage: zentaril-convert [options] FILE...  (zentaril-convert --help for more)";

}  // namespace zentaril_app
