#include "core/scpu/scpu_solution.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "../convert/peer_util.h"
#include "../convert/photo_fixtures.h"
#include "../convert/warm_refinement.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/cells/pair_costs.h"
#include "core/export/data_file.h"
#include "core/export/export_dispatch.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "core/prg/program.h"
#include "core/prg/raster_usage.h"
#include "core/scpu/multicolor_cells.h"
#include "core/scpu/scpu_viewer.h"
#include "core/settings/settings.h"

namespace zentaril {
namespace {

Settings scpu_settings(Quality quality, VicModel vic, DitherMethod method = DitherMethod::pair2) {
    Settings s = default_settings();
    s.format = Format::koalascpu;
    s.quality = quality;
    s.scpu.vic = vic;
    s.dither.method = method;
    return normalize_settings(s);
}

Conversion convert_photo(const Settings& s, uint32_t seed = 7) {
    const RenderedSource src =
        render_source(testing::photo_source(320, 240, seed), normalize_settings(s), std::nullopt);
    Result<Conversion> c = convert(s, &src);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
    return c ? std::move(*c) : Conversion{};
}

// The independent numpy checker of what a C64 with a SuperCPU can show.
std::string peer_rules(const Picture& p, bool c64c) {
    const auto dir = test::scratch_dir("scpu_rules");
    test::RemoveAtEnd cleanup{dir};
    test::write_raw<uint8_t>(dir / "pic.bin", p.pixels);
    if (test::run_peer(std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/core/scpu/peers/scpu_peer.py",
                       {"rules", (dir / "pic.bin").string(), c64c ? "1" : "0"}, testing::PythonIo().writing(dir / "out.txt"))
            .status != 0)
        return "the checker failed";
    std::ifstream in(dir / "out.txt");
    std::string line;
    std::getline(in, line);
    return line;
}

void expect_solved(const Conversion& c, bool c64c) {
    const ScpuSolution* scpu = solution_cast<ScpuSolution>(c.solution);
    ASSERT_NE(scpu, nullptr);
    EXPECT_EQ(c.picture.width, 160u);
    EXPECT_EQ(c.picture.height, 200u);
    EXPECT_FALSE(c.background);
    EXPECT_FALSE(scpu->background());
    // The solver's data shows its picture exactly.
    EXPECT_EQ(render_scpu(scpu->data), c.picture.pixels);
    for (size_t r = 0; r < 25; ++r)
        for (size_t col = 0; col < 40; ++col)
            ASSERT_EQ(scpu->data.backgrounds[320 * r + col], scpu->data.backgrounds[320 * r]);
    const ModeView v = scpu->view(c.picture);
    EXPECT_EQ(v.picture.pixels, c.picture.pixels);
    EXPECT_TRUE(v.cells.empty());
    const nlohmann::json& report = v.report;
    EXPECT_EQ(report["kind"], "koalascpu");
    EXPECT_EQ(report["unshown"], 0);
    EXPECT_EQ(report["bytes"], 18000);
    EXPECT_EQ(report["frame_use"], *usage_to_json(scpu_usage_note()));
    ASSERT_EQ(report["badlines"].size(), 25u);
    ASSERT_EQ(report["edge"].size(), 200u);
    for (size_t r = 0; r < 25; ++r) EXPECT_EQ(report["badlines"][r], scpu->data.backgrounds[320 * r]);
    size_t grey = 0;
    for (size_t y = 0; y < 200; ++y) {
        const int expected = c64c && y % 8 ? 15 : scpu->data.backgrounds[40 * y];
        EXPECT_EQ(report["edge"][y], expected) << y;
        grey += report["edge"][y] == 15 && y % 8;
    }
    if (c64c) {
        EXPECT_EQ(grey, 175u);
    }
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"badlines", "bytes", "edge", "frame_use", "kind", "unshown"}));
    if (test::have_peer_python()) {
        EXPECT_EQ(peer_rules(c.picture, c64c), "ok");
    }
}

TEST(ConvertScpu, SolvesPhotographsAtBothQualitiesOnBothChips) {
    struct Case {
        Quality quality;
        VicModel vic;
        DitherMethod method;
    };
    std::vector<Case> cases = {{Quality::fast, VicModel::c64, DitherMethod::pair2},
                               {Quality::fast, VicModel::c64c, DitherMethod::bayer4},
                               {Quality::best, VicModel::c64c, DitherMethod::floyd}};
    if (test::all_cases) {
        cases.push_back({Quality::best, VicModel::c64, DitherMethod::bayer2});
        cases.push_back({Quality::fast, VicModel::c64, DitherMethod::none});
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", enum_id(k.quality), enum_id(k.vic), enum_id(k.method)));
        expect_solved(convert_photo(scpu_settings(k.quality, k.vic, k.method)), k.vic == VicModel::c64c);
    }
}

