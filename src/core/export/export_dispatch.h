#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/convert/conversion.h"
#include "core/convert/colour/image.h"
#include "core/export/export_options.h"
#include "core/music/tune_play.h"
#include "core/result.h"

namespace zentaril {

// The bytes of one export target of the picture (the conversion with the
// hand edits over it), or why it cannot be made. The picture must have the
// settings' size and the target must be one the catalogue offers for it;
// nothing is written anywhere. The options' tune goes into the program
// targets ("prg", "viewer-asm"), and `fit`, when given, gets its figures.
[[nodiscard]] Result<std::vector<uint8_t>> export_picture(const Conversion& conversion,
                                                          const Picture& picture,
                                                          std::string_view target,
                                                          const ExportOptions& options,
                                                          TuneFit* fit = nullptr);

// The file name to suggest for an export: the stem and the target's own
// ending ("picture.screen.png", "picture.hs-5.bin", "picture.koa").
[[nodiscard]] std::string export_file_name(const Conversion& conversion, std::string_view target,
                                           std::string_view stem,
                                           std::span<const uint8_t> exported);

// The part of a raw-data file's name that records its layout, leading dot
// included (".mixed-h200-y64-128-2x2-48"); empty for the plain bitmaps.
[[nodiscard]] std::string format_file_extension(const Conversion& conversion,
                                                std::span<const uint8_t> data);

}  // namespace zentaril
