#pragma once
#include <string_view>

#include "api/app.h"
#include "api/reply.h"

namespace zentaril_api {

// The crash-recovery commands, reached without any lock taken:
// - "recovery": {"copies": [{"id", "meta", "minutes_ago"}, ...]}, the copies
//   no running program holds, newest first; lock files whose copy is gone
//   are deleted on the way;
// - "recover" {"id"}: the copy becomes the open document (dirty, with the
//   project path its meta names) and this run's own copy; the state;
// - "discard_recovery" {"id"?}: deletes that copy and its lock file, or
//   without an id this run's own copy; {};
// - "autosave": writes a dirty document to this run's copy, {"saved": true},
//   or nothing for a clean one, {"saved": false}.
// Any other name is "unknown command {name}".
[[nodiscard]] CommandResult recovery_commands(App& app, std::string_view name, const Json& args);

}  // namespace zentaril_api
