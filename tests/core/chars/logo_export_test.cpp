// Charset logos end to end: pictures written by Pillow, decoded, rendered
// and converted by the program, checked against a numpy reading of the same
// rules; their exports against independent peers: the data split as the
// catalogue says, the PNG read back by Pillow, and the viewer run on the PAL
// and NTSC model, whose screen must be the logo pixel for pixel.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstring>

#include "chars_fixtures.h"
#include "core/chars/charset_logo.h"
#include "core/convert/colour/normalize.h"
#include "core/export/export_dispatch.h"
#include "core/export/picture_data.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "core/picture/source.h"
#include "core/prg/vic_probe.h"
#include "peer_tools.h"
#include "python_peer.h"
#include "rendered_views.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

const std::filesystem::path peer =
    std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/core/chars/logo_peer.py";

// The Pillow pictures, written once for the whole program.
const TempDir& fixtures() {
    static const TempDir dir = [] {
        TempDir d;
        if (run_python_status({peer.string(), "fixtures", d.path.string()}) != 0)
            throw std::runtime_error("the logo fixtures could not be written");
        return d;
    }();
    return dir;
}

struct Logo {
    Settings settings;
    DecodedPicture picture;
    RenderedSource source;
    Conversion conversion;
};

Logo convert_fixture(const std::string& name, const std::function<void(Settings&)>& adjust) {
    Logo out;
    auto decoded = read_picture_file(fixtures() / name);
    if (!decoded) throw std::runtime_error(decoded.error().text());
    out.picture = std::move(*decoded);
    Settings s = default_settings();
    s.format = Format::ecm;
    adjust(s);
    out.settings = normalize_settings(s);
    out.source = render_source(out.picture, out.settings, std::nullopt);
    auto c = convert(out.settings, &out.source);
    if (!c) throw std::runtime_error(c.error());
    out.conversion = std::move(*c);
    return out;
}

template <typename T>
void write_floats(const std::filesystem::path& p, const std::vector<T>& v) {
    std::vector<uint8_t> bytes(v.size() * sizeof(T));
    std::memcpy(bytes.data(), v.data(), bytes.size());
    write_bytes(p, bytes);
}

