#pragma once
#include "api/app.h"
#include "api/reply.h"

namespace zentaril_api {

// "export_targets": what the current picture can be exported as, the
// conversion with the hand edits laid over it, under the key "targets". The
// document stays locked until the reply is built.
[[nodiscard]] CommandResult export_targets_command(App& app);

}  // namespace zentaril_api
