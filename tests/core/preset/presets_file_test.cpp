#include "core/preset/presets_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/preset/preset_values.h"
#include "core/settings/settings.h"
#include "peer_tools.h"

namespace zentaril {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_text;
using testing::write_text;

Preset named(std::string name, std::vector<PresetGroup> groups = {PresetGroup::adjust}) {
    return Preset{std::move(name), std::move(groups), nlohmann::json::object()};
}

std::string read_error(const fs::path& path) {
    auto read = read_presets_file(path);
    EXPECT_FALSE(read) << path;
    return read ? std::string() : read.error().text();
}

TEST(ReadPresetsFile, MissingFileIsAnEmptyList) {
    TempDir dir;
    auto read = read_presets_file(dir / "presets.json");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_TRUE(read->presets.empty());
    EXPECT_FALSE(read->for_new);
}

TEST(ReadPresetsFile, RefusesWhatIsNoPresetsFileWithTheReadersWords) {
    TempDir dir;
    const fs::path path = dir / "presets.json";
    const std::string full = path.string();
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"empty", "", full + " isn't a presets file: EOF while parsing a value at line 1 column 0"},
        {"white space only", "  \n ",
         full + " isn't a presets file: EOF while parsing a value at line 2 column 1"},
        {"duplicate key", R"({"presets": [], "presets": []})",
         full + " isn't a presets file: duplicate field `presets` at line 1 column 25"},
        {"unknown group",
         R"({"presets": [{"name": "a", "groups": ["tone"], "values": {}}]})",
         full + " isn't a presets file: unknown variant `tone`, expected one of `adjust`, "
                "`dither`, `colors`, `framing`, `format` at line 1 column 44"},
        {"preset without values", R"({"presets": [{"name": "a", "groups": []}]})",
         full + " isn't a presets file: missing field `values` at line 1 column 40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(path, c.text);
        EXPECT_EQ(read_error(path), c.error);
    }
}

TEST(ReadPresetsFile, ReadFailuresNameThePathAndTheSystemsWords) {
    TempDir dir;
    const fs::path path = dir / "presets.json";
    write_text(path, "{\"for_new\": \"\xff\"}");
    EXPECT_EQ(read_error(path), path.string() + ": stream did not contain valid UTF-8");

    fs::remove(path);
    fs::create_directory(path);
    EXPECT_EQ(read_error(path), path.string() + ": Is a directory (os error 21)");
}

TEST(ReadPresetsFile, TakesTheShortFormsAndSkipsUnknownKeys) {
    TempDir dir;
    const fs::path path = dir / "presets.json";
    write_text(path, R"([[["Night", ["format", "adjust", "format"], null]], null])");
    auto read = read_presets_file(path);
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(read->presets.size(), 1u);
    EXPECT_EQ(read->presets[0].groups,
              (std::vector{PresetGroup::format, PresetGroup::adjust, PresetGroup::format}));
    EXPECT_TRUE(read->presets[0].values.is_null());

    write_text(path, R"({"later": 1, "for_new": "nobody", "presets": [{"groups": [{"dither": null}],
        "extra": [], "values": {"tone": 1}, "name": "x"}]})");
    read = read_presets_file(path);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->for_new, "nobody");
    EXPECT_EQ(read->presets[0].groups, std::vector{PresetGroup::dither});
}

TEST(WritePresetsFile, WritesTheFolderAndTheCanonicalText) {
    TempDir dir;
    const fs::path path = dir / "deep" / "er" / "presets.json";
    ASSERT_TRUE(write_presets_file(Presets{}, path));
    EXPECT_EQ(read_text(path), "{\n  \"presets\": [],\n  \"for_new\": null\n}");

    Presets presets;
    presets.presets.push_back(Preset{"Dusk", {PresetGroup::format, PresetGroup::adjust},
                                     nlohmann::json{{"w", 320}, {"h", -2}, {"a", {{"z", 1.5}, {"b", nullptr}}}}});
    presets.for_new = "nobody";  // names no preset, and is kept so
    ASSERT_TRUE(write_presets_file(presets, path));
    EXPECT_EQ(read_text(path), R"({
  "presets": [
    {
      "name": "Dusk",
      "groups": [
        "format",
        "adjust"
      ],
      "values": {
        "a": {
          "b": null,
          "z": 1.5
        },
        "h": -2,
        "w": 320
      }
    }
  ],
  "for_new": "nobody"
})");
    auto back = read_presets_file(path);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, presets);
}

