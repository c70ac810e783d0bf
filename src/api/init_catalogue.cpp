#include "api/init_catalogue.h"

#include "api/json_builders.h"
#include "core/convert/colour/format_info.h"
#include "core/convert/colour/palette.h"
#include "core/settings/settings.h"
#include "core/version.h"

namespace zentaril_api {

using zentaril::Format;

const std::array<Format, 21> catalogue_order = {
    Format::hires,      Format::koala,      Format::afli,      Format::fli,
    Format::drazlace,   Format::mci,
    Format::hiresspr,   Format::koalaspr,   Format::hiresfli,  Format::koalafli,
    Format::hireschars, Format::mcchars,    Format::ecmchars,  Format::ecm,
    Format::sprites,    Format::hires16,    Format::hires240,  Format::mixed,
    Format::chunky160,  Format::chunky80,   Format::koalascpu,
};

const std::array<std::string_view, 16> colour_names = {
    "black",  "white", "red",       "cyan",      "purple", "green",       "blue",       "yellow",
    "orange", "brown", "light red", "dark gray", "gray",   "light green", "light blue", "light gray",
};

Json init_catalogue() {
    Json formats = Json::array();
    for (Format format : catalogue_order)
        formats.push_back(zentaril::format_catalogue_entry(zentaril::format_info(format)));

    Json palettes = Json::array();
    for (const zentaril::BuiltinPalette& palette : zentaril::builtin_palettes())
        palettes.push_back({{"id", palette.id}, {"name", palette.name}, {"rgb", json_palette(palette.colors)}});

    Json names = Json::array();
    for (std::string_view name : colour_names) names.push_back(name);

    Json dithers = Json::array();
    for (size_t i = 0; i < zentaril::EnumIds<zentaril::DitherMethod>::count; ++i)
        dithers.push_back(dither_method_name(static_cast<zentaril::DitherMethod>(i)));

    Json reply = Json::object();
    reply["version"] = zentaril::program_version();
    reply["formats"] = std::move(formats);
    reply["palettes"] = std::move(palettes);
    reply["color_names"] = std::move(names);
    reply["dithers"] = std::move(dithers);
    reply["defaults"] = settings_to_value_api(zentaril::default_settings());
    return reply;
}

}  // namespace zentaril_api
