#include "api/project_commands.h"

#include <fmt/core.h>

#include "api/args.h"
#include "api/messages.h"
#include "api/open_picture.h"
#include "api/session_copy.h"
#include "api/state.h"
#include "core/document/project_file.h"
#include "platform/durable_write.h"

namespace zentaril_api {
namespace {

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

CommandResult open_project_command(App& app, const Json& args) {
    auto path = arg_path(args, "open the project");
    if (!path) return std::unexpected(std::move(path.error()));
    std::error_code error;
    (void)std::filesystem::status(*path, error);
    if (error) return std::unexpected(missing_file_message(*path));

    // The file is read and its source picture decoded before the document
    // is locked: the current project stays usable until the new one is
    // whole. Its pictures stay meanwhile, so the new source counts against
    // the one picture memory limit with them, and a source left out for want
    // of memory refuses the open: the user can make the room and open the
    // project whole, rather than find it without its picture.
    const uint64_t held = pictures_held_for_opening(app);
    auto opened = zentaril::open_project_file(*path, zentaril::picture_memory_limit - held);
    if (!opened) return std::unexpected(explain_open_error_at(*path, opened.error()));
    if (const auto& short_of = opened->short_of_memory) {
        const std::string project = display_name(*path);
        const PictureWords words{fmt::format("The source picture {} of {}", short_of->name, project),
                                 fmt::format("open {} again", project)};
        if (auto refused = picture_memory_refusal(words, short_of->error, held))
            return std::unexpected(std::move(*refused));
    }
    {
        auto document = app.lock_document();
        *document = std::move(opened->document);
        // The recovery copy held the work of the document just replaced.
        remove_session_copy(app);
    }
    // A picture opened after a project starts from its own settings.
    app.lock_last_picture()->reset();

    Reply reply = state_json(app);
    reply.json["missing_source"] = text_or_null(opened->missing_source);
    reply.json["note"] = text_or_null(opened->note);
    return reply;
}

CommandResult save_project_command(App& app, const Json& args) {
    auto path = arg_path(args, "save the project");
    if (!path) return std::unexpected(std::move(path.error()));
    {
        auto document = app.lock_document();
        // Saving over the picture the project was made from would destroy it.
        const bool over_source = document->source() && !document->source()->path.empty() &&
                                 same_file(document->source()->path, *path);
        const bool over_imported = document->imported() && document->imported()->path &&
                                   same_file(*document->imported()->path, *path);
        if (over_source || over_imported)
            return std::unexpected(fmt::format(
                "{} is the picture this project comes from: save the project under another name.",
                display_name(*path)));
        if (auto saved = document->save(*path, zentaril::write_file_durably); !saved)
            return std::unexpected(explain_save_error(*path, saved.error()));
        // The work is safe in the project now; a copy of it would only be
        // offered again after a crash.
        remove_session_copy(app);
    }
    return state_json(app);
}

}  // namespace zentaril_api