TEST(ConvertScpu, KeepsToTheAllowedColoursAndTheReserve) {
    Settings s = scpu_settings(Quality::fast, VicModel::c64);
    s.allowed.fill(false);
    for (uint8_t c : {0, 2, 6, 7, 14}) s.allowed[c] = true;
    s.cells.reserve = 7;
    s = normalize_settings(s);
    const Conversion c = convert_photo(s, 3);
    expect_solved(c, false);
    const ScpuSolution* scpu = solution_cast<ScpuSolution>(c.solution);
    ASSERT_NE(scpu, nullptr);
    for (uint8_t p : c.picture.pixels) EXPECT_TRUE(p == 0 || p == 2 || p == 6 || p == 7 || p == 14) << int(p);
}

TEST(ConvertScpu, GivesTheSamePictureAtOneThreadAndAtMany) {
    std::vector<Settings> runs{scpu_settings(Quality::fast, VicModel::c64c, DitherMethod::bayer8)};
    if (test::all_cases) runs.push_back(scpu_settings(Quality::best, VicModel::c64, DitherMethod::pair2));
    for (const Settings& s : runs) {
        const auto [one, many] = test::at_one_and_many_threads([&] {
            const Conversion c = convert_photo(s, 11);
            const ScpuSolution* scpu = solution_cast<ScpuSolution>(c.solution);
            return scpu ? std::pair(c.picture.pixels, scpu->data) : std::pair(std::vector<uint8_t>{}, ScpuData{});
        });
        EXPECT_EQ(one, many);
    }
}

// The refinement after a fast conversion of the same target takes that
// conversion's trials again rather than searching them anew: its picture
// and data must be those a refinement after another target's conversion
// makes.
TEST(ConvertScpu, BestAfterFastOfTheSameTargetIsBestAfterAnother) {
    const auto [cold, warm] =
        test::cold_and_warm_best(scpu_settings(Quality::fast, VicModel::c64), convert_photo);
    EXPECT_EQ(warm.picture.pixels, cold.picture.pixels);
    const ScpuSolution* a = solution_cast<ScpuSolution>(warm.solution);
    const ScpuSolution* b = solution_cast<ScpuSolution>(cold.solution);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->data, b->data);
}

TEST(ScpuSolution, ShowsCountsAndMarksWhatAnEditBreaks) {
    const Conversion c = convert_photo(scpu_settings(Quality::fast, VicModel::c64));
    const ScpuSolution* scpu = solution_cast<ScpuSolution>(c.solution);
    ASSERT_NE(scpu, nullptr);
    Picture edited = c.picture;
    // Sixteen colours in one 4 x 8 cell can't all show.
    for (size_t p = 0; p < 32; ++p) edited.pixels[(80 + p / 4) * 160 + 40 + p % 4] = uint8_t(p % 16);
    const ModeView v = scpu->view(edited);
    size_t unshown = 0;
    std::vector<std::pair<uint32_t, uint32_t>> marked;
    for (size_t i = 0; i < edited.pixels.size(); ++i)
        if (v.picture.pixels[i] != edited.pixels[i]) {
            ++unshown;
            const std::pair<uint32_t, uint32_t> cell{uint32_t(i % 160 / 4), uint32_t(i / 160)};
            if (std::find(marked.begin(), marked.end(), cell) == marked.end()) marked.push_back(cell);
        }
    EXPECT_GT(unshown, 0u);
    EXPECT_EQ(v.report["unshown"], unshown);
    std::sort(marked.begin(), marked.end(), [](auto a, auto b) { return std::pair(a.second, a.first) < std::pair(b.second, b.first); });
    EXPECT_EQ(v.cells, marked);
    for (const auto& [column, line] : v.cells) {
        EXPECT_EQ(column, 10u);
        EXPECT_TRUE(line >= 80 && line < 88);
    }
    // The data and the program follow the edit.
    const auto data = scpu->c64_data(edited.pixels);
    ASSERT_TRUE(data);
    EXPECT_EQ(render_scpu(*decode_scpu_data(*data)), v.picture.pixels);
    const auto program = scpu->viewer_program(edited.pixels);
    ASSERT_TRUE(program) << program.error();
    const auto built = build_scpu_viewer(*decode_scpu_data(*data));
    ASSERT_TRUE(built);
    EXPECT_EQ(program->prg(), built->prg());
    EXPECT_NE(program->prg(), scpu->viewer_program(c.picture.pixels)->prg());
}

