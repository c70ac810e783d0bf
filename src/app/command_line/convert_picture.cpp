#include "app/command_line/convert_picture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <system_error>
#include <variant>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "api/app.h"
#include "api/call.h"
#include "api/messages.h"
#include "api/open_picture.h"
#include "api/preset_commands.h"
#include "api/settings_file.h"
#include "core/export/usage.h"
#include "core/picture/picture_file.h"
#include "core/preset/preset_values.h"
#include "core/preset/presets_file.h"
#include "core/settings/enum_read.h"
#include "core/settings/settings_read.h"
#include "core/settings/settings_value.h"
#include "platform/durable_write.h"

namespace zentaril_app {
namespace {

namespace fs = std::filesystem;
using zentaril_api::App;
using zentaril_api::Json;
using zentaril_api::Reply;

// The extensions of the ordinary pictures the page's Open dialog offers.
constexpr std::string_view picture_extensions[] = {"png", "jpg", "jpeg", "gif", "bmp",
                                                   "webp", "tif", "tiff", "tga"};
constexpr std::string_view project_extension = ".zentaril";

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// A command of the page, its failures contained as the server contains them.
zentaril::Result<Reply> run(App& app, std::string_view name, const Json& args) {
    return zentaril_api::app_call_shim(app, name, args, {});
}

Json path_argument(const fs::path& path) { return Json{{"path", path.native()}}; }

// The text of a state member that is an object with a "name", or nothing.
std::optional<std::string> name_in(const Json& state, const char* key) {
    const auto found = state.find(key);
    if (found == state.end() || !found->is_object()) return std::nullopt;
    const auto name = found->find("name");
    if (name == found->end() || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
}

// The base name without its last extension, as the page's stemOf takes it.
std::string stem_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
    return std::string(base);
}

// The stem the Export dialog gives the export command: the project's path,
// else the source picture's name, else the imported picture's.
std::string export_stem(const Json& state) {
    if (const auto path = state.find("path"); path != state.end() && path->is_string())
        return stem_of(path->get<std::string>());
    if (auto source = name_in(state, "source")) return stem_of(*source);
    if (auto imported = name_in(state, "imported")) return stem_of(*imported);
    return "picture";
}

// The file name the Export dialog saves under: the back end's name, with
// ".c64" before its extension when it is the source picture's own name.
std::string export_file_name(const Json& state, const std::string& name) {
    const auto source = name_in(state, "source");
    if (!source || lower(*source) != lower(name)) return name;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) return name.substr(0, dot) + ".c64" + name.substr(dot);
    return name + ".c64";
}

// The options the Export dialog sends: its scale, the picture's pixel shape
// when the framing has one (else PAL), no border unless asked, and the
// assembler, which a viewer source can't have as ca65.
Json export_options(const ConvertOptions& options, const Json& settings, std::string_view target) {
    std::string aspect = "pal";
    if (options.aspect) {
        aspect = *options.aspect;
    } else if (const Json* frame = settings.contains("frame") ? &settings["frame"] : nullptr;
               frame && frame->is_object() && frame->contains("aspect") && (*frame)["aspect"].is_string()) {
        const std::string framed = (*frame)["aspect"].get<std::string>();
        if (framed == "pal" || framed == "ntsc") aspect = framed;
    }
    const std::string assembler =
        target == "viewer-asm" && options.asm_syntax == "ca65" ? "kickass" : options.asm_syntax;
    Json opts{{"asm", assembler},
              {"aspect", aspect},
              {"border", options.border ? Json(*options.border) : Json(nullptr)},
              {"scale", options.scale}};
    if (options.sid) {
        opts["sid"] = options.sid->string();
        if (options.song) opts["song"] = *options.song;
    }
    if ((target == "prg" || target == "d64") && options.pack) opts["pack"] = *options.pack;
    return opts;
}

std::vector<std::string> target_ids(const Json& reply) {
    std::vector<std::string> ids;
    if (!reply.contains("targets") || !reply["targets"].is_array()) return ids;
    for (const Json& row : reply["targets"])
        if (row.is_object() && row.contains("id") && row["id"].is_string()) ids.push_back(row["id"].get<std::string>());
    return ids;
}

// One settings change as the page's controls make it, through "set_settings".
zentaril::Result<Json> change_settings(App& app, Json settings, std::string_view label) {
    auto changed = run(app, "set_settings", Json{{"settings", std::move(settings)}, {"label", label}});
    if (!changed) return std::unexpected(std::move(changed.error()));
    return std::move(changed->json["settings"]);
}

// The settings after the command-line changes, each made as its control
// makes it: the format with the size at its default, the quality, the
// palette, then every --set in order.
zentaril::Result<Json> apply_changes(App& app, const ConvertOptions& options, Json settings) {
    if (options.format) {
        settings["format"] = *options.format;
        settings["w"] = 0;
        settings["h"] = 0;
        auto changed = change_settings(app, std::move(settings), "Format: " + *options.format);
        if (!changed) return changed;
        settings = std::move(*changed);
    }
    if (options.quality) {
        // Auto is the fast conversion, refined afterwards.
        settings["quality"] = *options.quality == "auto" ? "fast" : *options.quality;
        auto changed = change_settings(app, std::move(settings), "Quality: " + *options.quality);
        if (!changed) return changed;
        settings = std::move(*changed);
    }
    if (options.palette) {
        settings["palette"] = *options.palette;
        auto changed = change_settings(app, std::move(settings), "Palette");
        if (!changed) return changed;
        settings = std::move(*changed);
    }
    for (const SettingChange& change : options.changes) {
        Json* at = &settings;
        for (size_t i = 0; i + 1 < change.path.size(); ++i) {
            if (!at->is_object()) *at = Json::object();
            at = &(*at)[change.path[i]];
        }
        if (!at->is_object()) *at = Json::object();
        (*at)[change.path.back()] = change.value;
        auto changed = change_settings(app, std::move(settings), change.key);
        if (!changed)
            return std::unexpected(fmt::format("--set {}={}: {}", quoted_piece(change.key),
                                               quoted_piece(change.value.is_string()
                                                                ? change.value.get<std::string>()
                                                                : change.value.dump()),
                                               changed.error()));
        settings = std::move(*changed);
    }
    return settings;
}

// Whether every export of the picture is there already and newer than the
// picture's file: their names asked as the Export dialog asks them, before
// the picture is refined or exported.
zentaril::Result<bool> up_to_date(App& app, const ConvertOptions& options, const Json& settings,
                                  const fs::path& path) {
    std::error_code error;
    const auto input_time = fs::last_write_time(path, error);
    if (error) return false;
    auto state = run(app, "state", Json::object());
    if (!state) return std::unexpected(std::move(state.error()));
    const std::string stem = export_stem(state->json);
    const fs::path folder = options.out ? *options.out : path.parent_path();
    for (const std::string& target : options.targets) {
        auto named = run(app, "export",
                         Json{{"target", target},
                              {"opts", export_options(options, settings, target)},
                              {"stem", stem},
                              {"name_only", true}});
        // A target the picture lacks is told by the export itself.
        if (!named) return false;
        const fs::path file = folder / export_file_name(state->json, named->json.value("name", stem));
        const auto file_time = fs::last_write_time(file, error);
        if (error || file_time < input_time) return false;
    }
    return true;
}

// The export's file, made but not written.
struct Made {
    fs::path path;
    std::vector<uint8_t> bytes;
};

// The sentence for a project's source picture that is there but couldn't
// be read: opening that file as a picture, as the page would.
std::optional<std::string> unreadable_source(App& app) {
    std::optional<zentaril::LostSource> lost;
    {
        auto document = app.lock_document();
        if (document->source() || !document->source_lost() || !document->source_lost()->why) return std::nullopt;
        lost = *document->source_lost();
    }
    const std::string name = quoted_piece(lost->name);
    for (const fs::path& candidate : lost->candidates) {
        std::error_code error;
        if (!fs::exists(candidate, error)) continue;
        App opener;
        auto opened = run(opener, "open_file", path_argument(candidate));
        if (!opened) return fmt::format("its source picture {} can't be opened: {}", name, opened.error());
        break;
    }
    return fmt::format("its source picture {} can't be read: {}.", name, *lost->why);
}

}  // namespace

