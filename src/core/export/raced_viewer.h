#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/convert/colour/image.h"
#include "core/prg/program.h"
#include "core/result.h"
#include "core/settings/settings.h"

namespace zentaril {

// The raced viewers: C64 programs for a C64 Ultimate or an Ultimate 64
// Elite-II at 64 MHz (63 CPU cycles a phi2 cycle) or 48 MHz (47) that show a
// 16-colour picture by writing the border colour $D020 once a pixel while
// the beam passes, on a display blanked for good. The picture is W = 320 or
// 384 hires pixels wide and 1-200 lines high, centred in raster lines
// 51-250; `layout` gives its hires band and chunky blocks. D1 and D2 are the
// line delays of NTSC and PAL, which place the picture across the line:
// each line's first border write falls D + 36 + 7 x cols CPU cycles after
// its pass of the line loop begins (cols = W / 8).
//
// Fails, with no partial program, on a width or height out of range, on
// delays that don't fit a line, on a kernel or fixed routine that crosses
// its page and on picture data that would end past $D000. A layout whose
// band is not within the picture is a fault of the caller and throws
// std::logic_error.
[[nodiscard]] Result<Program> build_raced_viewer(const Picture& picture, const Mixed& layout,
                                                 int64_t d1, int64_t d2);
[[nodiscard]] Result<Program> build_raced_viewer_48(const Picture& picture, const Mixed& layout,
                                                    int64_t d1, int64_t d2);

// The line delay, for NTSC and PAL alike, of a picture `width` wide: 744
// (320 wide) and 436 (384 wide) at 64 MHz, 484 and 240 at 48 MHz, the
// delays with which the viewers start each line at the display window's
// first pixel (32 pixels left of it when 384 wide) on the C64 Ultimate. A
// 384-wide line starts 32 pixels sooner and copies 8 columns more before
// its first write.
[[nodiscard]] int64_t raced_line_delay(bool at_64, size_t width);

// The picture's lines laid into 320 columns (384 for one wider than 320),
// centred between black margins; a picture wider than 384 keeps its first
// 384 columns.
[[nodiscard]] Picture center_raced_rows(const Picture& picture);

// The program's uses texts for the clock (64 or 48), width, height and sync
// line t; the eighth of them, on code of the user's own at mx_end; and the
// time such code has, in lines and cycles of each standard.
[[nodiscard]] std::vector<std::string> raced_notes(int mhz, size_t width, size_t height,
                                                   int64_t t);
[[nodiscard]] std::string raced_own_code_note(int mhz, size_t width, size_t height, int64_t t);
[[nodiscard]] std::string raced_budget_text(int64_t pal_line_cycles, int64_t ntsc_line_cycles,
                                            int64_t pal_lines, int64_t ntsc_lines);

// Sets the program's written ranges and the text on what changes from
// picture to picture.
void raced_viewer_notes(Program& program, int mhz, size_t width, size_t height,
                        ChunkySize chunky);

// The data block "picture" at `address`.
[[nodiscard]] Block raced_picture_block(uint16_t address, std::vector<uint8_t> data);

}  // namespace zentaril
