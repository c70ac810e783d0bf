#pragma once
// Finding a preset by name and laying its values over settings: what the
// picture opener needs of the presets, which it reads from the application
// object's presets cache.
#include "core/preset/preset_values.h"
#include "core/preset/presets_file.h"

namespace zentaril_api {

using zentaril::apply_preset_values;
using zentaril::find_preset;

}  // namespace zentaril_api
