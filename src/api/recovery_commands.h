#pragma once
#include <string_view>

#include "api/app.h"
#include "api/reply.h"

namespace zentaril_api {

// The crash-recovery commands, reached without any lock taken.
//
// "recovery": {"copies": [{"id", "meta", "minutes_ago"}, ...]}, the copies
// no running program holds, newest first; lock files whose copy is gone are
// deleted on the way.
[[nodiscard]] CommandResult recovery_command(App& app);
// "recover" {"id"}: the copy becomes the open document (dirty, with the
// project path its meta names) and this run's own copy; the state.
[[nodiscard]] CommandResult recover_command(App& app, const Json& args);
// "discard_recovery" {"id"?}: deletes that copy and its lock file, or
// without an id this run's own copy; {}.
[[nodiscard]] CommandResult discard_recovery_command(App& app, const Json& args);
// "autosave": writes a dirty document to this run's copy, {"saved": true},
// or nothing for a clean one, {"saved": false}.
[[nodiscard]] CommandResult autosave_command(App& app);

}  // namespace zentaril_api
