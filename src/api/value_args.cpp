#include "api/value_args.h"

#include <fmt/core.h>

#include "api/args.h"
#include "core/settings/json_kinds.h"
#include "core/settings/settings_read.h"

namespace zentaril {

// The options are read by the same record engine as the settings: an object
// by key (unknown keys skipped), an array by position, every field optional.
// The engine's own kinds give exactly the rules the page relies on: "usize"
// for the scale, "u8" for the border (any byte, not only colour numbers),
// null for no border and no file.
template <>
struct JsonRecord<ExportOptions> {
    static constexpr std::string_view name = "ExportOptions";
    static constexpr auto fields() {
        using R = ExportOptions;
        return std::tuple{json_field("scale", &R::scale), json_field("aspect", &R::aspect),
                          json_field("border", &R::border), json_field("asm", &R::asm_),
                          json_field("file", &R::file), json_field("pack", &R::pack),
                          json_field("sid", &R::sid), json_field("song", &R::song)};
    }
};

}  // namespace zentaril

namespace zentaril_api {

zentaril::Result<zentaril::Settings> settings_from_value(const Json& args) {
    auto settings = zentaril::settings_from_value(arg_value(args, "settings"));
    if (!settings) return std::unexpected(fmt::format("settings: {}", settings.error().message));
    return std::move(*settings);
}

zentaril::Result<zentaril::ExportOptions> export_options_from_value(const Json& args) {
    const Json& value = arg_value(args, "opts");
    if (value.is_null()) return zentaril::ExportOptions{};
    auto options = zentaril::read_json_value<zentaril::ExportOptions>(value);
    if (!options) return std::unexpected(fmt::format("opts: {}", options.error().message));
    return std::move(*options);
}

}  // namespace zentaril_api
