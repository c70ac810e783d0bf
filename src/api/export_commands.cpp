#include "api/export_commands.h"

#include <fmt/core.h>

#include "api/args.h"
#include "api/call_args.h"
#include "api/json_builders.h"
#include "api/messages.h"
#include "api/value_args.h"
#include "core/document/clashes.h"
#include "core/export/catalogue.h"
#include "core/export/export_dispatch.h"
#include "core/pack/program_pack.h"
#include "platform/durable_write.h"

namespace zentaril_api {
namespace {

constexpr std::string_view default_stem = "picture";

// The suggested name without any exported bytes, for the names inside a
// viewer source saved without a path of its own.
std::string suggested_export_name(const zentaril::Conversion& conversion,
                                  std::string_view target, std::string_view stem) {
    return zentaril::export_file_name(conversion, target, stem, {});
}

// The file name inside a path, as text; invalid bytes become U+FFFD.
std::optional<std::string> opt_file_name_text(const std::optional<std::filesystem::path>& path) {
    if (!path || !path->has_filename()) return std::nullopt;
    return repair_utf8(path->filename().native());
}

// A path in a reply. The file is written whatever bytes its name holds, so
// a name that is not UTF-8 is reported with U+FFFD in place of the bad bytes
// rather than turning a done export into a failure.
Json reply_path(const std::filesystem::path& path) {
    auto text = json_path(path);
    return text ? std::move(*text) : Json(lossy_string(path));
}

}  // namespace

CommandResult export_targets_command(App& app) {
    auto document = app.lock_document();
    // The layer is copied first: making the conversion needs the document.
    const zentaril::EditLayer edits = document->edits();
    auto conversion = document->converted();
    if (!conversion) return std::unexpected(std::move(conversion.error()));
    const zentaril::Conversion& c = **conversion;
    const zentaril::Picture picture =
        edits.has_edit() ? zentaril::apply_edits(edits.bytes, c.picture) : c.picture;
    const auto targets = zentaril::export_catalogue(c, picture);
    Reply reply;
    reply.json = Json::object();
    reply.json["targets"] = export_targets_to_value(targets);
    return reply;
}

CommandResult export_command(App& app, const Json& args) {
    auto target = arg_string(args, "target");
    if (!target) return std::unexpected(std::move(target.error()));
    auto options = export_options_from_value(args);
    if (!options) return std::unexpected(std::move(options.error()));
    if (arg_holds_zero_byte(args, "path")) return std::unexpected(zero_byte_path_message("export the picture"));
    auto path = arg_opt_path(args, "path");
    if (!path) return std::unexpected(std::move(path.error()));
    auto stem_arg = arg_opt_string(args, "stem");
    if (!stem_arg) return std::unexpected(std::move(stem_arg.error()));
    auto name_only_arg = arg_opt_bool(args, "name_only");
    if (!name_only_arg) return std::unexpected(std::move(name_only_arg.error()));
    const std::string stem = stem_arg->value_or(std::string(default_stem));
    const bool name_only = name_only_arg->value_or(false);

    auto document = app.lock_document();
    // Writing over the picture's own source or project would destroy what
    // the export was made from; refuse before anything is built.
    if (*path) {
        if (document->source() && !document->source()->path.empty() &&
            same_file(**path, document->source()->path))
            return std::unexpected(fmt::format(
                "{} is the source picture this one is converted from: export under another name.",
                display_name(**path)));
        if (document->path() && same_file(**path, *document->path()))
            return std::unexpected(fmt::format(
                "{} is this picture's project file: export under another name.",
                display_name(**path)));
    }

    auto view = document->edited_picture();
    if (!view) return std::unexpected(std::move(view.error()));
    auto made = document->converted();
    if (!made) return std::unexpected(std::move(made.error()));
    const zentaril::Conversion& conversion = **made;
    const uint64_t clash = view->cells.size();
    const zentaril::Format format = conversion.settings.format;

    Reply reply;
    reply.json = Json::object();
    reply.json["clash"] = clash;
    if (name_only) {
        // The raw data of a bitmap with sprites is named after its sprite
        // count, so only these files need their bytes to be named.
        std::vector<uint8_t> data;
        if (*target == "bin" &&
            (format == zentaril::Format::hiresspr || format == zentaril::Format::koalaspr)) {
            auto bytes = zentaril::export_picture(conversion, view->picture, *target, *options);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            data = std::move(*bytes);
        }
        reply.json["name"] = zentaril::export_file_name(conversion, *target, stem, data);
        return reply;
    }

    if (*target == "viewer-asm") {
        // The viewer source names its side files after the file it is saved
        // as, so they must agree with the name the user chose.
        options->file = opt_file_name_text(*path).value_or(
            suggested_export_name(conversion, *target, stem));
    }
    auto data = zentaril::export_picture(conversion, view->picture, *target, *options);
    if (!data) return std::unexpected(std::move(data.error()));
    reply.json["name"] = zentaril::export_file_name(conversion, *target, stem, *data);
    reply.json["size"] = uint64_t(data->size());
    if (*target == "prg") {
        // The size and, packed, the unpacking time the Export dialog states.
        auto report = zentaril::program_report(*data);
        if (!report) return std::unexpected(std::move(report.error()));
        reply.json["program"] = Json{{"size", report->size},
                                     {"packed", report->packed},
                                     {"unpack_cycles", report->unpack_cycles},
                                     {"unpack_frames", report->unpack_frames}};
    }
    if (*path) {
        if (auto written = zentaril::write_file_durably(**path, *data); !written)
            return std::unexpected(
                explain_save_error(**path, zentaril::CoreError::io(io_error_string(written.error()))));
        reply.json["path"] = reply_path(**path);
        return reply;
    }
    reply.bytes = std::move(*data);
    return reply;
}

}  // namespace zentaril_api
