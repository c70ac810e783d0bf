// Converted bitmap-with-sprites pictures and hand-made pin sets against a
// checker written apart from the solver (peers/sprite_picture_check.py):
// it lays each picture's bitmap layer and sprites over each other as the
// VIC does, wants the picture back and the hardware's limits kept, and
// places the pins itself to compare the refusals.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <random>

#include <nlohmann/json.hpp>

#include "../convert/photo_fixtures.h"
#include "core/bitmapspr/koala_sprites_stages.h"
#include "core/bitmapspr/sprite_placement.h"
#include "core/convert/colour/palette.h"
#include "peer_tools.h"
#include "python_peer.h"
#include "sanitized.h"
#include "sprite_fixtures.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

// Photographs that Debian ships with scikit-image, which scripts/deps takes
// out of the package; without them only the photo-like picture is checked.
const char* const photographs[] = {"astronaut.png", "coffee.png", "chelsea.png"};
const std::filesystem::path photo_dir = "/usr/local/share/zentaril/photos";

// A photograph brought to 320 x 200 by Pillow.
std::optional<RgbImage> photograph(const TempDir& dir, const std::string& name) {
    const auto from = photo_dir / name;
    if (!std::filesystem::exists(from)) return std::nullopt;
    const auto raw = dir / (name + ".rgb");
    const int status = run_python_status(
        {"-c",
         "import sys; from PIL import Image; "
         "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGB').resize((320, 200), "
         "Image.LANCZOS).tobytes())",
         from.string(), raw.string()});
    const std::vector<uint8_t> bytes = read_bytes(raw);
    if (status != 0 || bytes.size() != 320 * 200 * 3) return std::nullopt;
    RgbImage image = RgbImage::filled(320, 200);
    for (size_t i = 0; i < bytes.size(); ++i) image.pixels[i] = float(bytes[i]);
    return image;
}

nlohmann::json picture_case(const KoalaSpritesSolution& solution) {
    const KoalaSpritesResult& r = solution.result();
    const SpriteParts parts = solution.parts(r.picture);
    nlohmann::json sprites = nlohmann::json::array();
    for (const PlacedSprite& s : r.sprites) sprites.push_back({s.x, s.y, s.multicolor, s.own});
    nlohmann::json layer;
    if (const auto* hires = std::get_if<HiresLayer>(&parts.layer)) {
        layer["bits"] = hires->bits;
        nlohmann::json cells = nlohmann::json::array();
        for (const auto& c : hires->cells) {
            cells.push_back(c[0]);
            cells.push_back(c[1]);
        }
        layer["cells"] = cells;
    } else {
        layer["pixels"] = std::get<KoalaLayer>(parts.layer).pixels;
    }
    return {{"format", r.multicolor ? "koalaspr" : "hiresspr"},
            {"picture", r.picture.pixels},
            {"sprites", sprites},
            {"codes", parts.sprites},
            {"layer", layer},
            {"d025", r.d025},
            {"d026", r.d026},
            {"background", r.background}};
}

struct Checked {
    int status = 0;
    std::string log;
};

Checked check(const TempDir& dir, const nlohmann::json& cases) {
    const auto file = dir / "cases.json", log = dir / "log.txt";
    write_text(file, cases.dump());
    const int status = run_python_status({(peers / "sprite_picture_check.py").string(), file.string()}, log);
    return {status, read_text(log)};
}

