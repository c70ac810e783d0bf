#include "api/open_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "api/app.h"
#include "api/carry_over.h"
#include "api/messages.h"
#include "api/preset_apply.h"
#include "api/state.h"
#include "core/convert/colour/format_info.h"
#include "core/convert/frame.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "core/document/source_ops.h"
#include "core/detect/detect_picture.h"
#include "core/export/open_file.h"

namespace zentaril_api {
namespace {

using zentaril::DecodedPicture;
using zentaril::Document;
using zentaril::Format;
using zentaril::Preset;
using zentaril::PresetGroup;
using zentaril::Settings;

constexpr std::string_view c64_extensions[] = {
    "s",   "dd",  "koa", "kla", "ocp", "ipt", "art", "aas", "ddl", "hed", "iph", "bin",
    "afl", "fli", "bml", "spd", "spr", "ctm", "chr", "asm", "prg", "mpic", "drl", "mci"};

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool is_element_format(Format format) {
    return format == Format::ecm || format == Format::hireschars || format == Format::mcchars ||
           format == Format::ecmchars || format == Format::sprites;
}

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The size an element format takes from the picture, with its note; none
// when the picture is too big for the format.
struct ElementSize {
    uint64_t w = 0;
    uint64_t h = 0;
    std::string note;
};

std::optional<ElementSize> element_size(Format format, uint64_t width, uint64_t height) {
    const uint64_t c = ceil_div(width, 2);
    const uint64_t rows = ceil_div(height, 8);
    switch (format) {
        case Format::ecm:
        case Format::hireschars:
        case Format::ecmchars: {
            const uint64_t w = ceil_div(width, 8) * 8;
            if (w > 320 || rows > 25) return std::nullopt;
            return ElementSize{w, 8 * rows,
                               fmt::format("Sized from the picture: {} × {}, one source pixel per pixel.",
                                           w, 8 * rows)};
        }
        case Format::mcchars: {
            if (ceil_div(c, 4) > 40 || rows > 25) return std::nullopt;
            const uint64_t w = 4 * ceil_div(c, 4);
            return ElementSize{w, 8 * rows,
                               fmt::format("Sized from the picture: {} × {}, each wide pixel two "
                                           "source pixels across.",
                                           w, 8 * rows)};
        }
        case Format::sprites: {
            if (ceil_div(c, 12) > 8 || ceil_div(height, 21) > 9) return std::nullopt;
            const uint64_t w = 12 * ceil_div(c, 12);
            const uint64_t h = 21 * ceil_div(height, 21);
            return ElementSize{w, h,
                               fmt::format("Sized from the picture: {} × {}, each wide pixel two "
                                           "source pixels across.",
                                           w, h)};
        }
        default: return std::nullopt;
    }
}

// What a new picture starts from: the framing of the old one undone, and
// nothing pinned that belonged to the old picture's content.
void reset_for_new_picture(Settings& s) {
    zentaril::FrameSettings& frame = s.frame;
    frame.place.reset();
    frame.matte = "#000000";
    frame.zoom = 1.0;
    frame.pan = {0.5, 0.5};
    frame.rotate = 0.0;
    frame.mode = zentaril::FrameMode::fill;
    frame.flip_h = false;
    frame.flip_v = false;
    frame.filter = zentaril::Filter::lanczos;
    s.sprites.owns.clear();
    s.sprites.auto_ = true;
    s.ks.pins.clear();
    s.ks.avoid.clear();
}

// The preset new pictures start from; the cache is read again first when
// presets.json changed since it was last read (another window may have
// saved presets).
std::optional<Preset> preset_for_new_pictures(App& app) {
    auto cache = app.load_presets();
    if (!cache->content) return std::nullopt;
    const auto* presets = std::get_if<Presets>(&*cache->content);
    if (!presets || !presets->for_new) return std::nullopt;
    const Preset* found = find_preset(presets->presets, *presets->for_new);
    if (!found) return std::nullopt;
    return *found;
}

bool framing_or_dither_differs(const Settings& a, const Settings& b) {
    return a.frame != b.frame || a.dither != b.dither;
}

std::string trim_leading_space(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\n\r");
    return start == std::string::npos ? std::string() : text.substr(start);
}

bool has_background_colour(Format format) {
    return format == Format::koala || format == Format::koalaspr || format == Format::koalafli ||
           format == Format::fli;
}

// The settings the new picture kept from the last one, worded for the
// note; a group the applied preset covers is the preset's doing, not kept.
std::optional<std::string> kept_settings_note(const Settings& s, const std::vector<PresetGroup>& covered) {
    const auto listed = [&](PresetGroup group) {
        return std::find(covered.begin(), covered.end(), group) == covered.end();
    };
    std::vector<std::string> items;
    if (listed(PresetGroup::adjust) && s.tone != zentaril::Tone{}) items.push_back("its adjustments");
    if (listed(PresetGroup::colors) && s.cells.bg && has_background_colour(s.format))
        items.push_back(fmt::format("its background ({})", zentaril::colour_with_name(*s.cells.bg)));
    if (listed(PresetGroup::colors) &&
        std::any_of(s.allowed.begin(), s.allowed.end(), [](bool on) { return !on; }))
        items.push_back("its allowed colors");
    if (listed(PresetGroup::framing)) {
        if (s.frame.aspect == zentaril::Aspect::pal) items.push_back("its pixel aspect (PAL)");
        if (s.frame.aspect == zentaril::Aspect::ntsc) items.push_back("its pixel aspect (NTSC)");
    }
    const bool bitmap_sprites = s.format == Format::hiresspr || s.format == Format::koalaspr;
    const bool fli_sprites = s.format == Format::hiresfli || s.format == Format::koalafli;
    if (listed(PresetGroup::format)) {
        if (bitmap_sprites && s.ks.auto_ != 64)
            items.push_back(fmt::format("its sprite count (up to {})", s.ks.auto_));
        if ((bitmap_sprites && (s.ks.d025 || s.ks.d026)) || (fli_sprites && (s.fli.d025 || s.fli.d026)))
            items.push_back("its sprites' shared colors");
    }
    if (items.empty()) return std::nullopt;
    return fmt::format("Kept from the last picture: {}.", zentaril::join_note_items(items));
}

// The preset's part of the second note, and the settings it leaves.
struct PresetOutcome {
    const Preset* preset = nullptr;
    std::optional<std::string> failure;  // the text of a preset that did not apply
};

// Frames the picture for the starting settings: element formats sized from
// it, pixel art scaled by majority, a picture of another shape fitted. The
// settings change in place; the note tells what was decided, if anything.
std::optional<std::string> fit_to_picture(Settings& s, const DecodedPicture& picture,
                                          const PresetOutcome& preset) {
    const Settings n = zentaril::normalize_settings(s);
    const zentaril::FormatInfo& info = zentaril::format_info(n.format);
    const double width = picture.width, height = picture.height;
    const double frame_w = double(n.w) * double(info.px_w) * zentaril::aspect_factor(n.frame.aspect);
    const double frame_h = double(n.h) * double(info.px_h);
    const double shape = std::log((width / height) / (frame_w / frame_h));
    const bool small = uint64_t(picture.width) <= 4 * n.w * info.px_w &&
                       uint64_t(picture.height) <= 4 * n.h * info.px_h;
    const PictureLook look = look_at_picture(picture);

    std::optional<std::string> note;
    const auto shape_test = [&] {
        if (std::abs(shape) > 0.22314355131420976) {
            s.frame.mode = zentaril::FrameMode::fit;
            note = "The picture's shape differs from the format's: it is fitted inside the frame "
                   "(Crop to fill, in the Frame tool's bar, fills it instead).";
        }
    };
    const std::optional<ElementSize> sized =
        is_element_format(n.format) ? element_size(n.format, picture.width, picture.height)
                                    : std::nullopt;
    if (sized) {
        s.w = sized->w;
        s.h = sized->h;
        s.frame.mode = zentaril::FrameMode::fit;
        s.frame.aspect = zentaril::Aspect::square;
        if (small && look.blocky && look.colours <= 64) s.frame.filter = zentaril::Filter::majority;
        note = sized->note;
    } else if (uint64_t(picture.width) * picture.height >= 257 && !look.blocky) {
        shape_test();
    } else if (small && look.colours <= 64) {
        s.frame.filter = zentaril::Filter::majority;
        s.frame.mode = zentaril::FrameMode::fit;
        note = "Looks like pixel art: framed to fit, scaled by majority, no dither.";
    } else {
        shape_test();
    }

    if (!preset.preset) return note;
    const std::string& name = preset.preset->name;
    if (preset.failure) return preset.failure;
    if (is_element_format(s.format))
        return trim_leading_space(fmt::format("{} Started from the preset {}.", note.value_or(""), name));

    // The preset is laid over once more, so that its framing and dithering
    // win over what the fitting chose; the size stays the fitted one.
    auto again = apply_preset_values(*preset.preset, s);
    Settings over = again ? *again : s;
    over.w = s.w;
    over.h = s.h;
    const bool framing_changed = framing_or_dither_differs(over, s);
    s = std::move(over);
    if (!note) return fmt::format("Started from the preset {}.", name);
    if (framing_changed) {
        std::string old = without_final_stops(*note);
        if (!old.empty() && old[0] >= 'A' && old[0] <= 'Z') old[0] = char(old[0] - 'A' + 'a');
        return fmt::format("Started from the preset {}, over the framing this picture would get ({}).",
                           name, old);
    }
    return fmt::format("{} Started from the preset {}.", *note, name);
}

// The settings take over what was recognised, so that the conversion gives
// back the same pixels: its format, size, palette and place, every colour
// allowed, the tone untouched and no dither. The note says what was found.
std::string take_over_detected(Settings& s, const zentaril::DetectedPicture& found) {
    s.format = found.format;
    s.w = found.width;
    s.h = found.height;
    if (found.palette_id) {
        s.palette = std::string(*found.palette_id);
    } else {
        s.palette = "custom";
        s.custom_palette = zentaril::Palette{found.palette};
    }
    s.allowed.fill(true);
    s.tone = zentaril::Tone{};
    s.dither.method = zentaril::DitherMethod::none;
    s.cells.bg = found.multicolor ? std::optional<uint8_t>(found.background) : std::nullopt;
    s.cells.reserve.reset();
    const zentaril::Rgb8& matte = found.palette[found.fill & 15];
    s.frame.matte = fmt::format("#{:02x}{:02x}{:02x}", matte[0], matte[1], matte[2]);
    s.frame.place = found.place;
    s.frame.filter = zentaril::Filter::majority;

    const zentaril::FormatInfo& info = zentaril::format_info(found.format);
    const bool hires = found.format == Format::hires;
    std::string size;
    if (found.width != info.w || found.height != info.h)
        size = fmt::format(" {} × {}", found.width, found.height);
    std::string saved;
    if (found.scale > 1) saved = fmt::format(", saved at {}×", found.scale);
    std::string colours;
    if (found.palette_id) {
        for (const zentaril::BuiltinPalette& row : zentaril::builtin_palettes())
            if (row.id == *found.palette_id) colours = fmt::format(", {} colors", row.name);
    } else if (found.palette_name) {
        colours = fmt::format(", {} colors (kept as a custom palette)", *found.palette_name);
    } else {
        colours = ", its own C64 colors (kept as a custom palette)";
    }
    return fmt::format(
        "Already {} picture{}{}{}: opened in that format, a pixel each and undithered, so it converts "
        "back exactly.",
        hires ? "a hires" : "a Koala (multicolor)", size, saved, colours);
}

Reply with_frame_note(Reply state, std::string note, bool to_frame) {
    state.json["note"] = std::move(note);
    state.json["to_frame"] = to_frame;
    return state;
}

CommandResult keep_road(App& app, zentaril::SourcePicture source) {
    const uint32_t w = source.pixels->width, h = source.pixels->height;
    std::string note = fmt::format("Replaced the source with {} ({} × {}).", source.name, w, h);
    {
        auto document = app.lock_document();
        if (document->replace_source(std::move(source), "Replace source"))
            note += " " + std::string(zentaril::reshaped_source_note);
    }
    return with_frame_note(state_json(app), std::move(note), true);
}

CommandResult new_picture_road(App& app, zentaril::SourcePicture source) {
    const DecodedPicture& picture = *source.pixels;
    bool to_frame = true;
    std::string note = fmt::format("Opened {} ({} × {}).", source.name, picture.width, picture.height);
    {
        auto document = app.lock_document();
        Settings s = document->settings();
        {
            auto last = app.lock_last_picture();
            if (std::optional<LastPicture> was = std::exchange(*last, std::nullopt))
                CarryOver::apply(was->chosen, was->frozen, s);
            reset_for_new_picture(s);

            PresetOutcome preset;
            std::optional<Preset> found = preset_for_new_pictures(app);
            if (found) {
                preset.preset = &*found;
                if (auto applied = apply_preset_values(*found, s)) s = std::move(*applied);
                else preset.failure = std::move(applied.error());
            }
            const CarryOver chosen = CarryOver::from_settings(s);

            // A picture that already is a C64 picture opens as exactly that
            // picture; the element formats size themselves from any picture.
            std::optional<zentaril::DetectedPicture> detected;
            if (!is_element_format(s.format))
                detected = zentaril::detect_c64_picture(picture.pixels, picture.width, picture.height);
            std::optional<std::string> second;
            if (detected) {
                second = take_over_detected(s, *detected);
                to_frame = false;
            } else {
                second = fit_to_picture(s, picture, preset);
            }

            const CarryOver frozen = CarryOver::from_settings(zentaril::normalize_settings(s));
            if (!(frozen == chosen)) *last = LastPicture{chosen, frozen};
            last.unlock();

            std::vector<PresetGroup> covered;
            if (found && !preset.failure) covered = found->groups;
            if (!detected)
                if (auto kept = kept_settings_note(s, covered))
                    second = second ? *second + " " + *kept : *kept;
            if (second) note += " " + *second;
        }

        zentaril::DocumentContent fresh;
        fresh.settings = zentaril::normalize_settings(s);
        fresh.edits = zentaril::EditLayer::blank(fresh.settings.w, fresh.settings.h);
        fresh.sketch = zentaril::SketchLayer::blank(fresh.settings.w, fresh.settings.h);
        fresh.source = std::move(source);
        *document = Document(std::move(fresh));
    }
    return with_frame_note(state_json(app), std::move(note), to_frame);
}

}  // namespace

namespace {

std::string extension_of(std::string_view name) {
    const size_t dot = name.rfind('.');
    return lower_ascii(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

}  // namespace

bool has_c64_file_extension(std::string_view name) {
    const std::string extension = extension_of(name);
    return !extension.empty() && std::find(std::begin(c64_extensions), std::end(c64_extensions), extension) !=
                                     std::end(c64_extensions);
}

bool is_c64_picture_file(std::string_view name, std::span<const uint8_t> bytes) {
    if (has_c64_file_extension(name)) return true;
    // A PETSCII editor's file; left out of the extensions above, so that a
    // folder converted in a batch doesn't take its settings files for pictures.
    if (extension_of(name) == "json") return true;
    if (extension_of(name) != "png") return false;
    static constexpr std::string_view chunk = "tEXtZentaril";
    const auto found = std::search(bytes.begin(), bytes.end(),
                                   std::boyer_moore_horspool_searcher(chunk.begin(), chunk.end()));
    return found != bytes.end();
}

PictureLook look_at_picture(const DecodedPicture& picture) {
    const size_t w = picture.width, h = picture.height;
    // Bands of rows are looked at in parallel, each keeping its own count
    // and its own colours (up to 65); joining them gives the same answer
    // whichever way the rows were split, because a set capped at 65 says
    // "65 or more" for the whole picture as soon as any band's does.
    struct Tally {
        std::array<uint32_t, 65> seen{};
        uint32_t colours = 0;
        uint64_t same = 0;
        void add(uint32_t value) {
            if (colours < 65 && std::find(seen.begin(), seen.begin() + colours, value) ==
                                    seen.begin() + colours)
                seen[colours++] = value;
        }
    };
    const uint8_t* bytes = picture.pixels.data();
    const Tally total = tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, h, 64), Tally{},
        [&](const tbb::blocked_range<size_t>& rows, Tally tally) {
            // A pixel like its left neighbour adds no colour, so the colours
            // are gathered only until the set is full, and the neighbours
            // are counted in a loop of their own without a branch, which a
            // photograph's pixels would mispredict half the time.
            for (size_t y = rows.begin(); y < rows.end(); ++y) {
                const uint8_t* row = bytes + y * w * 4;
                for (size_t x = 0; x < w && tally.colours < 65; ++x) {
                    uint32_t value;
                    std::memcpy(&value, row + 4 * x, 4);
                    tally.add(value);
                }
                uint64_t same = 0;
                for (size_t x = 1; x < w; ++x) {
                    uint32_t value, left;
                    std::memcpy(&value, row + 4 * x, 4);
                    std::memcpy(&left, row + 4 * (x - 1), 4);
                    same += value == left;
                }
                tally.same += same;
            }
            return tally;
        },
        [](Tally a, const Tally& b) {
            a.same += b.same;
            for (uint32_t i = 0; i < b.colours; ++i) a.add(b.seen[i]);
            return a;
        });
    const uint64_t pixels = std::max<uint64_t>(uint64_t(w) * h, 1);
    return PictureLook{total.colours, double(total.same) / double(pixels) > 0.6};
}

CommandResult open_c64_picture(App& app, const std::string& name, zentaril::OpenedPicture opened) {
    // Whatever reader made the record: a picture its settings give another
    // size would open blank, its pixels lost, so it is refused instead.
    const zentaril::Settings settings = zentaril::c64_picture_settings(opened);
    if (settings.w != opened.width || settings.h != opened.height)
        return std::unexpected(fmt::format(
            "Couldn't open {}. Its picture is {} × {}, a size {} pictures can't have ({} × {} is "
            "the size Zentaril would give it).",
            name, opened.width, opened.height, zentaril::format_info(opened.format).name,
            settings.w, settings.h));
    std::string note = fmt::format("Opened {} ({}, {} × {}).", name, opened.read_as, opened.width,
                                   opened.height);
    if (opened.note) note += " " + *opened.note;
    const std::string read_as = opened.read_as;
    {
        auto document = app.lock_document();
        Settings carried = document->settings();
        auto last = app.lock_last_picture();
        if (std::optional<LastPicture> was = std::exchange(*last, std::nullopt))
            CarryOver::apply(was->chosen, was->frozen, carried);
        Document fresh = Document::from_c64_picture(std::move(opened));
        fresh.set_imported_name(name);
        *document = std::move(fresh);
        *last = LastPicture{CarryOver::from_settings(carried),
                            CarryOver::from_settings(document->settings())};
    }
    Reply reply = state_json(app);
    reply.json["opened_as"] = read_as;
    reply.json["note"] = std::move(note);
    return reply;
}

namespace {

// Whole mebibytes, rounded up, as the memory limit itself is worded.
std::string mebibytes(uint64_t bytes) {
    constexpr uint64_t mib = 1024 * 1024;
    return fmt::format("{} MiB", (bytes + mib - 1) / mib);
}

// The bytes of a decoded picture of width x height, four a pixel; nothing
// when the size is unknown (0 x 0) or beyond the picture memory limit.
std::optional<uint64_t> picture_bytes(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0 || height > zentaril::picture_memory_limit / 4 / width)
        return std::nullopt;
    return width * height * 4;
}

// The sentence for a picture of width x height that the system had not the
// memory for.
std::string not_free_message(const PictureWords& words, uint64_t width, uint64_t height) {
    const std::string advice = words.smaller_helps ? std::string("close other programs, or open a smaller picture")
                                                   : fmt::format("close other programs, then {}", words.again);
    const std::optional<uint64_t> needs = picture_bytes(width, height);
    if (!needs)
        return fmt::format("{} needs more memory to open than is free: {}.", words.subject, advice);
    return fmt::format("{} is {} × {} pixels and needs {} to open, more memory than is free: {}.",
                       words.subject, width, height, mebibytes(*needs), advice);
}

}  // namespace

