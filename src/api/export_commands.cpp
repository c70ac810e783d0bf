#include "api/export_commands.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "api/args.h"
#include "api/call_args.h"
#include "api/json_builders.h"
#include "api/messages.h"
#include "api/value_args.h"
#include "core/document/clashes.h"
#include "core/export/bitmap_program.h"
#include "core/export/catalogue.h"
#include "core/export/export_dispatch.h"
#include "core/music/sid_file.h"
#include "core/music/sid_sound.h"
#include "core/music/tune_play.h"
#include "core/pack/program_pack.h"
#include "platform/durable_write.h"

namespace zentaril_api {
namespace {

constexpr std::string_view default_stem = "picture";

// The suggested name without any exported bytes, for the names inside a
// viewer source saved without a path of its own.
std::string suggested_export_name(const zentaril::Conversion& conversion,
                                  std::string_view target, std::string_view stem) {
    return zentaril::export_file_name(conversion, target, stem, {});
}

// The file name inside a path, as text; invalid bytes become U+FFFD.
std::optional<std::string> opt_file_name_text(const std::optional<std::filesystem::path>& path) {
    if (!path || !path->has_filename()) return std::nullopt;
    return repair_utf8(path->filename().native());
}

// A path in a reply. The file is written whatever bytes its name holds, so
// a name that is not UTF-8 is reported with U+FFFD in place of the bad bytes
// rather than turning a done export into a failure.
Json reply_path(const std::filesystem::path& path) {
    auto text = json_path(path);
    return text ? std::move(*text) : Json(lossy_string(path));
}

// The largest SID file: a header and data up to the whole 64 KB.
constexpr size_t largest_sid_file = 0x7C + 2 + 65536;

// The tune a viewer is to play: the options' "sid" file read and checked,
// its song the options' "song" or the file's start song.
zentaril::Result<std::vector<uint8_t>> tune_file_bytes(const std::string& file) {
    const std::string name = display_name(std::filesystem::path(file));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!f) return std::unexpected(fmt::format("Couldn't open the tune {}.", name));
    std::vector<uint8_t> bytes(largest_sid_file + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f.get());
    if (std::ferror(f.get())) return std::unexpected(fmt::format("Couldn't read the tune {}.", name));
    if (got > largest_sid_file)
        return std::unexpected(fmt::format("The tune {} is larger than any SID file can be.", name));
    bytes.resize(got);
    return bytes;
}

// The tune of a SID file's bytes, `name` the file's name in the refusals
// (none for the call's body).
zentaril::Result<zentaril::ViewerTune> tune_from_bytes(std::span<const uint8_t> bytes,
                                                       const std::string& name,
                                                       std::optional<uint16_t> song) {
    const std::string which = name.empty() ? "The tune" : "The tune " + name;
    auto tune = zentaril::read_sid(bytes);
    if (!tune) return std::unexpected(fmt::format("{}: {}.", which, tune.error()));
    auto played = zentaril::viewer_tune(*tune, song.value_or(tune->start_song));
    if (!played) return std::unexpected(fmt::format("{}: {}.", which, played.error()));
    return std::move(*played);
}

zentaril::Result<zentaril::ViewerTune> tune_of(const std::string& file,
                                               std::optional<uint16_t> song) {
    auto bytes = tune_file_bytes(file);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return tune_from_bytes(*bytes, display_name(std::filesystem::path(file)), song);
}

// The tune's figures in the reply: the worst call on each standard beside
// the free time the viewer leaves.
Json tune_fit_json(const zentaril::TuneFit& fit) {
    auto side = [](const zentaril::TuneTime& t, uint64_t left) {
        return Json{{"worst", t.worst}, {"mean", t.mean}, {"init", t.init},
                    {"period", t.period}, {"calls", t.calls}, {"left", left}};
    };
    return Json{{"pal", side(fit.pal, fit.left_pal)}, {"ntsc", side(fit.ntsc, fit.left_ntsc)},
                {"interrupt", zentaril::tune_interrupt_cycles}};
}

}  // namespace

CommandResult export_targets_command(App& app) {
    auto document = app.lock_document();
    // The layer is copied first: making the conversion needs the document.
    const zentaril::EditLayer edits = document->edits();
    auto conversion = document->converted();
    if (!conversion) return std::unexpected(std::move(conversion.error()));
    const zentaril::Conversion& c = **conversion;
    const zentaril::Picture picture =
        edits.has_edit() ? zentaril::apply_edits(edits.bytes, c.picture) : c.picture;
    const auto targets = zentaril::export_catalogue(c, picture);
    Reply reply;
    reply.json = Json::object();
    reply.json["targets"] = export_targets_to_value(targets);
    return reply;
}