bool is_project_file(const fs::path& path) {
    return lower(path.filename().native()).ends_with(project_extension);
}

bool is_convertible_name(const fs::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name[0] == '.') return false;
    if (is_project_file(path)) return true;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        const std::string ext = lower(std::string_view(name).substr(dot + 1));
        for (const std::string_view known : picture_extensions)
            if (ext == known) return true;
    }
    return zentaril_api::has_c64_file_extension(name);
}

PictureOutcome convert_picture(const ConvertPlan& plan, const fs::path& input) {
    const auto started = std::chrono::steady_clock::now();
    const ConvertOptions& options = *plan.options;
    PictureOutcome outcome;
    const std::string shown = zentaril_api::lossy_string(input);
    auto ended = [&](Outcome kind, std::string message) {
        outcome.outcome = kind;
        if (!message.empty()) outcome.message = fmt::format("{}: {}", shown, message);
        outcome.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        return std::move(outcome);
    };

    std::error_code error;
    fs::path path = fs::absolute(input, error);
    if (error) path = input;
    // The page's words for a file that went away while it was open would
    // be untrue for a name that was never there.
    if (fs::symlink_status(path, error).type() == fs::file_type::not_found)
        return ended(Outcome::failed, "there's no file or folder of that name.");
    error.clear();
    App app;
    const bool project = is_project_file(path);
    Json open_args = path_argument(path);
    // The set of --charset draws a PETSCII editor's file.
    if (!project)
        for (const SettingChange& change : options.changes)
            if (change.key == "chars.set.glyphs" && change.value.is_string()) open_args["glyphs"] = change.value;
    auto opened = run(app, project ? "open_project" : "open_file", open_args);
    if (!opened) return ended(Outcome::failed, std::move(opened.error()));
    if (project && opened->json.contains("missing_source") && opened->json["missing_source"].is_string())
        return ended(Outcome::failed,
                     fmt::format("its source picture {} isn't there to convert.",
                                 quoted_piece(opened->json["missing_source"].get<std::string>())));
    // A source that is there but can't be read leaves the project without
    // its picture, which would convert as one colour: the picture fails
    // with what opening that source says.
    if (project)
        if (auto unread = unreadable_source(app)) return ended(Outcome::failed, std::move(*unread));
    // A project's own settings stand over the preset and the settings file.
    if (!project && options.preset) {
        auto applied = run(app, "apply_preset", Json{{"name", *options.preset}});
        if (!applied) return ended(Outcome::failed, std::move(applied.error()));
    }
    if (!project && plan.settings_preset) {
        auto applied = zentaril_api::contain_failures("apply_preset", [&] {
            return zentaril_api::apply_preset_to_document(app, *plan.settings_preset);
        });
        if (!applied) return ended(Outcome::failed, std::move(applied.error()));
    }
    auto state = run(app, "state", Json::object());
    if (!state) return ended(Outcome::failed, std::move(state.error()));
    if (!project && plan.settings_overlay) {
        Json laid = std::move(state->json["settings"]);
        zentaril_api::lay_settings_over(laid, *plan.settings_overlay);
        auto changed = change_settings(app, std::move(laid), "Settings");
        if (!changed) return ended(Outcome::failed, std::move(changed.error()));
        state->json["settings"] = std::move(*changed);
    }
    auto settings = apply_changes(app, options, std::move(state->json["settings"]));
    if (!settings) return ended(Outcome::failed, std::move(settings.error()));
    outcome.format = (*settings)["format"].is_string() ? (*settings)["format"].get<std::string>() : "";
    if (options.print_settings) {
        outcome.settings = std::move(*settings);
        return ended(Outcome::converted, {});
    }
    if (options.newer) {
        auto fresh = up_to_date(app, options, *settings, path);
        if (!fresh) return ended(Outcome::failed, std::move(fresh.error()));
        if (*fresh) {
            outcome.up_to_date = true;
            return ended(Outcome::skipped, "its exports are newer than it (--newer): skipped, up to date.");
        }
    }
    // The window refines the picture once the user pauses, unless the
    // quality is fast by choice or best already; the command declines by
    // itself where there is no refinement (other formats, no source, hand
    // edits painted on the fast picture).
    if (options.quality.value_or("auto") == "auto" && (*settings)["quality"] != "best") {
        auto refined = run(app, "refine", Json::object());
        if (!refined) return ended(Outcome::failed, std::move(refined.error()));
    }

    auto listed = run(app, "export_targets", Json::object());
    if (!listed) return ended(Outcome::failed, std::move(listed.error()));
    const std::vector<std::string> offered = target_ids(listed->json);
    for (const std::string& target : options.targets)
        if (std::find(offered.begin(), offered.end(), target) == offered.end()) {
            if (target == "fli" && outcome.format == "fli")
                return ended(Outcome::failed,
                             "an FLI Designer file (fli) has no background of its own, so only a picture whose "
                             "background is black has it, and this one's isn't: --set cells.bg=0 makes it black.");
            return ended(Outcome::failed,
                         fmt::format("a {} picture has no export {}; it has {}.", outcome.format, target,
                                     fmt::join(offered, ", ")));
        }

    state = run(app, "state", Json::object());
    if (!state) return ended(Outcome::failed, std::move(state.error()));
    const std::string stem = export_stem(state->json);
    const fs::path folder = options.out ? *options.out : path.parent_path();
    std::vector<Made> made;
    bool viewer = false;
    Json tune;
    for (const std::string& target : options.targets) {
        auto exported = run(app, "export",
                            Json{{"target", target},
                                 {"opts", export_options(options, *settings, target)},
                                 {"stem", stem}});
        if (!exported) return ended(Outcome::failed, std::move(exported.error()));
        outcome.clash = exported->json.value("clash", uint64_t(0));
        if (exported->json.contains("tune")) tune = exported->json["tune"];
        if (exported->json.contains("program")) outcome.program_report = exported->json["program"];
        const std::string name = export_file_name(state->json, exported->json.value("name", stem));
        made.push_back({folder / name, std::move(exported->bytes)});
        viewer = viewer || target == "prg" || target == "viewer-asm";
    }
    if (options.disk) {
        // The disk's program is the one the prg export gives, made once.
        const auto given = std::find(options.targets.begin(), options.targets.end(), "prg");
        if (given != options.targets.end()) {
            outcome.program = made[size_t(given - options.targets.begin())].bytes;
        } else {
            auto exported = run(app, "export",
                                Json{{"target", "prg"}, {"opts", export_options(options, *settings, "prg")},
                                     {"stem", stem}});
            if (!exported) return ended(Outcome::failed, std::move(exported.error()));
            outcome.clash = exported->json.value("clash", uint64_t(0));
            if (exported->json.contains("program")) outcome.program_report = exported->json["program"];
            outcome.program = std::move(exported->bytes);
        }
        outcome.disk_name = stem;
        viewer = true;
    }
    if (viewer) {
        auto document = app.lock_document();
        auto view = document->edited_picture();
        auto conversion = document->converted();
        if (view && conversion) outcome.usage = zentaril::usage_report(**conversion, view->report);
        // The tune's worst call beside the time the viewer leaves it.
        if (!tune.is_null() && outcome.usage.is_object()) outcome.usage["tune"] = std::move(tune);
    }

    // Every file is checked before any is written, so that a picture is
    // written whole or refused whole.
    for (const Made& file : made) {
        if (zentaril_api::same_file(file.path, path))
            return ended(Outcome::failed,
                         fmt::format("its export {} would be written over the file itself: give another --out.",
                                     zentaril_api::lossy_string(file.path)));
    }
    if (options.dry_run) {
        for (const Made& file : made) outcome.outputs.push_back(file.path);
        return ended(Outcome::converted, {});
    }
    if (options.out == fs::path("-")) {
        for (const Made& file : made)
            if (std::fwrite(file.bytes.data(), 1, file.bytes.size(), stdout) != file.bytes.size() ||
                std::fflush(stdout) != 0)
                return ended(Outcome::failed, "standard output can't be written.");
        outcome.outputs.push_back("-");
        return ended(Outcome::converted, {});
    }
    for (const Made& file : made) {
        if (!options.force && !options.dry_run && options.out != fs::path("-") &&
            fs::symlink_status(file.path, error).type() != fs::file_type::not_found)
            return ended(Outcome::skipped, fmt::format("{} is there already: --force replaces it.",
                                                       zentaril_api::lossy_string(file.path)));
    }
    if (!folder.empty()) fs::create_directories(folder, error);
    // A picture that fails part way leaves none of this run's exports of
    // it, so that a run again without --force does not skip it.
    auto undone = [&](Outcome kind, std::string message) {
        for (const fs::path& written : outcome.outputs) fs::remove(written, error);
        outcome.outputs.clear();
        return ended(kind, std::move(message));
    };
    for (const Made& file : made) {
        // Without --force a file that another program makes after the check
        // above is still kept: the write never replaces anything.
        auto written = options.force ? zentaril::write_file_durably(file.path, file.bytes)
                                     : zentaril::write_new_file_durably(file.path, file.bytes);
        if (!written && written.error() == std::errc::file_exists)
            return undone(Outcome::skipped, fmt::format("{} is there already: --force replaces it.",
                                                        zentaril_api::lossy_string(file.path)));
        if (!written && written.error() == std::errc::file_too_large)
            return undone(Outcome::failed,
                          fmt::format("Couldn't save {}: it is larger than this process may write (a limit "
                                      "on the size of files, as ulimit -f sets).",
                                      zentaril_api::display_name(file.path)));
        if (!written)
            return undone(Outcome::failed,
                          zentaril_api::explain_save_error(
                              file.path, zentaril::CoreError::io(zentaril_api::io_error_string(written.error()))));
        outcome.outputs.push_back(file.path);
    }
    // The temporary files of a batch that was killed in this folder go at
    // once: their writer's process is gone.
    if (!made.empty()) zentaril::sweep_stale_temporaries(made.front().path.parent_path(),
                                                         zentaril::Stale::old_or_writer_gone);
    return ended(Outcome::converted, {});
}

