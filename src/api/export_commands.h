#pragma once
#include "api/app.h"
#include "api/reply.h"

namespace zentaril_api {

// "export_targets": what the current picture can be exported as, the
// conversion with the hand edits laid over it, under the key "targets". The
// document stays locked until the reply is built.
[[nodiscard]] CommandResult export_targets_command(App& app);

// "export": one export file of the picture as the mode shows it with the hand
// edits over it. Arguments: "target" (required), "opts", "path", "stem" and
// "name_only". With "path" the file is written there (replaced whole, never
// left half written) and the reply is {name, path, size, clash}; without it
// the file is the reply's bytes and the reply {name, size, clash}; with
// "name_only" true only {name, clash}. The document stays locked until the
// reply is complete, the file write included, so the picture cannot change
// under the export.
[[nodiscard]] CommandResult export_command(App& app, const Json& args);

}  // namespace zentaril_api
