// Document operations that change where the picture comes from: a new or
// no source picture, and freezing the conversion into the hand edits.
#include "core/document/source_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/convert/frame.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "core/document/document.h"
#include "core/export/picture_data.h"

namespace zentaril {
namespace {

constexpr std::array<std::string_view, 16> colour_names = {
    "black",  "white", "red",       "cyan",      "purple", "green",       "blue",       "yellow",
    "orange", "brown", "light red", "dark gray", "gray",   "light green", "light blue", "light gray"};

bool same_pixels(const DecodedPicture& a, const DecodedPicture& b) {
    return a.width == b.width && a.height == b.height && a.has_alpha == b.has_alpha &&
           a.pixels == b.pixels;
}

// The pixel record already held by the document or its history that holds
// the same picture as `wanted`, so that one picture is never held twice.
std::shared_ptr<const DecodedPicture> held_record(const Document& document,
                                                  const std::shared_ptr<const DecodedPicture>& wanted) {
    const auto matches = [&](const std::optional<SourcePicture>& source) {
        return source && source->pixels && source->pixels != wanted &&
               same_pixels(*source->pixels, *wanted);
    };
    if (matches(document.source())) return document.source()->pixels;
    for (const auto* steps : {&document.undo_steps(), &document.redo_steps()})
        for (const HistoryStep& step : *steps) {
            if (!step.source) continue;
            if (matches(step.source->before)) return step.source->before->pixels;
            if (matches(step.source->after)) return step.source->after->pixels;
        }
    return nullptr;
}

// Whether the placement moved: present in one and not the other, or a
// number that changed by more than rounding.
bool place_changed(const std::optional<std::array<double, 4>>& before,
                   const std::optional<std::array<double, 4>>& after) {
    if (before.has_value() != after.has_value()) return true;
    if (!before) return false;
    for (size_t i = 0; i < 4; ++i)
        if (!(std::abs((*after)[i] - (*before)[i]) <= std::max(std::abs((*after)[i]), 1.0) * 1e-12))
            return true;
    return false;
}

bool has_background_colour(Format format) {
    return format == Format::koala || format == Format::koalaspr || format == Format::koalafli ||
           format == Format::fli;
}

// The two sprite colours an FLI report shares: its "shared" list when
// exactly two of its elements are non-negative whole numbers.
std::optional<std::pair<uint8_t, uint8_t>> shared_sprite_colours(const nlohmann::json& report) {
    if (!report.is_object()) return std::nullopt;
    const auto found = report.find("shared");
    if (found == report.end() || !found->is_array()) return std::nullopt;
    std::vector<uint64_t> numbers;
    for (const nlohmann::json& element : *found) {
        if (element.is_number_unsigned()) {
            numbers.push_back(element.get<uint64_t>());
        } else if (element.is_number_integer()) {
            if (element.get<int64_t>() >= 0) numbers.push_back(uint64_t(element.get<int64_t>()));
        } else if (element.is_number_float()) {
            const double value = element.get<double>();
            if (value >= 0 && value < 18446744073709551616.0 && std::floor(value) == value)
                numbers.push_back(uint64_t(value));
        }
    }
    if (numbers.size() != 2) return std::nullopt;
    return std::pair{uint8_t(numbers[0] & 0xFF), uint8_t(numbers[1] & 0xFF)};
}

}  // namespace

std::string_view c64_colour_name(uint8_t colour) { return colour_names[colour & 0x0F]; }

std::string colour_with_name(uint8_t colour) {
    return fmt::format("{} {}", colour, c64_colour_name(colour));
}

std::string join_note_items(std::span<const std::string> items) {
    if (items.empty()) return {};
    std::string text = items[0];
    for (size_t i = 1; i + 1 < items.size(); ++i) text += ", " + items[i];
    if (items.size() > 1) text += " and " + items.back();
    return text;
}

bool Document::replace_source(std::optional<SourcePicture> next, std::string_view label) {
    if (next && next->pixels)
        if (auto held = held_record(*this, next->pixels)) next->pixels = std::move(held);

    HistoryStep step;
    step.label = std::string(label);
    std::optional<SourcePicture> old = std::move(content_.source);
    content_.source.reset();

    Settings updated = content_.settings;
    if (old && old->pixels && next && next->pixels && updated.frame.place) {
        updated.frame.place = fit_place_aspect(*updated.frame.place, old->pixels->width,
                                               old->pixels->height, next->pixels->width,
                                               next->pixels->height, updated.frame.rotate);
        updated = normalize_settings(updated);
    }
    const bool refitted = place_changed(content_.settings.frame.place, updated.frame.place);
    if (updated != content_.settings) {
        step.settings = Swap<Settings>{content_.settings, updated};
        content_.settings = std::move(updated);
    }

    content_.source = next;
    step.source = Swap<std::optional<SourcePicture>>{std::move(old), std::move(next)};
    if (!content_.source && content_.source_lost) {
        step.source_lost = std::make_unique<Swap<std::optional<LostSource>>>(
            Swap<std::optional<LostSource>>{std::move(content_.source_lost), std::nullopt});
        content_.source_lost.reset();
    }

    conversion_.reset();
    drop_rendered_source();
    if (auto change = set_painted(std::nullopt))
        step.painted = std::make_unique<PaintedChange>(std::move(*change));
    push_step(std::move(step));
    return refitted;
}

Result<std::optional<std::string>> Document::freeze() {
    auto view = edited_picture();
    if (!view) return std::unexpected(std::move(view.error()));
    auto made = converted();
    if (!made) return std::unexpected(std::move(made.error()));
    const Conversion& conv = **made;

    Settings pinned = content_.settings;
    std::vector<std::string> items;

    if (has_background_colour(pinned.format) && !pinned.cells.bg && conv.background) {
        pinned.cells.bg = *conv.background;
        items.push_back("the background at " + colour_with_name(*conv.background));
    }

    if ((pinned.format == Format::hiresfli || pinned.format == Format::koalafli) &&
        (!pinned.fli.d025 || !pinned.fli.d026)) {
        if (auto shared = shared_sprite_colours(view->report)) {
            pinned.fli.d025 = shared->first;
            pinned.fli.d026 = shared->second;
            items.push_back(fmt::format("the sprites' shared colors at {} and {}",
                                        colour_with_name(shared->first),
                                        colour_with_name(shared->second)));
        }
    }

    ReopenSettings reopen = exact_reopen_settings(conv);
    if (reopen.ks && *reopen.ks != pinned.ks) {
        pinned.ks = std::move(*reopen.ks);
        const size_t pins = pinned.ks.pins.size();
        if (pins > 0)
            items.push_back(fmt::format("the {} sprite{} where {}", pins, pins == 1 ? "" : "s",
                                        pins == 1 ? "it is" : "they are"));
    }
    if (reopen.sheet && pinned.sprites.auto_) {
        pinned.sprites = std::move(*reopen.sheet);
        items.push_back("the sprite colors");
    }
    pinned = normalize_settings(pinned);

    // Only the pixels where the shown picture differs from the edits are
    // recorded, so freezing a picture that is mostly edited already stays
    // a small step.
    HistoryStep step;
    const std::vector<uint8_t>& shown = view->picture.pixels;
    const size_t n = std::min(shown.size(), content_.edits.bytes.size());
    for (size_t i = 0; i < n; ++i)
        if (content_.edits.bytes[i] != shown[i])
            step.edit_changes.push_back({uint32_t(i), content_.edits.bytes[i], shown[i]});

    if (pinned == content_.settings && step.edit_changes.empty()) return std::optional<std::string>{};

    for (const EditChange& change : step.edit_changes) content_.edits.bytes[change.index] = change.after;
    if (pinned != content_.settings) {
        step.settings = Swap<Settings>{content_.settings, pinned};
        content_.settings = std::move(pinned);
        conversion_.reset();
    }

    Quality quality = Quality::fast;
    if (conversion_) {
        if (conversion_->settings.quality == Quality::best && content_.settings.quality == Quality::fast)
            quality = Quality::best;
    } else if (content_.painted && content_.painted->quality == Quality::best && content_.painted->settings == content_.settings) {
        quality = Quality::best;
    }
    if (auto change = set_painted(PaintedRecord{content_.settings, quality}))
        step.painted = std::make_unique<PaintedChange>(std::move(*change));
    step.label = "Freeze conversion into edits";
    push_step(std::move(step));

    if (items.empty()) return std::optional<std::string>{};
    return std::optional<std::string>{fmt::format(
        "Frozen: {}, so later settings leave the picture as it is.", join_note_items(items))};
}

Settings c64_picture_settings(const OpenedPicture& opened) {
    Settings s = opened.look ? *opened.look : default_settings();
    s.format = opened.format;
    s.w = opened.width;
    s.h = opened.height;
    s.cells.bg = opened.background;
    if (opened.reserve) s.cells.reserve = opened.reserve;
    if (opened.clock) s.clock = *opened.clock;
    if (opened.mixed) s.mixed = *opened.mixed;
    if (opened.sprites) s.sprites = *opened.sprites;
    if (opened.ks) s.ks = *opened.ks;
    if (opened.ecm) s.ecm = *opened.ecm;
    if (opened.chars) s.chars = *opened.chars;
    if (opened.palette) {
        // A file in one of the built-in palettes keeps its name, so that the
        // settings say what the user knows it by.
        if (*opened.palette == colodore_palette()) {
            s.palette = "colodore";
        } else if (*opened.palette == pepto_palette()) {
            s.palette = "pepto";
        } else {
            s.palette = "custom";
            s.custom_palette = Palette{*opened.palette};
        }
    }
    return normalize_settings(s);
}

Document Document::from_c64_picture(OpenedPicture opened) {
    const Settings s = c64_picture_settings(opened);
    EditLayer layer = EditLayer::blank(s.w, s.h);
    if (opened.width == s.w && opened.height == s.h && opened.pixels.size() == layer.bytes.size())
        layer.bytes = std::move(opened.pixels);
    auto picture = std::make_shared<const EditLayer>(layer);

    DocumentContent content;
    content.settings = s;
    content.imported = ImportedPicture{s, {}, std::move(opened.read_as), std::nullopt, picture};
    content.edits = std::move(layer);
    content.sketch = SketchLayer::blank(s.w, s.h);
    return Document(std::move(content));
}

}  // namespace zentaril