std::vector<std::string> preset_names() {
    App app;
    auto cache = app.load_presets();
    std::vector<std::string> names;
    if (const auto* presets = cache->content ? std::get_if<zentaril::Presets>(&*cache->content) : nullptr)
        for (const zentaril::Preset& preset : presets->presets) names.push_back(preset.name);
    return names;
}

std::vector<std::string> format_targets(const std::string& format) {
    App app;
    if (!run(app, "new", Json{{"format", format}})) return {};
    auto listed = run(app, "export_targets", Json::object());
    return listed ? target_ids(listed->json) : std::vector<std::string>{};
}

namespace {

// Whether the key is one the settings keep though the defaults leave it
// out (a free placement, a chosen clock): read with the value and written
// again, the settings have it. A value the reader refuses tells nothing
// here; the picture's own change then says why.
bool optional_setting_key(const Json& defaults, const SettingChange& change) {
    Json with = defaults;
    Json* at = &with;
    for (size_t i = 0; i + 1 < change.path.size(); ++i) {
        if (!at->is_object()) return false;
        at = &(*at)[change.path[i]];
        // A record the defaults hold as none (chars.set) is given by its keys.
        if (at->is_null()) *at = Json::object();
    }
    if (!at->is_object()) return false;
    (*at)[change.path.back()] = change.value;
    auto read = zentaril::settings_from_value(with);
    if (!read) return true;
    const Json written = zentaril::settings_to_value(*read);
    const Json* kept = &written;
    for (const std::string& part : change.path) {
        if (!kept->is_object() || !kept->contains(part)) return false;
        kept = &(*kept)[part];
    }
    return true;
}

}  // namespace

