#pragma once
#include <vector>

#include "core/convert/conversion.h"
#include "core/convert/colour/image.h"
#include "core/export/export_target.h"

namespace zentaril {

// Every export the picture can have, in the dialog's fixed order: files of
// other C64 programs, the raw data and its parts, the data as assembly
// source, the two PNGs, the C64 program and its source. `picture` is the one
// the export would write; only the character modes' data is tested with it.
[[nodiscard]] std::vector<ExportTarget> export_catalogue(const Conversion& conversion,
                                                         const Picture& picture);

// The entries of the paint-program files of one kind, in table order:
// koala, ocp, ipt (multicolor) or art, doodle, hed, iph (hires).
[[nodiscard]] std::vector<ExportTarget> known_format_targets(bool multicolor);

// The PNG entry, the PNG-as-on-screen entry and the C64 program entry.
[[nodiscard]] ExportTarget png_target(const Conversion& conversion);
[[nodiscard]] ExportTarget png_screen_target(const Conversion& conversion);
[[nodiscard]] ExportTarget program_target(const Conversion& conversion);

// The C64 program on a disk image, beside the program itself.
[[nodiscard]] ExportTarget disk_target();

}  // namespace zentaril
