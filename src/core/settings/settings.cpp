#include "core/settings/settings.h"

namespace zentaril {

Settings default_settings() { return Settings{}; }

SpriteSheet default_sheet_settings() { return SpriteSheet{}; }

}  // namespace zentaril