namespace {

// The sentence refusing a key path that is no place of the settings' JSON
// form, opening with `said` (the option that names it).
std::optional<std::string> unknown_place(const std::string& said, const std::vector<std::string>& path,
                                         const Json& value) {
    static const Json defaults = zentaril::settings_to_value(zentaril::default_settings());
    if (optional_setting_key(defaults, SettingChange{{}, path, value})) return std::nullopt;
    const Json* at = &defaults;
    std::string place;
    for (const std::string& part : path) {
        if (!at->is_object()) return fmt::format("{}: the settings' {} holds no keys.", said, place);
        const auto found = at->find(part);
        if (found == at->end()) {
            std::vector<std::string> keys;
            for (const auto& [key, held] : at->items()) keys.push_back(key);
            if (place.empty())
                return fmt::format("{}: the settings have no key {}; their keys: {}.", said, quoted_piece(part),
                                   fmt::join(keys, ", "));
            return fmt::format("{}: the settings have no {}.{}; the keys of {}: {}.", said, place,
                               quoted_piece(part), place, fmt::join(keys, ", "));
        }
        place = place.empty() ? part : place + "." + part;
        at = &*found;
    }
    return std::nullopt;
}

// Every key of a settings file's object down to the places that hold a
// value, refused as a --set of it would be.
std::optional<std::string> unknown_overlay_place(const std::string& said, const Json& overlay,
                                                 std::vector<std::string>& path) {
    static const Json defaults = zentaril::settings_to_value(zentaril::default_settings());
    for (const auto& [key, value] : overlay.items()) {
        path.push_back(key);
        const Json* at = &defaults;
        for (const std::string& part : path) {
            at = at && at->is_object() && at->contains(part) ? &(*at)[part] : nullptr;
        }
        std::optional<std::string> refused;
        if (at && at->is_object() && value.is_object()) refused = unknown_overlay_place(said, value, path);
        else refused = unknown_place(said, path, value);
        path.pop_back();
        if (refused) return refused;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> unknown_setting_key(const SettingChange& change) {
    return unknown_place("--set " + quoted_piece(change.key), change.path, change.value);
}

std::optional<std::string> refuse_settings(const ConvertPlan& plan) {
    const ConvertOptions& options = *plan.options;
    const std::string file =
        options.settings_file ? "--settings " + zentaril_api::lossy_string(*options.settings_file) : "";
    if (plan.settings_overlay) {
        std::vector<std::string> path;
        if (auto refused = unknown_overlay_place(file, *plan.settings_overlay, path)) return refused;
        if (const auto palette = plan.settings_overlay->find("palette");
            palette != plan.settings_overlay->end() && palette->is_string() &&
            !is_palette_id(palette->get<std::string>()))
            return fmt::format("{}: its palette \"{}\" is none of the ones there are.", file,
                               quoted_piece(palette->get<std::string>()));
    }
    App app;
    if (options.preset) {
        auto cache = app.load_presets();
        const auto* presets = std::get_if<zentaril::Presets>(&*cache->content);
        if (!presets && cache->content) return std::get<std::string>(*cache->content);
        if (!presets || !zentaril::find_preset(*presets, *options.preset))
            return fmt::format("--preset: there's no preset {}.", quoted_piece(*options.preset));
    }
    // The changes are made once on a blank picture as they will be on each
    // one, so that a value the settings refuse is told once.
    if (!plan.settings_overlay && options.changes.empty() && !options.format && !options.quality && !options.palette)
        return std::nullopt;
    auto state = run(app, "state", Json::object());
    if (!state) return std::move(state.error());
    Json settings = std::move(state->json["settings"]);
    if (plan.settings_overlay) {
        zentaril_api::lay_settings_over(settings, *plan.settings_overlay);
        auto changed = change_settings(app, std::move(settings), "Settings");
        if (!changed) return fmt::format("{}: {}", file, changed.error());
        settings = std::move(*changed);
    }
    auto changed = apply_changes(app, options, std::move(settings));
    if (!changed) return std::move(changed.error());
    return std::nullopt;
}

}  // namespace zentaril_app
