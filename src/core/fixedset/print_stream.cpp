#include "core/fixedset/print_stream.h"

#include <array>

#include "core/prg/chars_viewer.h"

namespace zentaril {
namespace {

constexpr uint8_t clear_screen = 0x93;
constexpr uint8_t upper_case = 0x8E;
constexpr uint8_t lower_case = 0x0E;
constexpr uint8_t reverse_on = 0x12;
constexpr uint8_t reverse_off = 0x92;
constexpr uint8_t cursor_right = 0x1D;
constexpr uint8_t cursor_left = 0x9D;
constexpr uint8_t insert = 0x94;
constexpr uint8_t quote = 0x22;

}  // namespace

uint8_t petscii_of_screen_code(uint8_t code) {
    code &= 0x7F;
    if (code < 0x20) return uint8_t(code + 0x40);
    if (code < 0x40) return code;
    if (code < 0x60) return uint8_t(code + 0x20);
    return uint8_t(code + 0x40);
}

uint8_t petscii_colour_code(uint8_t colour) {
    static constexpr std::array<uint8_t, 16> codes{0x90, 0x05, 0x1C, 0x9F, 0x9C, 0x1E, 0x1F, 0x9E,
                                                   0x81, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B};
    return codes[colour & 15];
}

Result<std::vector<uint8_t>> print_stream(const FixedPicture& picture, uint8_t kind, bool lower) {
    if (picture.columns < 1 || picture.columns > 40 || picture.rows < 1 || picture.rows > 25 ||
        picture.cells.size() != picture.columns * picture.rows)
        return std::unexpected("a PRINT stream shows 1 to 40 cells across, 1 to 25 down");
    const MapPlace at = centred_place(picture.columns, picture.rows);
    auto inside = [&](size_t place) {
        const size_t row = place / 40, column = place % 40;
        return row >= at.y0 && row < at.y0 + picture.rows && column >= at.x0 && column < at.x0 + picture.columns;
    };
    auto cell_of = [&](size_t place) -> const FixedCell& {
        return picture.cells[(place / 40 - at.y0) * picture.columns + place % 40 - at.x0];
    };
    if (inside(999) && petscii_of_screen_code(cell_of(999).code) == quote)
        return std::unexpected(
            "The screen's last cell holds a quote, which a PRINT stream can't end on: the codes "
            "that keep the screen from scrolling would be printed as text.");

    std::vector<uint8_t> out{clear_screen, lower ? lower_case : upper_case};
    // After the clear the editor prints in its own colour; the first cell
    // sets its colour whatever it was.
    std::optional<uint8_t> colour;
    bool reversed = false;
    bool quoted = false;
    // A quote puts the editor in quote mode, where codes print as text: a
    // second quote ends it, and the cursor steps back over that one.
    auto end_quote = [&]() {
        if (!quoted) return;
        out.push_back(quote);
        out.push_back(cursor_left);
        quoted = false;
    };
    auto state_for = [&](const FixedCell& cell) {
        const uint8_t want = kind == 1 ? uint8_t((cell.color & 7) | 8) : uint8_t(cell.color & 15);
        const bool reverse = cell.code >= 128;
        if (colour == want && reversed == reverse) return;
        end_quote();
        if (colour != want) out.push_back(petscii_colour_code(want));
        if (reversed != reverse) out.push_back(reverse ? reverse_on : reverse_off);
        colour = want;
        reversed = reverse;
    };
    auto character = [&](const FixedCell& cell) {
        const uint8_t c = petscii_of_screen_code(cell.code);
        out.push_back(c);
        if (c == quote) quoted = !quoted;
    };
    size_t cursor = 0;
    for (size_t place = 0; place < 1000; ++place) {
        if (!inside(place)) continue;
        if (cursor < place) {
            // Stepped over with the cursor, out of quote mode (where a step
            // would print); the quote that ends it is blanked again.
            if (quoted) {
                end_quote();
                if (reversed) out.push_back(reverse_off), reversed = false;
                out.push_back(' ');
                ++cursor;
            }
            for (; cursor < place; ++cursor) out.push_back(cursor_right);
        }
        if (place == 998 && inside(999)) {
            // Printing the screen's last cell would scroll the screen: its
            // character goes in one cell early and is pushed on by an insert,
            // the codes of cell 998 before the insert (which makes the next
            // character plain text), then cell 998's character into the gap.
            end_quote();
            state_for(cell_of(999));
            character(cell_of(999));
            out.push_back(cursor_left);
            state_for(cell_of(998));
            out.push_back(insert);
            out.push_back(petscii_of_screen_code(cell_of(998).code));
            break;
        }
        state_for(cell_of(place));
        character(cell_of(place));
        cursor = place + 1;
    }
    return out;
}

}  // namespace zentaril
