#include "core/fli/fli_solution.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "../convert/method_threads.h"
#include "../convert/peer_util.h"
#include "../convert/photo_fixtures.h"
#include "../convert/warm_refinement.h"
#include "core/pipeline/convert.h"
#include "core/convert/metric/metric.h"
#include "core/convert/colour/normalize.h"
#include "core/pipeline/render_source.h"
#include "core/picture/source.h"
#include "core/fli/fli_files.h"
#include "core/fli/fli_search.h"
#include "core/fli/fli_viewer.h"
#include "core/prg/program.h"
#include "core/settings/settings.h"
#include "sanitized.h"

namespace zentaril {
namespace {

using testing::sanitized;

// A photograph-like source picture: light, colour blobs, hard shapes, grain.
DecodedPicture photo(uint32_t seed) {
    const RgbImage img = testing::photo_like(360, 240, seed);
    DecodedPicture pic{360, 240, std::vector<uint8_t>(360 * 240 * 4, 255), false};
    for (size_t i = 0; i < 360 * 240; ++i)
        for (size_t k = 0; k < 3; ++k) pic.pixels[4 * i + k] = uint8_t(img.pixels[3 * i + k]);
    return pic;
}

Settings fli_settings(Format format, Quality quality = Quality::fast) {
    Settings s = default_settings();
    s.format = format;
    s.w = 0;
    s.h = 0;
    s.quality = quality;
    return normalize_settings(s);
}

Conversion convert_photo(const Settings& s, uint32_t seed = 7) {
    const RenderedSource src = render_source(photo(seed), normalize_settings(s), std::nullopt);
    Result<Conversion> c = convert(s, &src);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
    return c ? std::move(*c) : Conversion{};
}

// The independent Python checker of the VIC's colour rules.
std::string peer_rules(const Picture& p, uint8_t kind, uint8_t bg) {
    const auto dir = test::scratch_dir("fli_rules");
    test::RemoveAtEnd cleanup{dir};
    test::write_raw<uint8_t>(dir / "pic.bin", p.pixels);
    if (test::run_peer(std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/core/fli/peers/fli_rules_peer.py",
                       {"rules", (dir / "pic.bin").string(), std::to_string(kind), std::to_string(bg)},
                       testing::PythonIo().writing(dir / "out.txt"))
            .status != 0)
        return "the checker failed";
    std::ifstream in(dir / "out.txt");
    std::string line;
    std::getline(in, line);
    return line;
}

void expect_solved(const Conversion& c, uint8_t kind) {
    const FliSolution* fli = solution_cast<FliSolution>(c.solution);
    ASSERT_NE(fli, nullptr);
    EXPECT_EQ(fli->kind, kind);
    EXPECT_EQ(c.picture.width, kind ? 148u : 296u);
    EXPECT_EQ(c.picture.height, 200u);
    EXPECT_EQ(c.background.has_value(), kind == 1);
    const ModeView v = fli->view(c.picture);
    EXPECT_EQ(v.report["unshown"], 0);
    EXPECT_TRUE(v.cells.empty());
    EXPECT_EQ(v.picture.pixels, c.picture.pixels);
    EXPECT_EQ(peer_rules(c.picture, kind, c.background.value_or(0)), "ok");
}

TEST(ConvertFli, BothKindsObeyTheRulesAndMatchAtOneThread) {
    for (Format f : {Format::afli, Format::fli}) {
        SCOPED_TRACE(enum_id(f));
        const uint8_t kind = f == Format::fli ? 1 : 0;
        test::expect_rules_by_method_at_one_thread(
            fli_settings(f), [](const Settings& s) { return convert_photo(s); },
            [kind](const Conversion& c) { expect_solved(c, kind); });
    }
}

TEST(ConvertFli, BestQualityRefinesAndStillObeysTheRules) {
    for (Format f : {Format::afli, Format::fli}) {
        SCOPED_TRACE(enum_id(f));
        const uint8_t kind = f == Format::fli ? 1 : 0;
        Settings s = fli_settings(f, Quality::best);
        if (sanitized) {
            // Fewer colours keep the sanitised build quick.
            s.allowed.fill(false);
            for (size_t c : {0, 1, 6, 14}) s.allowed[c] = true;
        }
        const Conversion best = convert_photo(s, 9);
        expect_solved(best, kind);
        if (sanitized) continue;
        // The refined picture is at least as close to the target as the
        // fast one.
        const Conversion fast = convert_photo(fli_settings(f), 9);
        const size_t px_w = kind + 1;
        EXPECT_LE(score_indices(best.target, best.picture.pixels, best.palette, px_w, 1),
                  score_indices(fast.target, fast.picture.pixels, fast.palette, px_w, 1));
        // The refinement builds its blocks in parallel; the multicolor one,
        // with two passes, is compared at one thread.
        if (kind == 0) continue;
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        EXPECT_EQ(convert_photo(s, 9).picture.pixels, best.picture.pixels);
    }
}

// The refinement after a fast conversion of the same target takes that
// conversion's trials again rather than searching them anew: its picture
// must be the one a refinement after another target's conversion makes.
TEST(ConvertFli, BestAfterFastOfTheSameTargetIsBestAfterAnother) {
    for (Format f : {Format::afli, Format::fli}) {
        SCOPED_TRACE(enum_id(f));
        const auto [cold, warm] = test::cold_and_warm_best(fli_settings(f), convert_photo);
        EXPECT_EQ(warm.picture.pixels, cold.picture.pixels);
        EXPECT_EQ(warm.background, cold.background);
    }
}

TEST(ConvertFli, BackgroundsAndAllowedColours) {
    // A fixed background that is allowed is the picture's background.
    Settings s = fli_settings(Format::fli);
    s.cells.bg = 11;
    EXPECT_EQ(convert_photo(s).background, 11);
    // One outside the allowed colours is ignored.
    s.allowed.fill(false);
    for (size_t c : {0, 2, 7}) s.allowed[c] = true;
    const Conversion limited = convert_photo(s);
    ASSERT_TRUE(limited.background);
    EXPECT_TRUE(*limited.background == 0 || *limited.background == 2 || *limited.background == 7);
    for (uint8_t p : limited.picture.pixels) EXPECT_TRUE(p == 0 || p == 2 || p == 7);
    expect_solved(limited, 1);
    // One allowed colour gives a one-colour picture in both kinds; AFLI
    // ignores the background setting.
    for (Format f : {Format::afli, Format::fli}) {
        Settings one = fli_settings(f);
        one.allowed.fill(false);
        one.allowed[5] = true;
        one.cells.bg = 3;
        const Conversion c = convert_photo(one);
        EXPECT_TRUE(std::all_of(c.picture.pixels.begin(), c.picture.pixels.end(),
                                [](uint8_t p) { return p == 5; }));
        EXPECT_EQ(c.background, f == Format::fli ? std::optional<uint8_t>(5) : std::nullopt);
    }
}

TEST(FliView, MarksTheCellsOfUnshownPixelsAndReports) {
    for (Format f : {Format::afli, Format::fli}) {
        SCOPED_TRACE(enum_id(f));
        const uint8_t kind = f == Format::fli ? 1 : 0;
        FliSolution sol;
        sol.kind = kind;
        sol.palette = colodore_palette();
        const size_t w = fli_picture_width(kind), cw = fli_cell_width(kind);
        sol.picture_ = Picture::filled(w, 200, 0);
        if (kind) sol.background_ = 0;
        Picture edited = sol.picture_;
        // Three colours beside the background in one cell line of line 40
        // (AFLI: three colours), and a stray pixel on line 198 against line
        // 196's colours.
        for (size_t x = 0; x < cw; ++x) edited.pixels[40 * w + 3 * cw + x] = uint8_t(kind ? 1 + x % 4 : x % 3);
        if (kind) {
            for (size_t x = 0; x < cw; ++x) edited.pixels[41 * w + 3 * cw + x] = uint8_t(5 + x % 4);
        }
        for (size_t y = 196; y < 200; ++y) edited.pixels[y * w + 10 * cw] = 2;
        if (kind) {
            for (size_t y = 196; y < 200; ++y) edited.pixels[y * w + 10 * cw + 1] = 3;
            edited.pixels[198 * w + 10 * cw + 2] = 4;
            edited.pixels[198 * w + 10 * cw + 3] = 6;
        } else {
            edited.pixels[198 * w + 10 * cw + 2] = 9;
        }
        const ModeView v = sol.view(edited);
        std::vector<std::pair<uint32_t, uint32_t>> want{{3, 40}};
        if (kind) want.push_back({3, 41});
        want.push_back({10, 198});
        EXPECT_EQ(v.cells, want);
        EXPECT_EQ(v.report["kind"], kind ? "fli" : "afli");
        EXPECT_EQ(v.report["bytes"], kind ? 17472 : 16383);
        EXPECT_EQ(v.report["frame_use"], fli_kernel_once()[kind]);
        EXPECT_TRUE(v.report["frame_use"].is_object());
        EXPECT_EQ(v.report["bg"], kind ? nlohmann::json(0) : nlohmann::json(nullptr));
        EXPECT_GT(v.report["unshown"].get<size_t>(), 0u);
        EXPECT_EQ(v.report.dump().substr(0, 6), "{\"bg\":");
        // The internal checks hold in every build.
        EXPECT_THROW((void)sol.view(Picture::filled(w, 199)), std::logic_error);
        EXPECT_THROW((void)sol.c64_data(std::vector<uint8_t>(10)), std::logic_error);
        // The data and the viewer encode the edited pixels afresh.
        const FliData encoded = encode_fli(edited.pixels, kind, sol.background_, sol.palette).data;
        const auto data = sol.c64_data(edited.pixels);
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(*data, fli_file_bytes(encoded));
        EXPECT_EQ(data->size(), v.report["bytes"].get<size_t>());
        const auto program = sol.viewer_program(edited.pixels);
        ASSERT_TRUE(program.has_value()) << program.error();
        EXPECT_EQ(program->prg(), build_fli_viewer(encoded, 0, fli_chips)->prg());
    }
}

TEST(ConvertFli, OtherFormatsAndWrongTargetsAreRefused) {
    const Settings s = fli_settings(Format::hires);
    const RgbImage source = RgbImage::filled(8, 8);
    const ConvertJob job{s, source, colodore_palette(), nullptr, {8, 8}, Rect{0, 0, 8, 8},
                         palette_to_lab(colodore_palette()), 0xFFFF};
    EXPECT_EQ(convert_fli(job).error(), "not a plain FLI format");
    EXPECT_THROW((void)solve_fli(0, RgbImage::filled(148, 200), colodore_palette(), 0xFFFF, Dither{},
                                 std::nullopt, std::nullopt, Quality::fast),
                 std::logic_error);
}

}  // namespace
}  // namespace zentaril