CommandResult export_command(App& app, const Json& args, std::span<const uint8_t> body) {
    auto target = arg_string(args, "target");
    if (!target) return std::unexpected(std::move(target.error()));
    auto options = export_options_from_value(args);
    if (!options) return std::unexpected(std::move(options.error()));
    if (arg_holds_zero_byte(args, "path")) return std::unexpected(zero_byte_path_message("export the picture"));
    auto path = arg_opt_path(args, "path");
    if (!path) return std::unexpected(std::move(path.error()));
    auto stem_arg = arg_opt_string(args, "stem");
    if (!stem_arg) return std::unexpected(std::move(stem_arg.error()));
    auto name_only_arg = arg_opt_bool(args, "name_only");
    if (!name_only_arg) return std::unexpected(std::move(name_only_arg.error()));
    const std::string stem = stem_arg->value_or(std::string(default_stem));
    const bool name_only = name_only_arg->value_or(false);
    if ((options->sid || !body.empty()) && !name_only &&
        (*target == "prg" || *target == "viewer-asm" || *target == "d64")) {
        auto tune = body.empty() ? tune_of(*options->sid, options->song)
                                 : tune_from_bytes(body, "", options->song);
        if (!tune) return std::unexpected(std::move(tune.error()));
        options->tune = std::move(*tune);
    }

    auto document = app.lock_document();
    // Writing over the picture's own source or project would destroy what
    // the export was made from; refuse before anything is built.
    if (*path) {
        if (document->source() && !document->source()->path.empty() &&
            same_file(**path, document->source()->path))
            return std::unexpected(fmt::format(
                "{} is the source picture this one is converted from: export under another name.",
                display_name(**path)));
        if (document->path() && same_file(**path, *document->path()))
            return std::unexpected(fmt::format(
                "{} is this picture's project file: export under another name.",
                display_name(**path)));
    }

    auto view = document->edited_picture();
    if (!view) return std::unexpected(std::move(view.error()));
    auto made = document->converted();
    if (!made) return std::unexpected(std::move(made.error()));
    const zentaril::Conversion& conversion = **made;
    const uint64_t clash = view->cells.size();
    const zentaril::Format format = conversion.settings.format;

    Reply reply;
    reply.json = Json::object();
    reply.json["clash"] = clash;
    if (name_only) {
        // The raw data of a bitmap with sprites is named after its sprite
        // count, so only these files need their bytes to be named.
        std::vector<uint8_t> data;
        if (*target == "bin" &&
            (format == zentaril::Format::hiresspr || format == zentaril::Format::koalaspr)) {
            auto bytes = zentaril::export_picture(conversion, view->picture, *target, *options);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            data = std::move(*bytes);
        }
        reply.json["name"] = zentaril::export_file_name(conversion, *target, stem, data);
        return reply;
    }

    options->name = stem;
    if (*target == "viewer-asm") {
        // The viewer source names its side files after the file it is saved
        // as, so they must agree with the name the user chose.
        options->file = opt_file_name_text(*path).value_or(
            suggested_export_name(conversion, *target, stem));
    }
    zentaril::TuneFit fit;
    auto data = zentaril::export_picture(conversion, view->picture, *target, *options, &fit);
    if (!data) return std::unexpected(std::move(data.error()));
    if (options->tune) reply.json["tune"] = tune_fit_json(fit);
    reply.json["name"] = zentaril::export_file_name(conversion, *target, stem, *data);
    reply.json["size"] = uint64_t(data->size());
    if (*target == "prg") {
        // The size and, packed, the unpacking time the Export dialog states.
        auto report = zentaril::program_report(*data);
        if (!report) return std::unexpected(std::move(report.error()));
        reply.json["program"] = Json{{"size", report->size},
                                     {"packed", report->packed},
                                     {"unpack_cycles", report->unpack_cycles},
                                     {"unpack_frames", report->unpack_frames}};
    }
    if (*path) {
        if (auto written = zentaril::write_file_durably(**path, *data); !written)
            return std::unexpected(
                explain_save_error(**path, zentaril::CoreError::io(io_error_string(written.error()))));
        reply.json["path"] = reply_path(**path);
        return reply;
    }
    reply.bytes = std::move(*data);
    return reply;
}

