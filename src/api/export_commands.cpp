#include "api/export_commands.h"

#include "api/json_builders.h"
#include "core/document/clashes.h"
#include "core/export/catalogue.h"

namespace zentaril_api {

CommandResult export_targets_command(App& app) {
    auto document = app.lock_document();
    // The layer is copied first: making the conversion needs the document.
    const zentaril::EditLayer edits = document->edits;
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

}  // namespace zentaril_api
