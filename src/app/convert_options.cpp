#include "app/convert_options.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <string_view>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "core/convert/palette.h"
#include "core/settings/enum_read.h"
#include "core/settings/enums.h"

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
    return UsageError{fmt::format("{} \"{}\" is none of the ones there are: {}.", option, value,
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
            "--set needs KEY=VALUE, such as dither.method=floyd, not \"{}\".", text)});
    SettingChange change;
    change.key = std::string(text.substr(0, equals));
    std::string_view rest = change.key;
    while (true) {
        const size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        if (part.empty())
            return std::unexpected(
                UsageError{fmt::format("--set {}: a key's parts are names between dots.", change.key)});
        change.path.emplace_back(part);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    const std::string value(text.substr(equals + 1));
    change.value = nlohmann::json::parse(value, nullptr, false);
    if (change.value.is_discarded()) change.value = value;
    return change;
}

}  // namespace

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
        else if (name == "--pack" || name == "--no-pack") {
            const bool pack = name == "--pack";
            if (attached) refused = UsageError{fmt::format("{} takes no value.", name)};
            else if (options.pack && *options.pack != pack)
                refused = UsageError{"--pack and --no-pack can't both be given."};
            else options.pack = pack;
        }
        else {
            static constexpr std::string_view with_value[] = {
                "--preset", "--settings", "--format", "--quality", "--palette", "--set", "--to",
                "--out", "-o", "--scale", "--aspect", "--border", "--asm", "--jobs", "-j"};
            if (std::find(std::begin(with_value), std::end(with_value), name) == std::end(with_value))
                return std::unexpected(UsageError{fmt::format(
                    "There's no option {}. The options: --preset, --settings, --format, --quality, "
                    "--palette, --set, --to, --out, --scale, --aspect, --border, --asm, --pack, "
                    "--no-pack, --force, -j (--jobs), --quiet, --json, --help.",
                    name)});
            auto value = value_of();
            if (!value) return std::unexpected(std::move(value.error()));
            if (name == "--preset") options.preset = *value;
            else if (name == "--settings") options.settings_file = *value;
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
                options.changes.push_back(std::move(*change));
            } else if (name == "--to") {
                options.targets.push_back(*value);
            } else if (name == "--out" || name == "-o") {
                options.out = *value;
            } else if (name == "--scale") {
                const auto scale = read_number(*value);
                if (!scale || *scale < 1 || *scale > 8)
                    refused = UsageError{fmt::format("--scale needs a number from 1 to 8, not \"{}\".", *value)};
                else options.scale = *scale;
            } else if (name == "--border") {
                const auto border = read_number(*value);
                if (!border || *border > 15)
                    refused = UsageError{
                        fmt::format("--border needs a C64 colour number from 0 to 15, not \"{}\".", *value)};
                else options.border = uint8_t(*border);
            } else {
                const auto jobs = read_number(*value);
                if (!jobs || *jobs < 1 || *jobs > 4096)
                    refused = UsageError{fmt::format("{} needs a number of pictures at once from 1 up, not \"{}\".",
                                                     name, *value)};
                else options.jobs = size_t(*jobs);
            }
        }
        if (refused) return std::unexpected(std::move(*refused));
    }
    if (options.targets.empty()) options.targets.emplace_back("prg");
    // A target named twice is written once.
    std::vector<std::string> targets;
    for (std::string& target : options.targets)
        if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(std::move(target));
    options.targets = std::move(targets);
    if (options.pack && std::find(options.targets.begin(), options.targets.end(), "prg") == options.targets.end())
        return std::unexpected(UsageError{fmt::format(
            "{} applies to the prg export only, and --to names no prg.", *options.pack ? "--pack" : "--no-pack")});
    if (!options.help && options.files.empty())
        return std::unexpected(UsageError{"Name the pictures, projects or folders to convert."});
    return options;
}

std::string convert_help_text() {
    return R"(usage: zentaril-convert [options] FILE...

Converts pictures to C64 pictures and writes their exports, the same files
the Export dialog writes for the same settings. A FILE is a picture (PNG,
JPEG, GIF, BMP, WebP, TIFF, TGA), a C64 picture file, a project
(.zentaril), or a folder, which stands for the pictures and projects in it.

Settings, each over the ones before:
  the settings a new picture starts from (with the preset chosen for new
  pictures), then
  --preset NAME        one of your presets
  --settings FILE      the settings of a project file, of a PNG Zentaril
                       exported (its note), or of a JSON file of settings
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

Exports:
  --to TARGET          an export of the picture's format, as "export_targets"
                       lists them: prg (the default), png, png-screen,
                       koala, bin, asm, viewer-asm, ... (repeatable)
  --out DIR            the folder to write into (default: beside each input)
  --scale N            the PNG's scale, 1 to 8 (default 3)
  --aspect ID          the PNG's pixel shape: square, pal or ntsc (default:
                       the picture's, else pal)
  --border N           the border colour of the files that have one (0-15)
  --asm ID             the assembler of source exports: kickass (default),
                       acme or ca65
  --pack, --no-pack    the prg export packed into a program that unpacks
                       itself (the default), or as it lies in memory
  --force, -f          replace existing files (never done otherwise)

The batch:
  -j N, --jobs N       pictures at once (default: every core this may use)
  --quiet, -q          no progress line and no summary
  --json               one JSON object a picture on standard output
  --help, -h           this text

Each file is named as the Export dialog names it and written whole or not
at all. Exit status: 0 when every picture converted, 1 when any failed or
was skipped, 2 for a command line that can't run, 130 when interrupted.

Examples:
  zentaril-convert photo.jpg
      photo.prg beside photo.jpg: a Koala picture with its viewer
  zentaril-convert --format fli --to prg --to png -o out/ shots/
      every picture in shots/ as an FLI program and a PNG in out/
  zentaril-convert --preset "Soft photo" --set dither.method=floyd *.png
  zentaril-convert --settings tuned.zentaril --to kla frames/*.png
      the next fifty frames as the tuned one, as Koala Painter files
  zentaril-convert --json -q pics/ > report.jsonl
)";
}

}  // namespace zentaril_app