uint64_t pictures_held_for_opening(App& app) {
    auto document = app.lock_document();
    document->let_go_of_rendering();
    return std::min(document->source_picture_bytes(), zentaril::picture_memory_limit);
}

std::optional<std::string> picture_memory_refusal(const PictureWords& words, const zentaril::CoreError& error,
                                                  uint64_t held) {
    using Memory = zentaril::CoreError::Memory;
    if (error.memory == Memory::not_free) return not_free_message(words, error.width, error.height);
    // A picture that the limit would have taken alone was refused for the
    // pictures held beside it.
    const std::optional<uint64_t> needs = picture_bytes(error.width, error.height);
    if (error.memory == Memory::over_limit && held > 0 && needs)
        return fmt::format(
            "{} is {} × {} pixels and needs {} to open, but the open document's pictures take {} "
            "of the {} Zentaril gives pictures: start a new picture (File ▸ New picture…) to "
            "let them go, then {}.",
            words.subject, error.width, error.height, mebibytes(*needs), mebibytes(held),
            mebibytes(zentaril::picture_memory_limit), words.again);
    return std::nullopt;
}

zentaril::Result<DecodedPicture> decode_for_opening(App& app, const std::string& name,
                                                    std::span<const uint8_t> bytes) {
    // The pictures the open document holds stay until the new one has
    // replaced them (a failed open leaves the document as it was), so both
    // count against the one limit.
    const uint64_t held = pictures_held_for_opening(app);
    auto decoded = zentaril::decode_picture(bytes, zentaril::picture_memory_limit - held);
    if (decoded) return std::move(*decoded);
    const zentaril::CoreError& error = decoded.error();
    if (error.kind == zentaril::CoreError::Kind::image && error.unsupported)
        return std::unexpected(fmt::format(
            "{} isn't a picture Zentaril can read (PNG, JPEG, GIF, BMP, WebP, TIFF, TGA, or a C64 "
            "picture file).",
            name));
    if (auto refused = picture_memory_refusal(opening_words(name), error, held))
        return std::unexpected(std::move(*refused));
    // The reply has words of its own before the cause, so it takes the
    // decoder's words alone.
    return std::unexpected(fmt::format("Couldn't read {}: {}", name, error.detail));
}

