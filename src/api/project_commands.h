#pragma once
#include "api/app.h"
#include "api/reply.h"

namespace zentaril_api {

// "open_project": reads the project file at `path` without any lock, then
// puts the opened document in place of the current one and forgets the last
// picture's carried settings. Answers with the state plus `missing_source`
// and `note` (each a text or null).
[[nodiscard]] CommandResult open_project_command(App& app, const Json& args);

// "save_project": writes the document to `path`, refusing the file the
// source picture or the imported picture was read from. Answers with the
// state.
[[nodiscard]] CommandResult save_project_command(App& app, const Json& args);

}  // namespace zentaril_api
