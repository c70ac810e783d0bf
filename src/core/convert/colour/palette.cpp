#include "core/convert/colour/palette.h"

namespace zentaril {

namespace {

constexpr BuiltinPalette palettes[] = {
    {"colodore",
     "Colodore (2017)",
     {{{0, 0, 0},
       {255, 255, 255},
       {129, 51, 56},
       {117, 206, 200},
       {142, 60, 151},
       {86, 172, 77},
       {46, 44, 155},
       {237, 241, 113},
       {142, 80, 41},
       {85, 56, 0},
       {196, 108, 113},
       {74, 74, 74},
       {123, 123, 123},
       {169, 255, 159},
       {112, 109, 235},
       {178, 178, 178}}}},
    {"pepto",
     "Pepto (PAL, 2001)",
     {{{0, 0, 0},
       {255, 255, 255},
       {104, 55, 43},
       {112, 164, 178},
       {111, 61, 134},
       {88, 141, 67},
       {53, 40, 121},
       {184, 199, 111},
       {111, 79, 37},
       {67, 57, 0},
       {154, 103, 89},
       {68, 68, 68},
       {108, 108, 108},
       {154, 210, 132},
       {108, 94, 181},
       {149, 149, 149}}}},
};

}  // namespace

std::span<const BuiltinPalette> builtin_palettes() { return palettes; }

const PaletteRgb& colodore_palette() { return palettes[0].colors; }

const PaletteRgb& pepto_palette() { return palettes[1].colors; }

PaletteRgb choose_palette(std::string_view name, const PaletteRgb* custom) {
    if (name == "pepto") return pepto_palette();
    if (name == "custom" && custom != nullptr) return *custom;
    return colodore_palette();
}

PaletteLab palette_to_lab(const PaletteRgb& palette) {
    PaletteLab lab{};
    for (size_t i = 0; i < palette.size(); ++i)
        lab[i] = srgb_to_lab(float(palette[i][0]), float(palette[i][1]), float(palette[i][2]));
    return lab;
}

}  // namespace zentaril
