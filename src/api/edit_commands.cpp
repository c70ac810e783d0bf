#include "api/edit_commands.h"

#include <fmt/format.h>

#include "api/args.h"
#include "api/state.h"
#include "api/value_args.h"
#include "core/export/picture_data.h"
#include "core/sprites/sheet_roles.h"

namespace zentaril_api {

std::string recolor_note(uint64_t cells, uint64_t pixels, bool sprites, bool mode_solution) {
    const std::string_view unit = sprites ? "sprite" : "cell";
    if (cells == 0) return fmt::format("No {}s clash.", unit);
    if (pixels == 0)
        return fmt::format("{} over the limit, but recoloring changes none of their pixels.",
                           zentaril::count_phrase(cells, unit));
    if (!mode_solution)
        return fmt::format("{} recolored in {} that clashed (Undo brings them back).",
                           zentaril::count_phrase(pixels, "pixel"), zentaril::count_phrase(cells, unit));
    return fmt::format(
        "{} in {} that clashed now hold the colors the C64 showed for them, as the picture "
        "already did (Undo brings them back).",
        zentaril::count_phrase(pixels, "pixel"), zentaril::count_phrase(cells, unit));
}

CommandResult set_settings_command(App& app, const Json& args) {
    auto settings = settings_from_value(args);
    if (!settings) return std::unexpected(std::move(settings.error()));
    auto label = arg_opt_string(args, "label");
    if (!label) return std::unexpected(std::move(label.error()));
    auto merge = arg_opt_bool(args, "merge");
    if (!merge) return std::unexpected(std::move(merge.error()));
    auto settle = arg_opt_bool(args, "settle");
    if (!settle) return std::unexpected(std::move(settle.error()));
    const std::string step_label = label->value_or("Settings");

    std::optional<std::string> note;
    {
        auto document = app.lock_document();
        const zentaril::SettingsChangeReport report =
            document->set_settings(*settings, step_label, *merge == true);
        if (*settle == true) document->settle_step(step_label);
        note = zentaril::edits_scaled_note(report);
    }
    Reply reply = state_json(app);
    if (note) reply.json["note"] = std::move(*note);
    return reply;
}

CommandResult set_sheet_roles_command(App& app, const Json& args) {
    auto settings = settings_from_value(args);
    if (!settings) return std::unexpected(std::move(settings.error()));
    auto label = arg_opt_string(args, "label");
    if (!label) return std::unexpected(std::move(label.error()));
    {
        auto document = app.lock_document();
        const zentaril::SheetRoles before = zentaril::sheet_color_roles(document->settings().sprites);
        const zentaril::SheetRoles after = zentaril::sheet_color_roles(settings->sprites);
        zentaril::EditLayer edits = document->edits();
        zentaril::remap_edits_to_roles(zentaril::sheet_role_change(before, after), edits);
        document->set_settings_and_edits(*settings, std::move(edits),
                                         label->value_or("Sprite colors"));
    }
    return state_json(app);
}

CommandResult recolor_clashes_command(App& app) {
    std::string note;
    {
        auto document = app.lock_document();
        auto result = document->recolor_clashes("Recolor clashing cells");
        if (!result) return std::unexpected(std::move(result.error()));
        const bool sprites = document->settings().format == zentaril::Format::sprites;
        auto conversion = document->converted();
        if (!conversion) return std::unexpected(std::move(conversion.error()));
        const bool mode_solution = (*conversion)->solution != nullptr;
        note = recolor_note(result->clashing, result->changed, sprites, mode_solution);
    }
    Reply reply = state_json(app);
    reply.json["note"] = std::move(note);
    return reply;
}

}  // namespace zentaril_api
