// The turbo formats "mixed" and "hires240" end to end: a source drawn by
// Pillow is converted, edited, shown, exported as "bin" and "png", and the
// data read back both by the program's own data-file reader and by an
// independent peer written from the layout rules.
#include <gtest/gtest.h>

#include <string>

#include "core/convert/colour/normalize.h"
#include "core/convert/peer_util.h"
#include "core/document/edited_view.h"
#include "core/export/open_file.h"
#include "core/export/export_dispatch.h"
#include "core/export/usage.h"
#include "core/mixed/mixed_blocks.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "core/picture/source.h"

namespace zentaril {
namespace {

std::filesystem::path peer() {
    return std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/core/document/turbo_peer.py";
}

struct TurboCase {
    const char* name;
    Format format;
    size_t w, h;
    Mixed mixed;
    Clock clock;
    size_t bytes;
};

Settings settings_of(const TurboCase& c) {
    Settings s = default_settings();
    s.format = c.format;
    s.w = c.w;
    s.h = c.h;
    s.mixed = c.mixed;
    s.clock = c.clock;
    s.dither.method = DitherMethod::floyd;
    s.edges.protect = 0.25f;
    return s;
}

// The layout name of a suggested "bin" file name: the text between its
// last two dots.
std::string layout_of(const std::string& file) {
    const size_t last = file.rfind('.');
    const size_t before = file.rfind('.', last - 1);
    return file.substr(before + 1, last - before - 1);
}

// A few edits, one of them in the fourth column of a group alone.
EditLayer some_edits(size_t w, size_t h) {
    EditLayer edits = EditLayer::blank(w, h);
    for (size_t y = 0; y < h; y += 9) edits.bytes[y * w + (4 * (y % 40) + 3)] = uint8_t(y % 16);
    edits.bytes[(h / 2) * w + 10] = 14;
    return edits;
}

bool blocks_one_colour(const Picture& p, const Mixed& mixed) {
    Picture snapped = p;
    snap_picture_to_blocks(snapped, mixed);
    return snapped == p;
}

bool band_pairs_equal(const Picture& p, size_t first, size_t end) {
    for (size_t y = first; y < end; ++y)
        for (size_t k = 0; k < p.width / 4; ++k)
            if (p.at(4 * k + 2, y) != p.at(4 * k + 3, y)) return false;
    return true;
}

TEST(TurboFormats, ConvertShowExportAndReopen) {
    const bool peers = test::have_peer_python();
    if (!peers) GTEST_SKIP() << "no Python with numpy and Pillow";
    const auto dir = test::scratch_dir("turbo_formats");
    test::RemoveAtEnd cleanup{dir};
    const auto source_png = dir / "source.png";
    ASSERT_EQ(test::run_peer(peer(), {"source", source_png.string(), "251", "167"}).status, 0);
    const auto decoded = read_picture_file(source_png);
    ASSERT_TRUE(decoded);

    const TurboCase cases[] = {
        {"mixed defaults", Format::mixed, 320, 200, Mixed{}, Clock::mhz64, 15872},
        {"mixed at 48", Format::mixed, 320, 200, Mixed{}, Clock::mhz48, 13312},
        {"mixed 2x1", Format::mixed, 320, 200, Mixed{50, 100, ChunkySize::c2x1}, Clock::mhz64, 23552},
        {"mixed 4x4 wide at 48", Format::mixed, 384, 198, Mixed{64, 128, ChunkySize::c4x4}, Clock::mhz48,
         0},
        {"mixed all band", Format::mixed, 384, 200, Mixed{0, 200, ChunkySize::c2x2}, Clock::mhz48, 28928},
        {"hires240", Format::hires240, 320, 200, Mixed{}, Clock::mhz48, 24000},
        {"hires240 wide", Format::hires240, 384, 200, Mixed{}, Clock::mhz48, 28800},
        {"hires240 narrow", Format::hires240, 200, 120, Mixed{}, Clock::mhz48, 9000},
    };
    for (const TurboCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!test::all_cases && c.format == Format::mixed && c.mixed == Mixed{} && c.clock == Clock::mhz48)
            continue;
        const Settings s = settings_of(c);
        const RenderedSource src = render_source(*decoded, normalize_settings(s), std::nullopt);
        const auto [one, many] = test::at_one_and_many_threads([&] { return convert(s, &src); });
        ASSERT_TRUE(one) << one.error();
        ASSERT_TRUE(many) << many.error();
        EXPECT_EQ(one->picture, many->picture);
        EXPECT_EQ(one->target, many->target);
        EXPECT_EQ(one->edges, many->edges);
        const Conversion& conv = *one;
        ASSERT_EQ(conv.picture.width, c.w);
        ASSERT_EQ(conv.picture.height, c.h);
        EXPECT_FALSE(conv.solution);
        ASSERT_TRUE(conv.edges);
        EXPECT_EQ(conv.target.width, c.w);

        // The layout's rules hold for the converted picture itself.
        const bool paired_all = c.format == Format::hires240;
        if (c.format == Format::mixed) {
            EXPECT_TRUE(blocks_one_colour(conv.picture, c.mixed));
            if (c.clock == Clock::mhz48) {
                EXPECT_TRUE(band_pairs_equal(conv.picture, c.mixed.y0, c.mixed.y1));
            }
        }
        if (paired_all) {
            EXPECT_TRUE(band_pairs_equal(conv.picture, 0, c.h));
        }

        const EditLayer edits = some_edits(c.w, c.h);
        const ModeView view = snap_edits_to_layout(conv, &edits);
        const Picture& shown = view.picture;
        // The edit in column 3 of line 0 alone shows in column 2 as well,
        // whether the line pairs its columns or lies in a chunky block.
        EXPECT_EQ(shown.at(2, 0), 0);
        EXPECT_EQ(shown.at(3, 0), 0);

        const auto bin = export_picture(conv, shown, "bin", ExportOptions{});
        ASSERT_TRUE(bin) << bin.error();
        if (c.bytes != 0) {
            EXPECT_EQ(bin->size(), c.bytes);
        }
        const std::string file = export_file_name(conv, "bin", "Sky", *bin);
        const std::string layout = layout_of(file);

        // Opened under its suggested name, the file is the shown picture
        // with its split and clock.
        const auto opened = open_picture_file(*bin, file);
        ASSERT_TRUE(opened) << opened.error().text();
        const OpenedPicture& o = *opened;
        EXPECT_EQ(o.format, c.format);
        EXPECT_EQ(o.width, c.w);
        EXPECT_EQ(o.height, c.h);
        EXPECT_EQ(o.pixels, shown.pixels);
        if (c.format == Format::mixed) {
            EXPECT_EQ(o.read_as, "mixed data (.bin)");
            EXPECT_EQ(o.mixed, conv.settings.mixed);
            EXPECT_EQ(o.clock, c.clock);
        } else {
            EXPECT_EQ(o.read_as, "Hires 240 data (.bin)");
            EXPECT_FALSE(o.mixed);
            EXPECT_FALSE(o.clock);
        }

        // The peer, from the layout rules alone, reads the same picture.
        const auto data_path = dir / file;
        test::write_raw<uint8_t>(data_path, *bin);
        const auto out_path = dir / "peer.u8";
        const auto run = test::run_peer(peer(), {"read", data_path.string(), layout, out_path.string()});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output, std::to_string(c.w) + " " + std::to_string(c.h) + "\n");
        EXPECT_EQ(test::read_raw<uint8_t>(out_path), shown.pixels);

        // The PNG of the shown picture and the raced frame estimate.
        const auto png = export_picture(conv, shown, "png", ExportOptions{});
        ASSERT_TRUE(png) << png.error();
        ASSERT_GT(png->size(), 8u);
        EXPECT_EQ((*png)[1], 'P');
        const nlohmann::json usage = usage_report(conv, view.report);
        ASSERT_TRUE(usage["frame"].is_object()) << usage.dump();
        EXPECT_EQ(usage["frame"]["per_phi2"], c.clock == Clock::mhz48 ? 47 : 63);
    }
}

}  // namespace
}  // namespace zentaril
