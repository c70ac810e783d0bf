#include "api/open_commands.h"

#include <memory>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "api/app.h"
#include "api/args.h"
#include "api/call_args.h"
#include "api/carry_over.h"
#include "api/messages.h"
#include "api/open_picture.h"
#include "api/session_copy.h"
#include "api/state.h"
#include "core/document/source_ops.h"
#include "core/picture/picture_file.h"
#include "core/settings/enum_read.h"

namespace zentaril_api {
namespace {

// The name a picture opened by path is shown and judged by: its file name,
// or nothing when the path has none.
std::string file_name_text(const std::filesystem::path& path) {
    return repair_utf8(path.filename().native());
}

Reply with_note(Reply state, std::optional<std::string> note) {
    state.json["note"] = note ? Json(std::move(*note)) : Json(nullptr);
    return state;
}

CommandResult replace_source_with(App& app, zentaril::SourcePicture source) {
    bool refitted = false;
    {
        auto document = app.lock_document();
        refitted = document->replace_source(std::move(source), "Open source");
    }
    std::optional<std::string> note;
    if (refitted) note = std::string(zentaril::reshaped_source_note);
    return with_note(state_json(app), std::move(note));
}

zentaril::SourcePicture source_of(std::string name, std::filesystem::path path,
                                  zentaril::DecodedPicture picture) {
    return {std::move(name), std::move(path),
            std::make_shared<const zentaril::DecodedPicture>(std::move(picture))};
}

}  // namespace

CommandResult new_document_command(App& app, const Json& args) {
    auto format = zentaril::enum_from_value<zentaril::Format>(arg_value(args, "format"));
    if (!format) return std::unexpected(fmt::format("format: {}", format.error().message));
    zentaril::Document fresh(*format);
    {
        auto document = app.lock_document();
        *document = std::move(fresh);
        // The recovery copy held the work of the document just replaced.
        remove_session_copy(app);
    }
    return state_json(app);
}

CommandResult open_file_command(App& app, const Json& args) {
    auto path = arg_path(args, "open the picture");
    if (!path) return std::unexpected(std::move(path.error()));
    auto keep = arg_opt_bool(args, "keep");
    if (!keep) return std::unexpected(std::move(keep.error()));

    auto glyphs = arg_opt_string(args, "glyphs");
    if (!glyphs) return std::unexpected(std::move(glyphs.error()));

    auto bytes = zentaril::read_regular_file(*path);
    if (!bytes) return std::unexpected(read_error_message(*path, bytes.error()));
    const bool keeping = keep->value_or(false);
    auto opened = open_picture(app, file_name_text(*path), *bytes, *path, keeping, glyphs->value_or(""));
    if (!opened || keeping) return opened;
    // An opened picture replaced the document whose work the recovery copy held.
    remove_session_copy(app);

    // An opened C64 picture file remembers where it came from.
    auto document = app.lock_document();
    if (document->imported()) {
        document->set_imported_path(*path);
        if (opened->json.contains("imported") && opened->json["imported"].is_object())
            opened->json["imported"]["path"] = lossy_string(*path);
    }
    return opened;
}

CommandResult open_file_bytes_command(App& app, const Json& args, std::span<const uint8_t> body) {
    auto name = arg_opt_string(args, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    auto keep = arg_opt_bool(args, "keep");
    if (!keep) return std::unexpected(std::move(keep.error()));
    auto glyphs = arg_opt_string(args, "glyphs");
    if (!glyphs) return std::unexpected(std::move(glyphs.error()));
    const bool keeping = keep->value_or(false);
    auto opened = open_picture(app, name->value_or(std::string(default_pasted_name)), body,
                               std::nullopt, keeping, glyphs->value_or(""));
    // An opened picture replaced the document whose work the recovery copy held.
    if (opened && !keeping) remove_session_copy(app);
    return opened;
}

// A new source's file is read, decoded and refused as open_file does it:
// the file named in every refusal, a C64 picture file that no picture
// decoder reads refused as the keeping open_file refuses it (a PNG the
// program wrote is still a picture), and its picture counted with the ones
// the document holds against the one memory limit.
CommandResult open_source_command(App& app, const Json& args) {
    auto path = arg_path(args, "open the picture");
    if (!path) return std::unexpected(std::move(path.error()));
    auto bytes = zentaril::read_regular_file(*path);
    if (!bytes) return std::unexpected(read_error_message(*path, bytes.error()));
    const std::string name = file_name_text(*path);
    if (has_c64_file_extension(name)) return std::unexpected(c64_file_as_source_refusal(name));
    auto picture = decode_for_opening(app, name, *bytes);
    if (!picture) return std::unexpected(std::move(picture.error()));
    // The file's bytes are let go before the source goes in.
    std::vector<uint8_t>().swap(*bytes);
    return with_room_for(name, *picture, [&] {
        return replace_source_with(app, source_of(name, *path, std::move(*picture)));
    });
}

CommandResult open_source_bytes_command(App& app, const Json& args, std::span<const uint8_t> body) {
    auto name = arg_opt_string(args, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    const std::string shown = name->value_or(std::string(default_pasted_name));
    if (has_c64_file_extension(shown)) return std::unexpected(c64_file_as_source_refusal(shown));
    auto picture = decode_for_opening(app, shown, body);
    if (!picture) return std::unexpected(std::move(picture.error()));
    auto file = copy_of_file(shown, body, *picture);
    if (!file) return std::unexpected(std::move(file.error()));
    return with_room_for(shown, *picture, [&] {
        zentaril::SourcePicture source = source_of(shown, {}, std::move(*picture));
        source.file = std::move(*file);
        return replace_source_with(app, std::move(source));
    });
}

namespace {

// Freezes the conversion into the hand edits, and keeps for the next
// picture the settings the user chose and the ones the freeze pinned, so
// that a freeze inside another command carries over as one of its own.
Result<std::optional<std::string>> freeze_carrying_over(App& app, zentaril::Document& document) {
    auto last = app.lock_last_picture();
    zentaril::Settings carried = document.settings();
    if (*last) CarryOver::apply((*last)->chosen, (*last)->frozen, carried);
    auto frozen = document.freeze();
    if (!frozen) return std::unexpected(std::move(frozen.error()));
    const CarryOver a = CarryOver::from_settings(carried);
    const CarryOver b = CarryOver::from_settings(document.settings());
    if (!(a == b)) *last = LastPicture{a, b};
    return frozen;
}

}  // namespace

CommandResult remove_source_command(App& app, const Json& args) {
    auto freeze = arg_opt_bool(args, "freeze");
    if (!freeze) return std::unexpected(std::move(freeze.error()));
    {
        auto document = app.lock_document();
        // A freeze and the removal are one step: undo brings back the
        // source and the edits as they were before either.
        auto step = document->begin_step("Remove source");
        if (freeze->value_or(false)) {
            auto frozen = freeze_carrying_over(app, *document);
            if (!frozen) return std::unexpected(std::move(frozen.error()));
            if (step.holds_changes()) step.relabel("Freeze and remove source");
        }
        document->replace_source(std::nullopt, "Remove source");
        step.commit();
    }
    return state_json(app);
}

CommandResult bake_command(App& app) {
    std::optional<std::string> note;
    {
        auto document = app.lock_document();
        auto frozen = freeze_carrying_over(app, *document);
        if (!frozen) return std::unexpected(std::move(frozen.error()));
        note = std::move(*frozen);
    }
    return with_note(state_json(app), std::move(note));
}

}  // namespace zentaril_api
