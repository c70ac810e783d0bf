#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "api/reply.h"
#include "core/document/strokes.h"

namespace zentaril_api {

class App;

// The bytes of one record of a stroke body.
inline constexpr size_t paint_record_size = 5;
inline constexpr size_t sketch_record_size = 8;

// The records of a "paint" body, in body order: 5 bytes each, the pixel
// index as 32-bit little-endian, then the colour. Bytes after the last
// whole record are ignored; indexes and colours are passed on unchecked.
[[nodiscard]] std::vector<zentaril::EditPixel> paint_body_pixels(std::span<const uint8_t> body);

// The records of a "sketch_paint" body: 8 bytes each, the index, then red,
// green, blue and alpha.
[[nodiscard]] std::vector<zentaril::SketchPixel> sketch_body_pixels(std::span<const uint8_t> body);

// The stroke commands. Each answers with the document state; a stroke sent
// for a picture of another size is refused whole.
[[nodiscard]] CommandResult paint_command(App& app, const Json& args,
                                          std::span<const uint8_t> body);
[[nodiscard]] CommandResult sketch_paint_command(App& app, const Json& args,
                                                 std::span<const uint8_t> body);
[[nodiscard]] CommandResult clear_edits_command(App& app);
[[nodiscard]] CommandResult sketch_clear_command(App& app);

}  // namespace zentaril_api