std::string not_free_to_open(const std::string& name, uint64_t width, uint64_t height) {
    return not_free_message(opening_words(name), width, height);
}

zentaril::Result<std::shared_ptr<const std::vector<uint8_t>>> copy_of_file(
    const std::string& name, std::span<const uint8_t> bytes, const DecodedPicture& picture) {
    try {
        return std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        return std::unexpected(not_free_to_open(name, picture.width, picture.height));
    }
}

std::string c64_file_as_source_refusal(const std::string& name) {
    return fmt::format(
        "{} is a C64 picture file: open it as a picture of its own (File ▸ Open picture), "
        "not as the source of this one.",
        name);
}

CommandResult open_picture(App& app, const std::string& name, std::span<const uint8_t> bytes,
                           const std::optional<std::filesystem::path>& path, bool keep,
                           std::string_view glyphs) {
    if (is_c64_picture_file(name, bytes)) {
        if (keep) return std::unexpected(c64_file_as_source_refusal(name));
        auto opened = zentaril::open_picture_file(bytes, name, glyphs);
        if (!opened)
            return std::unexpected(fmt::format("Couldn't open {}. {}", name, opened.error().text()));
        return open_c64_picture(app, name, std::move(*opened));
    }

    auto decoded = decode_for_opening(app, name, bytes);
    if (!decoded) return std::unexpected(std::move(decoded.error()));

    return with_room_for(name, *decoded, [&]() -> CommandResult {
        zentaril::SourcePicture source;
        source.name = name;
        if (path) {
            source.path = *path;
        } else {
            auto file = copy_of_file(name, bytes, *decoded);
            if (!file) return std::unexpected(std::move(file.error()));
            source.file = std::move(*file);
        }
        source.pixels = std::make_shared<const DecodedPicture>(std::move(*decoded));
        return keep ? keep_road(app, std::move(source)) : new_picture_road(app, std::move(source));
    });
}

}  // namespace zentaril_api