std::vector<float> read_floats(const std::filesystem::path& p) {
    const auto bytes = read_bytes(p);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

struct PeerCase {
    const char* name;
    const char* file;
    EcmShape shape;
    double rotate;
    uint64_t w, h;
    const char* want_shape;
    bool from_png;  // the peer reads the PNG itself, else the rendered source
};

const PeerCase peer_cases[] = {
    {"alpha straddling 128", "alpha.png", EcmShape::automatic, 0.0, 96, 40, "alpha", true},
    {"alpha, larger than the source", "alpha.png", EcmShape::automatic, 0.0, 200, 64, "alpha", true},
    {"no alpha, by the border", "opaque.png", EcmShape::automatic, 0.0, 64, 24, "dark", true},
    {"no alpha, light", "opaque.png", EcmShape::light, 0.0, 40, 16, "light", true},
    {"turned 30 degrees", "turned.png", EcmShape::automatic, 30.0, 64, 48, "dark", false},
    {"turned, light", "turned.png", EcmShape::light, -100.0, 48, 40, "light", false},
};

TEST(LogoExport, NumpyReadsTheSameLettersFromTheSource) {
    if (!have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    for (const PeerCase& c : peer_cases) {
        SCOPED_TRACE(c.name);
        const Logo logo = convert_fixture(c.file, [&](Settings& s) {
            s.w = c.w;
            s.h = c.h;
            s.ecm.shape = c.shape;
            s.ecm.reduce = false;  // the fit is checked on its own
            s.frame.rotate = c.rotate;
            s.frame.matte = "#203040";
        });
        const auto* solution = solution_cast<EcmLogoSolution>(logo.conversion.solution);
        ASSERT_NE(solution, nullptr);
        EXPECT_EQ(enum_id(solution->shape), std::string(c.want_shape));

        // The rendered source whole, kept or turned as it is read.
        const RgbImage color = whole_picture(logo.source.color_view());
        const std::optional<RgbImage> alpha =
            logo.source.alpha_view().view ? std::optional(whole_picture(logo.source.alpha_view())) : std::nullopt;
        const Rect rect = frame_to_source_rect(logo.source, logo.settings);
        std::string source = (fixtures() / c.file).string();
        if (!c.from_png) {
            source = (dir / "rendered").string();
            write_floats(source + ".rgb", color.pixels);
            std::filesystem::remove(source + ".alpha");
            if (alpha) {
                std::vector<float> a(color.width * color.height);
                for (size_t i = 0; i < a.size(); ++i) a[i] = alpha->pixels[3 * i];
                write_floats(source + ".alpha", a);
            }
        }
        ASSERT_EQ(run_python_status({peer.string(), "reference", source, fmt::format("{}", color.width),
                                     fmt::format("{}", color.height), fmt::format("{:.17g}", rect.x0),
                                     fmt::format("{:.17g}", rect.y0), fmt::format("{:.17g}", rect.x1),
                                     fmt::format("{:.17g}", rect.y1), fmt::format("{}", c.w), fmt::format("{}", c.h),
                                     fmt::format("{}", enum_id(c.shape)), fmt::format("{}", logo.settings.frame.matte),
                                     fmt::format("{:.9g}", logo.settings.ecm.cut), c.rotate != 0.0 ? "1" : "0",
                                     (dir / "values").string(), (dir / "mask").string()}),
                  0);
        EXPECT_EQ(read_text(dir / "values.shape"), c.want_shape);

        // The weights after both passes, float for float.
        const ConvertJob job{logo.settings, color, logo.conversion.palette, alpha ? &*alpha : nullptr,
                             {logo.source.shrunk_w, logo.source.shrunk_h}, rect, {}, 0xFFFF};
        const bool turned = !alpha && c.rotate != 0.0;
        const auto outside = turned ? rotation_corner_mask(color) : nullptr;
        const auto values =
            resample_letter_weights(logo_letter_weights(job, solution->shape, outside.get()), c.w, c.h);
        EXPECT_EQ(values, read_floats(dir / "values"));
        // And the letters after the threshold and the clean-up.
        EXPECT_EQ(logo.conversion.picture.pixels, read_bytes(dir / "mask"));
        const size_t letters =
            size_t(std::count(logo.conversion.picture.pixels.begin(), logo.conversion.picture.pixels.end(), 1));
        EXPECT_GT(letters, 0u);
        EXPECT_LT(letters, c.w * c.h);
    }
}

struct ModeCase {
    const char* name;
    EcmMode mode;
    uint64_t w, h, reserved;
};

const ModeCase mode_cases[] = {
    {"ECM, full screen", EcmMode::ecm, 320, 200, 0},
    {"ECM, reserved glyphs", EcmMode::ecm, 96, 40, 7},
    {"character mode", EcmMode::charset, 200, 64, 3},
    {"character mode, one cell", EcmMode::charset, 8, 8, 0},
};

Logo convert_mode_case(const ModeCase& c) {
    return convert_fixture("alpha.png", [&](Settings& s) {
        s.w = c.w;
        s.h = c.h;
        s.ecm.mode = c.mode;
        s.ecm.reserved = c.reserved;
        s.ecm.limit = 256;
    });
}

TEST(LogoExport, TheDataIsCharsetThenMapAsTheCatalogueSays) {
    for (const ModeCase& c : mode_cases) {
        SCOPED_TRACE(c.name);
        const Logo logo = convert_mode_case(c);
        const Conversion& conv = logo.conversion;
        const auto* solution = solution_cast<EcmLogoSolution>(conv.solution);
        ASSERT_NE(solution, nullptr);
        const size_t max = c.mode == EcmMode::ecm ? 64 : 256, cells = (c.w / 8) * (c.h / 8);
        const auto data = exported(conv, "bin");
        ASSERT_EQ(data.size(), max * 8 + cells);
        EXPECT_EQ(exported(conv, "charset"), std::vector<uint8_t>(data.begin(), data.begin() + long(max * 8)));
        EXPECT_EQ(exported(conv, "screen-map"), std::vector<uint8_t>(data.begin() + long(max * 8), data.end()));
        EXPECT_EQ(export_file_name(conv, "bin", "logo", data),
                  fmt::format("logo.ecm-{}x{}.bin", c.w / 8, c.h / 8));
        // The reserved glyphs are empty, the full glyph follows the blank one.
        for (size_t i = 0; i < 8 * (c.reserved + 1); ++i) ASSERT_EQ(data[i], 0) << i;
        for (size_t i = 8 * (c.reserved + 1); i < 8 * (c.reserved + 2); ++i) ASSERT_EQ(data[i], 0xFF) << i;
        // Reading the glyphs back through the map gives the logo.
        for (size_t y = 0; y < c.h; ++y)
            for (size_t x = 0; x < c.w; ++x) {
                const uint8_t glyph = data[max * 8 + (y / 8) * (c.w / 8) + x / 8];
                const bool ink = (data[glyph * 8 + y % 8] >> (7 - x % 8)) & 1;
                ASSERT_EQ(conv.picture.at(x, y), ink ? 0 : 1) << x << "," << y;
            }
        const nlohmann::json report = solution->view(conv.picture).report;
        EXPECT_EQ(report["mode"], c.mode == EcmMode::ecm ? "ecm" : "charset");
        EXPECT_EQ(report["reserved"], c.reserved);
    }
}

TEST(LogoExport, PillowReadsThePngAsTheLogoInWhiteAndBlack) {
    if (!have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    const Logo logo = convert_mode_case(mode_cases[2]);
    Conversion conv = logo.conversion;
    // A hand-painted letter pixel in another colour shows white too.
    conv.picture.at(0, 0) = 9;
    write_bytes(dir / "logo.png", exported(conv, "png"));
    ASSERT_EQ(run_python_status({"-c",
                                 "import sys; from PIL import Image; "
                                 "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGB').tobytes())",
                                 (dir / "logo.png").string(), (dir / "rgb").string()}),
              0);
    const auto rgb = read_bytes(dir / "rgb");
    ASSERT_EQ(rgb.size(), conv.picture.pixels.size() * 3);
    const Rgb8 white = conv.palette[1], black = conv.palette[0];
    for (size_t i = 0; i < conv.picture.pixels.size(); ++i) {
        const Rgb8& want = conv.picture.pixels[i] != 0 ? white : black;
        ASSERT_EQ((Rgb8{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]}), want) << i;
    }
}

TEST(LogoExport, TheViewerShowsTheLogoOnPalAndNtsc) {
    for (const ModeCase& c : mode_cases) {
        const Logo logo = convert_mode_case(c);
        const Conversion& conv = logo.conversion;
        const Picture shown = as_shown(conv, conv.picture);
        const size_t cols = c.w / 8, rows = c.h / 8;
        const size_t x0 = (40 - cols) / 2 * 8, y0 = (25 - rows) / 2 * 8;
        const auto prg = exported(conv, "prg");
        for (const bool ntsc : {false, true}) {
            SCOPED_TRACE(fmt::format("{} {}", c.name, ntsc ? "NTSC" : "PAL"));
            const auto frame = probe_frame(prg, ntsc, 4);
            ASSERT_TRUE(frame) << frame.error();
            size_t wrong = 0;
            for (size_t y = 0; y < 200; ++y)
                for (size_t x = 0; x < 320; ++x) {
                    const bool in = x >= x0 && x < x0 + c.w && y >= y0 && y < y0 + c.h;
                    // Around the logo the full glyph: ink, black.
                    const uint8_t want = in ? shown.at(x - x0, y - y0) : 0;
                    wrong += frame->at(x, y) != want;
                }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

TEST(LogoExport, ABlankSourceIsAnAllInkLogo) {
    Settings s = default_settings();
    s.format = Format::ecm;
    s.w = 0;  // the default size
    s.h = 0;
    const auto c = convert(s, nullptr);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->picture, Picture::filled(320, 64, 0));
    const auto* solution = solution_cast<EcmLogoSolution>(c->solution);
    ASSERT_NE(solution, nullptr);
    EXPECT_EQ(solution->shape, EcmShape::dark);
    EXPECT_EQ(exported(*c, "screen-map"), std::vector<uint8_t>(40 * 8, 1));
}

TEST(LogoExport, SameAtOneThreadAndMany) {
    const auto all = [] {
        std::vector<std::vector<uint8_t>> out;
        for (const ModeCase& c : mode_cases) {
            const Conversion conv = convert_mode_case(c).conversion;
            for (const char* t : {"bin", "prg", "png"}) out.push_back(exported(conv, t));
        }
        const Logo turned = convert_fixture("turned.png", [](Settings& s) { s.frame.rotate = 33.0; });
        out.push_back(exported(turned.conversion, "bin"));
        return out;
    };
    const auto many = all();
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(all(), many);
}

}  // namespace
}  // namespace zentaril