CommandResult tune_sound_command(App&, const Json& args, std::span<const uint8_t> body) {
    auto path = arg_opt_string(args, "path");
    if (!path) return std::unexpected(std::move(path.error()));
    auto song_arg = arg_opt_usize(args, "song");
    if (!song_arg) return std::unexpected(std::move(song_arg.error()));
    auto seconds_arg = arg_opt_usize(args, "seconds");
    if (!seconds_arg) return std::unexpected(std::move(seconds_arg.error()));
    std::vector<uint8_t> file(body.begin(), body.end());
    if (file.empty()) {
        if (!*path) return std::unexpected("Give the tune as the call's body or its \"path\".");
        auto read = tune_file_bytes(**path);
        if (!read) return std::unexpected(std::move(read.error()));
        file = std::move(*read);
    }
    auto tune = zentaril::read_sid(file);
    if (!tune) return std::unexpected(fmt::format("The tune: {}.", tune.error()));
    const uint64_t song = song_arg->value_or(tune->start_song);
    const uint64_t seconds = seconds_arg->value_or(20);
    if (song < 1 || song > tune->songs)
        return std::unexpected(fmt::format("The tune has {} song{}; there is no song {}.",
                                           tune->songs, tune->songs == 1 ? "" : "s", song));
    if (seconds < 1 || seconds > zentaril::longest_tune_sound)
        return std::unexpected(fmt::format("A tune is heard for 1 to {} seconds, not {}.",
                                           zentaril::longest_tune_sound, seconds));
    auto wav = zentaril::tune_sound_wav(file, uint16_t(song), unsigned(seconds));
    if (!wav) return std::unexpected(fmt::format("The tune: {}.", wav.error()));
    Reply reply;
    reply.json = Json{{"name", repair_utf8(tune->name)},
                      {"author", repair_utf8(tune->author)},
                      {"released", repair_utf8(tune->released)},
                      {"songs", tune->songs},
                      {"start_song", tune->start_song},
                      {"song", song},
                      {"clock", zentaril::clock_name(tune->clock)},
                      {"speed", tune->speed(uint16_t(song)) == zentaril::SidSpeed::cia ? "cia" : "vbi"}};
    reply.bytes = std::move(*wav);
    return reply;
}

CommandResult viewer_tune_command(App& app, const Json& args, std::span<const uint8_t> body) {
    auto song = arg_opt_usize(args, "song");
    if (!song) return std::unexpected(std::move(song.error()));
    Reply reply;
    reply.json = Json{{"tune", nullptr}};
    if (body.empty()) {
        *app.lock_tune() = std::nullopt;
        return reply;
    }
    if (*song && (**song < 1 || **song > 0xFFFF))
        return std::unexpected(fmt::format("The tune has no song {}.", **song));
    auto tune = tune_from_bytes(body, "", song->has_value() ? std::optional<uint16_t>(uint16_t(**song))
                                                            : std::nullopt);
    if (!tune) return std::unexpected(std::move(tune.error()));
    ChosenTune chosen{*tune, {}, {}};
    for (const auto& [standard, time] : {std::pair{&zentaril::pal_6569, &chosen.pal},
                                         std::pair{&zentaril::ntsc_6567r8, &chosen.ntsc}}) {
        auto measured = zentaril::measure_tune(*tune, *standard, 2000);
        if (!measured) return std::unexpected(fmt::format("The tune: {}.", measured.error()));
        *time = *measured;
    }
    auto side = [](const zentaril::TuneTime& t) {
        return Json{{"worst", t.worst}, {"mean", t.mean}, {"init", t.init},
                    {"period", t.period}, {"calls", t.calls}};
    };
    reply.json["tune"] = Json{{"pal", side(chosen.pal)}, {"ntsc", side(chosen.ntsc)}};
    *app.lock_tune() = std::move(chosen);
    return reply;
}

Json chosen_tune_usage(const ChosenTune& chosen, const zentaril::Conversion& conversion,
                       const zentaril::Picture& picture) {
    const zentaril::Format format = conversion.settings.format;
    const auto formats = zentaril::music_formats();
    std::array<uint64_t, 2> left{0, 0};
    std::optional<std::string> why;
    if (std::find(formats.begin(), formats.end(), format) != formats.end()) {
        auto measured = zentaril::music_left(conversion, picture, chosen.tune);
        if (measured) left = *measured;
        else why = measured.error();
    }
    if (!why) {
        const zentaril::TuneFit fit{chosen.pal, chosen.ntsc, left[0], left[1]};
        if (auto fits = zentaril::music_check(format, chosen.tune, fit); !fits) why = fits.error();
    }
    auto side = [](const zentaril::TuneTime& t, uint64_t free) {
        return Json{{"worst", t.worst}, {"mean", t.mean}, {"period", t.period}, {"left", free}};
    };
    return Json{{"pal", side(chosen.pal, left[0])},
                {"ntsc", side(chosen.ntsc, left[1])},
                {"interrupt", zentaril::tune_interrupt_cycles},
                {"fits", !why.has_value()},
                {"why", why ? Json(*why) : Json(nullptr)}};
}

}  // namespace zentaril_api
