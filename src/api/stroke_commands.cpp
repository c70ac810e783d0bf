#include "api/stroke_commands.h"

#include "api/app.h"
#include "api/args.h"
#include "api/state.h"

namespace zentaril_api {
namespace {

uint32_t read_u32_le(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

}  // namespace

std::vector<zentaril::EditPixel> paint_body_pixels(std::span<const uint8_t> body) {
    const size_t count = body.size() / paint_record_size;
    std::vector<zentaril::EditPixel> pixels(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* record = body.data() + i * paint_record_size;
        pixels[i] = {read_u32_le(record), record[4]};
    }
    return pixels;
}

std::vector<zentaril::SketchPixel> sketch_body_pixels(std::span<const uint8_t> body) {
    const size_t count = body.size() / sketch_record_size;
    std::vector<zentaril::SketchPixel> pixels(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* record = body.data() + i * sketch_record_size;
        pixels[i] = {read_u32_le(record), {record[4], record[5], record[6], record[7]}};
    }
    return pixels;
}

CommandResult paint_command(App& app, const Json& args, std::span<const uint8_t> body) {
    auto label = arg_opt_string(args, "label");
    if (!label) return std::unexpected(std::move(label.error()));
    // The body is cut up before the document is locked, so that the lock is
    // held only for the stroke itself.
    const std::vector<zentaril::EditPixel> pixels = paint_body_pixels(body);
    {
        auto document = app.lock_document();
        auto size = arg_size(args, document->edits().width, document->edits().height);
        if (!size) return std::unexpected(std::move(size.error()));
        auto refined = arg_opt_bool(args, "refined");
        if (!refined) return std::unexpected(std::move(refined.error()));
        // The page paints on the fast picture when it says the stroke was not
        // made on the refined one; the stroke must land on what it showed.
        if (refined->has_value() && !**refined) document->drop_refined_result();
        document->paint(label->value_or("Paint"), pixels);
    }
    return state_json(app);
}

CommandResult sketch_paint_command(App& app, const Json& args, std::span<const uint8_t> body) {
    auto label = arg_opt_string(args, "label");
    if (!label) return std::unexpected(std::move(label.error()));
    const std::vector<zentaril::SketchPixel> pixels = sketch_body_pixels(body);
    {
        auto document = app.lock_document();
        // The sketch is checked against the hand-edit layer too: both always
        // have the picture's size.
        auto size = arg_size(args, document->edits().width, document->edits().height);
        if (!size) return std::unexpected(std::move(size.error()));
        document->paint_sketch(label->value_or("Sketch"), pixels);
    }
    return state_json(app);
}

CommandResult clear_edits_command(App& app) {
    app.lock_document()->clear_edits("Clear edits");
    return state_json(app);
}

CommandResult sketch_clear_command(App& app) {
    app.lock_document()->clear_sketch("Clear sketch");
    return state_json(app);
}

}  // namespace zentaril_api
