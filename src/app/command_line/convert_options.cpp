#include "app/command_line/convert_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <span>
#include <string_view>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "core/convert/colour/palette.h"
#include "core/settings/enum_read.h"
#include "core/settings/enums.h"
#include "core/settings/json_value.h"

namespace zentaril_app {
namespace {

template <typename E>
std::vector<std::string> ids_of() {
    std::vector<std::string> ids;
    for (const std::string_view id : zentaril::enum_ids<E>()) ids.emplace_back(id);
    return ids;
}

std::vector<std::string> palette_ids() {
    std::vector<std::string> ids;
    for (const zentaril::BuiltinPalette& palette : zentaril::builtin_palettes()) ids.emplace_back(palette.id);
    ids.emplace_back("custom");
    return ids;
}

std::optional<UsageError> check_id(std::string_view option, const std::string& value,
                                   const std::vector<std::string>& valid) {
    if (std::find(valid.begin(), valid.end(), value) != valid.end()) return std::nullopt;
    return UsageError{fmt::format("{} \"{}\" is none of the ones there are: {}.", option, quoted_piece(value),
                                  fmt::join(valid, ", "))};
}

std::optional<uint64_t> read_number(std::string_view text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::expected<SettingChange, UsageError> read_change(std::string_view text) {
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return std::unexpected(UsageError{fmt::format(
            "--set needs KEY=VALUE, such as dither.method=floyd, not \"{}\".", quoted_piece(text))});
    SettingChange change;
    change.key = std::string(text.substr(0, equals));
    std::string_view rest = change.key;
    while (true) {
        const size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        if (part.empty())
            return std::unexpected(
                UsageError{fmt::format("--set {}: a key's parts are names between dots.", quoted_piece(change.key))});
        change.path.emplace_back(part);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    const std::string value(text.substr(equals + 1));
    // Read as every JSON from outside is, within its nesting budget. A value
    // that opens as an array or object is meant as JSON, so its fault is
    // told rather than the text taken as a string.
    auto parsed = zentaril::parse_json_value(value);
    if (parsed) {
        change.value = std::move(*parsed);
    } else {
        const size_t first = value.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && (value[first] == '[' || value[first] == '{'))
            return std::unexpected(UsageError{fmt::format("--set {}: the value isn't JSON: {}.", quoted_piece(change.key),
                                                          parsed.error().to_string())});
        change.value = value;
    }
    return change;
}

}  // namespace

std::string quoted_piece(std::string_view text) {
    constexpr size_t whole_up_to = 80, piece = 60;
    if (text.size() <= whole_up_to) return std::string(text);
    size_t end = piece;
    // The piece ends between characters, not inside one's UTF-8 bytes.
    while (end > 0 && (uint8_t(text[end]) & 0xc0) == 0x80) --end;
    return fmt::format("{}… ({} bytes)", text.substr(0, end), text.size());
}

bool is_palette_id(std::string_view name) {
    const std::vector<std::string> ids = palette_ids();
    return std::find(ids.begin(), ids.end(), name) != ids.end();
}

std::expected<ConvertOptions, UsageError> read_convert_options(const std::vector<std::string>& args) {
    ConvertOptions options;
    bool only_files = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (only_files || arg.empty() || arg[0] != '-' || arg == "-") {
            options.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }
        // "--name=value" is the same as "--name value".
        std::string name = arg;
        std::optional<std::string> attached;
        if (arg.starts_with("--")) {
            if (const size_t equals = arg.find('='); equals != std::string::npos) {
                name = arg.substr(0, equals);
                attached = arg.substr(equals + 1);
            }
        } else if (arg.starts_with("-j") && arg.size() > 2) {
            name = "-j";
            attached = arg.substr(2);
        }
        auto flag = [&](bool& value) -> std::optional<UsageError> {
            if (attached) return UsageError{fmt::format("{} takes no value.", name)};
            value = true;
            return std::nullopt;
        };
        auto value_of = [&]() -> std::expected<std::string, UsageError> {
            if (attached) return *attached;
            if (i + 1 >= args.size()) return std::unexpected(UsageError{fmt::format("{} needs a value.", name)});
            return args[++i];
        };
        std::optional<UsageError> refused;
        if (name == "--help" || name == "-h") refused = flag(options.help);
        else if (name == "--force" || name == "-f") refused = flag(options.force);
        else if (name == "--quiet" || name == "-q") refused = flag(options.quiet);
        else if (name == "--json") refused = flag(options.json);
        else if (name == "--version") refused = flag(options.version);
        else if (name == "--print-settings") refused = flag(options.print_settings);
        else if (name == "--dry-run" || name == "-n") refused = flag(options.dry_run);
        else if (name == "--newer") refused = flag(options.newer);
        else if (name == "--pack" || name == "--no-pack") {
            const bool pack = name == "--pack";
            if (attached) refused = UsageError{fmt::format("{} takes no value.", name)};
            else if (options.pack && *options.pack != pack)
                refused = UsageError{"--pack and --no-pack can't both be given."};
            else options.pack = pack;
        }
        else {
            static constexpr std::string_view with_value[] = {
                "--preset", "--settings", "--format", "--quality", "--palette", "--set", "--charset", "--to",
                "--out", "-o", "--disk", "--scale", "--aspect", "--border", "--asm", "--sid", "--song",
                "--jobs", "-j", "--list", "--files-from"};
            if (std::find(std::begin(with_value), std::end(with_value), name) == std::end(with_value))
                return std::unexpected(UsageError{fmt::format(
                    "There's no option {}. The options: --preset, --settings, --format, --quality, "
                    "--palette, --set, --charset, --to, --out, --disk, --scale, --aspect, --border, --asm, --pack, "
                    "--no-pack, --sid, --song, --force, --newer, --dry-run, --print-settings, --files-from, -j (--jobs), "
                    "--quiet, --json, --list, --version, --help.",
                    quoted_piece(name))});
            auto value = value_of();
            if (!value) return std::unexpected(std::move(value.error()));
            if (name == "--preset") options.preset = *value;
            else if (name == "--list") {
                refused = check_id("--list", *value, {"formats", "targets", "presets"});
                options.list = *value;
            } else if (name == "--files-from") options.files_from = *value;
            else if (name == "--settings") options.settings_file = *value;
            else if (name == "--charset") options.charset = *value;
            else if (name == "--format") {
                refused = check_id("--format", *value, ids_of<zentaril::Format>());
                options.format = *value;
            } else if (name == "--quality") {
                std::vector<std::string> qualities = ids_of<zentaril::Quality>();
                qualities.insert(qualities.begin(), "auto");
                refused = check_id("--quality", *value, qualities);
                options.quality = *value;
            } else if (name == "--palette") {
                refused = check_id("--palette", *value, palette_ids());
                options.palette = *value;
            } else if (name == "--aspect") {
                refused = check_id("--aspect", *value, ids_of<zentaril::Aspect>());
                options.aspect = *value;
            } else if (name == "--asm") {
                refused = check_id("--asm", *value, ids_of<zentaril::AsmSyntax>());
                options.asm_syntax = *value;
            } else if (name == "--set") {
                auto change = read_change(*value);
                if (!change) return std::unexpected(std::move(change.error()));
                if (change->path.size() == 1 && change->key == "palette" && change->value.is_string())
                    refused = check_id("--set palette", change->value.get<std::string>(), palette_ids());
                options.changes.push_back(std::move(*change));
            } else if (name == "--to") {
                options.targets.push_back(*value);
            } else if (name == "--out" || name == "-o") {
                options.out = *value;
            } else if (name == "--disk") {
                // The ending keeps a picture named by mistake from being
                // taken for the disk to write.
                std::string ending = value->size() >= 4 ? value->substr(value->size() - 4) : "";
                for (char& c : ending) c = char(std::tolower(uint8_t(c)));
                if (ending != ".d64" || value->size() == 4 || value->ends_with("/.d64"))
                    refused = UsageError{fmt::format("--disk needs a file name ending in .d64, not \"{}\".", *value)};
                else options.disk = *value;
            } else if (name == "--scale") {
                const auto scale = read_number(*value);
                if (!scale || *scale < 1 || *scale > 8)
                    refused = UsageError{fmt::format("--scale needs a number from 1 to 8, not \"{}\".", quoted_piece(*value))};
                else options.scale = *scale;
            } else if (name == "--sid") {
                options.sid = *value;
            } else if (name == "--song") {
                const auto song = read_number(*value);
                if (!song || *song < 1 || *song > 256)
                    refused = UsageError{fmt::format("--song needs a song number from 1 to 256, not \"{}\".", quoted_piece(*value))};
                else options.song = uint16_t(*song);
            } else if (name == "--border") {
                const auto border = read_number(*value);
                if (!border || *border > 15)
                    refused = UsageError{
                        fmt::format("--border needs a C64 colour number from 0 to 15, not \"{}\".", quoted_piece(*value))};
                else options.border = uint8_t(*border);
            } else {
                const auto jobs = read_number(*value);
                if (!jobs || *jobs < 1 || *jobs > 4096)
                    refused = UsageError{fmt::format("{} needs a number of pictures at once from 1 up, not \"{}\".",
                                                     name, quoted_piece(*value))};
                else options.jobs = size_t(*jobs);
            }
        }
        if (refused) return std::unexpected(std::move(*refused));
    }
    if (options.song && !options.sid)
        return std::unexpected(UsageError{"--song picks a song of the tune --sid gives: give --sid too."});
    // A disk alone is all that is written; the programs go onto it.
    if (options.targets.empty() && !options.disk) options.targets.emplace_back("prg");
    // A target named twice is written once.
    std::vector<std::string> targets;
    for (std::string& target : options.targets)
        if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(std::move(target));
    options.targets = std::move(targets);
    if (options.dry_run && options.print_settings)
        return std::unexpected(UsageError{"--dry-run and --print-settings write nothing either way: give one."});
    if (options.pack && !options.disk &&
        std::find(options.targets.begin(), options.targets.end(), "prg") == options.targets.end() &&
        std::find(options.targets.begin(), options.targets.end(), "d64") == options.targets.end())
        return std::unexpected(UsageError{fmt::format(
            "{} applies to the C64 program exports only (prg, d64, --disk), and none is asked for.",
            *options.pack ? "--pack" : "--no-pack")});
    if (!options.help && !options.version && !options.list && options.files.empty() && !options.files_from)
        return std::unexpected(UsageError{"Name the pictures, projects or folders to convert."});
    return options;
}

std::string convert_help_text() {
    return R"(usage: zentaril-convert [options] FILE...

Converts pictures to C64 pictures and writes their exports, the same files
the Export dialog writes for the same settings. A FILE is a picture (PNG,
JPEG, GIF, BMP, WebP, TIFF, TGA), a C64 picture file, a project
(.zentaril), or a folder, which stands for the pictures and projects in it
(not those of the folders in it, and not the exports it holds of them).

Settings, each over the ones before:
  the settings a new picture starts from (with the preset chosen for new
  pictures), then
  --preset NAME        one of your presets: they are made in the window's
                       Presets panel (Save preset) and kept in presets.json
                       in Zentaril's data folder ($LOCALAPPDATA/Zentaril when
                       that is set, else $XDG_DATA_HOME/Zentaril or
                       ~/.local/share/Zentaril)
  --settings FILE      the settings of a project file, of a PNG Zentaril
                       exported, or of a JSON file of settings, whose keys
                       lie over the settings before them. A PNG brings all
                       the settings it was exported with, which it keeps
                       beside its note; one exported before it kept them
                       brings only its note: the format, size, background,
                       palette and the format's own settings
  a project FILE's own settings, hand edits and sketch, then
  --format ID          the C64 format: hires, koala, hiresspr, koalaspr,
                       hiresfli, koalafli, afli, fli, ecm, hireschars,
                       mcchars, ecmchars, sprites, hires16, mixed, chunky160,
                       chunky80, hires240, koalascpu
  --quality auto|fast|best
                       the conversion's quality, as the Colors & dither
                       panel sets it: auto (the default) refines the
                       formats that have a refinement, as the window does
                       once you pause; fast never does; best converts at
                       best quality
  --palette NAME       colodore, pepto or custom
  --set KEY=VALUE      any setting by its place in the settings' JSON form,
                       the value as JSON or else as text (repeatable)
  --charset FILE       draw the character formats from a fixed set: a
                       character ROM image (4 or 8 KB), a set file (2 or
                       1 KB, with or without a load address) or a picture
                       of 8 x 8 glyphs; its rules are --set keys:
                       chars.set.lower=true (the ROM's lower case half),
                       chars.set.reverse=false, chars.set.omit=1-26

Exports:
  --to TARGET          an export of the picture's format, as "export_targets"
                       lists them: prg (the default without --disk), d64,
                       png, png-screen, koala (a .koa file), bin, asm, viewer-asm, ...
                       (repeatable); fli, the FLI Designer file of an fli
                       picture, has no background of its own, so only a
                       picture whose background is black has it (--set
                       cells.bg=0 makes it black)
  --out DIR            the folder to write into (default: beside each input)
  --disk FILE.d64      every picture's C64 program on one 1541 disk image,
                       in the order given, each under its picture's name
                       (16 characters; a name already there gets " 2",
                       " 3", ...), the disk named after FILE; a picture
                       that doesn't fit (664 blocks, 144 files) is refused.
                       Only the disk is written unless --to asks for more.
  --scale N            the PNG's scale, 1 to 8 (default 3)
  --aspect ID          the PNG's pixel shape: square, pal or ntsc (default:
                       the picture's, else pal)
  --border N           the border colour of the files that have one (0-15)
  --asm ID             the assembler of source exports: kickass (default),
                       acme or ca65
  --pack, --no-pack    the C64 program (prg, d64, --disk) packed into one
                       that unpacks itself (the default), or as it lies
                       in memory
  --sid FILE           a PSID tune the viewer plays (prg, d64, viewer-asm):
                       hires, koala and character pictures; the export
                       is refused when the tune overlaps the picture or
                       its play takes more time than the viewer leaves
  --song N             the tune's song, from 1 (default: the file's own)
  --force, -f          replace existing files (never done otherwise)
  --newer              only pictures newer than their exports; the others
                       are skipped, up to date
  --out -              the one export (one --to) of one picture on
                       standard output

The batch:
  -                    as FILE: the one picture on standard input, its
                       exports named stdin.* (in the current folder unless
                       --out names one)
  --files-from FILE    more FILEs, one a line; - reads them from standard
                       input
  -j N, --jobs N       pictures at once (default: every core this may use)
  --quiet, -q          no progress line and no summary
  --json               one JSON object a picture on standard output, with
                       its "status" (also "not converted" for the pictures
                       an interrupt left out; with --disk, all of them once
                       the disk is written, each with the name and blocks
                       its program has there)
  --dry-run, -n        convert and name the files, write nothing
  --print-settings     each picture's settings as JSON, nothing written
  --list formats|targets|presets
                       the format ids, the exports (of --format's format,
                       else of any), or your presets' names
  --version            the program's version
  --help, -h           this text

Each file is named as the Export dialog names it and written whole or not
at all; a picture that fails part way leaves none of its exports. Exit
status: 0 when every picture converted, 1 when any failed, 2 for a command
line that can't run (nothing is converted), 3 when none failed but some
were skipped (their exports are there already), 130 when interrupted.

Examples:
  zentaril-convert photo.jpg
      photo.prg beside photo.jpg: a Koala picture with its viewer
  zentaril-convert --format fli --to prg --to png -o out/ shots/
      every picture in shots/ as an FLI program and a PNG in out/
  zentaril-convert --preset "Soft photo" --set dither.method=floyd *.png
      the pictures here with the preset you saved as "Soft photo", but
      dithered with Floyd-Steinberg
  zentaril-convert --settings tuned.zentaril --to koala frames/*.png
      the next fifty frames as the tuned one, as Koala Painter files (.koa)
  zentaril-convert --format fli --set cells.bg=0 --to fli shot.png
      an FLI Designer file, on a black background
  zentaril-convert --json -q pics/ > report.jsonl
  zentaril-convert --format hires --disk gallery.d64 a.png b.png c.png
      the three hires programs on gallery.d64: LOAD"*",8,1 and RUN starts
      the first, LOAD"B",8,1 the second
  zentaril-convert --format hireschars --charset ~/.local/share/vice/C64/chargen -o petscii/ photo.jpg
      petscii/photo.prg: the photo in the C64's own characters, no set loaded
)";
}

}  // namespace zentaril_app