TEST(ScpuExport, BinReopensAsThePictureAndPngIsWritten) {
    const Conversion c = convert_photo(scpu_settings(Quality::fast, VicModel::c64c), 5);
    const auto bin = export_picture(c, c.picture, "bin", {});
    ASSERT_TRUE(bin) << bin.error();
    EXPECT_EQ(bin->size(), 18000u);
    EXPECT_EQ(export_file_name(c, "bin", "pic", *bin), "pic.scpu.bin");
    const auto opened = open_data_file(*bin, "scpu");
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(*opened);
    EXPECT_EQ((*opened)->format, Format::koalascpu);
    EXPECT_EQ((*opened)->read_as, "SuperCPU multicolor data (.bin)");
    EXPECT_EQ((*opened)->pixels, c.picture.pixels);
    EXPECT_FALSE((*opened)->background);
    const auto png = export_picture(c, c.picture, "png", {});
    ASSERT_TRUE(png) << png.error();
    EXPECT_GT(png->size(), 8u);
    // The program holds the same data: the bitmap at $2000, the screen at
    // $0C00 and the colour RAM bytes at $1000.
    ExportOptions unpacked;
    unpacked.pack = false;
    const auto prg = export_picture(c, c.picture, "prg", unpacked);
    ASSERT_TRUE(prg) << prg.error();
    auto at = [&](uint16_t address, size_t from, size_t n) {
        const auto p = prg->begin() + ptrdiff_t(2 + address - 0x0801);
        return std::equal(p, p + ptrdiff_t(n), bin->begin() + ptrdiff_t(from));
    };
    ASSERT_GT(prg->size(), size_t(2 + 0x6800 - 0x0801));
    EXPECT_TRUE(at(0x2000, 0, 8000));
    EXPECT_TRUE(at(0x0C00, 8000, 1000));
    EXPECT_TRUE(at(0x1000, 9000, 1000));
    EXPECT_EQ(export_file_name(c, "prg", "pic", *prg), "pic.prg");
}

TEST(ConvertScpu, TheMajorityFilterConvertsWithoutEdges) {
    Settings s = scpu_settings(Quality::fast, VicModel::c64);
    s.frame.filter = Filter::majority;
    s.edges.protect = 5.0f;
    expect_solved(convert_photo(normalize_settings(s), 2), false);
}

TEST(CellColorTriples, PutsTheColoursInOrderAndTheReserveThird) {
    struct Case {
        uint16_t mask;
        uint8_t background;
        std::optional<uint8_t> reserve;
        std::array<uint8_t, 3> expected;
    };
    const Case cases[] = {
        {1 << 0 | 1 << 3 | 1 << 9, 0, std::nullopt, {3, 9, 3}},
        {1 << 4, 4, std::nullopt, {4, 4, 4}},
        {1 << 4, 4, uint8_t(11), {4, 4, 11}},
        {1 << 4 | 1 << 11, 4, uint8_t(11), {4, 4, 11}},
        {1 << 2 | 1 << 5 | 1 << 8 | 1 << 1, 1, std::nullopt, {2, 5, 8}},
        {1 << 2 | 1 << 5 | 1 << 1, 1, uint8_t(12), {2, 5, 12}},
        {1 << 6, 1, std::nullopt, {6, 6, 6}},
    };
    for (const Case& c : cases) {
        const std::array<uint16_t, 1> mask{c.mask};
        EXPECT_EQ(cell_color_triples(c.reserve, mask, c.background).at(0), c.expected) << c.mask;
    }
}

TEST(SolveMulticolorCells, OneBackgroundEverywhereAndNoneUnderTheDots) {
    const RgbImage target = testing::photo_like(160, 200, 4);
    const std::vector<Lab> lab = colors_to_lab(target.pixels);
    const std::optional<EdgeMask> edges;
    Dither d;
    d.method = DitherMethod::floyd;
    ScpuCellSolution hint = ScpuCellSolution::empty();
    hint.badlines[3] = {5, 9, 2};
    for (bool c64c : {false, true}) {
        SCOPED_TRACE(c64c);
        const ScpuContext ctx{edges, lab, target, colodore_palette(), palette_to_lab(colodore_palette()),
                              d, 0xFFFF, false, 0, false, c64c};
        const MulticolorCells k = solve_multicolor_cells(ctx, DitherMethod::floyd, hint);
        const uint8_t bg = k.solution.backgrounds[0];
        for (uint8_t b : k.solution.backgrounds) ASSERT_EQ(b, bg);
        ASSERT_EQ(k.solution.badlines.size(), 25u);
        EXPECT_EQ(k.solution.badlines[0], std::vector<uint8_t>{bg});
        std::vector<uint8_t> moved{bg};
        for (uint8_t g : {5, 9, 2})
            if (g != bg) moved.push_back(g);
        EXPECT_EQ(k.solution.badlines[3], moved);
        EXPECT_EQ(hint.badlines[3], (std::vector<uint8_t>{5, 9, 2}));
        const std::vector<uint16_t> masks = scpu_pixel_color_masks(k.solution, c64c);
        for (size_t i = 0; i < scpu_pixels; ++i) ASSERT_TRUE(masks[i] >> k.pixels[i] & 1) << i;
        // Handed the cells' prices, as a search of the method keeps them,
        // it solves the same.
        const DitherContext pricing = dither_context(ctx.lab_palette, DitherMethod::floyd, 2, 1, d.wide);
        const PairCostTable prices =
            cell_pair_costs(lab, 160, 200, ctx.lab_palette, 4, 8, pricing, d.spread);
        const MulticolorCells given = solve_multicolor_cells(
            ctx, DitherMethod::floyd, hint, std::span<const float>(prices.data(), prices.size()));
        EXPECT_EQ(given.pixels, k.pixels);
        EXPECT_EQ(given.solution.cells, k.solution.cells);
        EXPECT_EQ(given.solution.backgrounds, k.solution.backgrounds);
    }
}

}  // namespace
}  // namespace zentaril