TEST(SpritePicturePeer, ConvertedPicturesShowWhatTheirLayersAndSpritesShow) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    std::vector<std::pair<std::string, RgbImage>> targets = {{"photo-like", photo_like(320, 200, 11)}};
    for (const char* name : photographs)
        if (auto image = photograph(dir, name)) targets.emplace_back(name, std::move(*image));
    if (sanitized) targets.resize(1);

    nlohmann::json pictures = nlohmann::json::object();
    size_t placed = 0;
    const std::vector<Format> formats =
        sanitized ? std::vector<Format>{Format::hiresspr} : std::vector<Format>{Format::hiresspr, Format::koalaspr};
    for (const auto& [name, target] : targets)
        for (const Format format : formats) {
            const Settings s = sprite_test_settings(format, DitherMethod::bayer4);
            const auto solved = solve_koala_sprites(target, s, colodore_palette(), 0xFFFF);
            ASSERT_TRUE(solved) << solved.error();
            // The picture is what its own split shows.
            EXPECT_EQ(solved->parts(solved->result().picture).shown.pixels, solved->result().picture.pixels)
                << name << " " << enum_id(format);
            placed += solved->result().sprites.size();
            pictures[fmt::format("{} {}", name, enum_id(format))] = picture_case(*solved);
        }
    EXPECT_GE(placed, 8 * targets.size());
    const Checked good = check(dir, {{"pictures", pictures}});
    EXPECT_EQ(good.status, 0) << good.log;

    // The checker can fail: a sprite moved onto its neighbour, a bitmap
    // pixel changed, a third colour in a hires cell.
    nlohmann::json bad = pictures;
    for (auto& [key, value] : bad.items()) {
        auto& sprites = value["sprites"];
        ASSERT_GE(sprites.size(), 2u) << key;
        sprites[1][0] = sprites[0][0];
        sprites[1][1] = int(sprites[0][1]) + 20 > 179 ? 179 : int(sprites[0][1]) + 20;
    }
    Checked said = check(dir, {{"pictures", bad}});
    EXPECT_NE(said.status, 0);
    EXPECT_NE(said.log.find("overlap"), std::string::npos) << said.log;
    bad = pictures;
    for (auto& [key, value] : bad.items()) value["picture"][0] = (int(value["picture"][0]) + 1) % 16;
    said = check(dir, {{"pictures", bad}});
    EXPECT_NE(said.log.find("pixels differ"), std::string::npos) << said.log;
}

// Pins placed over gains of nothing, so that only the pins stand.
Placement place_pins(const std::vector<std::pair<int32_t, int32_t>>& at) {
    SpriteSettings settings;
    settings.auto_ = 0;
    for (const auto& [x, y] : at) settings.pins.push_back({x, y, uint32_t(settings.pins.size() + 1), PinKind::automatic, uint8_t(1)});
    SpriteGains gains{std::vector<float>(32000 * 16, 0.0f), std::vector<float>(32000 * 16, 0.0f)};
    return place_sprites(settings, gains, 0xFFFF, 2, 3);
}

TEST(SpritePicturePeer, PinRefusalsAgreeWithTheChecker) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    std::vector<std::vector<std::pair<int32_t, int32_t>>> sets = {
        {{100, 50}, {122, 50}, {124, 50}},
        {{0, 10}, {24, 10}, {48, 10}, {72, 10}, {96, 10}, {120, 10}, {144, 10}, {168, 10}, {192, 10}},
        // Eight a row, the second row 23 lines down: its re-uses can't all be
        // written in time, so the plan refuses some.
        {{0, 0}, {24, 0}, {48, 0}, {72, 0}, {96, 0}, {120, 0}, {144, 0}, {168, 0},
         {0, 23}, {24, 23}, {48, 23}, {72, 23}, {96, 23}, {120, 23}, {144, 23}, {168, 23}},
    };
    std::mt19937 rng(4242);
    for (int n = 0; n < 40; ++n) {
        std::vector<std::pair<int32_t, int32_t>> set;
        const int count = std::uniform_int_distribution<int>(10, 64)(rng);
        for (int i = 0; i < count; ++i)
            set.emplace_back(2 * std::uniform_int_distribution<int32_t>(0, 148)(rng),
                             std::uniform_int_distribution<int32_t>(0, 179)(rng));
        sets.push_back(std::move(set));
    }
    nlohmann::json pins = nlohmann::json::object();
    size_t by_plan = 0, by_line = 0;
    for (size_t k = 0; k < sets.size(); ++k) {
        const Placement placement = place_pins(sets[k]);
        nlohmann::json refused = nlohmann::json::object();
        for (const PinRejection& r : placement.rejected) {
            refused[std::to_string(r.pin)] = r.why;
            by_plan += r.why.find("raster code") != std::string::npos;
            by_line += r.why == "a line would have more than 8 sprites";
        }
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [x, y] : sets[k]) list.push_back({x, y});
        pins[fmt::format("pins {}", k)] = {{"pins", list}, {"refused", refused}};
    }
    EXPECT_GE(by_plan, 1u);
    EXPECT_GE(by_line, 1u);
    TempDir dir;
    const Checked good = check(dir, {{"pins", pins}});
    EXPECT_EQ(good.status, 0) << good.log;

    // A refusal left out is found.
    pins["pins 0"]["refused"] = nlohmann::json::object();
    const Checked bad = check(dir, {{"pins", pins}});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.log.find("pin 1 should be refused"), std::string::npos) << bad.log;
}

}  // namespace
}  // namespace zentaril
