#include "core/fixedset/print_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace zentaril {
namespace {

// The screen editor's handling of the codes a PRINT stream holds, written
// from the C64's documented behaviour: printable codes land at the cursor
// in the current colour (reversed while RVS is on) and move it on; colour,
// RVS and cursor codes act unless quote mode is on (after an odd number of
// quotes), when they print as reversed characters instead; an insert opens
// a gap at the cursor and makes the next character plain text; printing
// the screen's last cell scrolls the screen.
struct Screen {
    std::array<uint8_t, 1000> codes{};
    std::array<uint8_t, 1000> colours{};
    size_t cursor = 0;
    uint8_t colour = 14;
    bool reverse = false;
    bool quote = false;
    bool inserting = false;
    bool scrolled = false;
    bool lower = false;

    static std::optional<uint8_t> screen_code(uint8_t p) {
        if (p >= 0x20 && p < 0x40) return p;
        if (p >= 0x40 && p < 0x60) return uint8_t(p - 0x40);
        if (p >= 0x60 && p < 0x80) return uint8_t(p - 0x20);
        if (p >= 0xA0 && p < 0xC0) return uint8_t(p - 0x40);
        return std::nullopt;
    }
    void put(uint8_t code) {
        codes[cursor] = uint8_t(code | (reverse ? 0x80 : 0));
        colours[cursor] = colour;
        if (cursor == 999) scrolled = true;
        else ++cursor;
    }
    void print(uint8_t p) {
        static constexpr std::array<uint8_t, 16> colour_codes{0x90, 0x05, 0x1C, 0x9F, 0x9C, 0x1E, 0x1F, 0x9E,
                                                              0x81, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B};
        if (auto code = screen_code(p)) {
            put(*code);
            if (p == 0x22 && !inserting) quote = !quote;
            inserting = false;
            return;
        }
        if (quote || inserting) {
            // A code taken as text: the reversed character of its code.
            put(uint8_t(0x80 | (p & 0x7F)));
            inserting = false;
            return;
        }
        for (size_t c = 0; c < 16; ++c)
            if (colour_codes[c] == p) {
                colour = uint8_t(c);
                return;
            }
        switch (p) {
            case 0x93: codes.fill(0x20); colours.fill(colour); cursor = 0; break;
            case 0x8E: lower = false; break;
            case 0x0E: lower = true; break;
            case 0x12: reverse = true; break;
            case 0x92: reverse = false; break;
            case 0x1D: cursor = std::min<size_t>(cursor + 1, 999); break;
            case 0x9D: if (cursor > 0) --cursor; break;
            case 0x94:
                for (size_t i = cursor / 40 * 40 + 39; i > cursor; --i) codes[i] = codes[i - 1], colours[i] = colours[i - 1];
                codes[cursor] = 0x20;
                inserting = true;
                break;
            default: FAIL() << "an unexpected code " << int(p);
        }
    }
};

FixedPicture random_picture(size_t columns, size_t rows, uint32_t seed, uint8_t kind) {
    std::mt19937 rng(seed);
    FixedPicture p;
    p.columns = columns;
    p.rows = rows;
    for (size_t i = 0; i < columns * rows; ++i) {
        // Runs of one colour and reverse, as pictures have, and quotes.
        const uint8_t code = rng() % 7 == 0 ? uint8_t(rng() % 2 ? 34 : 162) : uint8_t(rng());
        p.cells.push_back(FixedCell{code, uint8_t(rng() % 4 == 0 ? rng() % (kind == 1 ? 8 : 16) : 3)});
    }
    return p;
}

struct Case {
    const char* name;
    size_t columns, rows;
    uint8_t kind;
    bool lower;
};

// Printed from a cleared screen the stream leaves the picture's codes and
// colours, centred, and never scrolls.
TEST(PrintStream, PrintsThePictureWithoutScrolling) {
    const Case cases[] = {{"full screen hires", 40, 25, 0, false}, {"full screen multicolor", 40, 25, 1, true},
                          {"ECM, small", 13, 7, 2, false}, {"one row", 40, 1, 0, false},
                          {"one cell", 1, 1, 0, true}};
    for (const Case& c : cases)
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(::testing::Message() << c.name << " seed " << seed);
            FixedPicture p = random_picture(c.columns, c.rows, seed, c.kind);
            if (c.columns == 40 && c.rows == 25 && (p.cells.back().code & 0x7F) == 34) p.cells.back().code = 1;
            const auto stream = print_stream(p, c.kind, c.lower);
            ASSERT_TRUE(stream) << stream.error();
            Screen s;
            for (uint8_t b : *stream) s.print(b);
            EXPECT_FALSE(s.scrolled);
            EXPECT_EQ(s.lower, c.lower);
            const size_t x0 = (40 - c.columns) / 2, y0 = (25 - c.rows) / 2;
            for (size_t place = 0; place < 1000; ++place) {
                const size_t row = place / 40, column = place % 40;
                const bool in = row >= y0 && row < y0 + c.rows && column >= x0 && column < x0 + c.columns;
                if (!in) {
                    ASSERT_EQ(s.codes[place], 0x20) << place;
                    continue;
                }
                const FixedCell& cell = p.cells[(row - y0) * c.columns + column - x0];
                ASSERT_EQ(s.codes[place], cell.code) << place;
                ASSERT_EQ(s.colours[place], c.kind == 1 ? (cell.color & 7) | 8 : cell.color) << place;
            }
        }
}

TEST(PrintStream, RefusesAQuoteInTheLastCell) {
    FixedPicture p = random_picture(40, 25, 3, 0);
    p.cells.back().code = 162;
    const auto stream = print_stream(p, 0, false);
    ASSERT_FALSE(stream);
    EXPECT_NE(stream.error().find("quote"), std::string::npos);
}

TEST(PetsciiOfScreenCode, RoundTripsEveryCode) {
    for (unsigned code = 0; code < 128; ++code) {
        const auto back = Screen::screen_code(petscii_of_screen_code(uint8_t(code)));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, code);
    }
}

}  // namespace
}  // namespace zentaril
