#include "api/preset_commands.h"

#include <algorithm>

#include <fmt/core.h>

#include "api/args.h"
#include "api/json_builders.h"
#include "api/state.h"
#include "core/document/settings_change.h"
#include "core/document/source_path.h"
#include "core/naming/user_names.h"
#include "core/preset/preset_values.h"
#include "core/preset/presets_file.h"
#include "core/preset/presets_lock.h"
#include "core/settings/enum_read.h"

namespace zentaril_api {
namespace {

using zentaril::Preset;
using zentaril::PresetGroup;

// The change sequence shared by every command that writes presets.json.
// The file is read again whatever the cache says, so that a change made by
// another program since is never overwritten; the cache's lock and the
// presets file's own lock are held from that reading through the write, so
// that two changes, of this copy of the program or of another, never
// interleave and each one builds on the other's result. `change` edits the
// fresh copy and may refuse with a message of its own.
template <typename Change>
Result<void> change_presets(App& app, Change&& change) {
    auto cache = app.lock_presets_cache();
    const std::filesystem::path path = presets_file_path();
    auto held = zentaril::lock_presets_file(path);
    if (!held) return std::unexpected(fmt::format("The presets can't be changed: {}", held.error().text()));
    refresh_presets_cache(*cache, path, presets_file_stamp(path));
    if (const auto* failure = std::get_if<std::string>(&*cache->content))
        return std::unexpected(fmt::format("The presets can't be changed: {}", *failure));

    Presets changed = std::get<Presets>(*cache->content);
    if (Result<void> done = change(changed); !done) return done;
    if (auto written = zentaril::write_presets_file(changed, path); !written)
        return std::unexpected(
            fmt::format("The presets couldn't be saved: {}", written.error().text()));
    cache->stamp = presets_file_stamp(path);
    cache->content = std::move(changed);
    return {};
}

Result<std::vector<PresetGroup>> read_groups(const Json& args) {
    auto groups = zentaril::preset_groups_from_value(arg_value(args, "groups"));
    if (!groups) return std::unexpected(fmt::format("groups: {}", groups.error().message));
    return std::move(*groups);
}

}  // namespace

CommandResult save_preset_command(App& app, const Json& args) {
    auto name = arg_string(args, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    auto groups = read_groups(args);
    if (!groups) return std::unexpected(std::move(groups.error()));
    if (zentaril::trim_white_space(*name).empty())
        return std::unexpected(std::string("A preset needs a name."));
    if (groups->empty())
        return std::unexpected(
            std::string("A preset needs something to keep: choose at least one group."));

    Preset preset;
    {
        auto document = app.lock_document();
        preset = zentaril::preset_from_settings(*name, document->settings(), *groups);
    }
    if (auto saved = save_presets_file(app, std::move(preset)); !saved)
        return std::unexpected(std::move(saved.error()));
    return state_json(app);
}

CommandResult apply_preset_command(App& app, const Json& args) {
    auto name = arg_string(args, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    Preset preset;
    {
        auto cache = app.load_presets();
        const auto* presets = std::get_if<Presets>(&*cache->content);
        const Preset* found = presets ? zentaril::find_preset(*presets, *name) : nullptr;
        if (!found) return std::unexpected(fmt::format("There's no preset {}.", *name));
        preset = *found;
    }
    return apply_preset_to_document(app, preset);
}

CommandResult apply_preset_to_document(App& app, const Preset& preset) {
    std::string note;
    std::optional<std::string> scaled;
    {
        auto document = app.lock_document();
        const Preset applicable = zentaril::applicable_preset(preset, document->source().has_value());
        if (applicable.groups.empty())
            return std::unexpected(fmt::format(
                "This picture has no source to convert: {} holds only how one converts ({}).",
                preset.name, zentaril::preset_group_labels(preset.groups)));
        auto settings = zentaril::apply_preset_values(applicable, document->settings());
        if (!settings) return std::unexpected(std::move(settings.error()));

        // A free placement is a framing of its own: a framing preset ends it,
        // and the picture goes back to the plain framed view. Rotation and
        // flips are not part of a framing style and stay.
        bool placement_ended = false;
        const bool framing = std::find(applicable.groups.begin(), applicable.groups.end(),
                                       PresetGroup::framing) != applicable.groups.end();
        if (framing && settings->frame.place) {
            settings->frame.place.reset();
            settings->frame.zoom = 1.0;
            settings->frame.pan = {0.5, 0.5};
            placement_ended = true;
        }
        const zentaril::SettingsChangeReport report =
            document->set_settings(*settings, fmt::format("Preset: {}", preset.name), false);

        note = fmt::format("Applied {}: {}", preset.name,
                           zentaril::preset_group_labels(applicable.groups));
        if (placement_ended) note += " (the free placement ends)";
        if (applicable.groups.size() < preset.groups.size())
            note += "; the rest sets how a source converts, and this picture has none";
        scaled = zentaril::edits_scaled_note(report);
    }
    Reply reply = state_json(app);
    reply.json["note"] = scaled ? fmt::format("{}. {}", note, *scaled) : note + ".";
    return reply;
}

CommandResult delete_preset_command(App& app, const Json& args) {
    auto name = arg_string(args, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    auto done = change_presets(app, [&](Presets& presets) -> Result<void> {
        zentaril::remove_preset(presets, *name);
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return state_json(app);
}

CommandResult preset_for_new_command(App& app, const Json& args) {
    auto name = arg_opt_string(args, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    auto done = change_presets(app, [&](Presets& presets) -> Result<void> {
        if (*name && !zentaril::find_preset(presets, **name))
            return std::unexpected(fmt::format("There's no preset {}.", **name));
        presets.for_new = *name;
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return state_json(app);
}

CommandResult presets_set_aside_command(App& app) {
    // The file is moved whatever it holds, and without the cache's lock:
    // the cache sees the move by the file's stamp when it is next loaded.
    auto moved = zentaril::set_aside_presets_file(presets_file_path());
    if (!moved)
        return std::unexpected(
            fmt::format("The presets file couldn't be set aside: {}", moved.error().text()));
    (void)app.load_presets();
    Reply reply = state_json(app);
    reply.json["note"] = fmt::format("The presets file that couldn't be read is kept as {}.",
                                     zentaril::path_text(*moved));
    return reply;
}

Result<void> save_presets_file(App& app, Preset preset) {
    return change_presets(app, [&](Presets& presets) -> Result<void> {
        zentaril::upsert_preset(presets, std::move(preset));
        return {};
    });
}

Json presets_state_json(App& app, const zentaril::Document& document, const Json& settings_value) {
    auto cache = app.load_presets();
    Json out = Json::object();
    if (const auto* failure = std::get_if<std::string>(&*cache->content)) {
        out["error"] = *failure;
        out["for_new"] = nullptr;
        out["list"] = Json::array();
        return out;
    }
    const Presets& presets = std::get<Presets>(*cache->content);
    const bool has_source = document.source().has_value();
    Json list = Json::array();
    for (const Preset& preset : presets.presets) {
        // With a source the whole preset applies: no copy is needed of it.
        std::optional<Preset> narrowed;
        if (!has_source) narrowed = zentaril::applicable_preset(preset, false);
        const Preset& applicable = narrowed ? *narrowed : preset;
        Json item = Json::object();
        item["groups"] = json_preset_groups(preset.groups);
        item["in_use"] = zentaril::preset_in_use(applicable, document.settings(), settings_value);
        item["name"] = preset.name;
        item["usable"] = json_preset_groups(applicable.groups);
        list.push_back(std::move(item));
    }
    out["for_new"] = presets.for_new ? Json(*presets.for_new) : Json(nullptr);
    out["list"] = std::move(list);
    return out;
}

}  // namespace zentaril_api
