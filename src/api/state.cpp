#include "api/state.h"

#include <algorithm>

#include "api/app.h"
#include "api/json_builders.h"
#include "api/preset_commands.h"
#include "core/convert/frame.h"

namespace zentaril_api {
namespace {

using zentaril::Document;

// A path as the page shows it. A path that is not UTF-8 is written with its
// broken bytes replaced, which the page can show but never sends back as a
// file name to open: the state only displays where things are.
Json path_json(const std::filesystem::path& path) { return path.string(); }

Json opt_path_json(const std::optional<std::filesystem::path>& path) {
    return path ? path_json(*path) : Json(nullptr);
}

}  // namespace

// The hand edits that differ from what lies under them: the imported
// picture when there is one, else every byte that is an edit.
uint64_t hand_edit_count(const Document& document) {
    const std::vector<uint8_t>& edits = document.edits().bytes;
    if (std::optional<zentaril::EditLayer> base = document.base_picture()) {
        const size_t n = std::min(edits.size(), base->bytes.size());
        uint64_t count = 0;
        for (size_t i = 0; i < n; ++i) count += edits[i] != base->bytes[i];
        return count;
    }
    return uint64_t(std::count_if(edits.begin(), edits.end(),
                                  [](uint8_t b) { return b != zentaril::EditLayer::no_edit; }));
}

namespace {

uint64_t count_sketch(const zentaril::SketchLayer& sketch) {
    // The alpha byte is the fourth in memory, the top byte of the value.
    return uint64_t(std::count_if(sketch.pixels.begin(), sketch.pixels.end(),
                                  [](uint32_t p) { return (p >> 24) != 0; }));
}

Json history_json(const Document& document) {
    Json list = Json::array();
    for (const zentaril::HistoryEntry& entry : document.history())
        list.push_back({{"done", entry.done}, {"label", entry.label}});
    return list;
}

Json imported_json(const Document& document) {
    if (!document.imported()) return nullptr;
    const zentaril::ImportedPicture& imported = *document.imported();
    return {{"name", imported.name},
            {"path", opt_path_json(imported.path)},
            {"read_as", imported.read_as}};
}

Json see_through_json(const Document& document) {
    if (!document.source() || !document.source()->pixels) return nullptr;
    const zentaril::DecodedPicture& pixels = *document.source()->pixels;
    if (pixels.has_alpha) return true;
    return !zentaril::frame_overlay(document.settings(), pixels.width, pixels.height);
}

Json selections_json(const Document& document) {
    Json list = Json::array();
    for (const zentaril::SavedSelection& selection : document.selections())
        list.push_back({{"h", selection.h},
                        {"name", selection.name},
                        {"px", Json::array({selection.px[0], selection.px[1]})},
                        {"w", selection.w}});
    return list;
}

Json source_json(const Document& document) {
    if (!document.source()) return nullptr;
    const zentaril::SourcePicture& source = *document.source();
    const uint32_t w = source.pixels ? source.pixels->width : 0;
    const uint32_t h = source.pixels ? source.pixels->height : 0;
    return {{"alpha", source.pixels && source.pixels->has_alpha},
            {"h", h},
            {"name", source.name},
            {"path", source.path.empty() ? Json(nullptr) : path_json(source.path)},
            {"w", w}};
}

Json source_lost_json(const Document& document) {
    if (document.source() || !document.source_lost()) return nullptr;
    const zentaril::LostSource& lost = *document.source_lost();
    return {{"name", lost.name},
            {"path", lost.candidates.empty() ? Json(nullptr) : path_json(lost.candidates.front())},
            {"why", lost.why ? Json(*lost.why) : Json(nullptr)}};
}

}  // namespace

Reply state_json(App& app) {
    auto document = app.lock_document();
    Json note = nullptr;
    if (std::optional<std::string_view> due = document->take_history_note()) note = *due;
    Json state = Json::object();
    state["can_redo"] = !document->redo_steps().empty();
    state["can_undo"] = !document->undo_steps().empty();
    state["dirty"] = document->dirty();
    state["edits"] = hand_edit_count(*document);
    state["history"] = history_json(*document);
    state["history_note"] = std::move(note);
    state["imported"] = imported_json(*document);
    state["path"] = opt_path_json(document->path());
    Json settings = settings_to_value_api(document->settings());
    // The document stays locked while the presets cache is taken: the
    // document lock is always the outer one.
    state["presets"] = presets_state_json(app, *document, settings);
    state["refine_held"] = document->refine_held();
    state["see_through"] = see_through_json(*document);
    state["selections"] = selections_json(*document);
    state["settings"] = std::move(settings);
    state["sketch"] = count_sketch(document->sketch());
    state["source"] = source_json(*document);
    state["source_lost"] = source_lost_json(*document);
    return Reply{std::move(state), {}};
}

}  // namespace zentaril_api
