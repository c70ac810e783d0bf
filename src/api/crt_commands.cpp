#include "api/crt_commands.h"

#include <array>
#include <chrono>
#include <cmath>

#include <fmt/core.h>
#include <tbb/parallel_invoke.h>

#include "api/app.h"
#include "api/args.h"
#include "core/crt/signal_mean.h"
#include "core/crt/signal_options.h"
#include "core/crt/video_signal.h"
#include "core/interlace/interlace_mix.h"
#include "core/settings/json_kinds.h"

namespace zentaril_api {
namespace {

using zentaril::Format;
using zentaril::Picture;
using zentaril::SignalOptions;
using zentaril::VicChip;

std::string error_with_key(std::string_view key, const zentaril::JsonReadError& error) {
    return fmt::format("{}: {}", key, error.message);
}

Result<VicChip> read_vic(const Json& args) {
    auto chip = zentaril::json_read<std::optional<VicChip>>(arg_value(args, "vic"));
    if (!chip) return std::unexpected(error_with_key("vic", chip.error()));
    return chip->value_or(VicChip::mos6569);
}

Result<SignalOptions> read_options(const Json& args) {
    const Json& value = arg_value(args, "options");
    if (value.is_null()) return SignalOptions{};
    auto options = zentaril::signal_options_from_value(value);
    if (!options) return std::unexpected(error_with_key("options", options.error()));
    return *options;
}

Result<uint8_t> read_border(const Json& args) {
    auto border = zentaril::json_read<std::optional<uint8_t>>(arg_value(args, "border"));
    if (!border) return std::unexpected(error_with_key("border", border.error()));
    return border->value_or(0);
}

// The picture with `columns` columns of `colour` added on its left.
Picture with_left_columns(const Picture& shown, size_t columns, uint8_t colour) {
    const size_t width = shown.width + columns;
    Picture out = Picture::filled(width, shown.height, colour);
    for (size_t y = 0; y < shown.height; ++y)
        std::copy_n(shown.pixels.begin() + ptrdiff_t(y * shown.width), shown.width,
                    out.pixels.begin() + ptrdiff_t(y * width + columns));
    return out;
}

uint8_t edge_colour(const Json& report, size_t line) {
    if (!report.is_object()) return 0;
    const auto edge = report.find("edge");
    if (edge == report.end() || !edge->is_array() || line >= edge->size()) return 0;
    const Json& entry = (*edge)[line];
    if (entry.is_number_unsigned()) return static_cast<uint8_t>(entry.get<uint64_t>() & 0xFF);
    if (entry.is_number_integer() && entry.get<int64_t>() >= 0)
        return static_cast<uint8_t>(entry.get<int64_t>() & 0xFF);
    return 0;
}

// Every pixel two columns wide, shifted right by one: the edge colour fills
// the first column and the right half of the last pixel falls away.
Picture scpu_picture(const Picture& shown, const Json& report) {
    const size_t width = 2 * shown.width;
    Picture out = Picture::filled(width, shown.height, 0);
    for (size_t y = 0; y < shown.height; ++y) {
        uint8_t* row = out.pixels.data() + y * width;
        const uint8_t* src = shown.pixels.data() + y * shown.width;
        if (width > 0) row[0] = edge_colour(report, y);
        for (size_t c = 1; c < width; ++c) row[c] = src[(c - 1) / 2];
    }
    return out;
}

Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

SignalPicture signal_picture(Format format, const Picture& shown, std::optional<uint8_t> background,
                             const Json& report) {
    switch (format) {
        case Format::koala:
        case Format::koalafli:
        case Format::mcchars:
        case Format::sprites:
        case Format::chunky160:
            return {shown, 2, 1};
        case Format::chunky80:
            return {shown, 4, 4};
        case Format::afli:
            return {with_left_columns(shown, 24, 15), 1, 1};
        case Format::fli:
            return {with_left_columns(shown, 12, background.value_or(0)), 2, 1};
        case Format::koalascpu:
            return {scpu_picture(shown, report), 1, 1};
        default:
            return {shown, 1, 1};
    }
}

CommandResult crt_signal_command(App& app, const Json& args) {
    auto chip = read_vic(args);
    if (!chip) return std::unexpected(std::move(chip.error()));
    auto options = read_options(args);
    if (!options) return std::unexpected(std::move(options.error()));
    auto border = read_border(args);
    if (!border) return std::unexpected(std::move(border.error()));

    auto document = app.lock_document();
    auto view = document->edited_picture();
    if (!view) return std::unexpected(std::move(view.error()));
    auto converted = document->converted();
    if (!converted) return std::unexpected(std::move(converted.error()));
    const zentaril::Conversion& conversion = **converted;

    const SignalPicture prepared = signal_picture(conversion.settings.format, view->picture,
                                                  conversion.background, view->report);
    const auto started = std::chrono::steady_clock::now();
    const SignalOptions clamped = zentaril::clamp_signal_options(*options);
    zentaril::SignalFrame signal;
    const Format format = conversion.settings.format;
    if (format == Format::drazlace || format == Format::mci) {
        // The two frames follow each other on the screen faster than the
        // eye follows them: each frame's own CRT image, the two averaged.
        const std::array<Picture, 2> frames =
            zentaril::interlace_screens(view->picture, conversion.background.value_or(0));
        zentaril::SignalFrame other;
        tbb::parallel_invoke(
            [&] {
                signal = zentaril::video_signal(frames[0], conversion.palette, *chip, 1, 1, *border,
                                                std::nullopt, clamped);
            },
            [&] {
                other = zentaril::video_signal(frames[1], conversion.palette, *chip, 1, 1, *border,
                                               std::nullopt, clamped);
            });
        zentaril::mean_signal_into(signal, other);
    } else {
        signal = zentaril::video_signal(prepared.picture, conversion.palette, *chip, prepared.sx,
                                        prepared.sy, *border, std::nullopt, clamped);
    }

    Reply reply;
    Json& json = reply.json;
    json = Json::object();
    json["standard"] = signal.ntsc ? "ntsc" : "pal";
    json["vic"] = std::string(zentaril::enum_id(signal.chip));
    json["samples"] = uint64_t(signal.samples_per_line);
    json["lines"] = uint64_t(signal.lines);
    json["frames"] = uint64_t(signal.frames);
    json["samplesPerPixel"] = signal.samples_per_pixel;
    json["sampleOffset"] = signal.sample_offset;
    json["pixelAspect"] = signal.pixel_aspect;
    json["screenW"] = uint64_t(signal.screen_w);
    json["screenH"] = uint64_t(signal.screen_h);
    json["topRaster"] = signal.top_raster;
    json["visX"] = signal.vis_x;
    json["visW"] = uint64_t(signal.vis_w);
    json["x0"] = signal.x0;
    json["windowX"] = signal.window_x;
    json["windowY"] = signal.window_y;
    json["picture"] = Json::array({signal.picture.x, signal.picture.y, signal.picture.w,
                                   signal.picture.h});
    json["frameHz"] = signal.frame_hz;
    json["fscMhz"] = signal.fsc_mhz;
    json["sampleRateMhz"] = signal.sample_rate_mhz;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    json["ms"] = number_or_null(took.count() * 1000.0);
    reply.bytes = std::move(signal.samples);
    return reply;
}

}  // namespace zentaril_api
