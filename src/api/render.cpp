#include "api/render.h"

#include <array>
#include <bit>
#include <chrono>
#include <cmath>

#include "api/app.h"
#include "api/export_commands.h"
#include "api/json_builders.h"
#include "core/convert/colour/format_info.h"
#include "core/convert/frame.h"
#include "core/export/usage.h"

namespace zentaril_api {
namespace {

using zentaril::Conversion;
using zentaril::Rect;

// The sketch's values go out as their bytes in memory order, which is red,
// green, blue, alpha only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

Json rect_json(const Rect& r) { return Json::array({r.x0, r.y0, r.x1, r.y1}); }

Json frame_json(const zentaril::FrameGeometry& g) {
    return {{"band", g.band},
            {"fill", rect_json(g.fill)},
            {"fit", rect_json(g.fit)},
            {"place", rect_json(g.place)},
            {"screen", Json::array({g.frame_w, g.frame_h})}};
}

Json clash_json(const std::vector<std::pair<uint32_t, uint32_t>>& cells) {
    Json list = Json::array();
    for (const auto& [cx, cy] : cells) list.push_back({{"cx", cx}, {"cy", cy}});
    return list;
}

Json edges_json(const Conversion& conversion) {
    if (!conversion.edges) return nullptr;
    uint64_t marked = 0;
    for (uint8_t flag : conversion.edges->flags) marked += flag;
    return marked;
}

// Pixels by colour (low four bits). Neighbouring pixels mostly share a
// colour, so four tables filled in turn keep each increment from waiting on
// the one before it.
std::array<uint64_t, 16> colour_counts(const std::vector<uint8_t>& pixels) {
    std::array<std::array<uint32_t, 16>, 4> tables{};
    const size_t n = pixels.size();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++tables[0][pixels[i] & 0x0F];
        ++tables[1][pixels[i + 1] & 0x0F];
        ++tables[2][pixels[i + 2] & 0x0F];
        ++tables[3][pixels[i + 3] & 0x0F];
    }
    for (; i < n; ++i) ++tables[0][pixels[i] & 0x0F];
    std::array<uint64_t, 16> used{};
    for (const auto& table : tables)
        for (size_t c = 0; c < 16; ++c) used[c] += table[c];
    return used;
}

}  // namespace

CommandResult render_picture(App& app, bool sketch) {
    const auto started = std::chrono::steady_clock::now();
    auto document = app.lock_document();

    auto view = document->edited_picture();
    if (!view) return std::unexpected(std::move(view.error()));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    const zentaril::Picture& shown = view->picture;

    const std::optional<Conversion>& cached = document->cached_conversion();
    const bool refined = cached && cached->settings.quality == zentaril::Quality::best &&
                         document->settings().quality == zentaril::Quality::fast;
    const zentaril::SketchLayer& layer_sketch = document->sketch();
    const bool has_sketch = sketch && layer_sketch.width == shown.width &&
                            layer_sketch.height == shown.height &&
                            std::any_of(layer_sketch.pixels.begin(), layer_sketch.pixels.end(),
                                        [](uint32_t p) { return (p >> 24) != 0; });

    auto converted = document->converted();
    if (!converted) return std::unexpected(std::move(converted.error()));
    const Conversion& conversion = **converted;

    const std::array<uint64_t, 16> used = colour_counts(shown.pixels);

    const zentaril::FormatInfo& info = zentaril::format_info(conversion.settings.format);
    uint64_t source_w = conversion.src_size[0];
    uint64_t source_h = conversion.src_size[1];
    if (document->source() && document->source()->pixels) {
        source_w = document->source()->pixels->width;
        source_h = document->source()->pixels->height;
    }
    const zentaril::ScreenPlace place =
        zentaril::picture_top_line(conversion.settings.format, shown.width, shown.height);

    Reply reply;
    Json& json = reply.json;
    json = Json::object();
    json["bg"] = conversion.background ? Json(*conversion.background) : Json(nullptr);
    json["clash"] = clash_json(view->cells);
    json["crop"] = rect_json(conversion.crop);
    json["edges"] = edges_json(conversion);
    json["frame"] = frame_json(zentaril::frame_geometry(conversion.settings, source_w, source_h));
    json["h"] = shown.height;
    json["has_sketch"] = has_sketch;
    json["ms"] = std::isfinite(took.count()) ? Json(took.count()) : Json(nullptr);
    json["palette"] = json_palette(conversion.palette);
    json["px"] = Json::array({info.px_w, info.px_h});
    json["refined"] = refined;
    json["usage"] = zentaril::usage_report(conversion, view->report);
    if (auto chosen = app.lock_tune(); chosen->has_value())
        json["usage"]["tune"] = chosen_tune_usage(**chosen, conversion, shown);
    json["report"] = std::move(view->report);
    json["screen"] = {{"left", place.left}, {"top", place.top}};
    json["src_size"] = Json::array({conversion.src_size[0], conversion.src_size[1]});
    json["used"] = used;
    json["w"] = shown.width;

    // One buffer sized once for every block, so the layers are copied
    // straight in and never moved again.
    const std::vector<uint8_t>& base = conversion.picture.pixels;
    const std::vector<uint8_t>& edits = document->edits().bytes;
    const size_t sketch_bytes = has_sketch ? 4 * layer_sketch.pixels.size() : 0;
    std::vector<uint8_t>& bytes = reply.bytes;
    bytes.reserve(shown.pixels.size() + base.size() + edits.size() + sketch_bytes);
    bytes.insert(bytes.end(), shown.pixels.begin(), shown.pixels.end());
    bytes.insert(bytes.end(), base.begin(), base.end());
    bytes.insert(bytes.end(), edits.begin(), edits.end());
    if (has_sketch) {
        const auto* rgba = reinterpret_cast<const uint8_t*>(layer_sketch.pixels.data());
        bytes.insert(bytes.end(), rgba, rgba + sketch_bytes);
    }
    return reply;
}

}  // namespace zentaril_api