// Python's json module reads the file and writes the very same bytes back.
TEST(WritePresetsFile, PythonReadsAndRewritesItByteForByte) {
    if (!testing::have_program("python3")) GTEST_SKIP() << "no python3";
    TempDir dir;
    const fs::path path = dir / "presets.json";
    Settings settings = default_settings();
    settings.frame.matte = "#102030";
    Presets presets;
    presets.presets.push_back(preset_from_settings(
        "Tout \xc3\xa0 fait \"quoted\"\t", settings,
        std::vector{PresetGroup::adjust, PresetGroup::dither, PresetGroup::colors,
                    PresetGroup::framing, PresetGroup::format}));
    presets.presets.push_back(preset_from_settings("Frame", settings, std::vector{PresetGroup::framing}));
    presets.for_new = "Frame";
    ASSERT_TRUE(write_presets_file(presets, path));
    const fs::path out = dir / "python.json";
    const std::string script =
        "import json,sys; t=open(sys.argv[1],encoding='utf-8').read(); "
        "open(sys.argv[2],'w',encoding='utf-8',newline='').write("
        "json.dumps(json.loads(t),indent=2,ensure_ascii=False))";
    ASSERT_EQ(testing::run("/usr/bin/python3 -c \"" + script + "\" '" + path.string() + "' '" +
                           out.string() + "'"),
              0);
    EXPECT_EQ(read_text(out), read_text(path));
}

// A write killed at any moment leaves the old file or the new one, whole.
TEST(WritePresetsFile, AKilledWriterLeavesTheOldOrTheNewFileWhole) {
    TempDir dir;
    const fs::path path = dir / "presets.json";
    Presets a;
    a.presets.push_back(Preset{"A", {PresetGroup::format}, nlohmann::json{{"pad", std::string(200000, 'a')}}});
    Presets b;
    b.presets.push_back(Preset{"B", {PresetGroup::adjust}, nlohmann::json{{"pad", std::string(300000, 'b')}}});
    ASSERT_TRUE(write_presets_file(a, path));
    const std::string text_a = presets_file_text(a), text_b = presets_file_text(b);
    for (int round = 0; round < 8; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) (void)write_presets_file(i % 2 ? a : b, path);
        }
        ::usleep(useconds_t(2000 + round * 1500));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string now = read_text(path);
        EXPECT_TRUE(now == text_a || now == text_b) << "round " << round << ", " << now.size() << " bytes";
    }
}

TEST(PresetList, FindsReplacesAndRemovesBySameName) {
    Presets presets;
    presets.presets = {named("Night"), named("night"), named("Day")};
    presets.for_new = "NIGHT ";

    const Preset* found = find_preset(presets, " NIGHT");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &presets.presets[0]);

    upsert_preset(presets, named("NIGHT", {PresetGroup::format}));
    ASSERT_EQ(presets.presets.size(), 3u);
    EXPECT_EQ(presets.presets[0].name, "NIGHT");
    EXPECT_EQ(presets.presets[0].groups, std::vector{PresetGroup::format});
    EXPECT_EQ(presets.presets[1].name, "night");
    EXPECT_EQ(presets.for_new, "NIGHT");

    upsert_preset(presets, named("Noon"));
    EXPECT_EQ(presets.presets.back().name, "Noon");

    remove_preset(presets, "night");
    ASSERT_EQ(presets.presets.size(), 2u);
    EXPECT_EQ(presets.presets[0].name, "Day");
    EXPECT_FALSE(presets.for_new);

    const Presets before = presets;
    remove_preset(presets, "absent");
    EXPECT_EQ(presets, before);
}

TEST(PresetList, NamesAreTheSameAcrossSpacesAndCaseBeyondAscii) {
    Presets presets;
    presets.presets = {named("\xc3\x84pfel")};  // Äpfel
    EXPECT_NE(find_preset(presets, "\xe2\x80\x83\xc3\xa4pfel "), nullptr);  // em space, äpfel
    EXPECT_EQ(find_preset(presets, "apfel"), nullptr);
}

TEST(SetAside, TakesTheFirstFreeName) {
    TempDir dir;
    const fs::path path = dir / "presets.json";
    EXPECT_EQ(set_aside_path(path), dir / "presets.json.bad");
    write_text(dir / "presets.json.bad2", "x");
    EXPECT_EQ(set_aside_path(path), dir / "presets.json.bad");
    write_text(dir / "presets.json.bad", "x");
    EXPECT_EQ(set_aside_path(path), dir / "presets.json.bad3");

    write_text(path, "damaged");
    auto moved = set_aside_presets_file(path);
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(*moved, dir / "presets.json.bad3");
    EXPECT_EQ(read_text(*moved), "damaged");
    EXPECT_EQ(read_text(dir / "presets.json.bad"), "x");
    EXPECT_FALSE(fs::exists(path));

    auto missing = set_aside_presets_file(path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zentaril
