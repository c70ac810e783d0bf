#pragma once
#include "api/app.h"
#include "api/reply.h"

namespace zentaril_api {

// "sheet_roles": the open sprite sheet's colour roles, {"colors" (in bit-pair
// order: transparent, $D025, the first own colour, $D026), "owns" (the eight
// column colours), "luts" (for each sprite column, what each of the 16
// colours shows as there)}. Refused for any other picture.
[[nodiscard]] CommandResult sheet_roles_command(App& app);

}  // namespace zentaril_api
