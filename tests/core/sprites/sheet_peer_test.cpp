// The sprite sheet against peers written apart from it: a Pillow RGBA
// fixture whose alpha straddles one half goes through the whole conversion,
// and a Python decoder written from the published sprite layout rebuilds
// the view's picture from the data bytes alone.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "core/convert/colour/normalize.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "core/picture/source.h"
#include "core/sprites/sheet_data.h"
#include "core/sprites/sheet_solution.h"
#include "peer_tools.h"
#include "python_peer.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

const std::filesystem::path peers = std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/core/sprites/peers";

bool have_pillow() {
    return python_imports({"PIL"});
}

Settings sheet_settings(size_t cols, size_t rows, bool automatic) {
    Settings s;
    s.format = Format::sprites;
    s.w = 12 * cols;
    s.h = 21 * rows;
    s.sprites.auto_ = automatic;
    return s;
}

TEST(SheetPeer, PillowAlphaStraddlingOneHalf) {
    if (!have_pillow()) GTEST_SKIP() << "python3 with Pillow is not installed";
    TempDir dir;
    ASSERT_EQ(run_python_status({(peers / "alpha_fixture.py").string(), (dir / "alpha.png").string()}), 0);
    auto decoded = read_picture_file(dir / "alpha.png");
    ASSERT_TRUE(decoded) << decoded.error().text();
    for (const bool automatic : {true, false}) {
        SCOPED_TRACE(automatic ? "auto" : "fixed");
        Settings s = sheet_settings(1, 1, automatic);
        s.sprites.clear = 0;
        const RenderedSource rendered = render_source(*decoded, normalize_settings(s), std::nullopt);
        ASSERT_TRUE(rendered.alpha);
        const auto c = convert(s, &rendered);
        ASSERT_TRUE(c) << c.error();
        const auto* sheet = solution_cast<SheetSolution>(c->solution);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->automatic(), automatic);
        const SheetRoles& roles = sheet->roles();
        const std::vector<uint8_t> role = sheet_role_indices(c->picture, roles);
        // The bands are 3 sheet pixels wide: alpha 255, 127, 128, 129. Only
        // the one below one half is transparent.
        for (size_t y = 1; y < 20; ++y) {
            SCOPED_TRACE(y);
            EXPECT_NE(role[y * 12 + 1], 0);
            EXPECT_EQ(role[y * 12 + 4], 0);
            EXPECT_NE(role[y * 12 + 7], 0);
            EXPECT_NE(role[y * 12 + 10], 0);
        }
    }
}

TEST(SheetPeer, PythonDecoderRebuildsTheView) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    for (const auto& [cols, rows] : {std::pair<size_t, size_t>{1, 1}, {3, 2}, {8, 9}}) {
        SCOPED_TRACE(fmt::format("{} x {}", cols, rows));
        Settings s = sheet_settings(cols, rows, false);
        s.sprites.colors = {6, 2, 7, 14};
        s.sprites.owns = {3, 4, 5, 8, 9, 10, 11, 13};
        const SheetRoles roles = sheet_color_roles(s.sprites);
        // Noise in every colour, so the view shows hand edits of colours
        // that no role has, too.
        Picture picture = Picture::filled(s.w, s.h);
        uint32_t seed = uint32_t(cols * 10 + rows);
        for (uint8_t& p : picture.pixels) {
            seed = seed * 1664525u + 1013904223u;
            p = uint8_t(seed >> 28);
        }
        const SheetSolution solution(picture, palette_to_lab(choose_palette("colodore", nullptr)),
                                     false, roles);
        const auto data = solution.c64_data(picture.pixels);
        ASSERT_TRUE(data);
        write_bytes(dir / "sheet.bin", *data);
        ASSERT_EQ(run_python_status({(peers / "sheet_decode.py").string(), (dir / "sheet.bin").string(),
                                     fmt::format("{}", cols), fmt::format("{}", rows),
                                     fmt::format("{}", roles.colors[0]), (dir / "sheet.out").string()}),
                  0);
        EXPECT_EQ(read_bytes(dir / "sheet.out"), solution.view(picture).picture.pixels);
    }
}

}  // namespace
}  // namespace zentaril
