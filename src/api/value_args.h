#pragma once
#include "api/reply.h"
#include "core/export/export_options.h"
#include "core/result.h"
#include "core/settings/settings.h"

namespace zentaril_api {

// The two structured arguments of the page's requests, read from the whole
// argument object (not from the argument's own value: each looks its key up
// itself). Both only check kinds and ranges of types; a record that is
// well-formed but wrong for its format passes unchanged, the document
// normalises it later. Neither looks at the document, so the dispatcher can
// refuse a malformed argument before it takes the document lock.
//
// The settings model's own value reader, zentaril::settings_from_value, reads
// a settings value; this one, of the same name, reads the argument object.

// "settings": the whole Settings record. Every key the object leaves out
// takes its value from default_settings, never from the document's current
// settings. A missing or null "settings" fails like any other wrong kind:
// "settings: invalid type: null, expected struct Settings".
[[nodiscard]] zentaril::Result<zentaril::Settings> settings_from_value(const Json& args);

// "opts": the options of one export. Missing or null gives the defaults
// (scale 2, square pixels, no border, KickAssembler, no file). Failures read
// "opts: {reason}".
[[nodiscard]] zentaril::Result<zentaril::ExportOptions> export_options_from_value(
    const Json& args);

}  // namespace zentaril_api
