#pragma once
#include "core/convert/conversion.h"
#include "core/convert/image.h"
#include "core/prg/program.h"
#include "core/result.h"

namespace zentaril {

// The ready-to-run C64 program of a plain bitmap ("hires", "koala") or of a
// raced turbo format, from the painted picture. Fails when the picture is
// not the conversion's size; every viewer error is passed on.
[[nodiscard]] Result<Program> bitmap_family_program(const Conversion& conversion,
                                                    const Picture& picture);

// The C64 program of any format: the bitmap family's own, or the mode's
// viewer; "this format has no program" when there is neither.
[[nodiscard]] Result<Program> build_format_program(const Conversion& conversion,
                                                   const Picture& picture);

}  // namespace zentaril
