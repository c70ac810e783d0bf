#include "api/charset_commands.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "api/args.h"
#include "api/state.h"
#include "core/chars/cell_pattern.h"
#include "core/document/clashes.h"

namespace zentaril_api {
namespace {

using GlyphPair = std::pair<uint64_t, uint64_t>;

constexpr uint64_t blank_glyph = 0;
constexpr uint64_t full_glyph = ~uint64_t(0);

// A glyph as a cell pattern: row k is byte k.
zentaril::Result<uint64_t> read_glyph(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "an array of length 8"));
    if (value.size() != 8) return std::unexpected(invalid_length(value.size(), "an array of length 8"));
    uint64_t pattern = 0;
    for (size_t k = 0; k < 8; ++k) {
        const Json& row = value[k];
        if (!row.is_number_integer()) return std::unexpected(invalid_type(row, "u8"));
        if (row.is_number_unsigned() ? row.get<uint64_t>() > 255 : row.get<int64_t>() < 0 || row.get<int64_t>() > 255)
            return std::unexpected(invalid_value(row, "u8"));
        pattern |= uint64_t(row.get<int64_t>()) << (8 * k);
    }
    return pattern;
}

zentaril::Result<std::vector<uint64_t>> read_glyphs(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<uint64_t> glyphs;
    for (const Json& item : value) {
        auto glyph = read_glyph(item);
        if (!glyph) return std::unexpected(std::move(glyph.error()));
        glyphs.push_back(*glyph);
    }
    return glyphs;
}

zentaril::Result<std::vector<GlyphPair>> read_pairs(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<GlyphPair> pairs;
    for (const Json& item : value) {
        if (!item.is_array()) return std::unexpected(invalid_type(item, "an array of length 2"));
        if (item.size() != 2) return std::unexpected(invalid_length(item.size(), "an array of length 2"));
        auto from = read_glyph(item[0]);
        if (!from) return std::unexpected(std::move(from.error()));
        auto into = read_glyph(item[1]);
        if (!into) return std::unexpected(std::move(into.error()));
        pairs.emplace_back(*from, *into);
    }
    return pairs;
}

// The edited picture and the conversion under it, for a charset logo only.
struct LogoPictures {
    zentaril::Picture converted;
    zentaril::Picture shown;
};

zentaril::Result<LogoPictures> logo_pictures(zentaril::Document& document) {
    if (document.settings().format != zentaril::Format::ecm)
        return std::unexpected(std::string("characters are edited in a charset logo"));
    auto conversion = document.converted();
    if (!conversion) return std::unexpected(std::move(conversion.error()));
    LogoPictures pictures{(*conversion)->picture, {}};
    const zentaril::EditLayer& edits = document.edits();
    pictures.shown = edits.has_edit() ? zentaril::apply_edits(edits.bytes, pictures.converted) : pictures.converted;
    return pictures;
}

// Replaces the glyphs as one stroke: a pixel whose new value is what the
// conversion shows loses its hand edit, any other gets the value as one.
CommandResult replace_glyphs(App& app, std::span<const GlyphPair> pairs, std::string_view label) {
    size_t count = 0;
    {
        auto document = app.lock_document();
        auto pictures = logo_pictures(*document);
        if (!pictures) return std::unexpected(std::move(pictures.error()));
        const zentaril::Picture mask =
            zentaril::letter_and_ink(pictures->shown.pixels, pictures->shown.width, pictures->shown.height);
        const auto changes = zentaril::replace_cell_patterns(mask, pairs);
        std::vector<zentaril::EditPixel> records;
        records.reserve(changes.size());
        for (const auto& [index, value] : changes) {
            const bool as_converted = (value == 0) == (pictures->converted.pixels[index] == 0);
            records.push_back({uint32_t(index), as_converted ? uint8_t(255) : value});
        }
        document->paint(label, records);
        count = records.size();
    }
    Reply reply = state_json(app);
    reply.json["pixels"] = count;
    return reply;
}

}  // namespace

CommandResult charset_set_command(App& app, const Json& args) {
    auto pairs = read_pairs(arg_value(args, "pairs"));
    if (!pairs) return std::unexpected(with_key("pairs", pairs.error()));
    auto label = arg_opt_string(args, "label");
    if (!label) return std::unexpected(std::move(label.error()));
    return replace_glyphs(app, *pairs, label->value_or("Edit character"));
}

CommandResult charset_merge_command(App& app, const Json& args) {
    auto from = read_glyphs(arg_value(args, "from"));
    if (!from) return std::unexpected(with_key("from", from.error()));
    auto into = read_glyph(arg_value(args, "into"));
    if (!into) return std::unexpected(with_key("into", into.error()));
    std::vector<GlyphPair> pairs;
    for (uint64_t glyph : *from) {
        if (glyph == *into) continue;
        if (glyph == blank_glyph || glyph == full_glyph)
            return std::unexpected(
                std::string("the blank and full characters are always in the charset: they can't be merged away"));
        pairs.emplace_back(glyph, *into);
    }
    const std::string label =
        pairs.size() == 1 ? std::string("Merge characters") : fmt::format("Merge {} characters", pairs.size());
    return replace_glyphs(app, pairs, label);
}

CommandResult ecm_snap_command(App& app, const Json& args) {
    const bool all = arg_value(args, "all").is_boolean() && arg_value(args, "all").get<bool>();
    uint64_t x = 0;
    uint64_t y = 0;
    if (!all) {
        auto x_arg = arg_usize(args, "x");
        if (!x_arg) return std::unexpected(std::move(x_arg.error()));
        auto y_arg = arg_usize(args, "y");
        if (!y_arg) return std::unexpected(std::move(y_arg.error()));
        x = *x_arg;
        y = *y_arg;
    }
    auto document = app.lock_document();
    auto conversion = document->converted();
    if (!conversion) return std::unexpected(std::move(conversion.error()));
    const zentaril::EditLayer& edits = document->edits();
    const zentaril::Picture& converted = (*conversion)->picture;
    const zentaril::Picture shown = edits.has_edit() ? zentaril::apply_edits(edits.bytes, converted) : converted;
    zentaril::Picture working = zentaril::letter_and_ink(shown.pixels, shown.width, shown.height);
    Reply reply;

    if (!all) {
        const auto snap = zentaril::snap_cell_glyph(working, size_t(x), size_t(y));
        if (!snap) {
            reply.json = nullptr;
            return reply;
        }
        reply.json = Json{{"changed", snap->changed}, {"cx", snap->cx}, {"cy", snap->cy},
                          {"like", snap->like},       {"px", snap->px}};
        return reply;
    }

    const zentaril::Picture before = working;
    const auto table = zentaril::logo_glyph_table(working);
    size_t cells = 0;
    size_t pixels = 0;
    for (const auto& [cx, cy] : zentaril::lone_glyph_cells(table)) {
        const auto snap = zentaril::snap_cell_glyph(working, 8 * cx, 8 * cy);
        if (!snap || snap->changed == 0) continue;
        for (size_t i = 0; i < 64; ++i) working.pixels[(8 * cy + i / 8) * working.width + 8 * cx + i % 8] = snap->px[i];
        ++cells;
        pixels += snap->changed;
    }
    Json changes = Json::array();
    for (size_t i = 0; i < before.pixels.size(); ++i)
        if ((before.pixels[i] == 0) != (working.pixels[i] == 0)) changes.push_back(Json::array({i, working.pixels[i]}));
    reply.json = Json{{"cells", cells}, {"changes", std::move(changes)}, {"pixels", pixels}};
    return reply;
}

}  // namespace zentaril_api
